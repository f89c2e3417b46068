# The bank-wide recompile that follows every envelope edit, and the chunk save and load.
find_package(benchmark QUIET)
if(benchmark_FOUND)
    add_executable(envelope_bench ${CMAKE_CURRENT_LIST_DIR}/envelope_bench.cpp)
    target_link_libraries(envelope_bench PRIVATE velnor_test_support benchmark::benchmark)
else()
    message(STATUS "Google Benchmark not found (libbenchmark-dev): envelope_bench not built")
endif()
