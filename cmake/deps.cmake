# SSH and regular expressions under one name on both builds:
#
#   vn::ssh  libssh 0.10 (native: libssh-dev; windows: static, over the
#            cross-built OpenSSL)
#   vn::re2  RE2 (native: libre2-dev through pkg-config; windows: static)
#
# The windows build's static libraries do not carry the Windows system
# libraries they call into; the targets here add them so that every
# executable links without knowing who needs what. Call after
# find_package(OpenSSL) and find_package(Threads).

macro(vn_find_net_deps)
  if(NOT TARGET vn_ssh)
    if(WIN32)
      # Static OpenSSL calls into Winsock, the certificate store and the
      # system random source.
      foreach(_vn_t IN ITEMS OpenSSL::Crypto OpenSSL::SSL)
        if(TARGET ${_vn_t})
          set_property(TARGET ${_vn_t} APPEND PROPERTY INTERFACE_LINK_LIBRARIES ws2_32 crypt32 bcrypt)
        endif()
      endforeach()
      find_package(libssh 0.10 CONFIG REQUIRED)
      find_package(re2 CONFIG REQUIRED)
      add_library(vn_ssh INTERFACE)
      # libssh's own config names libcrypto.a by path and leaves out the
      # libraries that libcrypto needs; OpenSSL::Crypto brings them.
      target_link_libraries(vn_ssh INTERFACE ssh OpenSSL::Crypto Threads::Threads iphlpapi ws2_32)
      add_library(vn_re2 INTERFACE)
      target_link_libraries(vn_re2 INTERFACE re2::re2 Threads::Threads)
    else()
      find_package(libssh 0.10 CONFIG REQUIRED)
      find_package(PkgConfig REQUIRED)
      pkg_check_modules(VN_RE2 REQUIRED IMPORTED_TARGET re2)
      add_library(vn_ssh INTERFACE)
      target_link_libraries(vn_ssh INTERFACE ssh)
      add_library(vn_re2 INTERFACE)
      target_link_libraries(vn_re2 INTERFACE PkgConfig::VN_RE2)
    endif()
    add_library(vn::ssh ALIAS vn_ssh)
    add_library(vn::re2 ALIAS vn_re2)
  endif()
endmacro()
