# The audio thread makes no file call for the register log: a separate program, since it installs
# a seccomp filter and a process-wide SIGSYS handler. Linux on x86-64 only.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64")
    add_executable(reglog_syscall_tests ${CMAKE_CURRENT_LIST_DIR}/reglog/audio_syscalls_test.cpp)
    target_link_libraries(reglog_syscall_tests PRIVATE velnor_test_support GTest::gtest_main)
    gtest_discover_tests(reglog_syscall_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
endif()
