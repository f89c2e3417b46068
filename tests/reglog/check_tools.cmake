# Feeds the text kinds of a sample log to real tools: run as
#   cmake -DMODE=cc|xa -DSAMPLE=<reglog_sample> -DWORK=<folder> -P check_tools.cmake
# cc: a C file that includes the header and prints its array must print the binary file's bytes.
# xa: the 6502 assembler must turn the assembler file into exactly the binary file.
# A missing tool prints "SKIPPED:" (the test's skip pattern) with the Debian package to install.
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
execute_process(COMMAND "${SAMPLE}" "${WORK}" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "the sample log writer failed: ${result}")
endif()

foreach(range 16 8)
    set(binary "${WORK}/song${range}.bin")
    file(READ "${binary}" expected HEX)
    file(SIZE "${binary}" expectedSize)
    if(expectedSize LESS 10)
        message(FATAL_ERROR "${binary} is too short: ${expectedSize} bytes")
    endif()

    if(MODE STREQUAL "cc")
        find_program(CC_PROGRAM NAMES cc gcc clang)
        if(NOT CC_PROGRAM)
            message("SKIPPED: no C compiler (cc); install the Debian package gcc")
            return()
        endif()
        set(source "${WORK}/print${range}.c")
        file(WRITE "${source}" "#include <stdio.h>\n#include \"song${range}.h\"\n"
            "int main(void)\n{\n    size_t i;\n"
            "    printf(\"%u\\n\", (unsigned)sizeof song${range}_data);\n"
            "    for (i = 0; i < sizeof song${range}_data; ++i) printf(\"%02x\", song${range}_data[i]);\n"
            "    printf(\"\\n\");\n    return 0;\n}\n")
        execute_process(COMMAND "${CC_PROGRAM}" -std=c99 -Wall -Wextra -pedantic-errors -Werror
                -o "${WORK}/print${range}" "${source}"
            WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE result ERROR_VARIABLE errors)
        if(NOT result EQUAL 0)
            message(FATAL_ERROR "song${range}.h does not compile:\n${errors}")
        endif()
        execute_process(COMMAND "${WORK}/print${range}" OUTPUT_VARIABLE printed
            RESULT_VARIABLE result)
        string(REGEX MATCHALL "[^\n]+" lines "${printed}")
        list(GET lines 0 size)
        list(GET lines 1 content)
        if(NOT size EQUAL expectedSize)
            message(FATAL_ERROR "sizeof song${range}_data is ${size}, the binary file has ${expectedSize} bytes")
        endif()
        if(NOT content STREQUAL expected)
            message(FATAL_ERROR "song${range}_data differs from the binary file:\n${content}\n${expected}")
        endif()
        message(STATUS "song${range}.h: ${size} bytes, equal to the binary file")
    elseif(MODE STREQUAL "xa")
        find_program(XA_PROGRAM NAMES xa)
        if(NOT XA_PROGRAM)
            message("SKIPPED: no 6502 assembler (xa); install the Debian package xa65")
            return()
        endif()
        set(assembled "${WORK}/song${range}.s.bin")
        execute_process(COMMAND "${XA_PROGRAM}" -o "${assembled}" "song${range}.s"
            WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE result ERROR_VARIABLE errors)
        if(NOT result EQUAL 0)
            message(FATAL_ERROR "song${range}.s does not assemble:\n${errors}")
        endif()
        file(READ "${assembled}" content HEX)
        if(NOT content STREQUAL expected)
            message(FATAL_ERROR "song${range}.s assembles to\n${content}\nthe binary file is\n${expected}")
        endif()
        message(STATUS "song${range}.s: assembles to the binary file's ${expectedSize} bytes")
    else()
        message(FATAL_ERROR "MODE must be cc or xa")
    endif()
endforeach()
