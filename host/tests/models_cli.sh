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
exit $status
