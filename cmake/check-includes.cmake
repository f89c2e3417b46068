# Run as cmake -DROOT=<source root> -DLIST=<file of paths from ROOT> -DSTAMP=<file> -P this:
# fails on a quote include that does not go through the include roots (cmake/libraries.cmake):
# one that names a file beside the including file, climbs with "..", or is an absolute path.
# The compiler would find those first, from the including file's own folder.
cmake_minimum_required(VERSION 3.25)

file(STRINGS "${LIST}" files)
set(findings "")
foreach(file ${files})
    get_filename_component(folder "${ROOT}/${file}" DIRECTORY)
    file(STRINGS "${ROOT}/${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line ${lines})
        string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" name "${line}")
        set(why "")
        if(IS_ABSOLUTE "${name}")
            set(why "an absolute path")
        elseif(name MATCHES "(^|/)\\.\\.?(/|$)")
            set(why "a relative path (. or ..)")
        elseif(EXISTS "${folder}/${name}")
            set(why "found beside the including file")
        endif()
        if(why)
            string(APPEND findings "${file}: #include \"${name}\": ${why}, not through the "
                "include roots; write it from the source root and link the library that has it\n")
        endif()
    endforeach()
endforeach()
if(findings)
    message(FATAL_ERROR "${findings}")
endif()
file(TOUCH "${STAMP}")
