# The host side of the binary interface, shared by velnor-info, the host tests and the host
# benchmark: header-only, it loads a plug-in library and links nothing of the instrument.
add_library(velnor_host INTERFACE)
target_include_directories(velnor_host INTERFACE ${PROJECT_SOURCE_DIR})
target_link_libraries(velnor_host INTERFACE velnor_flags ${CMAKE_DL_LIBS})
