# Sourced by the screenshot scripts. wait_for_editor LOG PID TENTHS NAME: waits until the test
# host running as PID writes READY to LOG (it shows the editor then); fails with the host's log
# when it exits first or after TENTHS tenths of a second.
wait_for_editor() {
    local log="$1" host="$2" tenths="$3" name="$4" i=0
    until grep -q READY "$log" 2>/dev/null; do
        i=$((i + 1))
        if [ $i -gt "$tenths" ] || ! kill -0 "$host" 2>/dev/null; then
            echo "$name: the host did not show the editor" >&2
            cat "$log" >&2
            exit 1
        fi
        sleep 0.1
    done
}
