# The register log's per-tick cost: counting an equal tick, writing a record in each file kind.
velnor_effect_benchmark(reglog_bench)
