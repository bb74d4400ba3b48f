#!/bin/bash
# Fits of several spectra and series against single fits, in one run.
#   1. A joint fit of an X-band and a Q-band spectrum against each single
#      fit, on the same threads: the ratio joint / slower single.
#   2. A series of N spectra on T threads against one fit of one of them
#      on one thread: the ratio series / (N/T x one fit).  The N spectra
#      are copies of one (under N names), so that each fit of the series
#      does the work of that one fit.
# Whole pairspec runs, the commands alternating, RUNS rounds; each ratio is
# the median over the rounds of that round's ratio.  The pair has no special
# symmetry: both g rhombic, their axes permuted, r off every axis.
# Usage: bench/several_spectra.sh PAIRSPEC [THREADS] [RUNS] [SERIES_N]
set -eu
pairspec=$(realpath "$1") threads=${2:-4} runs=${3:-5} n=${4:-8}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
pair='"gA": [2.0089, 2.0061, 2.0027], "gB": [2.0061, 2.0027, 2.0089], "linewidth_mT": 0.5'
measure() {  # NAME MW LO HI J SEED
  printf '{ %s, "r_angstrom": [6, 9, 15], "J_MHz": %s, "mw_GHz": %s, "field_mT": [%s, %s], "points": 256 }\n' "$pair" "$5" "$2" "$3" "$4" > "$1-truth.json"
  "$pairspec" "$1-truth.json" -o "$1-truth.csv" --threads "$threads" 2>/dev/null
  awk -F, -v seed="$6" 'BEGIN { srand(seed) } NR > 1 { printf "%.6f,%.9g\n", $1, 1000 * $2 + 70 * (rand() - 0.5) }' \
    "$1-truth.csv" > "$1.txt"
  sed -i '1i field_mT,intensity' "$1.txt"
}
measure x 9.5 333 342 8 1
measure q 34 1202 1218 8 2
vary='"vary": {"distance_angstrom": [12, 30], "J_MHz": [-30, 30], "linewidth_mT": [0.2, 1.0]}'
printf '{ %s, "r_angstrom": [4.8, 7.2, 12], "J_MHz": -5, "mw_GHz": 9.5, "fit": {%s} }\n' "$pair" "$vary" > x-fit.json
printf '{ %s, "r_angstrom": [4.8, 7.2, 12], "J_MHz": -5, "mw_GHz": 34, "fit": {%s} }\n' "$pair" "$vary" > q-fit.json
printf '{ %s, "r_angstrom": [4.8, 7.2, 12], "J_MHz": -5, "fit": {%s, "spectra": [{"file": "x.txt", "mw_GHz": 9.5},
  {"file": "q.txt", "mw_GHz": 34}]} }\n' "$pair" "$vary" > joint-fit.json
series=()
measure s 9.5 333 342 4 3
for k in $(seq 1 "$n"); do cp s.txt "s$k.txt"; series+=("s$k.txt"); done

wall() {  # command... -> wall seconds
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1 || true
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
: > joint.ratios; : > series.ratios; : > times
for round in $(seq 1 "$runs"); do
  tx=$(wall "$pairspec" fit x-fit.json x.txt -o x.json --threads "$threads")
  tq=$(wall "$pairspec" fit q-fit.json q.txt -o q.json --threads "$threads")
  tj=$(wall "$pairspec" fit joint-fit.json -o j.json --threads "$threads")
  t1=$(wall "$pairspec" fit x-fit.json s1.txt -o one.json --threads 1)
  ts=$(wall "$pairspec" fit x-fit.json "${series[@]}" --series -o series.json --threads "$threads")
  echo "$tx $tq $tj $t1 $ts" >> times
  slower=$(echo "if ($tx > $tq) $tx else $tq" | bc -l)
  echo "$tj / $slower" | bc -l >> joint.ratios
  echo "$ts / ($n / $threads * $t1)" | bc -l >> series.ratios
done
col() { awk -v c="$1" '{ print $c }' times | median; }
printf 'threads %s, rounds %s, series of %s\n' "$threads" "$runs" "$n"
printf 'median wall seconds: X fit %.2f, Q fit %.2f, joint fit %.2f, one fit on 1 thread %.2f, series %.2f\n' \
  "$(col 1)" "$(col 2)" "$(col 3)" "$(col 4)" "$(col 5)"
printf 'joint / slower single fit (same threads): median %.2f (each round: %s)\n' "$(median < joint.ratios)" \
  "$(xargs printf '%.2f ' < joint.ratios)"
printf 'series / (N/T x one fit on 1 thread): median %.2f (each round: %s)\n' "$(median < series.ratios)" \
  "$(xargs printf '%.2f ' < series.ratios)"
grep -h '"minima_found"\|"simulations":' x.json q.json j.json | tr -s ' ' | paste -sd' ' | sed 's/^/work (x, q, joint): /'
