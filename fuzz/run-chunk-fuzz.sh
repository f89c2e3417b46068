#!/bin/sh
# Bounded run of the fuzz target for the state chunk reader. Usage: run-chunk-fuzz.sh [build dir] [seconds]
exec "$(dirname "$0")/bounded-run.sh" chunk "$@"
