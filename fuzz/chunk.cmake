# The chunk reader under libFuzzer with ASan and UBSan (the fuzz preset's flags).
add_executable(chunk_fuzz ${PROJECT_SOURCE_DIR}/fuzz/chunk_fuzz.cpp)
target_link_libraries(chunk_fuzz PRIVATE velnor_test_support)
target_link_options(chunk_fuzz PRIVATE -fsanitize=fuzzer)

# Writes the seed corpus (fuzz/corpus/chunk); run by hand when the chunk format changes.
add_executable(chunk_seeds ${PROJECT_SOURCE_DIR}/fuzz/chunk_seeds.cpp)
target_link_libraries(chunk_seeds PRIVATE velnor_test_support)
