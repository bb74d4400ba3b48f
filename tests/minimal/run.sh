#!/usr/bin/env bash
# run.sh: the libraries alone, as on a machine with nothing but a C++
# compiler, make and CMake.
#
# The optional packages (the host's Eigen, nlohmann-json, CLI11 and Ceres,
# GoogleTest, Google Benchmark) are hidden first.  As root with mount
# namespaces, the script runs itself in a private one where an empty
# read-only tmpfs lies over every folder that belongs to those packages alone
# (headers, CMake package files, GoogleTest's sources) and their remaining
# files (archives, pkg-config files in shared folders) are bound to an empty
# file: neither CMake nor the compiler can use any of them.  Without mount
# namespaces (or with SPINPAIR_MINIMAL_HIDE=cmake) they are hidden from
# CMake only, with CMAKE_DISABLE_FIND_PACKAGE_<Package>.
#
# Then, as docs/development.md says:  cmake -S . -B build && cmake --build build &&
# cmake --install build  (into a temporary prefix); the checks: one skip
# line each for the tests, the host and the benchmarks, naming the Debian
# packages; nothing but the libraries built; the installed tree exactly;
# an outside project (tests/consumer) built and run against it; and
# SPINPAIR_BUILD_<COMPONENT>=ON failing, for each component, while its packages are
# hidden.
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
self=$src/tests/minimal/run.sh
optional=(libeigen3-dev nlohmann-json3-dev libcli11-dev libceres-dev libgtest-dev libgmock-dev googletest libbenchmark-dev)
cmake_packages=(Eigen3 nlohmann_json CLI11 Ceres GTest benchmark)

say() { echo "minimal: $*"; }
fail() { echo "minimal: FAILED: $*" >&2; exit 1; }

hide_mode=${SPINPAIR_MINIMAL_HIDE:-mount}
if [ -z "${SPINPAIR_MINIMAL_INSIDE:-}" ] && [ "$hide_mode" = mount ]; then
  if [ "$(id -u)" -eq 0 ] && unshare --mount true 2>/dev/null; then
    exec unshare --mount --propagation private env SPINPAIR_MINIMAL_INSIDE=1 bash "$self" "$@"
  fi
  say "no mount namespace here: hiding the optional packages from CMake only"
  hide_mode=cmake
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
hide_args=()

if [ "$hide_mode" = mount ]; then
  installed=()
  for p in "${optional[@]}"; do
    if dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      installed+=("$p")
    fi
  done
  hidden=()
  if [ ${#installed[@]} -gt 0 ]; then
    # Folders top down: a folder whose every owner is an optional package
    # is covered whole, and what lies below it is then gone as well.
    while IFS= read -r d; do
      [ -d "$d" ] && [ ! -L "$d" ] || continue
      for h in "${hidden[@]}"; do case "$d/" in "$h"/*) continue 2 ;; esac; done
      owners=$( (dpkg-query -S "$d" 2>/dev/null || true) | sed -n "s|: $d\$||p" | tr ',' '\n' | sed 's/^ *//; s/:.*//')
      [ -n "$owners" ] || continue
      while IFS= read -r o; do
        case " ${optional[*]} " in *" $o "*) ;; *) continue 2 ;; esac
      done <<<"$owners"
      mount -t tmpfs -o ro,size=4k,mode=755 spinpair-hidden "$d"
      hidden+=("$d")
    done < <(dpkg-query -L "${installed[@]}" | grep -v '^/\.$' | sort -u)
    : >"$tmp/empty"
    emptied=0
    while IFS= read -r f; do
      [ -f "$f" ] && [ ! -L "$f" ] && [ -s "$f" ] || continue
      mount --bind -o ro "$tmp/empty" "$f"
      emptied=$((emptied + 1))
    done < <(dpkg-query -L "${installed[@]}" | grep -v '^/\.$' | sort -u)
    say "hid ${#hidden[@]} folders and emptied $emptied files of: ${installed[*]}"
  else
    say "none of the optional packages is installed"
  fi
  # What the compiler could still see of them (none of it, or the hiding failed).
  for h in /usr/include/eigen3 /usr/include/nlohmann /usr/include/CLI /usr/include/gtest \
           /usr/include/benchmark /usr/src/googletest; do
    [ -z "$(ls -A "$h" 2>/dev/null)" ] || fail "$h is still visible"
  done
else
  for p in "${cmake_packages[@]}"; do hide_args+=("-DCMAKE_DISABLE_FIND_PACKAGE_$p=TRUE"); done
fi

export CMAKE_BUILD_PARALLEL_LEVEL=${JOBS:-2}
build=$tmp/build prefix=$tmp/prefix

say "cmake -S . -B build && cmake --build build && cmake --install build"
cmake -S "$src" -B "$build" -DCMAKE_INSTALL_PREFIX="$prefix" "${hide_args[@]}" >"$tmp/configure.log" 2>&1 ||
  { cat "$tmp/configure.log"; fail "configure"; }
grep '^-- spinpair: skipping' "$tmp/configure.log" >"$tmp/skips" || true
cat "$tmp/skips"
[ "$(wc -l <"$tmp/skips")" -eq 3 ] || fail "want 3 skip lines, got $(wc -l <"$tmp/skips")"
check_skip() {  # component, then the Debian packages its line must name
  local line; line=$(grep -F -- "skipping $1:" "$tmp/skips") || fail "no skip line for $1"
  shift
  for p in "$@"; do
    case "$line" in *"$p"*) ;; *) fail "the skip line '$line' does not name $p" ;; esac
  done
}
check_skip "the tests" libgtest-dev
check_skip "the host (pairspec)" libeigen3-dev nlohmann-json3-dev libcli11-dev libceres-dev
check_skip "the benchmarks" libbenchmark-dev
if grep -q 'CMake Warning' "$tmp/configure.log"; then cat "$tmp/configure.log"; fail "configure warned"; fi

cmake --build "$build" >"$tmp/build.log" 2>&1 || { cat "$tmp/build.log"; fail "build"; }
for dir in tests host bench; do
  [ ! -e "$build/$dir" ] || fail "$dir was configured"
done
cmake --install "$build" >"$tmp/install.log" 2>&1 || { cat "$tmp/install.log"; fail "install"; }

# The installed tree, file by file (the Python package's modules aside).
(cd "$prefix" && find . \( -type f -o -type l \) | sed 's|^\./||' | grep -v '^lib/python3/dist-packages/spinpair/' | sort) >"$tmp/got"
{
  echo include/spinpair.h
  echo share/doc/spinpair/LICENSE
  for f in spinpairConfig.cmake spinpairConfigVersion.cmake spinpairTargets.cmake spinpairTargets-release.cmake; do
    echo "lib/cmake/spinpair/$f"
  done
  for lib in transamp couplemat fieldmat; do
    echo "lib/lib$lib.so" && echo "lib/lib$lib.so.1" && echo "lib/lib$lib.so.1.0.0"
    echo "lib/pkgconfig/$lib.pc"
  done
  echo lib/pkgconfig/spinpair.pc
} | sort >"$tmp/want"
diff -u "$tmp/want" "$tmp/got" || fail "installed files differ from the list above"
for f in __init__.py _binding.py _installed.py; do
  [ -f "$prefix/lib/python3/dist-packages/spinpair/$f" ] || fail "Python package: no $f"
done
for lib in transamp couplemat fieldmat; do
  soname=$(readelf -d "$prefix/lib/lib$lib.so" | sed -n 's/.*SONAME.*\[\(.*\)\]/\1/p')
  [ "$soname" = "lib$lib.so.1" ] || fail "lib$lib.so: soname '$soname'"
done
say "installed: $(wc -l <"$tmp/got") files as listed, and the Python package"

cmake -S "$src/tests/consumer" -B "$tmp/consumer" -DCMAKE_PREFIX_PATH="$prefix" >"$tmp/consumer.log" 2>&1 &&
  cmake --build "$tmp/consumer" >>"$tmp/consumer.log" 2>&1 || { cat "$tmp/consumer.log"; fail "consumer build"; }
"$tmp/consumer/consumer"

# An explicit ON insists.
for want in TESTS:libgtest-dev HOST:libeigen3-dev BENCHMARKS:libbenchmark-dev; do
  name=${want%%:*} package=${want#*:}
  if cmake -S "$src" -B "$tmp/on-$name" "-DSPINPAIR_BUILD_$name=ON" "${hide_args[@]}" >"$tmp/on.log" 2>&1; then
    fail "SPINPAIR_BUILD_$name=ON configured without its packages"
  fi
  grep -q "SPINPAIR_BUILD_$name is ON" "$tmp/on.log" && grep -q -- "$package" "$tmp/on.log" ||
    { cat "$tmp/on.log"; fail "SPINPAIR_BUILD_$name=ON failed, but not for want of $package"; }
  say "SPINPAIR_BUILD_$name=ON fails without $package"
done
say "passed (packages hidden by ${hide_mode})"
