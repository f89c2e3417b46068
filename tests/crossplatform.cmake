# Linux = Windows bytes: render_scenarios renders fixed seeded scenes through the whole effect
# and prints one SHA-256 per scene. A native build's test writes its lines to
# <build>/crossplatform/scenarios.txt; the win64 build's test runs its own program under wine
# and compares against that file (skipped while it does not exist). Both at once, from two
# build trees: tests/crossplatform/compare-platforms.sh.
add_executable(render_scenarios ${CMAKE_CURRENT_LIST_DIR}/crossplatform/render_scenarios.cpp)
target_link_libraries(render_scenarios PRIVATE velnor_test_support)

if(NOT CMAKE_CROSSCOMPILING)
    file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/crossplatform)
    add_test(NAME crossplatform_native_hashes
        COMMAND render_scenarios --out ${CMAKE_BINARY_DIR}/crossplatform/scenarios.txt)
else()
    set(VELNOR_NATIVE_SCENARIOS "${PROJECT_SOURCE_DIR}/build/dev/crossplatform/scenarios.txt"
        CACHE FILEPATH "Scene hashes written by a native build's crossplatform_native_hashes test")
    add_test(NAME crossplatform_matches_native
        COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/crossplatform/compare.sh ${VELNOR_NATIVE_SCENARIOS}
            ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:render_scenarios>)
    set_tests_properties(crossplatform_matches_native PROPERTIES SKIP_RETURN_CODE 77
        FAIL_REGULAR_EXPRESSION "wine: Unhandled")
endif()
