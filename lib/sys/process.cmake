# The program that the process tests start, built beside the test program so
# that the tests also find it by its bare name (the programs' folder).
if(TARGET sys_test)
  add_executable(sys_process_helper process_helpers/helper.cpp)
  target_compile_options(sys_process_helper PRIVATE ${VN_WARNINGS})
  target_link_libraries(sys_process_helper PRIVATE Threads::Threads)
  if(WIN32)
    target_link_options(sys_process_helper PRIVATE -municode)
  endif()
  add_dependencies(sys_test sys_process_helper)
endif()
