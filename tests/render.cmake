# The renderer's tests: unit tests of its libraries (in unit_tests, every platform) and, on
# Linux, tests that run the velnor-render program itself.
include(${PROJECT_SOURCE_DIR}/tools/render/library.cmake)
target_link_libraries(unit_tests PRIVATE velnor_render_host)
target_compile_definitions(unit_tests PRIVATE RENDER_DATA_DIR="${VELNOR_TEST_DATA_DIR}/render")

if(NOT WIN32 AND TARGET velnor-render)
    add_executable(render_cli_tests ${CMAKE_CURRENT_LIST_DIR}/render/cli_tests.cpp)
    target_link_libraries(render_cli_tests PRIVATE velnor_render_host velnor_test_support
        PkgConfig::SNDFILE GTest::gmock_main)
    target_compile_definitions(render_cli_tests PRIVATE
        RENDER_DATA_DIR="${VELNOR_TEST_DATA_DIR}/render"
        RENDER_EXAMPLES_DIR="${PROJECT_SOURCE_DIR}/examples"
        VELNOR_RENDER_EXE="$<TARGET_FILE:velnor-render>")
    add_dependencies(render_cli_tests velnor-render)
    gtest_discover_tests(render_cli_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
endif()

# Real songs from Debian packages, fetched at test time; skipped when they cannot be had.
if(NOT WIN32 AND TARGET velnor-render)
    add_test(NAME render_real_songs
        COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/render/real_songs.py
            $<TARGET_FILE:velnor-render> ${CMAKE_BINARY_DIR}/real-songs-cache)
    set_tests_properties(render_real_songs PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 600)
endif()
