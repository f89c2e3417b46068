# MIDI intake and record timing: a block's cost against its number of messages; pow2f per call.
find_package(benchmark QUIET)
if(benchmark_FOUND)
    add_executable(intake_bench ${CMAKE_CURRENT_LIST_DIR}/intake_bench.cpp)
    target_link_libraries(intake_bench PRIVATE velnor_test_support benchmark::benchmark)
else()
    message(STATUS "Google Benchmark not found (libbenchmark-dev): intake_bench not built")
endif()
