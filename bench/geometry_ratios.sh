#!/bin/sh
# The cost of a random direction of r and of a distance spread (r_sigma 2
# angstrom) against the fixed geometry, with and without two 14N, on a
# pair without symmetry: gA rhombic, gB rhombic with its frame tilted
# (off-diagonal elements), r off every axis.  One thread; the shortest of
# RUNS wall times (default 3) each, and the ratio to the fixed geometry of
# the same nuclei.
# Usage: bench/geometry_ratios.sh PAIRSPEC [RUNS]
set -eu
bin=$1 runs=${2:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
base='"gA": [2.0089, 2.0061, 2.0027], "gB": [[2.0085, 0.0012, 0.0006], [0.0012, 2.0058, 0.0009], [0.0006, 0.0009, 2.0030]],
  "r_angstrom": [7, 11, 14], "J_MHz": 5, "mw_GHz": 9.5, "points": 2500, "linewidth_mT": 0.3, "harmonic": 1'
nuclei=', "nucleiA": ["nitroxide-14N"], "nucleiB": ["nitroxide-14N"]'
seconds() {  # config -> the shortest wall time of $runs
    best=
    i=0
    while [ "$i" -lt "$runs" ]; do
        start=$(date +%s.%N)
        "$bin" --threads 1 -o "$work/out.csv" "$1" >/dev/null 2>&1
        end=$(date +%s.%N)
        best=$(echo "$start $end ${best:-1e9}" | awk '{d = $2 - $1; printf "%.3f", d < $3 ? d : $3}')
        i=$((i + 1))
    done
    echo "$best"
}
printf '| nuclei | fixed | random | random / fixed | r_sigma 2 A | r_sigma / fixed |\n|---|---|---|---|---|---|\n'
for with in none 14N; do
    extra=""
    [ "$with" = 14N ] && extra=$nuclei
    echo "{ $base$extra }" >"$work/fixed.json"
    echo "{ $base$extra, \"r_direction\": \"random\" }" >"$work/random.json"
    echo "{ $base$extra, \"r_sigma_angstrom\": 2 }" >"$work/sigma.json"
    f=$(seconds "$work/fixed.json") r=$(seconds "$work/random.json") s=$(seconds "$work/sigma.json")
    echo "$with $f $r $s" | awk '{printf "| %s | %.3f s | %.3f s | %.1fx | %.3f s | %.1fx |\n", $1, $2, $3, $3 / $2, $4, $4 / $2}'
done
