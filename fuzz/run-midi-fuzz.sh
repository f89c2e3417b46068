#!/bin/sh
# Bounded run of the fuzz target for the MIDI file reader. Usage: run-midi-fuzz.sh [build dir] [seconds]
exec "$(dirname "$0")/bounded-run.sh" midi "$@"
