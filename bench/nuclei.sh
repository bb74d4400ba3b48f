#!/bin/sh
# Nuclei against the pair without them, today's host against an older one
# (rebuilt from its commit in a work tree of its own), in one run: whole
# pairspec runs on one thread, old and new alternating, the best of three
# wall times each; the time relative to the same host's pair without
# nuclei; and the largest difference of the two hosts' spectra.
# Usage: bench/nuclei.sh NEW_PAIRSPEC OLD_PAIRSPEC [THREADS]
set -eu
new=$1 old=$2 threads=${3:-1}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
biradical='"gA": [2.0089, 2.0061, 2.0027], "gB": [2.0089, 2.0061, 2.0027], "r_angstrom": [0, 12, 16], "J_MHz": 5,
  "mw_GHz": 9.5, "points": 2500, "linewidth_mT": 0.3, "harmonic": 1'
cat >"$work/no-nuclei.json" <<J
{ $biradical }
J
cat >"$work/two-14N.json" <<J
{ $biradical, "nucleiA": ["nitroxide-14N"], "nucleiB": ["nitroxide-14N"] }
J
# The copper to first order, as both hosts can take it (exact, it costs
# some eighty times as much: BENCHMARKS.md).
sed 's/"harmonic": 1/"harmonic": 1, "hyperfine": "first-order"/' "$(dirname "$0")/../examples/cu-nitroxide.json" \
    >"$work/cu-nitroxide.json"
grep -v '"nuclei' "$(dirname "$0")/../examples/cu-nitroxide.json" >"$work/cu-no-nuclei.json"
seconds() {  # binary config output -> best wall seconds of three
    best=
    for i in 1 2 3; do
        start=$(date +%s.%N)
        "$1" --threads "$threads" -o "$work/$3.csv" "$work/$2.json" >/dev/null 2>&1
        end=$(date +%s.%N)
        best=$(echo "$start $end ${best:-1e9}" | awk '{d = $2 - $1; printf "%.3f", d < $3 ? d : $3}')
    done
    echo "$best"
}
printf '| configuration | old | new | speed-up | old / old pair | new / new pair | largest difference |\n'
printf '|---|---|---|---|---|---|---|\n'
for c in no-nuclei two-14N cu-no-nuclei cu-nitroxide; do
    t_old=$(seconds "$old" "$c" old)
    t_new=$(seconds "$new" "$c" new)
    if [ "$c" = no-nuclei ]; then pair_old=$t_old pair_new=$t_new; fi
    diff=$(awk -F, 'NR == FNR { if (FNR > 1) a[FNR] = $2; next }
                    FNR > 1 { b = $2; d = a[FNR] - b; if (d < 0) d = -d; if (d > m) m = d;
                              v = a[FNR] < 0 ? -a[FNR] : a[FNR]; if (v > p) p = v }
                    END { printf "%.2g", m / p }' "$work/old.csv" "$work/new.csv")
    echo "$c $t_old $t_new $pair_old $pair_new $diff" |
        awk '{printf "| %s | %.3f s | %.3f s | %.2fx | %.1fx | %.1fx | %s |\n", $1, $2, $3, $2 / $3, $2 / $4, $3 / $5, $6}'
done
