#!/bin/bash
# templates.sh PAIRSPEC EXAMPLES_DIR: each fit template in
# examples/templates, run as the guide runs it on the measured spectrum
# beside it in examples/realdata, gives the values a reader can check:
# TEMPO's 14N coupling and g in solution, and the field offset of the BDPA
# spectrometer's axis from the standard's g (about 0.13 mT).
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
check fit-nitroxide.json tempo-solution/tempo.DSC g_iso 2.0058 2.0062 'nucleiA[0].A_MHz' 43.5 44.5
check fit-single-line.json bdpa-standard/BDPA-1DFieldSweep.DSC field_offset_mT -0.14 -0.11 linewidth_mT 0.08 0.10
exit $status
