#!/bin/sh
# The exact electron-nuclear path, today's host against an older one, in one
# run: whole pairspec runs on one thread, old and new alternating, the best
# of RUNS wall times each (one for the slow 34 GHz cases); each time also
# relative to the same host's pair without nuclei and to the same pair with
# its nuclei to first order at 9.5 GHz; and the largest difference of the
# two hosts' spectra, relative to the largest value.
# Usage: bench/exact.sh NEW_PAIRSPEC OLD_PAIRSPEC [RUNS]
set -eu
new=$1 old=$2 runs=${3:-3}
here=$(dirname "$0")/..
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cu=$here/examples/cu-nitroxide.json
# The pair without nuclei, the copper pair to first order, the copper exact
# (automatic choice: 63Cu exact, 14N first order).
grep -v '"nuclei' "$cu" >"$work/pair.json"
sed 's/"harmonic": 1/"harmonic": 1, "hyperfine": "first-order"/' "$cu" >"$work/cu-first-order.json"
cp "$cu" "$work/cu-exact.json"
# At 34 GHz over 1060-1220 mT: the 14N's manifolds resolved beside the exact copper.
sed -e 's/"mw_GHz": 9.5/"mw_GHz": 34/' -e 's/"field_mT": \[270, 350\]/"field_mT": [1060, 1220]/' \
    -e 's/"points": 4096/"points": 1024/' "$cu" >"$work/cu-34GHz.json"
# bench/nuclei.sh's biradical with two 14N, at 9.5 GHz to first order and at 34 GHz.
biradical='"gA": [2.0089, 2.0061, 2.0027], "gB": [2.0089, 2.0061, 2.0027], "r_angstrom": [0, 12, 16], "J_MHz": 5,
  "points": 2500, "linewidth_mT": 0.3, "harmonic": 1, "nucleiA": ["nitroxide-14N"], "nucleiB": ["nitroxide-14N"]'
cat >"$work/biradical-first-order.json" <<J
{ $biradical, "mw_GHz": 9.5, "hyperfine": "first-order" }
J
cat >"$work/biradical-34GHz.json" <<J
{ $biradical, "mw_GHz": 34 }
J
seconds() {  # binary config output runs -> best wall seconds
    best=
    i=0
    while [ "$i" -lt "$4" ]; do
        start=$(date +%s.%N)
        "$1" --threads 1 -o "$work/$3.csv" "$work/$2.json" >/dev/null 2>&1
        end=$(date +%s.%N)
        best=$(echo "$start $end ${best:-1e9}" | awk '{d = $2 - $1; printf "%.3f", d < $3 ? d : $3}')
        i=$((i + 1))
    done
    echo "$best"
}
printf '| configuration | old | new | speed-up | old / old pair | new / new pair | old / old first order | new / new first order | largest difference |\n'
printf '|---|---|---|---|---|---|---|---|---|\n'
for c in pair cu-first-order cu-exact biradical-first-order cu-34GHz biradical-34GHz; do
    n=$runs
    case $c in *34GHz) n=1 ;; esac
    t_old=$(seconds "$old" "$c" old "$n")
    t_new=$(seconds "$new" "$c" new "$n")
    case $c in
        pair) pair_old=$t_old pair_new=$t_new ;;
        cu-first-order) fo_old=$t_old fo_new=$t_new ;;
        biradical-first-order) bfo_old=$t_old bfo_new=$t_new ;;
    esac
    case $c in biradical*) ref_old=$bfo_old ref_new=$bfo_new ;; *) ref_old=${fo_old:-$t_old} ref_new=${fo_new:-$t_new} ;; esac
    diff=$(awk -F, 'NR == FNR { if (FNR > 1) a[FNR] = $2; next }
                    FNR > 1 { b = $2; d = a[FNR] - b; if (d < 0) d = -d; if (d > m) m = d;
                              v = a[FNR] < 0 ? -a[FNR] : a[FNR]; if (v > p) p = v }
                    END { printf "%.2g", m / p }' "$work/old.csv" "$work/new.csv")
    echo "$c $t_old $t_new $pair_old $pair_new $ref_old $ref_new $diff" |
        awk '{printf "| %s | %.3f s | %.3f s | %.2fx | %.1fx | %.1fx | %.2fx | %.2fx | %s |\n",
                     $1, $2, $3, $2 / $3, $2 / $4, $3 / $5, $2 / $6, $3 / $7, $8}'
done
