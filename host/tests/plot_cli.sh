#!/bin/bash
# plot_cli.sh PAIRSPEC: a simulated spectrum's plot names the file and the
# pair in its title, verbatim (an underscore is no subscript), and its field
# axis ends where the spectrum does.
pairspec=$1
command -v gnuplot >/dev/null || { echo "skipped: no gnuplot"; exit 0; }
dir=$(mktemp -d) && trap 'rm -rf "$dir"' EXIT
status=0
fail() { echo "FAIL $*"; status=1; }
printf '{ "gA": [2.0089, 2.0061, 2.0027], "gB": [2.0034, 2.0034, 2.0034], "r_angstrom": [0, 0, 15], "mw_GHz": 9.4, "linewidth_mT": 0.3, "field_mT": [330, 345] }\n' \
  > "$dir/my_pair.json"
(cd "$dir" && "$pairspec" my_pair.json -o my_pair.csv --plot my_pair.svg --threads 2 2>/dev/null) || fail "no plot"
if grep -q 'my_pair.json: gA (2.0089, 2.0061, 2.0027), gB (2.0034, 2.0034, 2.0034), r = 15 Å (0, 0, 15)' "$dir/my_pair.svg"; then
  echo "ok   the title names the file and the pair"
else
  fail "title: $(grep -o 'my[^<]*' "$dir/my_pair.svg" | head -3)"
fi
# Ticks every 2 mT: the axis stops at 345, with no tick beyond it.
if grep -q '> 344</tspan>' "$dir/my_pair.svg" && ! grep -q '> 346</tspan>' "$dir/my_pair.svg"; then
  echo "ok   the field axis ends with the spectrum"
else
  fail "x axis: $(grep -o '> 3[0-9][0-9]</tspan>' "$dir/my_pair.svg" | tr '\n' ' ')"
fi
exit $status
