# The Linux editor (X11): its text field and dialog-program logic as unit tests, and a host-style
# test that drives the built plug-in's editor on an X server. The x11 stage of tools/test.sh starts
# Xvfb and names it in VELNOR_X11_TEST_DISPLAY; without it the window tests are skipped.
if(VELNOR_X11_EDITOR)
    add_executable(x11_editor_test ${CMAKE_CURRENT_LIST_DIR}/x11/text_field_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/x11/log_dialog_test.cpp)
    target_link_libraries(x11_editor_test PRIVATE velnor_editor_x11 GTest::gtest_main)
    gtest_discover_tests(x11_editor_test DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
        TEST_PREFIX "x11unit.")

endif()
if(VELNOR_X11_EDITOR AND X11_Xtst_FOUND AND X11_XRes_FOUND)
    add_executable(x11_host_test ${CMAKE_CURRENT_LIST_DIR}/x11/x11_host_test.cpp)
    target_link_libraries(x11_host_test PRIVATE velnor_host velnor_chunk_format GTest::gtest
        X11::X11 X11::Xtst X11::XRes)
    target_compile_definitions(x11_host_test PRIVATE VELNOR_PLUGIN_PATH="$<TARGET_FILE:velnor>")
    add_dependencies(x11_host_test velnor)
    # One at a time: they share one X server's pointer and keyboard focus.
    gtest_discover_tests(x11_host_test DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
        TEST_PREFIX "x11."
        PROPERTIES RESOURCE_LOCK x11_display TIMEOUT 120
                   ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/x11/lsan.supp"
                   SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
endif()
