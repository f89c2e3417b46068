# The renderer's MIDI file reader under libFuzzer with ASan and UBSan (the fuzz preset's flags).
include(${PROJECT_SOURCE_DIR}/tools/render/library.cmake)
add_executable(midi_fuzz ${PROJECT_SOURCE_DIR}/fuzz/midi_fuzz.cpp)
target_link_libraries(midi_fuzz PRIVATE velnor_midi)
target_link_options(midi_fuzz PRIVATE -fsanitize=fuzzer)
