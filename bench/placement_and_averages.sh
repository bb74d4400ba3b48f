#!/bin/sh
# Today's host against an older one (rebuilt from its commit in a work tree
# of its own), in one run: whole pairspec runs on the same configurations,
# alternating, and the largest difference of their spectra.
# Usage: bench/placement_and_averages.sh NEW_PAIRSPEC OLD_PAIRSPEC [THREADS]
set -eu
new=$1 old=$2 threads=${3:-4}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
biradical='"gA": [2.0089, 2.0061, 2.0027], "gB": [2.0089, 2.0061, 2.0027], "r_angstrom": [0, 12, 16], "J_MHz": 5,
  "mw_GHz": 9.5, "points": 2500, "linewidth_mT": 0.3, "harmonic": 1'
nuclei='"nucleiA": ["nitroxide-14N"], "nucleiB": ["nitroxide-14N"]'
cat >"$work/fixed.json" <<J
{ $biradical, $nuclei }
J
cat >"$work/no-nuclei.json" <<J
{ $biradical }
J
cat >"$work/r-sigma.json" <<J
{ $biradical, $nuclei, "r_sigma_angstrom": 2 }
J
cat >"$work/random.json" <<J
{ $biradical, $nuclei, "r_direction": "random" }
J
cat >"$work/random-no-nuclei.json" <<J
{ $biradical, "r_direction": "random" }
J
cp "$(dirname "$0")/../examples/cu-nitroxide.json" "$work/cu-nitroxide.json"
seconds() {  # binary config -> wall seconds
    start=$(date +%s.%N)
    "$1" --threads "$threads" -o "$work/$3.csv" "$work/$2.json" >/dev/null 2>&1
    end=$(date +%s.%N)
    echo "$start $end" | awk '{printf "%.2f", $2 - $1}'
}
printf '| configuration | old | new | ratio | largest difference |\n|---|---|---|---|---|\n'
for c in no-nuclei fixed r-sigma random-no-nuclei random cu-nitroxide; do
    t_old=$(seconds "$old" "$c" old)
    t_new=$(seconds "$new" "$c" new)
    diff=$(awk -F, 'NR == FNR { if (FNR > 1) a[FNR] = $2; next }
                    FNR > 1 { b = $2; d = a[FNR] - b; if (d < 0) d = -d; if (d > m) m = d;
                              v = a[FNR] < 0 ? -a[FNR] : a[FNR]; if (v > p) p = v }
                    END { printf "%.4f", m / p }' "$work/old.csv" "$work/new.csv")
    ratio=$(echo "$t_old $t_new" | awk '{printf "%.2f", $1 / $2}')
    printf '| %s | %s s | %s s | %sx | %s |\n' "$c" "$t_old" "$t_new" "$ratio" "$diff"
done
