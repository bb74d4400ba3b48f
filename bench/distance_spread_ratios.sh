#!/bin/sh
# The cost of a distance spread (r_sigma 2 angstrom) against the fixed
# geometry, with and without two 14N, for two hosts in one run (NEW and
# OLD, the latter rebuilt from its commit in a work tree of its own), on
# the pair of bench/geometry_ratios.sh (no symmetry: gA rhombic, gB rhombic
# with its frame tilted, r = (7, 11, 14) angstrom, 0.3 mT lines).  One
# thread; the shortest of RUNS wall times (default 3) each, the two hosts
# alternating.  With AVERAGES_DENSE, each spectrum's largest difference,
# relative to the largest value, from the dense quadrature of
# bench/averages_dense.cpp (51 fixed distances over r0 +- 5 sigma) on
# THREADS threads.
# Usage: bench/distance_spread_ratios.sh NEW OLD [RUNS] [AVERAGES_DENSE] [THREADS]
set -eu
new=$1 old=$2 runs=${3:-3} dense=${4:-} threads=${5:-4}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
base='"gA": [2.0089, 2.0061, 2.0027], "gB": [[2.0085, 0.0012, 0.0006], [0.0012, 2.0058, 0.0009], [0.0006, 0.0009, 2.0030]],
  "r_angstrom": [7, 11, 14], "J_MHz": 5, "mw_GHz": 9.5, "points": 2500, "linewidth_mT": 0.3, "harmonic": 1'
nuclei=', "nucleiA": ["nitroxide-14N"], "nucleiB": ["nitroxide-14N"]'
once() {  # binary config output -> wall seconds
    start=$(date +%s.%N)
    "$1" --threads 1 -o "$3" "$2" >/dev/null 2>&1
    end=$(date +%s.%N)
    echo "$start $end" | awk '{printf "%.3f", $2 - $1}'
}
shortest() {  # config tag -> "old new" shortest wall times, alternating
    bo=1e9 bn=1e9 i=0
    while [ "$i" -lt "$runs" ]; do
        o=$(once "$old" "$1" "$work/old-$2.csv") n=$(once "$new" "$1" "$work/new-$2.csv")
        bo=$(echo "$o $bo" | awk '{print $1 < $2 ? $1 : $2}') bn=$(echo "$n $bn" | awk '{print $1 < $2 ? $1 : $2}')
        i=$((i + 1))
    done
    echo "$bo $bn"
}
difference() {  # two CSV files -> largest difference relative to the largest value of each
    awk -F, 'NR == FNR { if (FNR > 1) { a[FNR] = $2; v = $2 < 0 ? -$2 : $2; if (v > pa) pa = v }; next }
             FNR > 1 { b[FNR] = $2; v = $2 < 0 ? -$2 : $2; if (v > pb) pb = v }
             END { for (k in b) { d = a[k] / pa - b[k] / pb; if (d < 0) d = -d; if (d > m) m = d }; printf "%.4f%%", 100 * m }' "$1" "$2"
}
printf '| nuclei | fixed old | fixed new | r_sigma old | r_sigma new | old / fixed | new / fixed | old: off dense | new: off dense |\n'
printf '|---|---|---|---|---|---|---|---|---|\n'
for with in none 14N; do
    extra=""
    [ "$with" = 14N ] && extra=$nuclei
    echo "{ $base$extra }" >"$work/fixed.json"
    echo "{ $base$extra, \"r_sigma_angstrom\": 2 }" >"$work/sigma.json"
    set -- $(shortest "$work/fixed.json" fixed) $(shortest "$work/sigma.json" sigma)
    do_off="" dn_off=""
    if [ -n "$dense" ]; then
        "$dense" "$work/sigma.json" sigma "$work/dense.csv" "$threads"
        do_off=$(difference "$work/old-sigma.csv" "$work/dense.csv") dn_off=$(difference "$work/new-sigma.csv" "$work/dense.csv")
    fi
    echo "$with $1 $2 $3 $4 $do_off $dn_off" |
        awk '{printf "| %s | %.3f s | %.3f s | %.3f s | %.3f s | %.2fx | %.2fx | %s | %s |\n", $1, $2, $3, $4, $5, $4 / $2, $5 / $3, $6, $7}'
done
