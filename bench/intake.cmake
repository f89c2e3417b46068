# MIDI intake and record timing: a block's cost against its number of messages; pow2f per call.
velnor_effect_benchmark(intake_bench)
