# Per-instance cost of VELNOR against Debian's instruments through the same host code
# (host_bench.cpp); the others are skipped when their packages are absent.
find_package(benchmark QUIET)
if(benchmark_FOUND AND NOT WIN32)
    include(${PROJECT_SOURCE_DIR}/tools/render/library.cmake)
    add_executable(host_bench ${CMAKE_CURRENT_LIST_DIR}/host_bench.cpp)
    target_link_libraries(host_bench PRIVATE velnor_host velnor_midi benchmark::benchmark)
    add_dependencies(host_bench velnor)
    target_compile_definitions(host_bench PRIVATE VELNOR_BENCH_PLUGIN_PATH="$<TARGET_FILE:velnor>"
        VELNOR_BENCH_DEMO_SONG="${PROJECT_SOURCE_DIR}/examples/demo_song.mid")
endif()
