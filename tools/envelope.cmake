# velnor-envelope: compiled envelopes as JSON, for the documentation's pictures and their check.
if(NOT WIN32)
    add_executable(velnor-envelope ${CMAKE_CURRENT_LIST_DIR}/velnor-envelope.cpp)
    target_link_libraries(velnor-envelope PRIVATE velnor_render_host)
endif()
