# The register log's per-tick cost: counting an equal tick, writing a record in each file kind.
find_package(benchmark QUIET)
if(benchmark_FOUND)
    add_executable(reglog_bench ${CMAKE_CURRENT_LIST_DIR}/reglog_bench.cpp)
    target_link_libraries(reglog_bench PRIVATE velnor_test_support benchmark::benchmark)
else()
    message(STATUS "Google Benchmark not found (libbenchmark-dev): reglog_bench not built")
endif()
