#!/bin/sh
# The plug-in library shows a host exactly its two entry names, and the Windows build needs no
# runtime DLL that a user's machine may lack. On 32-bit Windows the names must come out
# undecorated (no leading underscore, no @N suffix), and both name the same function.
#   check-exports.sh elf velnor.so
#   check-exports.sh pe velnor.dll OBJDUMP [FORMAT]    FORMAT: pei-i386 or pei-x86-64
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
    format="$("$objdump" -f "$file" | sed -n 's/.*file format //p')"
    echo "format: $format"
    if [ -n "${4:-}" ] && [ "$format" != "$4" ]; then
        echo "FAIL: $file is $format, not $4"
        exit 1
    fi
    addresses="$(printf '%s\n' "$dump" | sed -n '/^Export Address Table -- /,/^$/p' |
        sed -n 's/.*\] \([0-9a-f]*\) Export RVA$/\1/p' | sort -u | tr '\n' ' ')"
    echo "entry addresses: $addresses"
    if [ "$(printf '%s' "$addresses" | wc -w)" -ne 1 ]; then
        echo "FAIL: $file should export one function under both names"
        exit 1
    fi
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
    echo "usage: $0 elf FILE | pe FILE OBJDUMP [FORMAT]" >&2
    exit 2
    ;;
esac

echo "exports: $exports"
if [ "$exports" != "$expected" ]; then
    echo "FAIL: $file should export exactly: $expected"
    exit 1
fi
echo "ok"
