if(WIN32)
    # Holds the wine desktop open during a test session (tools/wine-session.sh).
    add_executable(wine-keepalive ${CMAKE_CURRENT_LIST_DIR}/wine-keepalive.c)
endif()
