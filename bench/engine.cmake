# Render-engine benchmarks: the output stage alone and whole scenes, shipped against reference.
velnor_effect_benchmark(engine_bench)
