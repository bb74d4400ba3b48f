#!/bin/bash
# spectra_cli.sh PAIRSPEC: `pairspec fit` of several spectra together (two
# DATA, or the fit block's "spectra"), a series (--series, "series"), the
# fitted curves written beside the result, refusals that name the spectrum
# at fault (exit 2, one line, nothing written), and the partial result a
# stopped fit leaves; with DATA_FOLDER, a series of slices of a measured
# 2-D set (examples/realdata/tempo-solution).
# Usage: spectra_cli.sh PAIRSPEC [DATA_FOLDER]
pairspec=$(realpath "$1")
data_folder=${2:-}
dir=$(mktemp -d) && trap 'rm -rf "$dir"' EXIT
status=0
fail() { echo "FAIL $*"; status=1; }

pair='"gA": [2.0089, 2.0061, 2.0027], "gB": [2.0061, 2.0027, 2.0089], "r_angstrom": [0, 0, 16], "linewidth_mT": 0.5'
measure() {  # NAME MW_GHZ LO HI J SEED: a text file NAME.txt of 128 points, peak 1000, noise about 10
  printf '{ %s, "J_MHz": %s, "mw_GHz": %s, "field_mT": [%s, %s], "points": 128 }\n' "$pair" "$5" "$2" "$3" "$4" > "$dir/$1-truth.json"
  "$pairspec" "$dir/$1-truth.json" -o "$dir/$1-truth.csv" --threads 2 2>/dev/null || { echo "FAIL simulating $1"; exit 1; }
  awk -F, -v seed="$6" 'BEGIN { srand(seed) } NR > 1 { printf "%.6f,%.9g\n", $1, 1000 * $2 + 35 * (rand() - 0.5) }' \
    "$dir/$1-truth.csv" > "$dir/$1.txt"
  sed -i '1i field_mT,intensity' "$dir/$1.txt"
}
measure x 9.5 333.5 341.5 12 1
measure q 34 1203.5 1216.5 12 2
vary='"vary": {"J_MHz": [0, 30], "linewidth_mT": [0.2, 1.0]}, "global_evaluations": 8'

# 1. One spectrum: its curve beside the result.
printf '{ %s, "J_MHz": 8, "mw_GHz": 9.5, "fit": {%s} }\n' "$pair" "$vary" > "$dir/one.json"
if ! "$pairspec" fit "$dir/one.json" "$dir/x.txt" -o "$dir/one.json.out.json" --threads 2 2>"$dir/err"; then
  fail "one spectrum: $(cat "$dir/err")"
else
  curve="$dir/one.json.out.curve.csv"
  [ "$(sed -n 2p "$curve")" = "field_mT,data,fit,residual" ] || fail "one spectrum: curve header $(head -2 "$curve")"
  [ "$(wc -l < "$curve")" -eq 130 ] || fail "one spectrum: $(wc -l < "$curve") lines in the curve"
  grep -q '"fit_curve": "fit(B) = scale \* y(B)' "$dir/one.json.out.json" || fail "one spectrum: no fit_curve"
  grep -q 'global search' "$dir/err" || fail "one spectrum: no progress in a log: $(cat "$dir/err")"
  echo "ok   one spectrum, its curve: $(sed -n 3p "$curve")"
fi

# 2. X and Q together: two DATA, the frequencies from the block's entries.
printf '{ %s, "J_MHz": 8, "fit": {%s, "spectra": [{"file": "x.txt", "name": "X", "mw_GHz": 9.5},
         {"file": "q.txt", "name": "Q", "mw_GHz": 34}]} }\n' "$pair" "$vary" > "$dir/joint.json"
if ! (cd "$dir" && mkdir -p out && "$pairspec" fit joint.json -o out/joint.json --plot out/joint.png --threads 2 2>"$dir/err"); then
  fail "joint fit: $(cat "$dir/err")"
else
  for f in joint.json joint.curve-X.csv joint.curve-Q.csv joint.png; do
    [ -s "$dir/out/$f" ] || fail "joint fit: no $f"
  done
  grep -q '"curve_file": "out/joint.curve-Q.csv"' "$dir/out/joint.json" || fail "joint fit: no curve_file for Q"
  grep -q 'spectrum Q (34 GHz): noise' "$dir/err" || fail "joint fit: no line for Q: $(cat "$dir/err")"
  grep -q '"J_MHz": 1[12]\.' "$dir/out/joint.json" || fail "joint fit: J not near 12: $(grep J_MHz "$dir/out/joint.json" | head -2)"
  echo "ok   joint fit: $(grep 'J_MHz =' "$dir/err")"
fi
ls "$dir" "$dir/out" | grep -q '\.tmp\.' && fail "temporary files left behind"
# The same two files on the command line (spectra 1 and 2).
printf '{ %s, "J_MHz": 8, "mw_GHz": 9.5, "fit": {%s} }\n' "$pair" "$vary" > "$dir/cmdline.json"
"$pairspec" fit "$dir/cmdline.json" "$dir/x.txt" "$dir/x.txt" -o "$dir/two.json" --threads 2 2>"$dir/err" \
  && grep -q '"name": "2"' "$dir/two.json" && echo "ok   two DATA fitted together" || fail "two DATA: $(cat "$dir/err")"

# 3. A series: three files and one that cannot be read; the others are fitted.
measure t1 9.5 333.5 341.5 4 3
measure t2 9.5 333.5 341.5 10 4
measure t3 9.5 333.5 341.5 16 5
"$pairspec" fit "$dir/one.json" "$dir/t1.txt" "$dir/missing.txt" "$dir/t2.txt" "$dir/t3.txt" --series \
  -o "$dir/series.json" --plot "$dir/series.png" --threads 4 2>"$dir/err"
rc=$?
table="$dir/series.series.csv"
if [ $rc -ne 2 ] || [ ! -s "$table" ] || [ ! -s "$dir/series.png" ]; then
  fail "series: exit $rc: $(cat "$dir/err")"
else
  [ "$(wc -l < "$table")" -eq 5 ] || fail "series: $(wc -l < "$table") lines in the table"
  grep -q '^2,2,.*missing.txt,"\?failed: .*missing.txt' "$table" || fail "series: the missing file: $(sed -n 3p "$table")"
  awk -F, 'NR > 1 && $4 == "ok" { n++ } END { exit n != 3 }' "$table" || fail "series: not three fits: $(cat "$table")"
  awk -F, 'NR == 4 && ($5 < 9 || $5 > 11) { exit 1 }' "$table" || fail "series: J of t2 not near 10: $(sed -n 4p "$table")"
  grep -q 'missing.txt.*the series. other spectra are fitted' "$dir/err" || fail "series: no message: $(cat "$dir/err")"
  echo "ok   series: $(sed -n 2p "$table" | cut -d, -f1-7)"
fi

# 4. Refused, naming the spectrum: exit 2, one line, nothing written.
check() {  # WHAT CONFIG [DATA ...]
  local what=$1; shift
  rm -f "$dir/out.json"
  (cd "$dir" && "$pairspec" fit "$@" -o out.json --threads 2 2>"$dir/err" >/dev/null)
  local rc=$? lines; lines=$(wc -l < "$dir/err")
  if [ $rc -ne 2 ] || [ "$lines" -ne 1 ] || ! grep -qF -- "$what" "$dir/err" || [ -e "$dir/out.json" ]; then
    fail "[$what]: exit $rc, $lines lines: $(cat "$dir/err")"
  else
    echo "ok   [$what] $(cat "$dir/err")"
  fi
}
spectra() {  # NAME ENTRIES [MORE FIT KEYS]: a fit document listing spectra
  printf '{ %s, "J_MHz": 8, "fit": {%s, "spectra": [%s]%s} }\n' "$pair" "$vary" "$2" "$3" > "$dir/$1.json"
  echo "$1.json"
}
check 'spectrum Q: the data (text) carry no microwave frequency' \
  "$(spectra nofreq '{"file": "x.txt", "name": "X", "mw_GHz": 9.5}, {"file": "q.txt", "name": "Q"}')"
check 'spectrum Q: the configuration'"'"'s spectrum is zero over the data'"'"'s field range' \
  "$(spectra norange '{"file": "x.txt", "name": "X", "mw_GHz": 9.5}, {"file": "x.txt", "name": "Q", "mw_GHz": 34}')"
printf '{ %s, "J_MHz": 8, "fit": {"vary": {"J_MHz": [0, 30], "linewidth_mT@W": [0.2, 1.0]}, "spectra": [
         {"file": "x.txt", "name": "X", "mw_GHz": 9.5}, {"file": "q.txt", "name": "Q", "mw_GHz": 34}]} }\n' "$pair" > "$dir/noname.json"
check 'key "fit.vary.linewidth_mT@W": there is no spectrum named "W" (the spectra are X, Q)' noname.json
check 'fit.per_spectrum' \
  "$(spectra notvaried '{"file": "x.txt", "mw_GHz": 9.5}, {"file": "q.txt", "mw_GHz": 34}' ', "per_spectrum": ["gA[0]"]')"
check 'give no DATA on the command line' "$(spectra both '{"file": "x.txt", "mw_GHz": 9.5}')" x.txt
check 'spectrum 2: ' cmdline.json x.txt missing.txt
check 'fit.spectra[1].field_unit' "$(spectra unit '{"file": "x.txt", "mw_GHz": 9.5}, {"file": "q.txt", "field_unit": "kG"}')"

# 5. A stopped fit leaves its best point so far, marked partial.
printf '{ %s, "J_MHz": 8, "mw_GHz": 9.5, "fit": {"vary": {"J_MHz": [0, 30], "linewidth_mT": [0.2, 1.0],
         "distance_angstrom": [10, 30]}, "global_evaluations": 2000} }\n' "$pair" > "$dir/long.json"
"$pairspec" fit "$dir/long.json" "$dir/x.txt" -o "$dir/long-result.json" --threads 2 2>"$dir/err" &
pid=$!
for _ in $(seq 1 100); do grep -q 'global search' "$dir/err" 2>/dev/null && break; sleep 0.1; done
sleep 0.5
kill -TERM $pid
wait $pid
rc=$?
if [ $rc -ne 143 ] || ! grep -q '"partial": true' "$dir/long-result.json" || ! grep -q 'stopped (SIGTERM)' "$dir/err"; then
  fail "SIGTERM: exit $rc: $(cat "$dir/err"); $(head -c 300 "$dir/long-result.json" 2>/dev/null)"
else
  echo "ok   SIGTERM: $(grep stopped "$dir/err")"
fi
# A stopped series writes its table, the fits not finished marked stopped.
# (A shell starts a background job with SIGINT ignored; pairspec catches it
# all the same.)
"$pairspec" fit "$dir/long.json" "$dir/x.txt" "$dir/t1.txt" "$dir/t2.txt" --series -o "$dir/long-series.json" \
  --threads 2 2>"$dir/err" &
pid=$!
sleep 1.5
kill -INT $pid
wait $pid
rc=$?
if [ $rc -ne 130 ] || ! grep -q 'failed: stopped (SIGINT) before the fit finished' "$dir/long-series.series.csv" \
   || ! grep -q 'series stopped (SIGINT)' "$dir/err"; then
  fail "SIGINT in a series: exit $rc: $(cat "$dir/err")"
else
  echo "ok   SIGINT in a series: $(tail -1 "$dir/err")"
fi

# 6. Measured: three slices of TEMPO in solution over 20 hours, a series;
#    each slice's fit is the fit of that slice alone (--slice), digit for digit.
if [ -n "$data_folder" ]; then
  set2d="$(realpath "$data_folder")/tempo_time.DSC"
  tempo='"spins": 1, "gA": [2.006, 2.006, 2.006], "nucleiA": [{"I": 1, "A_MHz": [45, 45, 45]}],
    "mI_linewidth_mT": [0.3, 0, 0], "lineshape": "lorentzian"'
  tempo_fit='"vary": {"g": [2.002, 2.010], "A": [38, 50], "mI_linewidth_mT[0]": [0.05, 1.0],
    "mI_linewidth_mT[1]": [-0.05, 0.05], "mI_linewidth_mT[2]": [-0.05, 0.1]},
    "tie": {"g": ["gA[0]", "gA[1]", "gA[2]"], "A": ["nucleiA[0].A_MHz[0]", "nucleiA[0].A_MHz[1]", "nucleiA[0].A_MHz[2]"]},
    "baseline": "constant"'
  printf '{ %s, "fit": {%s, "series": [{"file": "%s", "slice": 0, "name": "0h"},
           {"file": "%s", "slice": 24, "name": "10h"}, {"file": "%s", "slice": 47, "name": "20h"}]} }\n' \
    "$tempo" "$tempo_fit" "$set2d" "$set2d" "$set2d" > "$dir/tempo-series.json"
  printf '{ %s, "fit": {%s} }\n' "$tempo" "$tempo_fit" > "$dir/tempo.json"
  "$pairspec" fit "$dir/tempo-series.json" -o "$dir/tempo-out.json" --threads 4 2>"$dir/err"
  rc=$?
  "$pairspec" fit "$dir/tempo.json" "$set2d" --slice 24 -o "$dir/tempo-24.json" --threads 2 2>"$dir/err24"
  rc24=$?
  table="$dir/tempo-out.series.csv"
  g24=$(awk -F': ' '/^    "g":/ { sub(/,$/, "", $2); printf "%.10g", $2; exit }' "$dir/tempo-24.json")
  if [ $rc -ne 0 ] || [ $rc24 -ne 0 ] || [ "$(grep -c ',ok,' "$table")" -ne 3 ]; then
    fail "measured series: exit $rc / $rc24: $(cat "$dir/err" "$dir/err24")"
  elif ! awk -F, 'NR > 1 && ($5 < 2.0055 || $5 > 2.0065 || $7 < 43 || $7 > 46) { exit 1 }' "$table"; then
    fail "measured series: g or A out of place: $(cut -d, -f1-8 "$table")"
  elif [ "$(awk -F, 'NR == 3 { print $5 }' "$table")" != "$g24" ]; then
    fail "measured series: slice 24 gives g $(awk -F, 'NR == 3 { print $5 }' "$table") in the series, $g24 alone"
  else
    echo "ok   measured series: $(awk -F, 'NR > 1 { printf "%s g %s A %s width %s; ", $2, $5, $7, $9 }' "$table")"
  fi
fi
ls "$dir" | grep -q '\.tmp\.' && fail "temporary files left behind: $(ls "$dir")"
exit $status
