# The editor in a real window system: the DLL loaded by a test host and driven through windows,
# messages, input and pixels. Windows build only; runs under wine (null driver is enough).
if(WIN32)
    add_executable(editor_host ${CMAKE_CURRENT_LIST_DIR}/win/editor_host.cpp)
    target_link_libraries(editor_host PRIVATE velnor_host velnor_dsp velnor_test_factory velnor_test_windows
        GTest::gtest user32 gdi32 comdlg32)
    add_dependencies(editor_host velnor)
    # Windows, focus, input and dialogs: one such test at a time on the shared desktop.
    gtest_discover_tests(editor_host DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
        TEST_PREFIX "editor_win."
        WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin
        PROPERTIES RESOURCE_LOCK wine_desktop TIMEOUT 120
                   FAIL_REGULAR_EXPRESSION "wine: Unhandled")
endif()
