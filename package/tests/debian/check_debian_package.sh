#!/usr/bin/env bash
# Debian package test. Configures and builds Kestrane for the prefix /usr,
# makes the packages with `cpack -G DEB`, and checks, using only the .debs:
#   - there are two: the runtime package libkestrane1, named for the SONAME
#     libkestrane.so.1, and the development package libkestrane-dev;
#   - their metadata: name, version, maintainer, architecture, section,
#     description; the runtime package's dependencies computed from what the
#     library links, its shlibs file, and the ldconfig call after installing
#     it; the development package's dependency on the runtime package;
#   - their files: all under /usr, none in both packages; the runtime package
#     holds the shared library (no link for the linker), the data files, and a
#     link in the multiarch directory through which the dynamic linker finds
#     the library by its SONAME without a run path; the development package
#     holds the headers, the static library, the link libkestrane.so, the
#     CMake and pkg-config files (which add no run path); each has its
#     copyright and a changelog in Debian's format in /usr/share/doc/<package>;
#   - that the files sit where Paths_Kestrane, as compiled into the packaged
#     library, says they are: a consumer built with find_package against the
#     tree unpacked into a scratch root (dpkg-deb -x) reports the /usr
#     defaults, each of which holds its files in the unpacked tree, and with
#     the Kestrane_* variables pointing into the scratch root finds its data file.
#
# Usage: check_debian_package.sh SOURCE_DIR WORK_DIR CMAKE CPACK GENERATOR CXX CXX_FLAGS
#                                BUILD_TYPE PLATFORM_TAG
# Exits 0 when every check passes, 77 when dpkg-deb, dpkg-shlibdeps or file is
# missing (outside CI: with CI=true that is a failure), 1 otherwise.
set -euo pipefail
export LC_ALL=C
unset DESTDIR

source_dir=$1 work=$2 cmake=$3 cpack=$4 generator=$5 cxx=$6 cxx_flags=$7 build_type=$8 tag=$9

package_id=Kestrane-0.1.0.0
runtime_package=libkestrane1
development_package=libkestrane-dev
failures=0
. "$(dirname "$0")/../check_support.sh"

# CPack computes the dependencies with dpkg-shlibdeps, finding the binaries with file.
for tool in dpkg-deb dpkg-shlibdeps file; do
  if ! command -v "$tool" >/dev/null; then
    message="$tool not found (Debian: apt-get install dpkg-dev file): the Debian package was not checked"
    [ "${CI:-}" = true ] && die "$message"
    echo "$message"
    exit 77
  fi
done

rm -rf "$work"
mkdir -p "$work"
build=$work/build
root=$work/root

step "configure and build Kestrane for the prefix /usr"
logged "$work/configure.log" "$cmake" -S "$source_dir" -B "$build" -G "$generator" \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$cxx_flags" -DCMAKE_BUILD_TYPE="$build_type" \
  -DKESTRANE_BUILD_TESTS=OFF -DKESTRANE_BUILD_EXAMPLES=OFF -DCMAKE_INSTALL_PREFIX=/usr
logged "$work/build.log" "$cmake" --build "$build" -j 2

step "cpack -G DEB"
logged "$work/cpack.log" "$cpack" --config "$build/CPackConfig.cmake" -G DEB -B "$work/packages"
architecture=$(dpkg --print-architecture 2>/dev/null || echo amd64)
made=$(cd "$work/packages" && find . -maxdepth 1 -name '*.deb' -printf '%f\n' | sort | tr '\n' ' ')
[ "$made" = "${development_package}_0.1.0.0_${architecture}.deb ${runtime_package}_0.1.0.0_${architecture}.deb " ] ||
  die "cpack made [$made], expected the packages $development_package and $runtime_package"
runtime_deb=$work/packages/${runtime_package}_0.1.0.0_${architecture}.deb
development_deb=$work/packages/${development_package}_0.1.0.0_${architecture}.deb

step "metadata"
expect_field() {
  local actual
  actual=$(dpkg-deb -f "$1" "$2")
  [ "$actual" = "$3" ] || fail "$(basename "$1"): field $2 is '$actual', expected '$3'"
}
summary="Propositional logic as programs on a call-by-need runtime"
for deb in "$runtime_deb" "$development_deb"; do
  expect_field "$deb" Version 0.1.0.0
  expect_field "$deb" Maintainer "The Kestrane authors"
  expect_field "$deb" Architecture "$architecture"
  description=$(dpkg-deb -f "$deb" Description)
  [ "$(wc -l <<<"$description")" -gt 1 ] || fail "$(basename "$deb"): the description has no long part"
done
expect_field "$runtime_deb" Package "$runtime_package"
expect_field "$runtime_deb" Section libs
expect_field "$runtime_deb" Description "$summary"$'\n'"$(dpkg-deb -f "$runtime_deb" Description | tail -n +2)"
expect_field "$development_deb" Package "$development_package"
expect_field "$development_deb" Section libdevel
expect_field "$development_deb" Depends "$runtime_package (= 0.1.0.0)"
[ "$(dpkg-deb -f "$development_deb" Description | head -n 1)" = "$summary (development files)" ] ||
  fail "the development package's summary is '$(dpkg-deb -f "$development_deb" Description | head -n 1)'"
depends=$(dpkg-deb -f "$runtime_deb" Depends)
depended_on=$(sed -e 's/, */\n/g' <<<"$depends" | sed -e 's/[ (].*//')
for dependency in libc6 libstdc++6; do
  grep -qxF "$dependency" <<<"$depended_on" ||
    fail "Depends '$depends' lacks $dependency: were the dependencies computed?"
done
control=$work/control
logged "$work/control.log" dpkg-deb -e "$runtime_deb" "$control"
[ "$(cat "$control/shlibs" 2>/dev/null)" = "libkestrane 1 $runtime_package (>= 0.1.0.0)" ] ||
  fail "the runtime package's shlibs file is '$(cat "$control/shlibs" 2>/dev/null)'"
grep -qx $'\tldconfig' "$control/postinst" 2>/dev/null || fail "the runtime package's postinst runs no ldconfig"

step "files"
listing() { dpkg-deb -c "$1" | awk '{ print $6 }' | grep -v '/$' | sort; }
runtime_files=$(listing "$runtime_deb")
development_files=$(listing "$development_deb")
outside=$(grep -Ev '^\./usr/' <<<"$runtime_files"$'\n'"$development_files" || true)
[ -z "$outside" ] || fail "files outside /usr:"$'\n'"$outside"
shared=$(comm -12 <(echo "$runtime_files") <(echo "$development_files"))
[ -z "$shared" ] || fail "files in both packages:"$'\n'"$shared"
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || echo x86_64-linux-gnu)
expected_runtime="./usr/lib/$multiarch/libkestrane.so.1
./usr/lib/$tag/libkestrane.so.0.1.0.0
./usr/lib/$tag/libkestrane.so.1
./usr/share/$tag/$package_id/LICENSE
./usr/share/$tag/$package_id/README.md
./usr/share/doc/$runtime_package/changelog.gz
./usr/share/doc/$runtime_package/copyright"
expected_runtime=$(sort <<<"$expected_runtime")
[ "$runtime_files" = "$expected_runtime" ] ||
  fail "the runtime package's files differ:"$'\n'"$(diff <(echo "$expected_runtime") <(echo "$runtime_files"))"
for expected in "./usr/lib/$tag/libkestrane.so" "./usr/lib/$multiarch/libkestrane.so" \
    "./usr/lib/$multiarch/libkestrane-logic.a" "./usr/include/kestrane/PropositionalLogic.hpp" \
    "./usr/include/kestrane/Paths_Kestrane.hpp" "./usr/include/kestrane/version.hpp" \
    "./usr/lib/cmake/Kestrane/KestraneConfig.cmake" "./usr/lib/pkgconfig/kestrane.pc" \
    "./usr/lib/pkgconfig/kestrane-logic.pc" "./usr/share/doc/$development_package/changelog.gz" \
    "./usr/share/doc/$development_package/copyright"; do
  grep -qxF "$expected" <<<"$development_files" || fail "the development package lacks $expected"
done
grep -Eq "^\./usr/lib/$tag/$package_id-[0-9a-f]{16}/libkestrane-logic\.a$" <<<"$development_files" ||
  fail "the development package lacks libkestrane-logic.a"

logged "$work/extract.log" dpkg-deb -x "$runtime_deb" "$root"
logged "$work/extract-dev.log" dpkg-deb -x "$development_deb" "$root"
for package in "$runtime_package" "$development_package"; do
  copyright=$root/usr/share/doc/$package/copyright
  if [ -f "$copyright" ]; then
    grep -qx 'License: MIT' "$copyright" || fail "$copyright names no MIT licence"
    grep -q 'Permission is hereby granted' "$copyright" || fail "$copyright lacks the licence text"
  else
    fail "missing /usr/share/doc/$package/copyright"
  fi
  changelog=$root/usr/share/doc/$package/changelog.gz
  first=$(gzip -dc "$changelog" 2>/dev/null | head -n 1)
  [ "$first" = "kestrane (0.1.0.0) unstable; urgency=medium" ] ||
    fail "$changelog does not start with the entry for 0.1.0.0 in Debian's format: '$first'"
done
loader_link=$root/usr/lib/$multiarch/libkestrane.so.1
[ "$(readlink "$loader_link")" = "../$tag/libkestrane.so.1" ] ||
  fail "$loader_link points to '$(readlink "$loader_link")', expected ../$tag/libkestrane.so.1"
[ -f "$loader_link" ] || fail "$loader_link leads to no file"
if [ -n "${READELF:-}" ] || command -v readelf >/dev/null; then
  soname=$("${READELF:-readelf}" -d "$root/usr/lib/$tag/libkestrane.so.0.1.0.0" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
  [ "$soname" = libkestrane.so.1 ] || fail "the library's SONAME is '$soname', expected libkestrane.so.1"
fi
if grep -q 'rpath' "$root/usr/lib/pkgconfig/kestrane.pc" "$root/usr/lib/cmake/Kestrane/"*.cmake; then
  fail "the development files add a run path, which the dynamic linker does not need"
fi

step "a consumer built against the unpacked tree"
logic_main=$work/logic_main.cpp
write_header_program "$root/usr/include" "$logic_main"
consumer=$work/consumer
logged "$work/consumer-configure.log" "$cmake" -S "$source_dir/package/tests/consumer" -B "$consumer" \
  -G "$generator" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$cxx_flags" \
  -DCMAKE_BUILD_TYPE="$build_type" -DCMAKE_PREFIX_PATH="$root/usr" -DCMAKE_FIND_USE_CMAKE_SYSTEM_PATH=OFF \
  -DKESTRANE_LOGIC_MAIN="$logic_main"
logged "$work/consumer-build.log" "$cmake" --build "$consumer" -j 2
env -u LD_LIBRARY_PATH "$consumer/logic-consumer" || fail "logic-consumer did not run"

# Runs the Paths_Kestrane consumer with none of the six variables but those given.
run_paths() {
  env -u LD_LIBRARY_PATH -u Kestrane_bindir -u Kestrane_libdir -u Kestrane_dynlibdir \
    -u Kestrane_datadir -u Kestrane_libexecdir -u Kestrane_sysconfdir "$@" "$consumer/paths-consumer"
}
value_of() { sed -n "s/^$1=//p" <<<"$2"; }

if defaults=$(run_paths); then
  [ "$(value_of version "$defaults")" = 0.1.0.0 ] || fail "the packaged library reports version $(value_of version "$defaults")"
  dynlibdir=$(value_of dynlibdir "$defaults")
  libdir=$(value_of libdir "$defaults")
  datadir=$(value_of datadir "$defaults")
  [ "$dynlibdir" = "/usr/lib/$tag" ] || fail "getDynLibDir is $dynlibdir, expected /usr/lib/$tag"
  [[ $libdir =~ ^/usr/lib/$tag/$package_id-[0-9a-f]{16}$ ]] || fail "getLibDir is $libdir"
  [ "$datadir" = "/usr/share/$tag/$package_id" ] || fail "getDataDir is $datadir"
  [ "$(value_of bindir "$defaults")" = /usr/bin ] || fail "getBinDir is $(value_of bindir "$defaults")"
  [ "$(value_of sysconfdir "$defaults")" = /usr/etc ] || fail "getSysconfDir is $(value_of sysconfdir "$defaults")"
  [ "$(value_of libexecdir "$defaults")" = "/usr/libexec/$tag/$package_id" ] ||
    fail "getLibexecDir is $(value_of libexecdir "$defaults")"
  [ -f "$root$dynlibdir/libkestrane.so.0.1.0.0" ] || fail "the package has no libkestrane.so.0.1.0.0 in $dynlibdir"
  [ -f "$root$libdir/libkestrane-logic.a" ] || fail "the package has no libkestrane-logic.a in $libdir"
  for file in LICENSE README.md; do
    cmp -s "$source_dir/$file" "$root$datadir/$file" || fail "the package has no $file in $datadir"
  done
  if with_root=$(run_paths Kestrane_datadir="$root$datadir" Kestrane_dynlibdir="$root$dynlibdir"); then
    datafile=$(value_of datafile "$with_root")
    [ "$datafile" = "$root$datadir/LICENSE" ] || fail "with Kestrane_datadir, getDataFileName gives $datafile"
    cmp -s "$source_dir/LICENSE" "$datafile" || fail "the data file $datafile is not the licence"
  else
    fail "paths-consumer did not run with the overrides"
  fi
else
  fail "paths-consumer did not run"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "the Debian packages $runtime_package and $development_package passed every check"
