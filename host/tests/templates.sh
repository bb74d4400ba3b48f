#!/bin/bash
# templates.sh PAIRSPEC EXAMPLES_DIR: each fit template in
# examples/templates, run as the guide runs it on the measured spectrum
# beside it in examples/realdata, gives the values a reader can check:
# TEMPO's 14N coupling and g in solution, and the field offset of the BDPA
# spectrometer's axis from the standard's g (about 0.13 mT); and the
# result's keys are those docs/keys.md lists.
pairspec=$1 examples=$2
dir=$(mktemp -d) && trap 'rm -rf "$dir"' EXIT
status=0
best() {  # best RESULT KEY: the key's value in the result's "best" block
  awk -v key="\"$2\":" '/^  "best": \{/ { inside = 1; next } inside && /^  \}/ { exit }
                        inside && $1 == key { sub(/,$/, "", $2); print $2; exit }' "$1"
}
check() {  # check TEMPLATE DATA KEY LOW HIGH [KEY LOW HIGH ...]
  local template=$1 data=$2 name; name=$(basename "$template" .json); shift 2
  if ! "$pairspec" fit "$examples/templates/$template" "$examples/realdata/$data" -o "$dir/$name.json" \
       --threads 2 2>"$dir/$name.err"; then
    echo "FAIL $template on $data: $(cat "$dir/$name.err")"; status=1; return
  fi
  while [ $# -gt 0 ]; do
    local v; v=$(best "$dir/$name.json" "$1")
    if [ -z "$v" ] || ! awk -v v="$v" -v lo="$2" -v hi="$3" 'BEGIN { exit !(v >= lo && v <= hi) }'; then
      echo "FAIL $template on $data: $1 = '$v', not within $2..$3"; status=1
    else
      echo "ok   $template: $1 = $v"
    fi
    shift 3
  done
}
# The result's top-level keys against the table of RESULT.json in docs/keys.md.
result_keys() {  # result_keys RESULT KEYS_MD
  local documented written
  documented=$(awk '/^## RESULT.json$/ { on = 1; next } /^## / { on = 0 }
                    on && /^\| `/ { split($0, c, "|"); n = split(c[2], w, "`"); for (i = 2; i <= n; i += 2) print w[i] }' "$2" | sort -u)
  written=$(sed -n -E 's/^  "([^"]+)":.*/\1/p' "$1" | sort -u)
  if [ -z "$documented" ] || [ "$documented" != "$written" ]; then
    echo "FAIL RESULT.json keys: written but not in docs/keys.md: $(comm -13 <(echo "$documented") <(echo "$written") | tr '\n' ' ')" \
         "documented but not written: $(comm -23 <(echo "$documented") <(echo "$written") | tr '\n' ' ')"
    status=1
  else
    echo "ok   RESULT.json: $(echo "$written" | wc -l) keys, as docs/keys.md lists them"
  fi
}
check fit-nitroxide.json tempo-solution/tempo.DSC g_iso 2.0058 2.0062 'nucleiA[0].A_MHz' 43.5 44.5
check fit-single-line.json bdpa-standard/BDPA-1DFieldSweep.DSC field_offset_mT -0.14 -0.11 linewidth_mT 0.08 0.10
result_keys "$dir/fit-nitroxide.json" "$examples/../docs/keys.md"
exit $status
