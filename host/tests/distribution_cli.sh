#!/bin/bash
# distribution_cli.sh PAIRSPEC DATA_DIR: `pairspec fit` with a "distribution" block:
# the result's section, the CSV of P(r), the kernel kept on disk and taken
# from there on the next run, a kept kernel of another model rebuilt, a
# cache that cannot be written only noted, and exit status 2 naming the
# key for grids it refuses; and a measured monoradical (TEMPO in solution,
# DATA_DIR/tempo-solution) whose signal the inversion puts beyond the
# resolution limit or with its spins apart, and says so.
pairspec=$1
data_dir=$2
dir=$(mktemp -d) && trap 'rm -rf "$dir"' EXIT
status=0
fail() { echo "FAIL $*"; status=1; }

pair='"gA": [2.0034, 2.0034, 2.0034], "gB": [2.0034, 2.0034, 2.0034], "mw_GHz": 9.5, "linewidth_mT": 0.3'
printf '{ %s, "r_angstrom": [0, 0, 12], "r_direction": "random", "field_mT": [322.8, 354.8], "points": 256 }\n' "$pair" > "$dir/truth.json"
"$pairspec" "$dir/truth.json" -o "$dir/truth.csv" --threads 2 2>/dev/null || { echo "FAIL simulating the measurement"; exit 1; }
awk -F, 'BEGIN { srand(5) } NR > 1 { printf "%.6f %.9g\n", $1, 100 * $2 + 0.5 * (rand() - 0.5) }' "$dir/truth.csv" > "$dir/data.txt"

block='"distribution": {"range_angstrom": [8, 20], "step_angstrom": 1, "bootstrap": 30}'
printf '{ %s, %s }\n' "$pair" "$block" > "$dir/d.json"
"$pairspec" fit "$dir/d.json" "$dir/data.txt" -o "$dir/r.json" --threads 2 2> "$dir/err1" || fail "first run: $(cat "$dir/err1")"
for k in distribution noise rms_residual configuration; do grep -q "^  \"$k\":" "$dir/r.json" || fail "no key $k"; done
grep -q '"resolution_limit_angstrom"' "$dir/r.json" || fail "no resolution limit"
head -1 "$dir/r.distribution.csv" | grep -q '^r_angstrom,P,lower,upper,unresolved$' || fail "CSV header"
ls "$dir"/pairspec-kernel-*.bin > /dev/null 2>&1 || fail "no kernel kept beside the result"
grep -q "from the cache" "$dir/err1" && fail "first run took a kernel from the cache"
"$pairspec" fit "$dir/d.json" "$dir/data.txt" -o "$dir/r.json" --threads 2 2> "$dir/err2" || fail "second run"
grep -q "from the cache" "$dir/err2" || fail "second run did not take the kept kernel: $(cat "$dir/err2")"

# A kept file with another model's key under this one's name: rebuilt.
kernel=$(ls "$dir"/pairspec-kernel-*.bin)
sed -i 's/"linewidth_mT":0.3/"linewidth_mT":0.4/' "$kernel"
"$pairspec" fit "$dir/d.json" "$dir/data.txt" -o "$dir/r.json" --threads 2 2> "$dir/err3" || fail "third run"
grep -q "from the cache" "$dir/err3" && fail "a kept kernel of another model was used"

# A cache folder that cannot be written (a file stands where its parent
# should be): a note, the result all the same.
printf '{ %s, "distribution": {"range_angstrom": [8, 20], "step_angstrom": 1, "bootstrap": 0, "cache": "%s"} }\n' \
  "$pair" "$dir/data.txt/kernels" > "$dir/locked.json"
"$pairspec" fit "$dir/locked.json" "$dir/data.txt" -o "$dir/l.json" 2> "$dir/err4" || fail "an unwritable cache failed the run"
grep -q "not kept" "$dir/err4" || fail "no note for the unwritable cache: $(cat "$dir/err4")"

# Grids refused, the key named, nothing written.
check_refused() {  # BLOCK KEY
  printf '{ %s, "distribution": %s }\n' "$pair" "$1" > "$dir/bad.json"
  rm -f "$dir/bad_result.json"
  "$pairspec" fit "$dir/bad.json" "$dir/data.txt" -o "$dir/bad_result.json" 2> "$dir/err"
  local rc=$?
  [ $rc -eq 2 ] || fail "$1: exit $rc, not 2"
  grep -q "key \"$2\"" "$dir/err" || fail "$1: the key $2 is not named: $(cat "$dir/err")"
  [ -e "$dir/bad_result.json" ] && fail "$1: a result was written"
}
check_refused '{"grid_angstrom": []}' distribution.grid_angstrom
check_refused '{"range_angstrom": [30, 6]}' distribution.range_angstrom
check_refused '{"range_angstrom": [2, 20]}' distribution.range_angstrom
check_refused '{"range_angstrom": [3, 300], "step_angstrom": 0.05}' distribution.range_angstrom
# A monoradical: no pairs the spectrum could resolve.
tempo='"gA": [2.006, 2.006, 2.006], "gB": [2.006, 2.006, 2.006], "nucleiA": [{"I": 1, "A_MHz": [44.01, 44.01, 44.01]}],
       "nucleiB": [{"I": 1, "A_MHz": [44.01, 44.01, 44.01]}], "lineshape": "lorentzian", "linewidth_mT": 0.5214'
printf '{ %s, "distribution": {"baseline": "constant", "bootstrap": 20, "cache": false} }\n' "$tempo" > "$dir/tempo.json"
"$pairspec" fit "$dir/tempo.json" "$data_dir/tempo-solution/tempo.DSC" -o "$dir/tempo_result.json" --threads 2 2> "$dir/err5" ||
  fail "the TEMPO spectrum: $(cat "$dir/err5")"
grep -q "cannot tell those distances apart" "$dir/err5" || fail "the monoradical is not flagged: $(cat "$dir/err5")"
exit $status
