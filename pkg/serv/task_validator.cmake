# The validator task runs the validation of pkg/valid.
target_link_libraries(vn_serv PUBLIC vn::valid)
if(TARGET serv_test)
  # The task's tests validate against the delivered standards databases.
  add_dependencies(serv_test x12_databases)
  target_compile_definitions(serv_test PRIVATE VN_X12_DIR="${CMAKE_BINARY_DIR}/data/x12")
endif()
