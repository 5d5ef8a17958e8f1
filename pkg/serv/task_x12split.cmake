# The X12 split task runs the splitter of pkg/x12split; the records of
# finished inputs that it and the lite translator keep are sealed.
target_link_libraries(vn_serv PUBLIC vn::x12split vn::seal)
