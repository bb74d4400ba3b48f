#!/bin/sh
# check_dll_tables.sh OBJDUMP DLL NAME DECORATED: the export table holds
# exactly NAME at ordinal 1 and DECORATED at ordinal 2, on one entry, and
# the DLL imports from KERNEL32.dll and msvcrt.dll only.
objdump=$1 dll=$2 name=$3 decorated=$4
out=$("$objdump" -p "$dll") || exit 1
# [Ordinal/Name Pointer] rows print ordinal - base, so 0 is ordinal 1.
names=$(printf '%s\n' "$out" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | grep -E '^\s*\[ *[0-9]+\]' | sort -u | sed 's/^\s*//')
want_names=$(printf '[   0] %s\n[   1] %s' "$name" "$decorated")
rvas=$(printf '%s\n' "$out" | sed -n '/^Export Address Table -- Ordinal Base 1/,/^$/p' | grep 'Export RVA' | sort -u)
nrva=$(printf '%s\n' "$rvas" | sed 's/.*] \([0-9a-f]*\) Export RVA/\1/' | sort -u | wc -l)
nentries=$(printf '%s\n' "$rvas" | wc -l)
base=$(printf '%s\n' "$out" | awk '/^Ordinal Base/{print $3}')
imports=$(printf '%s\n' "$out" | awk '/DLL Name:/{print $3}' | sort -u | tr '\n' ' ')
status=0
[ "$names" = "$want_names" ] || { printf 'names:\n%s\nwant:\n%s\n' "$names" "$want_names"; status=1; }
[ "$base" = 1 ] || { echo "ordinal base $base, want 1"; status=1; }
[ "$nentries" = 2 ] && [ "$nrva" = 1 ] || { printf 'entries:\n%s\nwant two ordinals, one address\n' "$rvas"; status=1; }
[ "$imports" = "KERNEL32.dll msvcrt.dll " ] || { echo "imports: $imports, want KERNEL32.dll msvcrt.dll"; status=1; }
[ $status = 0 ] && echo "$dll: $name @1, $decorated @2, one entry; imports $imports"
exit $status
