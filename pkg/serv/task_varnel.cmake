# The lite translator task runs the translation of rirozore/pkg/mapping; the
# external translator tasks' tests start a stand-in program under the
# translators' names.
target_link_libraries(vn_serv PUBLIC vn::mapping)
if(TARGET serv_test)
  vn_executable(NAME serv_translator_helper SOURCES testdata/translator_helper.cpp DEPS vn::files)
  add_dependencies(serv_test serv_translator_helper)
  target_compile_definitions(serv_test PRIVATE VN_TRANSLATOR_HELPER="$<TARGET_FILE:serv_translator_helper>")
endif()
