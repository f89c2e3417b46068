# The render loop allocates nothing once warm: a separate program whose operator new counts.
add_executable(engine_alloc_tests ${CMAKE_CURRENT_SOURCE_DIR}/alloc/render_alloc_test.cpp)
target_link_libraries(engine_alloc_tests PRIVATE velnor_test_support GTest::gtest_main)
gtest_discover_tests(engine_alloc_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
