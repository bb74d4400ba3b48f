#!/bin/bash
# bad_input.sh PAIRSPEC: every bad configuration gets exit status 2, one
# line on standard error naming the key, and no output file.
pairspec=$1
dir=$(mktemp -d) && trap 'rm -rf "$dir"' EXIT
pair='"gA": [2, 2, 2], "gB": [2.1, 2.1, 2.1], "r_angstrom": [0, 0, 15]'
status=0
check() {  # check KEY JSON
  local key=$1 json=$2
  printf '%s\n' "$json" > "$dir/config.json"
  rm -f "$dir/out.csv"
  "$pairspec" "$dir/config.json" -o "$dir/out.csv" 2>"$dir/err" >/dev/null
  local rc=$?
  local lines; lines=$(wc -l < "$dir/err")
  if [ $rc -ne 2 ] || [ "$lines" -ne 1 ] || ! grep -q -- "$key" "$dir/err" || [ -e "$dir/out.csv" ] \
     || ls "$dir" | grep -q '\.tmp\.'; then
    echo "FAIL [$key] $json: exit $rc, $lines lines: $(cat "$dir/err")"; status=1
  else
    echo "ok   [$key] $(cat "$dir/err")"
  fi
}
check 'colour'       "{ $pair, \"colour\": 1 }"
# A mistyped key gets the key it most likely means.
check 'did you mean "linewidth_mT"' "{ $pair, \"linewidth\": 0.3 }"
check 'did you mean "r_sigma_angstrom"' "{ $pair, \"r_sigma\": 0.3 }"
check 'did you mean "temperature_K"' "{ $pair, \"Temperature_k\": 20 }"
check 'did you mean "linewidth_mT"' "{ $pair, \"linewdith_mT\": 0.3 }"
check 'did you mean "harmonic"' "{ $pair, \"harmnic\": 1 }"
check 'did you mean "mw_GHz"' "{ $pair, \"mw_Ghz\": 9.5 }"
check 'did you mean "nitroxide-14N"' "{ $pair, \"nucleiA\": [\"nitroxide-14n\"] }"
check 'gA'           '{ "gA": "2", "gB": [2, 2, 2], "r_angstrom": [0, 0, 15] }'
check 'gA'           '{ "gA": [2, 2], "gB": [2, 2, 2], "r_angstrom": [0, 0, 15] }'
check 'gB'           '{ "gA": [2, 2, 2], "gB": [[2, 0, 0], [0, 2]], "r_angstrom": [0, 0, 15] }'
check 'gB'           '{ "gA": [2, 2, 2], "r_angstrom": [0, 0, 15] }'
check 'r_angstrom'   '{ "gA": [2, 2, 2], "gB": [2, 2, 2], "r_angstrom": [0, 0, 1e999] }'
check 'r_angstrom'   '{ "gA": [2, 2, 2], "gB": [2, 2, 2], "r_angstrom": [0, 0, 0] }'
check 'J_MHz'        "{ $pair, \"J_MHz\": \"big\" }"
check 'phase_deg'    "{ $pair, \"phase_deg\": 400 }"
check 'gA_strain'    "{ $pair, \"gA_strain\": [0.01, -0.01, 0] }"
check 'gB_strain'    '{ "gA": [2, 2, 2], "gB": [[2, 0.1, 0], [0.1, 2, 0], [0, 0, 2]], "r_angstrom": [0, 0, 15], "gB_strain": [0, 0, 0.01] }'
check 'gB_strain'    '{ "spins": 1, "gA": [2, 2, 2], "gB_strain": [0, 0, 0.01] }'
check 'gA_strain_correlation' "{ $pair, \"gA_strain_correlation\": 1.5 }"
check 'nucleiA'      "{ $pair, \"nucleiA\": [{\"I\": 1, \"A_MHz\": 40, \"A_strain_MHz\": [1, 2]}] }"
check 'phase_deg'    '{ "components": [{ "spins": 1, "gA": [2, 2, 2], "phase_deg": 10 }] }'
check 'field_mT'     "{ $pair, \"field_mT\": [340, 340] }"
check 'field_mT'     "{ $pair, \"field_mT\": [350, 330] }"
check 'field_mT'     "{ $pair, \"field_mT\": [330] }"
check 'mw_GHz'       "{ $pair, \"mw_GHz\": 0 }"
check 'mw_GHz'       "{ $pair, \"mw_GHz\": -9.5 }"
check 'linewidth_mT' "{ $pair, \"linewidth_mT\": 0 }"
check 'points'       "{ $pair, \"points\": 0 }"
check 'points'       "{ $pair, \"points\": 2.5 }"
check 'orientations' "{ $pair, \"orientations\": -1 }"
check 'mode'         "{ $pair, \"mode\": \"sideways\" }"
check 'intensity'    "{ $pair, \"intensity\": \"loud\" }"
check 'harmonic'     "{ $pair, \"harmonic\": 3 }"
check 'linewidth_mT' "{ $pair, \"linewidth_mT\": [0.1] }"
check 'linewidth_mT' "{ $pair, \"linewidth_mT\": [0.1, -0.2] }"
check 'lineshape'    "{ $pair, \"lineshape\": \"voigt\" }"
check 'modulation_mT' "{ $pair, \"modulation_mT\": -0.1 }"
check 'temperature_K' "{ $pair, \"temperature_K\": 0 }"
check 'temperature_K' "{ $pair, \"temperature_K\": 1e6 }"
check 'r_sigma_angstrom' "{ $pair, \"r_sigma_angstrom\": -1 }"
check 'r_direction'  "{ $pair, \"r_direction\": \"sideways\" }"
check 'nucleiA'      "{ $pair, \"nucleiA\": [\"carbon-13\"] }"
check 'nucleiB'      "{ $pair, \"nucleiB\": [{\"I\": 0.7, \"A_MHz\": 10}] }"
check 'nucleiA'      "{ $pair, \"nucleiA\": [{\"I\": 1, \"A_MHz\": [10, 10]}] }"
check 'nucleiA'      "{ $pair, \"nucleiA\": [{\"I\": 1, \"A_MHz\": 10, \"colour\": 1}] }"
check 'nucleiB'      "{ $pair, \"nucleiA\": [\"copper-63\", \"copper-63\", \"copper-63\", \"copper-63\"], \"nucleiB\": [\"copper-63\", \"copper-63\"] }"
check 'gB'           '{ "gA": [2, 2, 2], "gB": [[2, 0.1, 0], [0, 2, 0], [0, 0, 2]], "r_angstrom": [0, 0, 15], "intensity": "per-spin" }'
check 'JSON'         '{ "gA": [2, 2, 2], '
# A valid run leaves exactly the output file; an integral number is an integer.
printf '{ %s, "points": 2048.0 }\n' "$pair" > "$dir/config.json"
if ! "$pairspec" "$dir/config.json" -o "$dir/out.csv" 2>/dev/null || [ "$(head -1 "$dir/out.csv")" != "field_mT,intensity" ]; then
  echo "FAIL a valid configuration did not give a spectrum"; status=1
fi
# A spectrum that is zero everywhere (no line in the range) is an error, exit 1, no file.
printf '{ %s, "field_mT": [10, 20] }\n' "$pair" > "$dir/config.json"
rm -f "$dir/out.csv"
"$pairspec" "$dir/config.json" -o "$dir/out.csv" 2>"$dir/err" >/dev/null
rc=$?
if [ $rc -ne 1 ] || [ -e "$dir/out.csv" ] || ! grep -q 'zero everywhere' "$dir/err"; then
  echo "FAIL an all-zero spectrum: exit $rc: $(cat "$dir/err")"; status=1
fi
# A line far narrower than the field steps (here 1/20000 of one) cannot be
# placed within them: an error naming the points it needs, exit 1, no file.
printf '{ %s, "linewidth_mT": 0.001, "field_mT": [330, 350], "points": 2 }\n' "$pair" > "$dir/config.json"
rm -f "$dir/out.csv"
"$pairspec" "$dir/config.json" -o "$dir/out.csv" 2>"$dir/err" >/dev/null
rc=$?
if [ $rc -ne 1 ] || [ -e "$dir/out.csv" ] || ! grep -q 'too narrow for field steps.*use at least 626 points' "$dir/err"; then
  echo "FAIL a line too narrow for its steps: exit $rc: $(cat "$dir/err")"; status=1
fi
# A coarse grid of the user's own is warned about, with its estimated error.
printf '{ %s, "orientations": 30 }\n' "$pair" > "$dir/config.json"
"$pairspec" "$dir/config.json" -o "$dir/out.csv" 2>"$dir/err" >/dev/null
if ! grep -q 'too coarse' "$dir/err"; then echo "FAIL no warning on a coarse grid: $(cat "$dir/err")"; status=1; fi
# A linewidth below two field steps is warned about.
printf '{ %s, "field_mT": [0, 1500], "linewidth_mT": 0.1 }\n' "$pair" > "$dir/config.json"
"$pairspec" "$dir/config.json" -o "$dir/out.csv" 2>"$dir/err" >/dev/null
if ! grep -q 'below two field steps' "$dir/err"; then echo "FAIL no warning on a narrow line: $(cat "$dir/err")"; status=1; fi
# A configuration with a fit block simulates its own values, with a note.
printf '{ %s, "fit": {"vary": {"J_MHz": [-10, 10]}} }\n' "$pair" > "$dir/config.json"
if ! "$pairspec" "$dir/config.json" -o "$dir/out.csv" 2>"$dir/err" >/dev/null || ! grep -q '"fit" block is ignored' "$dir/err"; then
  echo "FAIL a fit block: $(cat "$dir/err")"; status=1
fi
# An output into a missing folder is refused before anything is written (exit 2).
rm -f "$dir/out.csv"
"$pairspec" "$dir/config.json" -o "$dir/out.csv" --plot "$dir/missing/plot.png" 2>"$dir/err" >/dev/null
rc=$?
if [ $rc -ne 2 ] || [ -e "$dir/out.csv" ] || ! grep -q 'missing does not exist' "$dir/err"; then
  echo "FAIL --plot into a missing folder: exit $rc: $(cat "$dir/err")"; status=1
fi
"$pairspec" "$dir/config.json" -o "$dir/missing/out.csv" 2>"$dir/err" >/dev/null
rc=$?
if [ $rc -ne 2 ] || ! grep -q 'missing does not exist' "$dir/err"; then
  echo "FAIL -o into a missing folder: exit $rc: $(cat "$dir/err")"; status=1
fi
if ! "$pairspec" --version | grep -Eq '^pairspec [0-9]+\.[0-9]+\.[0-9]+$'; then
  echo "FAIL --version: $("$pairspec" --version 2>&1)"; status=1
fi
exit $status
