# The FTP task moves files with the directory transfer client of
# pkg/ftpmove; its tests use the transfer packages' test servers.
target_link_libraries(vn_serv PUBLIC vn::ftpmove)
if(TARGET serv_test)
  target_link_libraries(serv_test PRIVATE vn::ftptest)
endif()
