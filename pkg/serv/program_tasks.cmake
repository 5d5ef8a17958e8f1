# The schedule task runs on the cron scheduler; the program tasks' tests start
# the platform layer's helper program.
target_link_libraries(vn_serv PUBLIC vn::cron)
if(TARGET serv_test AND TARGET sys_process_helper)
  add_dependencies(serv_test sys_process_helper)
  target_compile_definitions(serv_test PRIVATE VN_PROCESS_HELPER="$<TARGET_FILE:sys_process_helper>")
endif()
