#!/usr/bin/env bash
# Consumer test of the installed package. Configures, builds and installs the
# Kestrane source tree into a fresh prefix, removes the build tree, and then
# checks, using only what was installed:
#   - the layout: every file where the package metadata says it is;
#   - the symbols: the static library carries no package metadata, and the
#     shared library exports only what an installed header declares with
#     KESTRANE_EXPORT;
#   - outside programs, built with find_package, with pkg-config and with the
#     plain flags -I PREFIX/include -L PREFIX/lib -lkestrane (or
#     -lkestrane-logic), that run without LD_LIBRARY_PATH and report version
#     0.1.0.0, the defaults for that prefix, and the environment's overrides.
#
# Usage: check_install.sh SOURCE_DIR WORK_DIR CMAKE GENERATOR CXX CXX_FLAGS
#                         BUILD_TYPE PLATFORM_TAG NM READELF [PKG_CONFIG]
# Exits 0 when every check passes, 77 when all but the pkg-config part passed
# and no pkg-config was given, 1 otherwise.
set -euo pipefail
export LC_ALL=C
unset DESTDIR

source_dir=$1 work=$2 cmake=$3 generator=$4 cxx=$5 cxx_flags=$6 build_type=$7 tag=$8 nm=$9
readelf=${10} pkg_config=${11:-}

package_id=Kestrane-0.1.0.0
failures=0

. "$(dirname "$0")/../check_support.sh"

rm -rf "$work"
mkdir -p "$work"
prefix=$work/prefix
build=$work/build
configure_args=(-G "$generator" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$cxx_flags"
  -DCMAKE_BUILD_TYPE="$build_type"
  -DKESTRANE_BUILD_TESTS=OFF -DKESTRANE_BUILD_EXAMPLES=OFF -DCMAKE_INSTALL_PREFIX="$prefix")

step "configure, build and install Kestrane into $prefix"
logged "$work/configure.log" "$cmake" -S "$source_dir" -B "$build" "${configure_args[@]}"
logged "$work/build.log" "$cmake" --build "$build" -j 2

step "the unit id depends on the configuration only, not on the build tree"
logged "$work/configure-again.log" "$cmake" -S "$source_dir" -B "$work/build-again" "${configure_args[@]}"
cmp -s "$build/package/defaults.cpp" "$work/build-again/package/defaults.cpp" ||
  fail "configuring twice with the same inputs gave different defaults"
rm -rf "$work/build-again"

step "installing into another prefix than the configured one is refused"
if "$cmake" --install "$build" --prefix "$work/elsewhere" >"$work/install-elsewhere.log" 2>&1; then
  fail "cmake --install --prefix $work/elsewhere succeeded"
fi
if [ -n "$(find "$work/elsewhere" -type f 2>/dev/null)" ]; then
  fail "a refused install left files in $work/elsewhere"
fi

logged "$work/install.log" "$cmake" --install "$build"
rm -rf "$build"

step "layout"
dynlibdir=$prefix/lib/$tag
datadir=$prefix/share/$tag/$package_id
shopt -s nullglob
unit_dirs=("$dynlibdir/$package_id"-*)
shopt -u nullglob
[ "${#unit_dirs[@]}" -eq 1 ] || die "expected one unit directory in $dynlibdir, found ${#unit_dirs[@]}"
libdir=${unit_dirs[0]}
[[ $libdir =~ /$package_id-[0-9a-f]{16}$ ]] || fail "unit directory $libdir is not $package_id-<16 hex digits>"

expect_file() { [ -f "$1" ] || fail "missing $1"; }
expect_same() { cmp -s "$1" "$2" || fail "$2 is missing or differs from $1"; }
expect_file "$dynlibdir/libkestrane.so.0.1.0.0"
[ -L "$dynlibdir/libkestrane.so.1" ] || fail "missing soname link $dynlibdir/libkestrane.so.1"
[ -L "$dynlibdir/libkestrane.so" ] || fail "missing link $dynlibdir/libkestrane.so"
expect_file "$libdir/libkestrane-logic.a"
expect_same "$source_dir/README.md" "$datadir/README.md"
expect_same "$source_dir/LICENSE" "$datadir/LICENSE"
for include_dir in "$source_dir/logic/include" "$source_dir/package/include"; do
  while IFS= read -r header; do
    expect_same "$include_dir/$header" "$prefix/include/$header"
  done < <(cd "$include_dir" && find . -type f -name '*.hpp')
done
expect_file "$prefix/include/kestrane/export.hpp"
expect_file "$prefix/include/kestrane/runtime_kind.hpp"
for file in KestraneConfig.cmake KestraneConfigVersion.cmake KestraneTargets.cmake; do
  expect_file "$prefix/lib/cmake/Kestrane/$file"
done
expect_file "$prefix/lib/pkgconfig/kestrane.pc"
expect_file "$prefix/lib/pkgconfig/kestrane-logic.pc"
# The links that the plain -L PREFIX/lib flags find, each resolving to the library itself.
expect_link() { [ -L "$1" ] && [ "$1" -ef "$2" ] || fail "$1 is not a link to $2"; }
expect_link "$prefix/lib/libkestrane.so" "$dynlibdir/libkestrane.so.0.1.0.0"
expect_link "$prefix/lib/libkestrane.so.1" "$dynlibdir/libkestrane.so.0.1.0.0"
expect_link "$prefix/lib/libkestrane-logic.a" "$libdir/libkestrane-logic.a"
# Debian's own files belong to the Debian packages, not to a plain install.
[ ! -e "$prefix/share/doc" ] || fail "a plain install holds Debian's files: $(find "$prefix/share/doc")"

step "symbols"
if "$nm" -C "$libdir/libkestrane-logic.a" | grep -q 'Paths_Kestrane'; then
  fail "libkestrane-logic.a holds package metadata symbols:"
  "$nm" -C "$libdir/libkestrane-logic.a" | grep 'Paths_Kestrane' >&2
fi

# Names that installed headers declare with KESTRANE_EXPORT: the class in
# "class KESTRANE_EXPORT name", otherwise the last identifier before "(" or ";".
declared=$(grep -rh 'KESTRANE_EXPORT' "$prefix/include" --include='*.hpp' |
  grep -v '#' |
  sed -E -n \
    -e 's/.*(class|struct)[[:space:]]+KESTRANE_EXPORT[[:space:]]+([A-Za-z_][A-Za-z0-9_]*).*/\2/p' \
    -e 't' \
    -e 's/^([^(;]*[^A-Za-z0-9_(;])?([A-Za-z_][A-Za-z0-9_]*)[[:space:]]*[(;].*/\2/p' |
  sort -u)
# Weak definitions that name nothing of Kestrane's are the standard library's
# inline functions and templates, which an unoptimised build emits out of line
# with the default visibility that libstdc++ gives its namespaces: copies, not
# part of Kestrane's interface.
exported=$("$nm" -D -C --defined-only "$dynlibdir/libkestrane.so" |
  awk '!($2 ~ /^[WVu]$/ && !/PropositionalLogic|Paths_Kestrane/)' | cut -d' ' -f3-)
# Each exported symbol is deliberate when its own name, or the name of the
# class it belongs to, is declared for export.
while IFS= read -r symbol; do
  [ -n "$symbol" ] || continue
  name=$(sed -E -e 's/^(typeinfo name for|typeinfo for|vtable for|VTT for|TLS init function for|TLS wrapper function for|guard variable for) //' \
    -e 's/\[abi:[a-z0-9]+\]//g' -e ':a' -e 's/<[^<>]*>//' -e 'ta' -e 's/\(.*//' <<<"$symbol")
  own=${name##*::}
  own=${own#\~}
  owner=$(sed -E -n 's/.*(^|::)([A-Za-z_][A-Za-z0-9_]*)::[^:]*$/\2/p' <<<"$name")
  if ! grep -qxF -e "$own" <<<"$declared" && { [ -z "$owner" ] || ! grep -qxF -e "$owner" <<<"$declared"; }; then
    fail "libkestrane.so exports a symbol that no installed header declares for export: $symbol"
  fi
done <<<"$exported"
metadata=$(grep -o '^Paths_Kestrane::[A-Za-z_:]*' <<<"$exported" | sort -u | tr '\n' ' ')
expected_metadata='Paths_Kestrane::Version::text Paths_Kestrane::getBinDir Paths_Kestrane::getDataDir Paths_Kestrane::getDataFileName Paths_Kestrane::getDynLibDir Paths_Kestrane::getLibDir Paths_Kestrane::getLibexecDir Paths_Kestrane::getSysconfDir Paths_Kestrane::version '
[ "$metadata" = "$expected_metadata" ] ||
  fail "libkestrane.so exports the package metadata as [$metadata], expected [$expected_metadata]"

# The expected output of main.cpp, with and without the overrides.
expected_defaults="version=0.1.0.0
components= 0 1 0 0
tags=0
bindir=$prefix/bin
libdir=$libdir
dynlibdir=$dynlibdir
datadir=$datadir
libexecdir=$prefix/libexec/$tag/$package_id
sysconfdir=$prefix/etc
datafile=$datadir/LICENSE"
overrides=(Kestrane_bindir=/override/bin Kestrane_libdir=relative/lib Kestrane_dynlibdir=
  Kestrane_datadir=/override/data/ "Kestrane_libexecdir=/with blank" Kestrane_sysconfdir=/override/etc)
expected_overrides="version=0.1.0.0
components= 0 1 0 0
tags=0
bindir=/override/bin
libdir=relative/lib
dynlibdir=
datadir=/override/data/
libexecdir=/with blank
sysconfdir=/override/etc
datafile=/override/data//LICENSE"

# Runs a consumer as an installed program would run: no LD_LIBRARY_PATH and
# none of the six variables, unless given.
run_consumer() {
  local program=$1
  shift
  env -u LD_LIBRARY_PATH -u Kestrane_bindir -u Kestrane_libdir -u Kestrane_dynlibdir \
    -u Kestrane_datadir -u Kestrane_libexecdir -u Kestrane_sysconfdir "$@" "$program"
}

check_consumers() {
  local how=$1 paths_program=$2 logic_program=$3 actual
  if actual=$(run_consumer "$paths_program"); then
    [ "$actual" = "$expected_defaults" ] ||
      fail "$how: defaults differ:"$'\n'"$(diff <(echo "$expected_defaults") <(echo "$actual"))"
  else
    fail "$how: $paths_program did not run"
  fi
  if actual=$(run_consumer "$paths_program" "${overrides[@]}"); then
    [ "$actual" = "$expected_overrides" ] ||
      fail "$how: overrides differ:"$'\n'"$(diff <(echo "$expected_overrides") <(echo "$actual"))"
  else
    fail "$how: $paths_program did not run with the overrides"
  fi
  if "$readelf" -d "$logic_program" | grep -q 'NEEDED.*libkestrane'; then
    fail "$how: $logic_program, built against the static kernel, needs libkestrane"
  fi
  run_consumer "$logic_program" || fail "$how: $logic_program did not run"
}

# A program that includes every installed kernel header, with the flags that
# the package hands out for the static kernel.
logic_main=$work/logic_main.cpp
write_header_program "$prefix/include" "$logic_main"

step "consumer built with find_package"
consumer=$work/find-package-consumer
logged "$work/consumer-configure.log" "$cmake" -S "$source_dir/package/tests/consumer" -B "$consumer" \
  -G "$generator" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$cxx_flags" \
  -DCMAKE_BUILD_TYPE="$build_type" \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_SKIP_BUILD_RPATH=ON -DKESTRANE_LOGIC_MAIN="$logic_main"
logged "$work/consumer-build.log" "$cmake" --build "$consumer" -j 2
check_consumers find_package "$consumer/paths-consumer" "$consumer/logic-consumer"

step "consumer built with the plain flags -I PREFIX/include -L PREFIX/lib -l..."
read -r -a user_flags <<<"$cxx_flags"
plain_flags=(-I"$prefix/include" -L"$prefix/lib")
logged "$work/plain-build.log" "$cxx" "${user_flags[@]}" -std=c++20 "$source_dir/package/tests/consumer/main.cpp" \
  "${plain_flags[@]}" -Wl,-rpath,"$prefix/lib" -lkestrane -o "$work/paths-consumer-plain"
logged "$work/plain-build-logic.log" "$cxx" "${user_flags[@]}" -std=c++20 "$logic_main" \
  "${plain_flags[@]}" -lkestrane-logic -pthread -o "$work/logic-consumer-plain"
"$readelf" -d "$work/paths-consumer-plain" | grep -q 'NEEDED.*\[libkestrane\.so\.1\]' ||
  fail "the plain -lkestrane program does not need libkestrane.so.1 by its SONAME"
check_consumers "plain flags" "$work/paths-consumer-plain" "$work/logic-consumer-plain"

step "consumer built with pkg-config"
if [ -z "$pkg_config" ]; then
  echo "pkg-config not found: the pkg-config consumer was not checked"
  [ "$failures" -eq 0 ] || exit 1
  exit 77
fi
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
version=$("$pkg_config" --modversion kestrane) || die "pkg-config does not find kestrane"
[ "$version" = 0.1.0.0 ] || fail "pkg-config reports kestrane version $version"
read -r -a paths_flags <<<"$("$pkg_config" --cflags --libs kestrane)"
read -r -a logic_flags <<<"$("$pkg_config" --cflags --libs kestrane-logic)"
# Each library holds a copy of the runtime: asking for one must not bring in the other.
for module in kestrane kestrane-logic; do
  requires=$("$pkg_config" --print-requires --print-requires-private "$module")
  [ -z "$requires" ] || fail "pkg-config module $module requires [$requires]"
done
if grep -q -- '-lkestrane-logic' <<<"${paths_flags[*]}"; then
  fail "pkg-config kestrane links kestrane-logic"
fi
if grep -Eq -- '-lkestrane( |$)' <<<"${logic_flags[*]}"; then
  fail "pkg-config kestrane-logic links libkestrane"
fi
logged "$work/pkg-config-build.log" "$cxx" "${user_flags[@]}" -std=c++20 "$source_dir/package/tests/consumer/main.cpp" \
  "${paths_flags[@]}" -o "$work/paths-consumer-pc"
logged "$work/pkg-config-build-logic.log" "$cxx" "${user_flags[@]}" -std=c++20 "$logic_main" \
  "${logic_flags[@]}" -o "$work/logic-consumer-pc"
check_consumers pkg-config "$work/paths-consumer-pc" "$work/logic-consumer-pc"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "the installed package passed every check"
