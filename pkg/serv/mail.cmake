# The mail sender is SMTP from lib/net; its tests use lib/net's mail peers.
target_link_libraries(vn_serv PUBLIC vn::net)
if(TARGET serv_test)
  target_link_libraries(serv_test PRIVATE vn::nettest)
endif()
