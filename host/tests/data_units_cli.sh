#!/bin/bash
# data_units_cli.sh PAIRSPEC: how `pairspec fit` reads what the data leave
# open: a field axis in gauss with no unit given (taken in gauss, with a
# note), --field-unit and the fit block's "field_unit", a spectrum that is
# zero over the data's range (exit 2 naming where the lines are), text data
# without a frequency (exit 2 naming mw_GHz), and the text columns chosen
# by the header, an index column or --columns.
pairspec=$1
dir=$(mktemp -d) && trap 'rm -rf "$dir"' EXIT
status=0
fail() { echo "FAIL $*"; status=1; }

pair='"gA": [2.0089, 2.0061, 2.0027], "gB": [2.0034, 2.0034, 2.0034], "r_angstrom": [0, 0, 15]'
printf '{ %s, "linewidth_mT": 0.4, "mw_GHz": 9.4, "field_mT": [332, 340], "points": 128 }\n' "$pair" > "$dir/truth.json"
"$pairspec" "$dir/truth.json" -o "$dir/truth.csv" --threads 2 2>/dev/null || { echo "FAIL simulating the measurement"; exit 1; }
# The same measurement as gauss without a unit, as index/field/intensity
# under the spectrometer export's header, and with two more columns.
awk -F, 'NR > 1 { printf "%.5f %.9g\n", 10 * $1, 500 * $2 }' "$dir/truth.csv" > "$dir/gauss.txt"
awk -F, 'NR > 1 { printf "%.8f %.9g\n", $1 / 1000, 500 * $2 }' "$dir/truth.csv" > "$dir/tesla.txt"
awk -F, 'BEGIN { print "Index\tField [G]\tIntensity" } NR > 1 { printf "%d\t%.5f\t%.9g\n", NR - 2, 10 * $1, 500 * $2 }' \
  "$dir/truth.csv" > "$dir/export.txt"
awk -F, 'NR > 1 { printf "%d;%.5f;7;%.9g\n", NR - 1, $1, 500 * $2 }' "$dir/truth.csv" | tr . , > "$dir/four.csv"

block() { printf '{ %s, "linewidth_mT": 0.3, %s"fit": {"vary": {"linewidth_mT": [0.2, 0.6]}, "global_evaluations": 0%s} }\n' "$pair" "$1" "$2"; }
block '"mw_GHz": 9.4, ' '' > "$dir/fit.json"
block '"mw_GHz": 9.4, ' ', "field_unit": "mT"' > "$dir/fit-mT.json"
block '' '' > "$dir/fit-nofreq.json"

fits() {  # NAME CONFIG DATA [OPTIONS...]: exit 0, the linewidth found, the note
  local name=$1 config=$2 data=$3 note=$4; shift 4
  if ! "$pairspec" fit "$config" "$data" -o "$dir/r.json" --threads 2 "$@" 2>"$dir/err"; then
    fail "$name: $(cat "$dir/err")"
  elif ! grep -Eq '"linewidth_mT": 0\.(39|40)' "$dir/r.json"; then
    fail "$name: linewidth not 0.4: $(grep -A2 '"best"' "$dir/r.json")"
  elif ! grep -q -- "$note" "$dir/err"; then
    fail "$name: no note '$note': $(cat "$dir/err")"
  else
    echo "ok   $name: $(grep -- "$note" "$dir/err" | head -1)"
  fi
}
refused() {  # NAME PART CONFIG DATA [OPTIONS...]: exit 2, one line holding PART, nothing written
  local name=$1 part=$2 config=$3 data=$4; shift 4
  rm -f "$dir/r.json"
  "$pairspec" fit "$config" "$data" -o "$dir/r.json" --threads 2 "$@" 2>"$dir/err"
  local rc=$?
  if [ $rc -ne 2 ] || [ "$(wc -l < "$dir/err")" -ne 1 ] || ! grep -q -- "$part" "$dir/err" || [ -e "$dir/r.json" ]; then
    fail "$name: exit $rc: $(cat "$dir/err")"
  else
    echo "ok   $name: $(cat "$dir/err")"
  fi
}

fits 'gauss without a unit' "$dir/fit.json" "$dir/gauss.txt" 'it is taken in gauss'
fits 'tesla without a unit' "$dir/fit.json" "$dir/tesla.txt" 'it is taken in tesla'
fits 'tesla by --field-unit' "$dir/fit.json" "$dir/tesla.txt" '' --field-unit T
fits 'gauss by --field-unit' "$dir/fit.json" "$dir/gauss.txt" '' --field-unit G --plot "$dir/fit.svg"
# The plot's title names the parameter readably, with its unit.
if command -v gnuplot >/dev/null; then
  grep -q 'linewidth = 0\.4.* mT' "$dir/fit.svg" || fail "plot title: $(grep -o '<text[^<]*linewidth[^<]*' "$dir/fit.svg")"
fi
fits 'the export: columns by the header' "$dir/fit.json" "$dir/export.txt" "column 2 ('Field \[G\]') read as the field"
fits 'four columns, decimal commas, --columns 2,4' "$dir/fit.json" "$dir/four.csv" 'decimal commas' --columns 2,4
refused 'mT asked of gauss data' 'zero over the data.s field range 3320..3400 mT: its lines lie within' \
  "$dir/fit.json" "$dir/gauss.txt" --field-unit mT
refused 'the fit block says mT' 'in gauss the axis would meet them (--field-unit G)' "$dir/fit-mT.json" "$dir/gauss.txt"
refused 'mT asked of tesla data' 'in tesla the axis would meet them (--field-unit T)' \
  "$dir/fit.json" "$dir/tesla.txt" --field-unit mT
refused 'no frequency' 'key "mw_GHz": the data (text) carry no microwave frequency' "$dir/fit-nofreq.json" "$dir/gauss.txt"
refused 'four columns unchosen' '4 columns; choose the field and intensity columns with --columns F,I' \
  "$dir/fit.json" "$dir/four.csv"
refused 'bad --columns' '--columns 2: give two different column numbers' "$dir/fit.json" "$dir/four.csv" --columns 2
refused 'a slice of a text file' '--slice: a text file holds one spectrum' "$dir/fit.json" "$dir/gauss.txt" --slice 1
# On a terminal the progress line shows no residual before the first one.
if command -v script >/dev/null; then
  script -qec "$pairspec fit $dir/fit.json $dir/gauss.txt -o $dir/r.json --threads 2" /dev/null > "$dir/tty" 2>&1
  if ! grep -q 'best rms residual -' "$dir/tty" || grep -q 'best rms residual 0 ' "$dir/tty"; then
    fail "progress line: $(tr '\r' '\n' < "$dir/tty" | head -3)"
  else
    echo "ok   progress line: $(tr '\r' '\n' < "$dir/tty" | grep -m1 'best rms')"
  fi
fi
exit $status
