#!/usr/bin/env bash
# Embedding test: a parent project (this directory) takes in the Kestrane
# source tree with add_subdirectory or FetchContent, its install prefix holding
# a blank, and checks that
#   - it configures (no installation check applies, as Kestrane installs nothing),
#     builds, and defines none of Kestrane's tests, tour or benchmarks;
#   - a parent whose only program links Kestrane::logic builds libkestrane-logic.a
#     alone of Kestrane's; once it adds a program linking Kestrane::kestrane, it
#     builds libkestrane.so too;
#   - its two programs, one per library, run: the proof computes, and the
#     package metadata reports version 0.1.0.0 and the parent's prefix, blank
#     and all;
#   - installing the parent installs the parent's programs and nothing of Kestrane's.
#
# Usage: check_subproject.sh SOURCE_DIR WORK_DIR EMBED CMAKE GENERATOR CXX CXX_FLAGS BUILD_TYPE
# EMBED is add_subdirectory or FetchContent. Exits 0 when every check passes, 1 otherwise.
set -euo pipefail
export LC_ALL=C
unset DESTDIR

source_dir=$1 work=$2 embed=$3 cmake=$4 generator=$5 cxx=$6 cxx_flags=$7 build_type=$8

failures=0
. "$(dirname "$0")/../check_support.sh"

rm -rf "$work"
mkdir -p "$work"
prefix="$work/install prefix"
build=$work/build
stage=$work/stage

built_files() {
  find "$build" -type f \( -perm -u+x -o -name '*.a' -o -name '*.so*' \) \
    ! -path '*/CMakeFiles/*' -printf '%f\n' | sort | tr '\n' ' '
}

step "configure and build a parent ($embed) that links Kestrane::logic alone, install prefix '$prefix'"
logged "$work/configure-logic.log" "$cmake" -S "$source_dir/package/tests/subproject" -B "$build" \
  -G "$generator" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$cxx_flags" \
  -DCMAKE_BUILD_TYPE="$build_type" -DCMAKE_INSTALL_PREFIX="$prefix" \
  -DKESTRANE_SOURCE_DIR="$source_dir" -DKESTRANE_EMBED="$embed" -DKESTRANE_PARENT_PROGRAMS=logic
logged "$work/build-logic.log" "$cmake" --build "$build" -j 2
built=$(built_files)
[ "$built" = "libkestrane-logic.a parent-logic " ] ||
  fail "the parent linking Kestrane::logic alone made [$built], expected libkestrane-logic.a and its program"

step "add a program that links Kestrane::kestrane, and build again"
logged "$work/configure.log" "$cmake" "$build" -DKESTRANE_PARENT_PROGRAMS="logic;paths"
logged "$work/build.log" "$cmake" --build "$build" -j 2

step "of Kestrane's, only the libraries were built"
built=$(built_files)
[ "$built" = "libkestrane-logic.a libkestrane.so.0.1.0.0 parent-logic parent-paths " ] ||
  fail "the parent's build made [$built], expected Kestrane's two libraries and its own two programs"

step "the parent's programs run"
if output=$("$build/parent-logic"); then
  [ "$output" = "value=42 runs_before=0 runs_after=1" ] || fail "parent-logic printed '$output'"
else
  fail "parent-logic did not run"
fi
expected_paths="version=0.1.0.0
bindir=$prefix/bin"
if output=$(env -u Kestrane_bindir "$build/parent-paths"); then
  [ "$output" = "$expected_paths" ] ||
    fail "parent-paths differs:"$'\n'"$(diff <(echo "$expected_paths") <(echo "$output"))"
else
  fail "parent-paths did not run"
fi

step "installing the parent installs nothing of Kestrane's"
DESTDIR=$stage logged "$work/install.log" "$cmake" --install "$build"
installed=$(cd "$stage$prefix" && find . -type f | sort | tr '\n' ' ')
[ "$installed" = "./bin/parent-logic ./bin/parent-paths " ] ||
  fail "installing the parent installed [$installed], expected its two programs alone"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "the embedded build ($embed) passed every check"
