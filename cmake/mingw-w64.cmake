# Toolchain of the windows build: mingw-w64 with the posix thread model (the
# win32 model has no std::thread), libraries only from the mingw sysroot and
# from the folder that scripts/mingw-deps fills, tests run under Wine.
#
#   VN_MINGW_PREFIX  folder of the cross-built libraries; empty asks
#                    scripts/mingw-deps --print-prefix for it.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_vn_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_vn_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_vn_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_vn_triple}-windres)
find_program(CMAKE_AR ${_vn_triple}-ar REQUIRED)
find_program(CMAKE_RANLIB ${_vn_triple}-ranlib REQUIRED)

get_filename_component(_vn_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)

set(VN_MINGW_PREFIX "${VN_MINGW_PREFIX}" CACHE PATH "Folder of the cross-built libraries of the windows build")
if(NOT VN_MINGW_PREFIX)
  execute_process(
    COMMAND "${_vn_root}/scripts/mingw-deps" --print-prefix
    OUTPUT_VARIABLE _vn_prefix
    RESULT_VARIABLE _vn_rc
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT _vn_rc EQUAL 0 OR NOT _vn_prefix)
    message(FATAL_ERROR "scripts/mingw-deps --print-prefix failed; run scripts/mingw-deps first")
  endif()
  set(VN_MINGW_PREFIX "${_vn_prefix}" CACHE PATH "Folder of the cross-built libraries of the windows build" FORCE)
endif()
# scripts/mingw-deps itself configures the libraries with this file while the
# folder is still being filled (VN_MINGW_DEPS_BUILD); everyone else needs it
# complete.
if(NOT VN_MINGW_DEPS_BUILD AND NOT EXISTS "${VN_MINGW_PREFIX}/.complete")
  message(FATAL_ERROR "${VN_MINGW_PREFIX} holds no complete set of the windows libraries; run scripts/mingw-deps")
endif()
# try_compile projects read this file again; hand them the same answer
# instead of asking the script once per check.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VN_MINGW_PREFIX VN_MINGW_DEPS_BUILD)

# Headers, libraries and package configs come only from the mingw sysroot
# and the libraries' folder; the build machine's /usr/include and /usr/lib
# are never searched. Programs (python3, perl, pkg-config) are the host's.
set(CMAKE_FIND_ROOT_PATH "${VN_MINGW_PREFIX}" /usr/${_vn_triple})
set(CMAKE_PREFIX_PATH "${VN_MINGW_PREFIX}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} "${VN_MINGW_PREFIX}/lib/pkgconfig:${VN_MINGW_PREFIX}/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# Everything in the folder is a static library.
set(OPENSSL_USE_STATIC_LIBS TRUE)
set(OPENSSL_ROOT_DIR "${VN_MINGW_PREFIX}")

# Test programs run under Wine; the libraries' own builds run nothing.
if(NOT VN_MINGW_DEPS_BUILD)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${_vn_root}/scripts/wine-run")
endif()
