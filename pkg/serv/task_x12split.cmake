# The X12 split task runs the splitter of pkg/x12split.
target_link_libraries(vn_serv PUBLIC vn::x12split)
