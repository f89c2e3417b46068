# Render-engine benchmarks: the output stage alone and whole scenes, shipped against reference.
find_package(benchmark QUIET)
if(benchmark_FOUND)
    add_executable(engine_bench ${CMAKE_CURRENT_LIST_DIR}/engine_bench.cpp)
    target_link_libraries(engine_bench PRIVATE velnor_test_support benchmark::benchmark)
else()
    message(STATUS "Google Benchmark not found (libbenchmark-dev): engine_bench not built")
endif()
