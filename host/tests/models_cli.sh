#!/bin/bash
# models_cli.sh PAIRSPEC DATA: mixtures, single spins and ties on the
# command line.  Bad ones get exit status 2, one line on standard error
# naming the key, and no output file; good ones run.
pairspec=$1 data=$2
dir=$(mktemp -d) && trap 'rm -rf "$dir"' EXIT
pair='"gA": [2, 2, 2], "gB": [2.1, 2.1, 2.1], "r_angstrom": [0, 0, 15]'
status=0
run() {  # run KEY JSON [fit]: KEY empty for a good one
  local key=$1 json=$2
  printf '%s\n' "$json" > "$dir/config.json"
  rm -f "$dir/out"
  if [ "$3" = fit ]; then
    "$pairspec" fit "$dir/config.json" "$data" -o "$dir/out" 2>"$dir/err" >/dev/null
  else
    "$pairspec" "$dir/config.json" -o "$dir/out" 2>"$dir/err" >/dev/null
  fi
  local rc=$? lines; lines=$(wc -l < "$dir/err")
  if [ -z "$key" ]; then
    if [ $rc -ne 0 ] || [ ! -s "$dir/out" ]; then echo "FAIL (good) $json: exit $rc: $(cat "$dir/err")"; status=1; fi
  elif [ $rc -ne 2 ] || [ "$lines" -ne 1 ] || ! grep -qF -- "key \"$key\"" "$dir/err" || [ -e "$dir/out" ]; then
    echo "FAIL [$key] $json: exit $rc, $lines lines: $(cat "$dir/err")"; status=1
  else
    echo "ok   [$key] $(cat "$dir/err")"
  fi
}
run 'components[1].weight' "{\"components\": [{ $pair }, { $pair, \"weight\": -0.5 }]}"
run 'components'           "{\"components\": [{ $pair, \"weight\": 0 }]}"
run 'components[0].points' "{\"components\": [{ $pair, \"points\": 100 }]}"
run 'gB'                   '{"spins": 1, "gA": [2, 2, 2], "gB": [2, 2, 2]}'
run ''                     "{\"linewidth_mT\": 0.5, \"components\": [{ $pair }, {\"spins\": 1, \"gA\": [2.05, 2.05, 2.05], \"weight\": 0.3}]}"
run ''                     '{"spins": 1, "gA": [2.05, 2.05, 2.25], "nucleiA": ["copper"], "linewidth_mT": 3, "points": 512}'
run 'fit.tie.g_iso'        "{ $pair, \"fit\": {\"vary\": {\"g_iso\": [1.9, 2.1]}, \"tie\": {\"g_iso\": [\"gA[0]\", \"gA[3]\"]}}}" fit
run 'fit.tie.g_iso'        "{ $pair, \"fit\": {\"vary\": {\"g_iso\": [1.9, 2.1]}, \"tie\": {\"g_iso\": [\"gA[0]\", \"nucleiA[0].I\"]}}}" fit
run 'components[1].weight' "{\"components\": [{ $pair }, { $pair, \"weight\": -0.5 }], \"fit\": {\"vary\": {\"J_MHz\": [0, 5]}}}" fit
run 'components'           "{\"components\": [{ $pair, \"weight\": 0 }, { $pair, \"weight\": 0 }], \"fit\": {\"vary\": {\"J_MHz\": [0, 5]}}}" fit
run 'fit.weights'          "{\"components\": [{ $pair }, { $pair }], \"fit\": {\"vary\": {\"J_MHz\": [0, 5]}, \"weights\": \"free\"}}" fit
run 'fit.vary.nucleiA[0].A_MHz[2]' "{ $pair, \"nucleiA\": [\"copper-63\"], \"fit\": {\"vary\": {\"nucleiA[0].A_MHz[2]\": [1, 2]}}}" fit
# Automatic mode takes one nucleus exactly and says so where another's
# first-order treatment is expected to miss (the second copper of a Cu(II)
# dimer at 9.5 GHz), but not where the cheaper treatments suffice (a
# copper's nitroxide at 9.5 GHz, and at 34 GHz with its manifolds
# resolved), nor where the config chose.
cu='"gA": [2.05, 2.05, 2.25], "gB": [2.0089, 2.0061, 2.0027], "r_angstrom": [5, 0, 10], "nucleiA": ["copper-63"], "nucleiB": ["nitroxide-14N"], "linewidth_mT": 0.8, "orientations": 10, "points": 512'
dimer='"gA": [2.05, 2.05, 2.25], "gB": [2.05, 2.05, 2.25], "r_angstrom": [5, 0, 10], "nucleiA": ["copper-63"], "nucleiB": ["copper-63"], "linewidth_mT": 0.8, "orientations": 10, "points": 512, "mw_GHz": 9.5, "field_mT": [250, 350]'
warns() {  # warns yes|no JSON
  printf '%s\n' "$2" > "$dir/config.json"
  "$pairspec" "$dir/config.json" -o "$dir/out" --threads 2 2>"$dir/err" >/dev/null || { echo "FAIL $2: $(cat "$dir/err")"; status=1; return; }
  if grep -q "nucleus 1 of spin B (I = [0-9.]*) is taken to first order" "$dir/err"; then got=yes; else got=no; fi
  if [ "$got" != "$1" ]; then echo "FAIL (warning: $got, wanted $1) $2: $(cat "$dir/err")"; status=1; else echo "ok   (warning: $got)"; fi
}
warns yes "{ $dimer }"
warns no  "{ $dimer, \"hyperfine\": \"first-order\" }"
warns no  "{ $cu, \"mw_GHz\": 34, \"field_mT\": [1060, 1220] }"
warns no  "{ $cu, \"mw_GHz\": 9.5, \"field_mT\": [270, 350] }"
# A fit says so too, in its warnings: data made here, a width fitted.
q="${dimer/\"points\": 512/\"points\": 256}"
printf '%s\n' "{ $q, \"hyperfine\": \"first-order\" }" > "$dir/made.json"
"$pairspec" "$dir/made.json" -o "$dir/made.csv" --threads 2 2>/dev/null
printf '%s\n' "{ $q, \"fit\": {\"vary\": {\"linewidth_mT\": [0.5, 1.2]}, \"global_evaluations\": 0} }" > "$dir/config.json"
if "$pairspec" fit "$dir/config.json" "$dir/made.csv" -o "$dir/result.json" --threads 2 2>"$dir/err" >/dev/null &&
   grep -q 'nucleus 1 of spin B is taken to first order' "$dir/result.json"; then
  echo "ok   (fit warning)"
else
  echo "FAIL (fit warning): $(cat "$dir/err")"; status=1
fi
exit $status
