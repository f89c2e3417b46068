# velnor-info: prints the plug-in's identity as a host sees it (loads the library, no core link).
add_executable(velnor-info ${CMAKE_CURRENT_LIST_DIR}/velnor-info.cpp)
target_link_libraries(velnor-info PRIVATE velnor_host velnor_dsp)
add_dependencies(velnor-info velnor)

