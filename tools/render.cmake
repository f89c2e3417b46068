# velnor-render: Standard MIDI File in, WAV (and optionally a register log) out.
include(${CMAKE_CURRENT_LIST_DIR}/render/library.cmake)

if(NOT WIN32)
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET GLOBAL sndfile)
    find_package(CLI11 CONFIG REQUIRED)
    # CLI11 is slow to compile: it stays in main.cpp alone.
    add_executable(velnor-render ${VELNOR_RENDER_DIR}/main.cpp ${VELNOR_RENDER_DIR}/progress.cpp
        ${VELNOR_RENDER_DIR}/output_files.cpp)
    target_link_libraries(velnor-render PRIVATE velnor_render_host PkgConfig::SNDFILE CLI11::CLI11)
    velnor_include_root(velnor-render PRIVATE tools/render/output_files.h tools/render/progress.h)
endif()
