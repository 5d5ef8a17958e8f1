# The database tasks reach their databases through the SQL access layer and
# its ODBC driver.
target_link_libraries(vn_serv PUBLIC vn::sqldb vn::odbc)
if(TARGET serv_test)
  target_link_libraries(serv_test PRIVATE vn::odbctest)
  if(CMAKE_CROSSCOMPILING)
    set_property(TEST serv_test APPEND PROPERTY ENVIRONMENT ${VN_ODBC_TEST_ENV})
  endif()
endif()
