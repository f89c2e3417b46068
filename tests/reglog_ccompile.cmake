# The register log's text files checked by real tools: the C header by the system C compiler,
# the assembler source by the 6502 assembler xa (Debian package xa65). Native builds only.
if(NOT CMAKE_CROSSCOMPILING)
    add_executable(reglog_sample ${CMAKE_CURRENT_LIST_DIR}/reglog/log_sample.cpp)
    target_link_libraries(reglog_sample PRIVATE velnor_test_support)
    foreach(mode cc xa)
        add_test(NAME reglog_tool_${mode}
            COMMAND ${CMAKE_COMMAND} -DMODE=${mode} -DSAMPLE=$<TARGET_FILE:reglog_sample>
                -DWORK=${CMAKE_CURRENT_BINARY_DIR}/reglog_tool_${mode}
                -P ${CMAKE_CURRENT_LIST_DIR}/reglog/check_tools.cmake)
        set_tests_properties(reglog_tool_${mode} PROPERTIES SKIP_REGULAR_EXPRESSION "SKIPPED:")
    endforeach()
endif()
