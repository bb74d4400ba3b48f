#!/bin/bash
# examples.sh PAIRSPEC EXAMPLES_DIR: every example runs and gives a
# normalised spectrum with the documented header.
pairspec=$1 examples=$2
dir=$(mktemp -d) && trap 'rm -rf "$dir"' EXIT
status=0
for config in "$examples"/*.json; do
  out="$dir/$(basename "$config" .json).csv"
  if ! "$pairspec" "$config" -o "$out" --threads 2; then echo "FAIL $config"; status=1; continue; fi
  if [ "$(head -1 "$out")" != "field_mT,intensity" ] || \
     ! awk -F, 'NR > 1 { m = ($2 < 0 ? -$2 : $2); if (m > max) max = m } END { exit !(max == 1) }' "$out"; then
    echo "FAIL $config: not a normalised spectrum"; status=1
  fi
done
exit $status
