#!/bin/bash
# input_hints_cli.sh PAIRSPEC: pairspec says what input looks like where
# it is not what was meant: numbers typed in another unit (a field range in
# gauss or tesla, where the run's zero spectrum names the unit too; a
# distance in nm), a data file given as the configuration and a
# configuration given as the data; and it takes enumerated values in any
# case.
pairspec=$1
dir=$(mktemp -d) && trap 'rm -rf "$dir"' EXIT
status=0
fail() { echo "FAIL $*"; status=1; }
pair='"gA": [2.0034, 2.0034, 2.0034], "gB": [2.0034, 2.0034, 2.0034], "mw_GHz": 9.5'

hint() {  # NAME EXPECTED_EXIT PART JSON: the exit status and a warning line holding PART
  local name=$1 want=$2 part=$3
  printf '%s\n' "$4" > "$dir/c.json"
  "$pairspec" "$dir/c.json" -o "$dir/out.csv" --threads 2 2>"$dir/err" >/dev/null
  local rc=$?
  if [ $rc -ne "$want" ] || ! grep -q -- "$part" "$dir/err"; then
    fail "$name: exit $rc: $(cat "$dir/err")"
  else
    echo "ok   $name: $(grep -m1 -- "$part" "$dir/err")"
  fi
}
hint 'gauss typed as mT' 1 'warning: "field_mT": the lines lie at 33[0-9.-]* mT at 9.5 GHz; the field 3300-3400 looks like gauss (330-340 mT)' \
  "{ $pair, \"r_angstrom\": [0, 0, 15], \"field_mT\": [3300, 3400] }"
hint 'gauss: the zero spectrum says so' 1 'zero everywhere.*looks like gauss.*write "field_mT": \[330, 340\]; nothing written' \
  "{ $pair, \"r_angstrom\": [0, 0, 15], \"field_mT\": [3300, 3400] }"
hint 'tesla typed as mT' 1 'looks like tesla (330-345 mT)' \
  "{ $pair, \"r_angstrom\": [0, 0, 15], \"field_mT\": [0.33, 0.345] }"
hint 'nm typed as angstrom' 0 'warning: "r_angstrom": |r| = 1.5 angstrom.*if it is in nm, write \[0, 0, 15\]' \
  "{ $pair, \"r_angstrom\": [0, 0, 1.5], \"field_mT\": [330, 345] }"
# No hint where the numbers are plausible.
printf '{ %s, "r_angstrom": [0, 0, 15], "field_mT": [330, 345] }\n' "$pair" > "$dir/c.json"
if ! "$pairspec" "$dir/c.json" -o "$dir/out.csv" --threads 2 2>"$dir/err" || grep -q warning "$dir/err"; then
  fail "plausible: $(cat "$dir/err")"
else
  echo "ok   plausible numbers: no warning"
fi

refused() {  # NAME PART ARGS...: exit 2, one line holding PART
  local name=$1 part=$2; shift 2
  "$pairspec" "$@" 2>"$dir/err" >/dev/null
  local rc=$?
  if [ $rc -ne 2 ] || [ "$(wc -l < "$dir/err")" -ne 1 ] || ! grep -q -- "$part" "$dir/err"; then
    fail "$name: exit $rc: $(cat "$dir/err")"
  else
    echo "ok   $name: $(cat "$dir/err")"
  fi
}
printf '{ %s, "r_angstrom": [0, 0, 15], "fit": {"vary": {"linewidth_mT": [0.1, 1]}} }\n' "$pair" > "$dir/fit.json"
printf '# field_mT intensity\n330 0.1\n330.5 0.2\n331 0.1\n' > "$dir/data.txt"
printf '#DESC 1.2 * DESCRIPTOR INFORMATION\nXPTS 3\nIRFMT D\n' > "$dir/data.DSC"
cp "$dir/data.DSC" "$dir/descriptor"
refused 'swapped arguments' 'data.txt: not a JSON configuration but columns of numbers, a measured spectrum; pairspec takes the configuration first' \
  fit "$dir/data.txt" "$dir/fit.json" -o "$dir/r.json"
refused 'data as the configuration' 'not a JSON configuration but columns of numbers' "$dir/data.txt" -o "$dir/out.csv"
refused 'a descriptor as the configuration' 'not a JSON configuration but a BES3T descriptor' "$dir/descriptor" -o "$dir/out.csv"
refused 'a configuration as the data' 'fit.json: a JSON document (a configuration?), not a measured spectrum' \
  fit "$dir/fit.json" "$dir/fit.json" -o "$dir/r.json"
printf '{ "gA": [2, 2' > "$dir/broken.json"
refused 'broken JSON keeps the parser.s words' 'not valid JSON: .*parse error' "$dir/broken.json" -o "$dir/out.csv"

# Enumerated values in any case.
for value in '"lineshape": "Lorentzian"' '"mode": "Parallel"' '"intensity": "Per-Spin"' '"hyperfine": "First-Order"'; do
  printf '{ %s, "r_angstrom": [0, 0, 15], %s }\n' "$pair" "$value" > "$dir/c.json"
  if "$pairspec" "$dir/c.json" -o "$dir/out.csv" --threads 2 2>"$dir/err" >/dev/null; then
    echo "ok   $value accepted"
  else
    fail "$value: $(cat "$dir/err")"
  fi
done

# On a terminal the bar of a run of two passes over the directions (81
# configurations of the nuclei, 64 to a pass) ends at 100%.
if command -v script >/dev/null; then
  n='{"I": 1, "A_MHz": 20}'
  printf '{ %s, "r_angstrom": [0, 0, 15], "hyperfine": "first-order", "nucleiA": [%s, %s, %s, %s] }\n' "$pair" "$n" "$n" "$n" "$n" \
    > "$dir/passes.json"
  script -qec "$pairspec $dir/passes.json -o $dir/out.csv --threads 2" /dev/null > "$dir/tty" 2>&1
  last=$(tr '\r' '\n' < "$dir/tty" | grep -o '[0-9 ][0-9 ][0-9]% simulated' | tail -1)
  if [ "$last" = "100% simulated" ]; then echo "ok   the progress bar ends at $last"; else fail "progress bar ends at '$last'"; fi
fi

# The default thread count is that of the processors the process may use.
if command -v taskset >/dev/null && taskset -c 0 true 2>/dev/null; then
  taskset -c 0 "$pairspec" -o "$dir/out.csv" 2>"$dir/err"
  if grep -q 'on 1 threads' "$dir/err"; then echo "ok   taskset -c 0: $(cat "$dir/err")"; else fail "taskset -c 0: $(cat "$dir/err")"; fi
fi
exit $status
