# velnor-render on a real 29-minute song, as a multiple of real time (render_bench.cpp).
find_package(benchmark QUIET)
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
    pkg_check_modules(SNDFILE IMPORTED_TARGET GLOBAL sndfile)
endif()
if(benchmark_FOUND AND TARGET PkgConfig::SNDFILE)
    include(${PROJECT_SOURCE_DIR}/tools/render/library.cmake)
    add_executable(render_bench ${CMAKE_CURRENT_LIST_DIR}/render_bench.cpp)
    target_link_libraries(render_bench PRIVATE velnor_render_host PkgConfig::SNDFILE
        benchmark::benchmark)
    set(VELNOR_BENCH_SONG_DIR ${CMAKE_BINARY_DIR}/real-songs-cache/songs/planetblupi-music-midi)
    target_compile_definitions(render_bench PRIVATE
        VELNOR_BENCH_DEFAULT_SONG="${VELNOR_BENCH_SONG_DIR}/usr/share/planetblupi/music/music001.mid")
else()
    message(STATUS "Google Benchmark or libsndfile not found: render_bench not built")
endif()
