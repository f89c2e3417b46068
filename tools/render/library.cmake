# The renderer's libraries, shared by the tool, its tests and the fuzzer.
include_guard(GLOBAL)

set(VELNOR_RENDER_DIR ${CMAKE_CURRENT_LIST_DIR})

# The MIDI file reader: no dependency on the instrument, so the fuzzer can link it alone.
add_library(velnor_midi STATIC ${VELNOR_RENDER_DIR}/midi_file.cpp
    ${VELNOR_RENDER_DIR}/bounded_read.cpp)
target_include_directories(velnor_midi PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(velnor_midi PUBLIC velnor_flags)

# State files and the host that drives the effect.
if(TARGET velnor_core)
    add_library(velnor_render_host STATIC ${VELNOR_RENDER_DIR}/preset_files.cpp
        ${VELNOR_RENDER_DIR}/song_render.cpp)
    target_link_libraries(velnor_render_host PUBLIC velnor_midi velnor_core)
endif()
