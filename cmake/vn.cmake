# Helpers shared by every package folder.
#
#   vn_library(NAME name SOURCES ... [POSIX_SOURCES ...] [WIN32_SOURCES ...]
#              [DEPS vn::x ...] [PRIVATE_DEPS ...])
#     one static library vn_<name> with the alias vn::<name>; includes are
#     written from the project root ("lib/base/error.hpp").
#   vn_test(NAME name SOURCES ... [DEPS ...])
#     one GoogleTest executable <name>_test, registered with ctest.
#   vn_executable(NAME name SOURCES ... [DEPS ...])

include(${CMAKE_CURRENT_LIST_DIR}/deps.cmake)

set(VN_WARNINGS -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
if(VN_WERROR)
  list(APPEND VN_WARNINGS -Werror)
endif()

macro(vn_find_dependencies)
  find_package(Threads REQUIRED)
  find_package(OpenSSL 3 REQUIRED)
  find_package(fmt REQUIRED)
  find_package(nlohmann_json 3.11 REQUIRED)
  if(VN_BUILD_TESTS)
    find_package(GTest REQUIRED)
  endif()
  vn_find_net_deps()
  if(VN_BUILD_BENCH)
    find_package(benchmark REQUIRED)
  endif()
  # fmt and the JSON library under one name on both builds. fmt is linked
  # as a library on both: its header-only form compiles the whole formatter
  # into every file that includes it.
  add_library(vn_fmt INTERFACE)
  target_link_libraries(vn_fmt INTERFACE fmt::fmt)
  add_library(vn::fmt ALIAS vn_fmt)
  add_library(vn_json INTERFACE)
  target_link_libraries(vn_json INTERFACE nlohmann_json::nlohmann_json)
  add_library(vn::json ALIAS vn_json)
  if(WIN32)
    set(VN_PLATFORM win32)
  else()
    set(VN_PLATFORM posix)
  endif()
  if(VN_SANITIZE STREQUAL "asan")
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
  elseif(VN_SANITIZE STREQUAL "tsan")
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
  endif()
  if(WIN32)
    # Unicode Win32 entry points everywhere; no min/max macros.
    add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)
    add_link_options(-static -static-libgcc -static-libstdc++)
  endif()
endmacro()

function(vn_library)
  cmake_parse_arguments(A "" "NAME" "SOURCES;POSIX_SOURCES;WIN32_SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  set(srcs ${A_SOURCES})
  if(WIN32)
    list(APPEND srcs ${A_WIN32_SOURCES})
  else()
    list(APPEND srcs ${A_POSIX_SOURCES})
  endif()
  add_library(vn_${A_NAME} STATIC ${srcs})
  add_library(vn::${A_NAME} ALIAS vn_${A_NAME})
  target_include_directories(vn_${A_NAME} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(vn_${A_NAME} PRIVATE ${VN_WARNINGS})
  target_link_libraries(vn_${A_NAME} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
endfunction()

function(vn_executable)
  cmake_parse_arguments(A "" "NAME" "SOURCES;DEPS" ${ARGN})
  add_executable(${A_NAME} ${A_SOURCES})
  target_compile_options(${A_NAME} PRIVATE ${VN_WARNINGS})
  target_link_libraries(${A_NAME} PRIVATE ${A_DEPS})
endfunction()

# The time limit of a test that runs under the emulator: scripts/wine-run
# stops the program itself at `seconds`, saying so and with everything it
# wrote passed on and kept; ctest's own limit, which ends the runner without
# a word, comes a minute later as a backstop only.
# Natively it is the test's plain limit.
function(vn_emulated_test_limit test seconds)
  if(NOT CMAKE_CROSSCOMPILING)
    set_tests_properties(${test} PROPERTIES TIMEOUT ${seconds})
    return()
  endif()
  math(EXPR backstop "${seconds} + 60")
  set_tests_properties(${test} PROPERTIES TIMEOUT ${backstop})
  set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT "VN_WINE_TIME_LIMIT=${seconds}")
endfunction()

# Runs a test executable under ctest; natively each test case is its own
# ctest entry, under the emulator the whole executable is one entry (a Wine
# start per case would cost more than the tests themselves).
function(vn_test)
  if(NOT VN_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "" "NAME;TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  set(t ${A_NAME}_test)
  set(labels ${A_NAME} ${A_LABELS})
  add_executable(${t} ${A_SOURCES})
  target_compile_options(${t} PRIVATE ${VN_WARNINGS})
  # A test program's own files are compiled with little or no optimisation:
  # they are about half of what a build compiles, optimising them finds
  # nothing, and the code under test keeps the flags of its build. The
  # windows build keeps -O1: there the static C++ runtime defines
  # std::type_info::operator== once more, which unoptimised code emits as its
  # own copy, and the link fails.
  if(CMAKE_BUILD_TYPE MATCHES "^Rel")
    if(CMAKE_CROSSCOMPILING)
      target_compile_options(${t} PRIVATE -O1)
    else()
      target_compile_options(${t} PRIVATE -O0)
    endif()
  endif()
  target_include_directories(${t} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${t} PRIVATE ${A_DEPS} GTest::gmock GTest::gtest_main Threads::Threads)
  target_compile_definitions(${t} PRIVATE
    VN_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}"
    VN_BINARY_DIR="${CMAKE_CURRENT_BINARY_DIR}")
  if(CMAKE_CROSSCOMPILING)
    add_test(NAME ${t} COMMAND ${t})
    vn_emulated_test_limit(${t} ${A_TIMEOUT})
    set_tests_properties(${t} PROPERTIES LABELS "${labels}")
  else()
    include(GoogleTest)
    # gtest_discover_tests takes a list value only with its separators escaped.
    string(REPLACE ";" "\\;" labels "${labels}")
    gtest_discover_tests(${t}
      DISCOVERY_MODE PRE_TEST
      PROPERTIES TIMEOUT ${A_TIMEOUT} LABELS "${labels}")
  endif()
endfunction()

# Packages whose files are picked up by name: sorts the .cpp files of the
# calling folder into <prefix>_SOURCES, <prefix>_POSIX (*_posix.cpp),
# <prefix>_WIN32 (*_win32.cpp) and <prefix>_TESTS (*_test.cpp).
function(vn_glob_sources prefix)
  file(GLOB all CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(common "")
  set(posix "")
  set(win32 "")
  set(tests "")
  foreach(f IN LISTS all)
    get_filename_component(n ${f} NAME)
    if(n MATCHES "_test\\.cpp$")
      list(APPEND tests ${f})
    elseif(n MATCHES "_posix\\.cpp$")
      list(APPEND posix ${f})
    elseif(n MATCHES "_win32\\.cpp$")
      list(APPEND win32 ${f})
    else()
      list(APPEND common ${f})
    endif()
  endforeach()
  set(${prefix}_SOURCES ${common} PARENT_SCOPE)
  set(${prefix}_POSIX ${posix} PARENT_SCOPE)
  set(${prefix}_WIN32 ${win32} PARENT_SCOPE)
  set(${prefix}_TESTS ${tests} PARENT_SCOPE)
endfunction()

# Includes the *.cmake files beside the calling CMakeLists.txt: further
# targets of a package (test helper programs, extra libraries of a task).
macro(vn_include_extras)
  file(GLOB _vn_extras CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cmake)
  foreach(_vn_extra IN LISTS _vn_extras)
    include(${_vn_extra})
  endforeach()
endmacro()
