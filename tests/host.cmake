# Host-style tests: the built plug-in loaded as a library and driven through the VST 2.4 binary
# interface only (no core link), natively and, in the win64 build, under wine.
set(VELNOR_HOST_DIR ${CMAKE_CURRENT_LIST_DIR}/host)

add_executable(vst_host_test ${VELNOR_HOST_DIR}/vst_host_test.cpp)
target_link_libraries(vst_host_test PRIVATE velnor_host velnor_test_factory GTest::gtest_main)
add_dependencies(vst_host_test velnor)
if(WIN32)
    # The DLL sits next to the test in bin/; LoadLibrary finds it from the working directory.
    target_compile_definitions(vst_host_test PRIVATE VELNOR_PLUGIN_PATH="velnor.dll")
else()
    target_compile_definitions(vst_host_test PRIVATE VELNOR_PLUGIN_PATH="$<TARGET_FILE:velnor>")
endif()
gtest_discover_tests(vst_host_test DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
    TEST_PREFIX "host."
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin
    PROPERTIES FAIL_REGULAR_EXPRESSION "wine: Unhandled")

# The library's export table: the two entry names only; on Windows no runtime DLL imports.
if(WIN32)
    if(CMAKE_SIZEOF_VOID_P EQUAL 4)
        set(VELNOR_PE_FORMAT pei-i386)
    else()
        set(VELNOR_PE_FORMAT pei-x86-64)
    endif()
    add_test(NAME host.exports COMMAND sh ${VELNOR_HOST_DIR}/check-exports.sh pe
        $<TARGET_FILE:velnor> ${CMAKE_OBJDUMP} ${VELNOR_PE_FORMAT})
else()
    add_test(NAME host.exports COMMAND sh ${VELNOR_HOST_DIR}/check-exports.sh elf
        $<TARGET_FILE:velnor>)
endif()

# The same host code against third-party instruments from Debian: proves our record layouts,
# opcode numbers and event structs against binaries we did not write. Linux plug-ins only.
if(NOT WIN32)
    add_executable(third_party_host_test ${VELNOR_HOST_DIR}/third_party_test.cpp)
    target_link_libraries(third_party_host_test PRIVATE velnor_host GTest::gtest_main)
    # Foreign code is not ours to leak-check.
    gtest_discover_tests(third_party_host_test DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
        TEST_PREFIX "thirdparty."
        PROPERTIES ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0" SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
endif()

# Formatting is part of the build's contract: every source file as the repository's .clang-format
# has it. Native builds only (the tool is a host program).
find_program(VELNOR_CLANG_FORMAT clang-format)
if(VELNOR_CLANG_FORMAT AND NOT CMAKE_CROSSCOMPILING)
    file(GLOB_RECURSE VELNOR_FORMATTED_SOURCES CONFIGURE_DEPENDS
        ${PROJECT_SOURCE_DIR}/vst/*.h ${PROJECT_SOURCE_DIR}/vst/*.cpp
        ${PROJECT_SOURCE_DIR}/envelope/*.h ${PROJECT_SOURCE_DIR}/envelope/*.cpp
        ${PROJECT_SOURCE_DIR}/dsp/*.h ${PROJECT_SOURCE_DIR}/dsp/*.cpp
        ${PROJECT_SOURCE_DIR}/plugin/*.h ${PROJECT_SOURCE_DIR}/plugin/*.cpp
        ${PROJECT_SOURCE_DIR}/engine/*.h ${PROJECT_SOURCE_DIR}/engine/*.cpp
        ${PROJECT_SOURCE_DIR}/reglog/*.h ${PROJECT_SOURCE_DIR}/reglog/*.cpp
        ${PROJECT_SOURCE_DIR}/editor/*.h ${PROJECT_SOURCE_DIR}/editor/*.cpp
        ${PROJECT_SOURCE_DIR}/instrument/*.h ${PROJECT_SOURCE_DIR}/instrument/*.cpp
        ${PROJECT_SOURCE_DIR}/host/*.h
        ${PROJECT_SOURCE_DIR}/tests/*.h ${PROJECT_SOURCE_DIR}/tests/*.cpp
        ${PROJECT_SOURCE_DIR}/tools/*.h ${PROJECT_SOURCE_DIR}/tools/*.cpp
        ${PROJECT_SOURCE_DIR}/tools/*.c
        ${PROJECT_SOURCE_DIR}/bench/*.h ${PROJECT_SOURCE_DIR}/bench/*.cpp
        ${PROJECT_SOURCE_DIR}/fuzz/*.h ${PROJECT_SOURCE_DIR}/fuzz/*.cpp)
    add_test(NAME clang_format
        COMMAND ${VELNOR_CLANG_FORMAT} --dry-run --Werror ${VELNOR_FORMATTED_SOURCES}
        WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
endif()

# The demo's output stays what a host sees (natively, or under wine in the win64 build).
if(TARGET velnor-info)
    # dlopen needs a path; LoadLibrary finds the DLL in the working directory.
    add_test(NAME tools.velnor_info
        COMMAND velnor-info $<IF:$<BOOL:${WIN32}>,$<TARGET_FILE_NAME:velnor>,$<TARGET_FILE:velnor>>
        WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
    set_tests_properties(tools.velnor_info PROPERTIES
        PASS_REGULAR_EXPRESSION "effect name +\"VELNOR\".*unique ID +'vlnr'.*note A4, 0.2 s +peak 0.5000"
        FAIL_REGULAR_EXPRESSION "wine: Unhandled")
endif()
