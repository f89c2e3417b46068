# The musicians' guides checked against the real tools (Linux builds; Python from Debian).
if(NOT WIN32 AND TARGET velnor-envelope)
    add_test(NAME docs_envelopes
        COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/docs/check_envelopes_doc.py
            $<TARGET_FILE_DIR:velnor-envelope>)
endif()
