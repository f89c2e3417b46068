# The bank-wide recompile that follows every envelope edit, and the chunk save and load.
velnor_effect_benchmark(envelope_bench)
