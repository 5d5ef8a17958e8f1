# Compiler outputs are cached across builds and clones: a build of a tree
# that another build on this machine has compiled already recompiles only
# what changed. Paths under the source folder are hashed relative to it, so
# two clones share their entries. Set VN_CCACHE=OFF to compile everything.
option(VN_CCACHE "Cache compiler outputs with ccache" ON)
if(VN_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  find_program(VN_CCACHE_PROGRAM ccache)
  if(VN_CCACHE_PROGRAM)
    if(DEFINED ENV{VN_CCACHE_DIR})
      set(_vn_ccache_dir "$ENV{VN_CCACHE_DIR}")
    elseif(DEFINED ENV{XDG_CACHE_HOME})
      set(_vn_ccache_dir "$ENV{XDG_CACHE_HOME}/vnserver/ccache")
    else()
      set(_vn_ccache_dir "$ENV{HOME}/.cache/vnserver/ccache")
    endif()
    set(_vn_launcher
      ${CMAKE_COMMAND} -E env
      "CCACHE_DIR=${_vn_ccache_dir}"
      "CCACHE_BASEDIR=${PROJECT_SOURCE_DIR}"
      CCACHE_NOHASHDIR=1
      CCACHE_MAXSIZE=20G
      # Precompiled headers are taken only when their timestamps are not
      # part of the key.
      CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
      ${VN_CCACHE_PROGRAM})
    set(CMAKE_C_COMPILER_LAUNCHER ${_vn_launcher})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${_vn_launcher})
  endif()
endif()
