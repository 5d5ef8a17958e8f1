# The task chooser and task dialogs under Wine, and pictures of them.
if(VN_BUILD_TESTS)
  add_executable(vnrungui_tasks_gui_test task_dialogs_gui_test.cpp ${vngui_rc})
  add_dependencies(vnrungui_tasks_gui_test vnrungui_icons)
  target_compile_options(vnrungui_tasks_gui_test PRIVATE ${VN_WARNINGS})
  add_dependencies(vnrungui_tasks_gui_test x12_databases)
  target_link_libraries(vnrungui_tasks_gui_test PRIVATE vn::vnrungui_win vn::odbc vn::valid vn::ftptest GTest::gtest Threads::Threads)
  # The sample files of the operator's day and the standards databases.
  target_compile_definitions(vnrungui_tasks_gui_test PRIVATE VN_SOURCE_ROOT="${PROJECT_SOURCE_DIR}"
    VN_BUILD_ROOT="${CMAKE_BINARY_DIR}" VN_DAY_DIR="${CMAKE_CURRENT_BINARY_DIR}/operators_day")
  # It drives every dialog of every task type with real input: two minutes on
  # a busy machine, so its limit leaves room for a slow one.
  add_test(NAME vnrungui_tasks_gui_test
    COMMAND ${PROJECT_SOURCE_DIR}/lib/fenra/gui-test $<TARGET_FILE:vnrungui_tasks_gui_test>)
  set_tests_properties(vnrungui_tasks_gui_test PROPERTIES TIMEOUT 900 LABELS "vnrungui" RUN_SERIAL TRUE
    FIXTURES_SETUP vnrungui_operators_day)
  vn_emulated_test_limit(vnrungui_tasks_gui_test 900)

  # The operator's day made in the dialogs above, run by the native runner
  # of the native build tree (skipped when there is none).
  set(VN_NATIVE_VNRUN ${PROJECT_SOURCE_DIR}/build/native/prod/vnserver/vnrun/vnrun
    CACHE FILEPATH "The native vnrun that runs the job files made under Wine")
  add_test(NAME vnrungui_tasks_day_native
    COMMAND ${VN_PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/day_native.py
      --day ${CMAKE_CURRENT_BINARY_DIR}/operators_day --vnrun ${VN_NATIVE_VNRUN}
      --peers ${PROJECT_SOURCE_DIR}/pkg/ftp/testdata/peers.py --orders ${PROJECT_SOURCE_DIR}/examples/inbox)
  set_tests_properties(vnrungui_tasks_day_native PROPERTIES TIMEOUT 90 LABELS "vnrungui"
    FIXTURES_REQUIRED vnrungui_operators_day SKIP_RETURN_CODE 77)

  # The main window kept disabled under each dialog while its message boxes
  # and pickers come and go.
  add_executable(vnrungui_modal_gui_test modal_gui_test.cpp ${vngui_rc})
  add_dependencies(vnrungui_modal_gui_test vnrungui_icons)
  target_compile_options(vnrungui_modal_gui_test PRIVATE ${VN_WARNINGS})
  target_link_libraries(vnrungui_modal_gui_test PRIVATE vn::vnrungui_win GTest::gtest Threads::Threads)
  add_test(NAME vnrungui_modal_gui_test
    COMMAND ${PROJECT_SOURCE_DIR}/lib/fenra/gui-test $<TARGET_FILE:vnrungui_modal_gui_test>)
  set_tests_properties(vnrungui_modal_gui_test PROPERTIES TIMEOUT 600 LABELS "vnrungui" RUN_SERIAL TRUE)
  vn_emulated_test_limit(vnrungui_modal_gui_test 600)

  add_executable(vnrungui_task_shot vnrungui_task_shot.cpp ${vngui_rc})
  add_dependencies(vnrungui_task_shot vnrungui_icons)
  target_compile_options(vnrungui_task_shot PRIVATE ${VN_WARNINGS})
  target_link_libraries(vnrungui_task_shot PRIVATE vn::vnrungui_win)
  target_link_options(vnrungui_task_shot PRIVATE -mwindows)
  foreach(shot task_chooser ftp_dialog schedule_dialog odbc_dialog)
    add_test(NAME vnrungui_screenshot_${shot}
      COMMAND ${PROJECT_SOURCE_DIR}/lib/fenra/screenshot $<TARGET_FILE:vnrungui_task_shot>
              ${CMAKE_CURRENT_BINARY_DIR}/vnrungui_${shot}.png)
    set_tests_properties(vnrungui_screenshot_${shot} PROPERTIES TIMEOUT 300 LABELS "vnrungui"
      ENVIRONMENT "VNGUI_SHOT=${shot}" FIXTURES_SETUP vn_screenshots
      RESOURCE_LOCK wine_screen)
    set_property(GLOBAL APPEND PROPERTY VN_SCREENSHOTS ${CMAKE_CURRENT_BINARY_DIR}/vnrungui_${shot}.png)
  endforeach()
endif()
