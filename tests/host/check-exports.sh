#!/bin/sh
# The plug-in library shows a host exactly its two entry names, and the Windows build needs no
# runtime DLL that a user's machine may lack.
#   check-exports.sh elf velnor.so
#   check-exports.sh pe velnor.dll OBJDUMP
set -eu
kind="$1"
file="$2"
expected="VSTPluginMain main"

case "$kind" in
elf)
    exports="$(nm -D --defined-only "$file" | awk 'NF == 3 && $2 ~ /^[TWDBRVi]$/ { print $3 }' |
        sort | tr '\n' ' ' | sed 's/ $//')"
    ;;
pe)
    objdump="$3"
    dump="$("$objdump" -p "$file")"
    exports="$(printf '%s\n' "$dump" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
        sed -n 's/^[[:space:]]*\[ *[0-9]*\] //p' | sort | tr '\n' ' ' | sed 's/ $//')"
    imports="$(printf '%s\n' "$dump" | sed -n 's/^[[:space:]]*DLL Name: //p' | sort -f | tr '\n' ' ')"
    echo "imports: $imports"
    for dll in $imports; do
        case "$(printf '%s' "$dll" | tr 'A-Z' 'a-z')" in
        kernel32.dll | user32.dll | gdi32.dll | comdlg32.dll | msvcrt.dll | advapi32.dll | \
            shell32.dll | ole32.dll | comctl32.dll) ;;
        *)
            echo "FAIL: $file imports $dll, which is not a system DLL (link the runtime statically)"
            exit 1
            ;;
        esac
    done
    ;;
*)
    echo "usage: $0 elf|pe FILE [OBJDUMP]" >&2
    exit 2
    ;;
esac

echo "exports: $exports"
if [ "$exports" != "$expected" ]; then
    echo "FAIL: $file should export exactly: $expected"
    exit 1
fi
echo "ok"
