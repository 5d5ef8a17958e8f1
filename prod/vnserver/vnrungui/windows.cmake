# The program over the window toolkit (Windows only).
enable_language(RC)

# The icons are drawn by a script at build time; the resource script names
# them by their paths in the build tree.
set(vngui_icons_dir ${CMAKE_CURRENT_BINARY_DIR}/icons)
set(vngui_icon_ids 19 21 23 25 27 29 31 33 35)
set(vngui_icon_files ${vngui_icons_dir}/app.ico)
set(vngui_rc_icons "17 ICON \"${vngui_icons_dir}/app.ico\"\n")
foreach(id IN LISTS vngui_icon_ids)
  list(APPEND vngui_icon_files ${vngui_icons_dir}/icon${id}.ico)
  string(APPEND vngui_rc_icons "${id} ICON \"${vngui_icons_dir}/icon${id}.ico\"\n")
endforeach()
find_program(VN_PYTHON3 python3 REQUIRED)
add_custom_command(OUTPUT ${vngui_icon_files}
  COMMAND ${VN_PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/icons/make_icons.py ${vngui_icons_dir}
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/icons/make_icons.py
  COMMENT "Drawing the icons of vnrungui")
add_custom_target(vnrungui_icons DEPENDS ${vngui_icon_files})
set(vngui_rc ${CMAKE_CURRENT_BINARY_DIR}/vnrungui.rc)
file(WRITE ${vngui_rc}.in
  "// Generated from windows.cmake.\n${vngui_rc_icons}1 24 \"${CMAKE_CURRENT_SOURCE_DIR}/vnrungui.manifest\"\n")
configure_file(${vngui_rc}.in ${vngui_rc} COPYONLY)
set_source_files_properties(${vngui_rc} PROPERTIES OBJECT_DEPENDS "${vngui_icon_files};${CMAKE_CURRENT_SOURCE_DIR}/vnrungui.manifest")

vn_library(NAME vnrungui_win
  SOURCES app_win32.cpp job_dialog_win32.cpp task_commands_win32.cpp task_dialogs_win32.cpp
  DEPS vn::vnrungui_core vn::fenra vn::exe vn::serv vn::base)

add_executable(vnrungui main.cpp ${vngui_rc})
add_dependencies(vnrungui vnrungui_icons)
target_compile_options(vnrungui PRIVATE ${VN_WARNINGS})
target_link_libraries(vnrungui PRIVATE vn::vnrungui_win vn::valid vn::odbc)
target_link_options(vnrungui PRIVATE -mwindows)

if(VN_BUILD_TESTS)
  # The real program in this process, driven with real input under Wine;
  # its restart test also starts vnrungui.exe itself.
  add_executable(vnrungui_gui_test vnrungui_gui_test.cpp ${vngui_rc})
  add_dependencies(vnrungui_gui_test vnrungui_icons vnrungui)
  target_compile_options(vnrungui_gui_test PRIVATE ${VN_WARNINGS})
  target_compile_definitions(vnrungui_gui_test PRIVATE VNRUNGUI_EXE="$<TARGET_FILE:vnrungui>"
    VN_BINARY_DIR="${CMAKE_CURRENT_BINARY_DIR}")
  target_link_libraries(vnrungui_gui_test PRIVATE vn::vnrungui_win GTest::gtest Threads::Threads)
  add_test(NAME vnrungui_gui_test
    COMMAND ${PROJECT_SOURCE_DIR}/lib/fenra/gui-test $<TARGET_FILE:vnrungui_gui_test>)
  # Alone on the display: it moves the real mouse and keyboard and answers
  # message boxes it finds by their titles, which another GUI test running
  # beside it would take or show.
  set_tests_properties(vnrungui_gui_test PROPERTIES TIMEOUT 300 LABELS "vnrungui" RUN_SERIAL TRUE)
  vn_emulated_test_limit(vnrungui_gui_test 300)

  # Pictures for a person to look at: the main window with a running job,
  # and the job dialog over it.
  add_executable(vnrungui_shot vnrungui_shot.cpp ${vngui_rc})
  add_dependencies(vnrungui_shot vnrungui_icons)
  target_compile_options(vnrungui_shot PRIVATE ${VN_WARNINGS})
  target_link_libraries(vnrungui_shot PRIVATE vn::vnrungui_win)
  target_link_options(vnrungui_shot PRIVATE -mwindows)
  foreach(shot main_window job_dialog)
    add_test(NAME vnrungui_screenshot_${shot}
      COMMAND ${PROJECT_SOURCE_DIR}/lib/fenra/screenshot $<TARGET_FILE:vnrungui_shot>
              ${CMAKE_CURRENT_BINARY_DIR}/vnrungui_${shot}.png)
    set_tests_properties(vnrungui_screenshot_${shot} PROPERTIES TIMEOUT 300 LABELS "vnrungui"
      ENVIRONMENT "VNGUI_SHOT=${shot}" FIXTURES_SETUP vn_screenshots
      RESOURCE_LOCK wine_screen)
    set_property(GLOBAL APPEND PROPERTY VN_SCREENSHOTS ${CMAKE_CURRENT_BINARY_DIR}/vnrungui_${shot}.png)
  endforeach()
endif()

# The log view refresh in the running program, run by hand under Wine (see
# the file).
add_executable(vnrungui_logview_bench ${PROJECT_SOURCE_DIR}/bench/vnrungui_logview_win32.cpp ${vngui_rc})
add_dependencies(vnrungui_logview_bench vnrungui_icons)
target_compile_options(vnrungui_logview_bench PRIVATE ${VN_WARNINGS})
target_link_libraries(vnrungui_logview_bench PRIVATE vn::vnrungui_win)

include(${CMAKE_CURRENT_SOURCE_DIR}/tasks.cmake)

if(VN_BUILD_TESTS)
  # After every picture: pictures of different windows never have the same
  # pixels (two programs that showed one window would).
  get_property(vn_screenshots GLOBAL PROPERTY VN_SCREENSHOTS)
  add_test(NAME screenshots_differ COMMAND ${PROJECT_SOURCE_DIR}/lib/fenra/screenshot --differ ${vn_screenshots})
  set_tests_properties(screenshots_differ PROPERTIES TIMEOUT 60 LABELS "fenra;vnrungui"
    FIXTURES_REQUIRED vn_screenshots)
endif()
