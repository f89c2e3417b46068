# The power of two of the period formula against a high-precision reference (GCC's quadmath
# for the arguments where long double alone cannot decide the rounding).
if(NOT WIN32 AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_executable(pow2_tests ${CMAKE_CURRENT_SOURCE_DIR}/pow2/pow2_test.cpp)
    target_link_libraries(pow2_tests PRIVATE velnor_dsp GTest::gtest_main quadmath)
    gtest_discover_tests(pow2_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
        WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
endif()
