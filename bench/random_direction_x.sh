#!/bin/sh
# The closed form's x quadrature: one random-direction spectrum with two
# binaries (NEW against OLD, e.g. builds of two commits), one thread, by
# farm-bench (RUNS runs each, alternated, the ratio NEW / OLD taken pair by
# pair; medians), on rhombic nitroxides with their axes permuted (no
# symmetry between the spins), r off every axis, 9.5 GHz, 0.3 mT lines:
# without nuclei at 6, 8, 12 and 20 angstrom, like spins at 8, and with
# two 14N to first order at 8, 12 and 20.
# Usage: bench/random_direction_x.sh NEW OLD [RUNS] [CPU]
set -eu
new=$1 old=$2 runs=${3:-3} cpu=${4:-2}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unlike='"gA": [2.0089, 2.0061, 2.0027], "gB": [2.0061, 2.0027, 2.0089]'
like='"gA": [2.0089, 2.0061, 2.0027], "gB": [2.0089, 2.0061, 2.0027], "J_MHz": 3'
n14=', "nucleiA": ["nitroxide-14N"], "nucleiB": ["nitroxide-14N"], "hyperfine": "first-order"'
n=0
case_() {  # name, pair, distance
    n=$((n + 1))
    f="$work/$n.json"
    printf '{ %s, "r_angstrom": [%s], "r_direction": "random", "mw_GHz": 9.5, "linewidth_mT": 0.3,
      "field_mT": [322.8, 354.8], "points": 512 }\n' "$2" "$(echo "$3" | awk '{s = $1 / 11.8802; printf "%.4f, %.4f, %.4f", 4.1 * s, 6.3 * s, 9.2 * s}')" > "$f"
    echo "## $1"
    farm-bench -n "$runs" --warmup 0 --pin "$cpu" --timeout 3600 --vs "$old $f -o $work/b.csv --threads 1" \
        -- "$new" "$f" -o "$work/a.csv" --threads 1 | grep -E 'wall|ratio'
}
for r in 6 8 12 20; do case_ "unlike, $r angstrom" "$unlike" "$r"; done
case_ "like, 8 angstrom" "$like" 8
for r in 8 12 20; do case_ "unlike with two 14N, $r angstrom" "$unlike$n14" "$r"; done
