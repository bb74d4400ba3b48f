#!/bin/bash
# bench/distribution.sh PAIRSPEC [OUT]: the cost of a distance distribution
# for a pair without special symmetry (two nitroxides, rhombic g with their
# axes permuted, each with its 14N, r random), 512 field points:
#   one   - one spectrum of a fixed geometry (r off every axis), 1 thread
#   few   - the kernel of 5 distances from scratch, 1 thread (no cache)
#   full  - the inversion from scratch on the default-type grid of 50
#           distances, 4 threads (no cache), the far columns interpolated
#           in the coupling (the default)
#   exact - the same with every column simulated ("interpolate": false)
#   again - the same inversion with its kernel cached, 4 threads
# Each command is timed by /usr/bin/time; the ratio few / one over 6 spectra
# (5 distances and the spins apart) is the cost of one kernel column in
# fixed-geometry spectra.
pairspec=${1:?usage: bench/distribution.sh PAIRSPEC [OUT]}
out=${2:-$(mktemp -d)}
mkdir -p "$out"
pair='"gA": [2.0089, 2.0061, 2.0027], "gB": [2.0061, 2.0027, 2.0089], "nucleiA": ["nitroxide-14N"],
      "nucleiB": ["nitroxide-14N"], "mw_GHz": 9.5, "linewidth_mT": 0.3'
printf '{ %s, "r_angstrom": [4.1, 6.3, 9.2], "field_mT": [322.8, 354.8], "points": 512 }\n' "$pair" > "$out/one.json"
"$pairspec" "$out/one.json" -o "$out/data.csv" --threads 4 2> /dev/null
printf '{ %s, "distribution": {"grid_angstrom": [8, 10, 12, 15, 20], "bootstrap": 0, "cache": false} }\n' "$pair" > "$out/few.json"
printf '{ %s, "distribution": {"range_angstrom": [6, 30], "step_angstrom": 0.35, "cache": "%s"} }\n' "$pair" "$out" > "$out/full.json"
mkdir -p "$out/exact"
printf '{ %s, "distribution": {"range_angstrom": [6, 30], "step_angstrom": 0.35, "interpolate": false, "cache": "%s/exact"} }\n' \
  "$pair" "$out" > "$out/exact.json"
t() { /usr/bin/time -f "$1 %e s wall, %U s user" "${@:2}" > /dev/null 2>> "$out/times.txt"; tail -1 "$out/times.txt"; }
: > "$out/times.txt"
t one "$pairspec" "$out/one.json" -o "$out/one.csv" --threads 1
t few "$pairspec" fit "$out/few.json" "$out/data.csv" -o "$out/few.json.result" --threads 1
rm -f "$out"/pairspec-kernel-*.bin
t full "$pairspec" fit "$out/full.json" "$out/data.csv" -o "$out/full.result.json" --threads 4
t again "$pairspec" fit "$out/full.json" "$out/data.csv" -o "$out/full.result.json" --threads 4
t exact "$pairspec" fit "$out/exact.json" "$out/data.csv" -o "$out/exact/result.json" --threads 4
