# Run as cmake -DROOT=<source root> -DLIST=<file of paths from ROOT> -DSTAMP=<file> -P this:
# fails on an include that could reach past the include roots (cmake/libraries.cmake): a quote
# include that names a file beside the including file (the compiler looks there first), or any
# include with "." or ".." in its path or an absolute one.
cmake_minimum_required(VERSION 3.25)

file(STRINGS "${LIST}" files)
set(findings "")
foreach(file ${files})
    get_filename_component(folder "${ROOT}/${file}" DIRECTORY)
    file(STRINGS "${ROOT}/${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
    foreach(line ${lines})
        string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*([\"<])([^\">]*)[\">].*" "\\1" form
            "${line}")
        string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[\"<]([^\">]*)[\">].*" "\\1" name
            "${line}")
        set(why "")
        if(IS_ABSOLUTE "${name}")
            set(why "an absolute path")
        elseif(name MATCHES "(^|/)\\.\\.?(/|$)")
            set(why "a relative path (. or ..)")
        elseif(form STREQUAL "\"" AND EXISTS "${folder}/${name}")
            set(why "found beside the including file")
        endif()
        if(why)
            set(close ">")
            if(form STREQUAL "\"")
                set(close "\"")
            endif()
            string(APPEND findings "${file}: #include ${form}${name}${close}: ${why}, not "
                "through the include roots; write it from the source root and link the library "
                "that has it\n")
        endif()
    endforeach()
endforeach()
if(findings)
    message(FATAL_ERROR "${findings}")
endif()
file(TOUCH "${STAMP}")
