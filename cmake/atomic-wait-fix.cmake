# The mingw-w64 C++ library (GCC 12) has no futex, and its fallback for
# waits on atomics can lose a wake-up: the waiter checks the value and then
# waits on a condition variable without checking again under the lock, and
# the waker notifies without taking the lock. std::binary_semaphore uses it,
# and so does std::stop_callback when a stop request runs the callback while
# the waiting thread removes it, so a stopped sleep could hang for ever (seen
# under load: a job that never ended after its stop).
#
# Until the toolchain carries the fix, the windows build compiles against a
# copy of that header with the two missing steps added: the waiter checks the
# value again under the lock, the waker notifies under it. A header that no
# longer holds the faulty lines is left alone.
function(vn_fix_atomic_wait)
  if(NOT MINGW OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    return()
  endif()
  file(WRITE "${CMAKE_BINARY_DIR}/atomic-wait-probe.cpp" "#include <atomic>\n")
  execute_process(
    COMMAND ${CMAKE_CXX_COMPILER} -std=c++23 -H -E "${CMAKE_BINARY_DIR}/atomic-wait-probe.cpp" -o /dev/null
    ERROR_VARIABLE trace
    RESULT_VARIABLE rc)
  string(REGEX MATCH "[^\n ]*/bits/atomic_wait\\.h" header "${trace}")
  if(NOT rc EQUAL 0 OR NOT header)
    message(STATUS "atomic wait fix: <bits/atomic_wait.h> not found, nothing to do")
    return()
  endif()
  file(READ "${header}" text)

  set(bad_wait "\tif (__val == __old)\n\t  {\n\t    lock_guard<mutex> __l(_M_mtx);\n\t    _M_cv.wait(_M_mtx);\n\t  }")
  set(good_wait "\tif (__val == __old)\n\t  {\n\t    lock_guard<mutex> __l(_M_mtx);\n\t    __atomic_load(__addr, &__val, __ATOMIC_RELAXED);\n\t    if (__val == __old)\n\t      _M_cv.wait(_M_mtx);\n\t  }")
  set(bad_notify "#else\n\tif (__all)\n\t  _M_cv.notify_all();")
  set(good_notify "#else\n\tlock_guard<mutex> __l(_M_mtx);\n\tif (__all)\n\t  _M_cv.notify_all();")

  string(FIND "${text}" "${bad_wait}" at_wait)
  string(FIND "${text}" "${bad_notify}" at_notify)
  if(at_wait EQUAL -1 OR at_notify EQUAL -1)
    message(STATUS "atomic wait fix: ${header} has no faulty lines, left alone")
    return()
  endif()
  string(REPLACE "${bad_wait}" "${good_wait}" text "${text}")
  string(REPLACE "${bad_notify}" "${good_notify}" text "${text}")
  set(dir "${CMAKE_BINARY_DIR}/toolchain-fixes")
  file(WRITE "${dir}/bits/atomic_wait.h.new" "${text}")
  file(COPY_FILE "${dir}/bits/atomic_wait.h.new" "${dir}/bits/atomic_wait.h" ONLY_IF_DIFFERENT)
  file(REMOVE "${dir}/bits/atomic_wait.h.new")
  # Searched before the toolchain's own headers, for every target.
  include_directories(SYSTEM BEFORE "${dir}")
  message(STATUS "atomic wait fix: using a mended copy of ${header}")
endfunction()
