#!/bin/sh
# check_report.sh EMULATOR HOST: the out-of-range calls print, on the
# process's standard error, exactly the lines that the table expects.
emu=$1 host=$2
err=$(mktemp) && trap 'rm -f "$err"' EXIT
WINEDEBUG=-all "$emu" "$host" report 2>"$err" || { cat "$err"; exit 1; }
want='transamp: subscript 2 of array CM is 0, below its lower bound 1
transamp: subscript 2 of array CM is 5, above its upper bound 4
transamp: subscript 2 of array CM is -2147483648, below its lower bound 1
transamp: subscript 2 of array CM is 2147483647, above its upper bound 4
transamp: subscript 2 of array CM is -1, below its lower bound 1'
got=$(tr -d '\r' <"$err")
if [ "$got" != "$want" ]; then
  printf 'standard error:\n%s\nwant:\n%s\n' "$got" "$want"; exit 1
fi
echo "report lines as expected"
