# The renderer's libraries, shared by the tool, its tests and the fuzzer.
include_guard(GLOBAL)

set(VELNOR_RENDER_DIR ${CMAKE_CURRENT_LIST_DIR})

# The MIDI file reader: no dependency on the instrument, so the fuzzer can link it alone.
velnor_library(velnor_midi
    SOURCES tools/render/midi_file.cpp tools/render/bounded_read.cpp
    HEADERS tools/render/midi_file.h tools/render/bounded_read.h tools/render/wide_uint.h)

# State files and the host that drives the effect (an effect without an editor).
if(TARGET velnor_effect)
    velnor_library(velnor_render_host
        SOURCES tools/render/preset_files.cpp tools/render/song_render.cpp
        HEADERS tools/render/preset_files.h tools/render/song_render.h
        DEPENDS velnor_midi velnor_effect velnor_chunk_format)
endif()
