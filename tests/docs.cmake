# The musicians' guides checked against the real tools (Linux builds; Python from Debian).
if(NOT WIN32 AND TARGET velnor-envelope)
    add_test(NAME docs_envelopes
        COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/docs/check_envelopes_doc.py
            $<TARGET_FILE_DIR:velnor-envelope>)
endif()
if(NOT WIN32 AND TARGET velnor-render)
    add_test(NAME docs_register_log
        COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/docs/check_register_log_doc.py
            $<TARGET_FILE:velnor-render> ${CMAKE_CURRENT_BINARY_DIR}/docs_register_log)
    set_tests_properties(docs_register_log PROPERTIES SKIP_RETURN_CODE 77)
endif()
if(NOT WIN32 AND TARGET velnor-render)
    add_test(NAME docs_manpage
        COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/docs/check_manpage.py
            $<TARGET_FILE:velnor-render>)
endif()
