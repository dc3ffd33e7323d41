#!/usr/bin/env bash
# A machine with nothing but CMake and a C++ compiler: GoogleTest, Open MPI
# and the system's Unicode data are hidden in a private mount namespace, and
# on a copy of the source tree
#   - the README's first command builds the two programs and runs the demo;
#   - BUILD_TESTING=ON stops the configure, naming GoogleTest;
#   - ZELM_MPI=ON stops it, naming MPI.
#
#   tests/fresh_machine_test.sh SOURCE_DIR
#
# Exits 77 (skipped) where no mount namespace can be made.
set -euo pipefail
source_dir=$(cd "${1:?usage: fresh_machine_test.sh SOURCE_DIR}" && pwd)

if [[ $(id -u) != 0 ]] || ! unshare -m true 2>/dev/null; then
  echo "skipped: hiding GoogleTest and /usr/share/unicode needs root and a mount namespace"
  exit 77
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/zelm-fresh.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
# Every build tree in the source tree is left out, whatever its name: other
# tests may be writing into it while it would be copied.
tar -C "$source_dir" --exclude-tag-all=CMakeCache.txt --exclude='./.git' -cf - . |
  tar -C "$scratch" -xf -
mkdir "$scratch/empty"
: >"$scratch/nothing"

# The directories a GoogleTest and a CaseFolding.txt of the system are found in.
hidden=()
for path in /usr/include/gtest /usr/include/gmock /usr/lib/*/cmake/GTest /usr/lib/cmake/GTest \
  /usr/share/unicode /usr/local/include/gtest /usr/local/lib/cmake/GTest; do
  [[ -d "$path" ]] && hidden+=("$path")
done
# Open MPI's headers and libraries, and its compiler wrappers and mpirun,
# which name them.
[[ -d /usr/lib/x86_64-linux-gnu/openmpi ]] && hidden+=(/usr/lib/x86_64-linux-gnu/openmpi)
hidden_files=()
for path in /usr/bin/mpicc.openmpi /usr/bin/mpicxx.openmpi /usr/bin/mpirun.openmpi \
  /usr/bin/mpiexec.openmpi; do
  [[ -f "$path" ]] && hidden_files+=("$path")
done

# in_fresh_machine SCRIPT: SCRIPT run by bash in the copy, the paths hidden
# (the files left empty).
in_fresh_machine() {
  unshare -m --propagation private bash -c '
    set -e
    empty=$1 nothing=$2 script=$3 directories=$4
    shift 4
    for path in "${@:1:directories}"; do mount --bind -o ro "$empty" "$path"; done
    for path in "${@:directories+1}"; do mount --bind -o ro "$nothing" "$path"; done
    [ ! -e /usr/include/gtest/gtest.h ] && [ ! -e /usr/share/unicode/CaseFolding.txt ]
    [ ! -e /usr/lib/x86_64-linux-gnu/openmpi/include/mpi.h ]
    exec bash -c "$script"' hide "$scratch/empty" "$scratch/nothing" "$1" "${#hidden[@]}" \
    "${hidden[@]}" "${hidden_files[@]}"
}

failed=0
fail() {
  echo "FAILED: $*"
  failed=1
}

demo=$(grep -m 1 '^    cmake -S \. -B build .*examples' "$source_dir/README.md" | sed 's/^    //')
[[ -n "$demo" ]] || { echo "FAILED: no demo command in README.md"; exit 1; }
echo "demo: $demo"
status=0
log=$(cd "$scratch" && in_fresh_machine "$demo" 2>&1) || status=$?
if ((status != 0)); then
  fail "the demo ended with status $status:"
  echo "$log" | tail -40
else
  grep -q 'GoogleTest not found' <<<"$log" || fail "the configure did not say the tests are left out"
  grep -q 'MPI not found: zelm-mpi is not built' <<<"$log" ||
    fail "the configure did not say zelm-mpi is left out"
  grep -q "case-folding table from $scratch/third_party/unicode/CaseFolding.txt" <<<"$log" ||
    fail "the fold table was not made from the pinned copy"
  for program in zelm zelmsort; do
    [[ -x "$scratch/build/$program" ]] || fail "build/$program was not built"
  done
  [[ -s "$scratch/build/demo/zelm#dir/zelm_del.dat" ]] || fail "the demo wrote no zelm_del.dat"
  tests_built=$(find "$scratch/build" -name '*_test' -type f | head -3)
  [[ -z "$tests_built" ]] || fail "test programs were built: $tests_built"
fi

status=0
log=$(cd "$scratch" && in_fresh_machine 'cmake -S . -B build-required -DBUILD_TESTING=ON' 2>&1) ||
  status=$?
if ((status == 0)); then
  fail "BUILD_TESTING=ON configured without GoogleTest"
elif ! grep -q 'GTest' <<<"$log"; then
  fail "BUILD_TESTING=ON failed without naming GoogleTest:"
  echo "$log" | tail -20
fi

status=0
log=$(cd "$scratch" && in_fresh_machine 'cmake -S . -B build-mpi -DZELM_MPI=ON' 2>&1) || status=$?
if ((status == 0)); then
  fail "ZELM_MPI=ON configured without MPI"
elif ! grep -q 'Could NOT find MPI' <<<"$log"; then
  fail "ZELM_MPI=ON failed without naming MPI:"
  echo "$log" | tail -20
fi

((failed == 0)) && echo "passed"
exit "$failed"
