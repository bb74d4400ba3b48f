#!/bin/sh
# Distance distributions and random directions of r: a host against an
# older one (rebuilt from its commit in a work tree of its own), each timed
# on one thread, against the fixed geometry's time, and both against dense
# quadratures of fixed-geometry spectra made here (the trapezoidal rule in r
# over r0 +- 5 sigma at steps of sigma/5, weighted by the Gaussian, 51
# distances; a 12 x 12 Gauss-Legendre product rule in cos(theta) and phi
# over the octant that the pair's mirror planes leave distinct, 144
# directions), computed by bench/averages_dense.cpp on THREADS threads.
# Usage: bench/averages.sh NEW_PAIRSPEC OLD_PAIRSPEC AVERAGES_DENSE [THREADS]
set -eu
new=$1 old=$2 dense=$3 threads=${4:-4}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
pair='"gA": [2.0089, 2.0061, 2.0027], "gB": [2.0089, 2.0061, 2.0027], "J_MHz": 5,
  "mw_GHz": 9.5, "field_mT": [332, 345], "points": 2500, "linewidth_mT": 0.3, "harmonic": 1'
nuclei='"nucleiA": ["nitroxide-14N"], "nucleiB": ["nitroxide-14N"]'
config() {  # name extra-keys r-vector -> $work/name.json
    printf '{ %s%s, "r_angstrom": [%s] }\n' "$pair" "$2" "$3" >"$work/$1.json"
}
seconds() {  # binary config output -> wall seconds, one thread
    start=$(date +%s.%N)
    "$1" --threads 1 -o "$3" "$work/$2.json" >/dev/null 2>&1
    end=$(date +%s.%N)
    echo "$start $end" | awk '{printf "%.2f", $2 - $1}'
}
best_of_3() {  # binary config output -> the shortest of three runs
    a=$(seconds "$@"); b=$(seconds "$@"); c=$(seconds "$@")
    echo "$a $b $c" | awk '{m = $1; if ($2 < m) m = $2; if ($3 < m) m = $3; printf "%.2f", m}'
}
difference() {  # two CSV files -> largest difference relative to the largest value of each
    awk -F, 'NR == FNR { if (FNR > 1) { a[FNR] = $2; v = $2 < 0 ? -$2 : $2; if (v > pa) pa = v }; next }
             FNR > 1 { b[FNR] = $2; v = $2 < 0 ? -$2 : $2; if (v > pb) pb = v }
             END { for (k in b) { d = a[k] / pa - b[k] / pb; if (d < 0) d = -d; if (d > m) m = d }; printf "%.4f%%", 100 * m }' "$1" "$2"
}
printf '| nuclei | geometry | old | new | old / fixed | new / fixed | old: off the dense average | new: off the dense average |\n'
printf '|---|---|---|---|---|---|---|---|\n'
for with in none 14N; do
    extra=""
    [ "$with" = 14N ] && extra=", $nuclei"
    config fixed "$extra" "0, 12, 16"
    config sigma "$extra, \"r_sigma_angstrom\": 2" "0, 12, 16"
    config random "$extra, \"r_direction\": \"random\"" "0, 12, 16"
    t_old_fixed=$(best_of_3 "$old" fixed "$work/old-fixed.csv")
    t_new_fixed=$(best_of_3 "$new" fixed "$work/new-fixed.csv")
    # The dense references.
    "$dense" "$work/sigma.json" sigma "$work/dense-sigma.csv" "$threads"
    "$dense" "$work/random.json" random "$work/dense-random.csv" "$threads"
    for g in sigma random; do
        t_old=$(seconds "$old" "$g" "$work/old-$g.csv")
        t_new=$(seconds "$new" "$g" "$work/new-$g.csv")
        printf '| %s | %s | %s s | %s s | %sx | %sx | %s | %s |\n' "$with" "$g" "$t_old" "$t_new" \
            "$(echo "$t_old $t_old_fixed" | awk '{printf "%.1f", $1 / $2}')" \
            "$(echo "$t_new $t_new_fixed" | awk '{printf "%.1f", $1 / $2}')" \
            "$(difference "$work/old-$g.csv" "$work/dense-$g.csv")" "$(difference "$work/new-$g.csv" "$work/dense-$g.csv")"
    done
    printf '| %s | fixed | %s s | %s s | | | | |\n' "$with" "$t_old_fixed" "$t_new_fixed"
done
