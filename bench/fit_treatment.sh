#!/usr/bin/env bash
# bench/fit_treatment.sh PAIRSPEC [THREADS]
# A fit of a frozen nitroxide biradical with two 14N (both spins rhombic, r
# off every axis, J 12 MHz) in automatic mode against the same fit with
# "hyperfine": "first-order": the fit chooses the nuclei's treatments once,
# so the two should cost the same.  Prints each fit's seconds and minimum.
set -euo pipefail
pairspec=$(realpath "$1") threads=${2:-4}
dir=$(mktemp -d) && trap 'rm -rf "$dir"' EXIT
cat > "$dir/truth.json" <<'JSON'
{"gA": [2.0089, 2.0061, 2.0027], "gB": [2.0089, 2.0061, 2.0027], "r_angstrom": [3, 5, 14], "J_MHz": 12,
 "nucleiA": ["nitroxide-14N"], "nucleiB": ["nitroxide-14N"], "linewidth_mT": 0.3, "mw_GHz": 9.5, "points": 512}
JSON
"$pairspec" "$dir/truth.json" -o "$dir/truth.csv" --threads "$threads" >/dev/null 2>&1
awk -F, 'NR > 1 { srand(NR); print $1, $2 + 0.01 * (rand() - 0.5) }' "$dir/truth.csv" > "$dir/data.txt"
for hyperfine in auto first-order; do
  cat > "$dir/fit.json" <<JSON
{"gA": [2.0089, 2.0061, 2.0027], "gB": [2.0089, 2.0061, 2.0027], "r_angstrom": [3, 5, 15], "J_MHz": 8,
 "nucleiA": ["nitroxide-14N"], "nucleiB": ["nitroxide-14N"], "linewidth_mT": 0.3, "mw_GHz": 9.5,
 "hyperfine": "$hyperfine",
 "fit": {"vary": {"distance_angstrom": [10, 20], "J_MHz": [-30, 30], "linewidth_mT": [0.2, 0.5]}}}
JSON
  start=$(date +%s.%N)
  "$pairspec" fit "$dir/fit.json" "$dir/data.txt" -o "$dir/result.json" --threads "$threads" >/dev/null 2>&1
  end=$(date +%s.%N)
  best=$(sed -n '/"best"/,/}/p' "$dir/result.json" | tr -d ' \n')
  printf '%-12s %6.1f s  %s\n' "$hyperfine" "$(echo "$end - $start" | bc)" "$best"
done
