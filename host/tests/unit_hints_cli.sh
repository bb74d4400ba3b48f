#!/bin/bash
# unit_hints_cli.sh PAIRSPEC: `pairspec CONFIG` says where numbers look
# typed in another unit: a field range in gauss or tesla (the run's zero
# spectrum names the unit too), a distance in nm.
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
exit $status
