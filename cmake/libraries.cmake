# The libraries and the include roots that hold them to their layers (docs/architecture.md).
#
# No target has the source root on its include path. Each library has a root of its own,
# build/<preset>/include/<library>/, that links to its own headers only, under their source paths
# (include/velnor_dsp/dsp/pow2.h -> dsp/pow2.h); linking a library brings its root. An include of
# a layer that a target does not link is then "No such file". The include check below closes the
# other way around a root: a quote include resolved against the including file's own folder.

# Links the given headers (paths from the source root) into target's include root; scope is
# PUBLIC, PRIVATE or INTERFACE. A configure rebuilds the root, so a removed header leaves nothing.
function(velnor_include_root target scope)
    set(root ${CMAKE_BINARY_DIR}/include/${target})
    file(REMOVE_RECURSE ${root})
    file(MAKE_DIRECTORY ${root})
    foreach(header ${ARGN})
        get_filename_component(folder ${header} DIRECTORY)
        file(MAKE_DIRECTORY ${root}/${folder})
        file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${header} ${root}/${header} SYMBOLIC)
    endforeach()
    target_include_directories(${target} ${scope} ${root})
endfunction()

# velnor_library(NAME [FOLDERS folder...] [HEADER_FOLDERS folder...] [HEADERS header...]
#                [SOURCES source...] [EXCLUDE file...] [DEPENDS target...])
# A static library of the .cpp files of FOLDERS (not their subfolders) and SOURCES, exposing the
# .h files of FOLDERS and HEADER_FOLDERS and HEADERS, less the files in EXCLUDE; header-only
# (INTERFACE) when there is no source. DEPENDS are linked PUBLIC: its headers may include theirs.
function(velnor_library name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" ""
        "FOLDERS;HEADER_FOLDERS;HEADERS;SOURCES;EXCLUDE;DEPENDS")
    set(sources ${arg_SOURCES})
    set(headers ${arg_HEADERS})
    foreach(folder ${arg_FOLDERS})
        file(GLOB found RELATIVE ${PROJECT_SOURCE_DIR} CONFIGURE_DEPENDS
            ${PROJECT_SOURCE_DIR}/${folder}/*.cpp)
        list(APPEND sources ${found})
        file(GLOB found RELATIVE ${PROJECT_SOURCE_DIR} CONFIGURE_DEPENDS
            ${PROJECT_SOURCE_DIR}/${folder}/*.h)
        list(APPEND headers ${found})
    endforeach()
    foreach(folder ${arg_HEADER_FOLDERS})
        file(GLOB found RELATIVE ${PROJECT_SOURCE_DIR} CONFIGURE_DEPENDS
            ${PROJECT_SOURCE_DIR}/${folder}/*.h)
        list(APPEND headers ${found})
    endforeach()
    if(arg_EXCLUDE)
        list(REMOVE_ITEM sources ${arg_EXCLUDE})
        list(REMOVE_ITEM headers ${arg_EXCLUDE})
    endif()
    if(sources)
        list(TRANSFORM sources PREPEND ${PROJECT_SOURCE_DIR}/)
        add_library(${name} STATIC ${sources})
        set(scope PUBLIC)
    else()
        add_library(${name} INTERFACE)
        set(scope INTERFACE)
    endif()
    target_link_libraries(${name} ${scope} velnor_flags ${arg_DEPENDS})
    velnor_include_root(${name} ${scope} ${headers})
endfunction()

# Every quote include is written from the source root and found through the include roots: one
# that names a file beside the including file (or climbs with "..", or is absolute) would reach
# past them, so the build fails on it. Checked before anything compiles; CMake's own script mode.
set(velnor_patterns)
foreach(folder vst envelope dsp reglog plugin engine editor instrument host tools tests bench fuzz)
    foreach(extension h c cpp)
        list(APPEND velnor_patterns ${PROJECT_SOURCE_DIR}/${folder}/*.${extension})
    endforeach()
endforeach()
file(GLOB_RECURSE VELNOR_FIRST_PARTY_SOURCES CONFIGURE_DEPENDS LIST_DIRECTORIES false
    RELATIVE ${PROJECT_SOURCE_DIR} ${velnor_patterns})
set(VELNOR_INCLUDE_CHECK_LIST ${CMAKE_BINARY_DIR}/include-check/files.txt)
set(VELNOR_INCLUDE_CHECK_STAMP ${CMAKE_BINARY_DIR}/include-check/passed)
string(REPLACE ";" "\n" velnor_checked "${VELNOR_FIRST_PARTY_SOURCES}")
file(CONFIGURE OUTPUT ${VELNOR_INCLUDE_CHECK_LIST} CONTENT "${velnor_checked}\n")
list(TRANSFORM VELNOR_FIRST_PARTY_SOURCES PREPEND ${PROJECT_SOURCE_DIR}/
    OUTPUT_VARIABLE velnor_checked_paths)
add_custom_command(OUTPUT ${VELNOR_INCLUDE_CHECK_STAMP}
    COMMAND ${CMAKE_COMMAND} -DROOT=${PROJECT_SOURCE_DIR} -DLIST=${VELNOR_INCLUDE_CHECK_LIST}
        -DSTAMP=${VELNOR_INCLUDE_CHECK_STAMP} -P ${PROJECT_SOURCE_DIR}/cmake/check-includes.cmake
    DEPENDS ${velnor_checked_paths} ${VELNOR_INCLUDE_CHECK_LIST}
        ${PROJECT_SOURCE_DIR}/cmake/check-includes.cmake
    COMMENT "Checking that every include is written from the source root"
    VERBATIM)
add_custom_target(velnor_include_check DEPENDS ${VELNOR_INCLUDE_CHECK_STAMP})
# Every first-party target links velnor_flags, and so waits for the check.
add_dependencies(velnor_flags velnor_include_check)
