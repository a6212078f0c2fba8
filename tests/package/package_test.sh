#!/usr/bin/env bash
# package_test.sh linux|win32 BUILD_DIR CPACK VERSION OBJCOPY OBJDUMP [COMPILER WINE_RUN]
# Makes the build's archive with CPack (.tar.gz on Linux, ZIP on Windows),
# unpacks it into an empty folder, checks that its documents are the
# source's (on Windows: that bin/ holds exactly the five files a host ships),
# and from there alone runs the demo: the package's zuka-collect, and the
# package's skribzuka-replay with the package's module, client and example
# files.  Nothing else is on the search path: LD_LIBRARY_PATH is unset on
# Linux (the RUNPATHs are relative to $ORIGIN), WINEPATH is unset under wine.
# Every event must arrive.  Then: each tool prints "<tool> VERSION" for
# --version, and skrib-params --build-info the compiler (on Windows exactly
# as docs/windows.md quotes it); the binaries are stripped and linked to
# their debug files, which the debug archive also holds by build ID on Linux
# (check_binaries.py); and without any one of the package's libraries the
# replay fails.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
usage() {
  echo "usage: $0 linux|win32 BUILD_DIR CPACK VERSION OBJCOPY OBJDUMP [COMPILER WINE_RUN]" >&2
  exit 2
}
[ $# -ge 6 ] || usage
platform=$1 build=$2 cpack=$3 version=$4 objcopy=$5 objdump=$6
case $platform in
  linux) [ $# -eq 6 ] || usage; generator=TGZ exe= ;;
  win32) [ $# -eq 8 ] || usage; generator=ZIP exe=.exe compiler=$7 wine_run=$8 ;;
  *) usage ;;
esac

work=$(mktemp -d "$build/package-test.XXXXXX")
collector=
# Stops the collector.  Under wine the program runs in a process of its own
# beside the one started: each process whose command is the package's
# collector (a path in this test's own folder) is ended.
stop_collector() {
  [ -n "$collector" ] || return 0
  kill "$collector" 2>/dev/null || true
  if [ "$platform" = win32 ]; then
    local proc
    for proc in /proc/[0-9]*; do
      if [ "$({ tr '\0' '\n' <"$proc/cmdline"; } 2>/dev/null | head -n 1)" = "$tools/zuka-collect.exe" ]; then
        kill "${proc#/proc/}" 2>/dev/null || true
      fi
    done
  fi
  wait "$collector" 2>/dev/null || true
  collector=
}
package=
tools=
cleanup() {
  stop_collector
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

echo "== $cpack -G $generator"
"$cpack" -G "$generator" --config "$build/CPackConfig.cmake" -B "$work/cpack" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; exit 1; }
archives=("$work"/cpack/*-"$version"-*.*)
if [ ${#archives[@]} -ne 1 ] || [ ! -f "${archives[0]}" ]; then
  echo "expected one archive named with version $version: ${archives[*]}"
  exit 1
fi
mkdir "$work/unpacked"
if [ "$platform" = win32 ]; then
  (cd "$work/unpacked" && unzip -q "${archives[0]}")
else
  tar -xzf "${archives[0]}" -C "$work/unpacked"
fi
package=$(echo "$work"/unpacked/*)
[ -d "$package" ] || { echo "the archive has no top folder"; exit 1; }
echo "== unpacked $(basename "${archives[0]}") into an empty folder"

# Runs one of the package's programs from the run folder with nothing else
# on the search path.  Its output goes to files: the servers that wine
# starts inherit the descriptors and may outlive the test.
run() { # PROGRAM ARGS...
  local program=$1
  shift
  local command=(env -u LD_LIBRARY_PATH "$program" "$@")
  if [ "$platform" = win32 ]; then
    command=(env -u WINEPATH WINEPREFIX="$build/wineprefix" WINEDEBUG=-all wine "$program$exe" "$@")
  fi
  if [ -n "${exec_run:-}" ]; then exec "${command[@]}"; fi
  "${command[@]}"
}
# libs: the folders whose libraries the replay needs; module: the module by
# its path in the package.
if [ "$platform" = win32 ]; then
  tools=$package/tools docs=$package/doc examples=$package/examples
  libs="$package/bin $package/tools" module=$package/bin/SkribZUKA.dll
  # The build's own prefix, made ready as the tests' runs make it.
  "$wine_run" "$build/wineprefix" "$tools/zuka-collect.exe" --version >/dev/null 2>&1
else
  tools=$package/bin docs=$package/share/doc/skribzuka examples=$docs/examples
  libs=$package/lib/skribzuka module=$libs/libSkribZUKA.so
fi

# The documents: README, CHANGELOG, the examples and every file of docs/.
echo "== documents"
for file in README.md CHANGELOG.md $(cd "$source_dir" && { [ ! -d docs ] || find docs -type f; }); do
  cmp -s "$source_dir/$file" "$docs/$file" || { echo "the package's $file is not the source's"; exit 1; }
done
for file in demo.conf demo-events.jsonl; do
  cmp -s "$source_dir/examples/$file" "$examples/$file" ||
    { echo "the package's examples/$file is not the source's"; exit 1; }
done
if [ "$platform" = win32 ]; then
  [ -f "$package/README.txt" ] || { echo "the zip has no README.txt at its top"; exit 1; }
  # What a host ships, and nothing else: "ship bin/" must not ship the
  # stand-ins over the host's own libraries.
  shipped=$(cd "$package/bin" && ls | sort | tr '\n' ' ')
  want="SkribZUKA.dll ZUKA.dll libgcc_s_dw2-1.dll libstdc++-6.dll libwinpthread-1.dll "
  [ "$shipped" = "$want" ] || { echo "the zip's bin/ holds '$shipped', not '$want'"; exit 1; }
  for dll in libgcc_s_dw2-1.dll libstdc++-6.dll libwinpthread-1.dll; do
    cmp -s "$package/bin/$dll" "$tools/$dll" || { echo "tools/$dll is not bin/$dll"; exit 1; }
  done
fi

mkdir "$work/run"
cd "$work/run"
port=$("$source_dir/scripts/peers/free-port" both)
# exec: the collector is the process started (under wine, the launcher).
(exec_run=1 run "$tools/zuka-collect" --udp "$port" --tcp "$port") >received.txt 2>collect.log &
collector=$!
for _ in $(seq 1 600); do
  grep -q listening collect.log 2>/dev/null && break
  kill -0 "$collector" 2>/dev/null || { cat collect.log; echo "zuka-collect ended"; exit 1; }
  sleep 0.1
done
grep -q listening collect.log || { cat collect.log; echo "zuka-collect did not listen"; exit 1; }
cp "$examples/demo.conf" demo.conf
sed -i "s/^ServerPort=.*/ServerPort=$port/" demo.conf
cp "$examples/demo-events.jsonl" events.jsonl
echo "== the demo's replay from the package"
export LC_ALL=C.UTF-8
status=0
run "$tools/skribzuka-replay" --module "$module" --config demo.conf --events events.jsonl \
  >replay.log 2>&1 || status=$?
cat replay.log
[ "$status" -eq 0 ] || { echo "the replay failed (exit $status)"; exit 1; }
expected=$(grep -c . events.jsonl)
for _ in $(seq 1 300); do
  [ "$(grep -c . received.txt || true)" -ge "$expected" ] && break
  sleep 0.1
done
cat received.txt
received=$(grep -c . received.txt || true)
[ "$received" -eq "$expected" ] || { echo "received $received of $expected records"; exit 1; }
stop_collector

echo "== --version"
for tool in skrib-params skribzuka-replay zuka-collect; do
  run "$tools/$tool" --version >version.txt 2>&1 || true
  line=$(tr -d '\r' <version.txt)
  [ "$line" = "$tool $version" ] || { echo "$tool --version printed '$line'"; exit 1; }
done
run "$tools/skrib-params" --build-info >build-info.txt 2>&1 || true
tr -d '\r' <build-info.txt >build-info.lf
cat build-info.lf
grep -qx "skrib-params $version" build-info.lf && grep -q '^compiler: .* version ' build-info.lf &&
  grep -q '^threads: ' build-info.lf && grep -q '^exceptions: ' build-info.lf ||
  { echo "skrib-params --build-info does not name the compiler"; exit 1; }
if [ "$platform" = win32 ]; then
  # The guide's quote of it is what this build prints.
  python3 "$source_dir/scripts/peers/guide-snippet" "$docs/docs/windows.md" build-info >quoted.txt
  diff -u quoted.txt build-info.lf ||
    { echo "docs/windows.md does not quote what skrib-params --build-info prints"; exit 1; }
fi

echo "== stripped binaries and their debug files"
checks=(--package "$package" --build-bin "$build/bin" --objcopy "$objcopy" --objdump "$objdump"
        --version "$version")
if [ "$platform" = win32 ]; then
  checks+=(--compiler "$compiler")
else
  # The debug archive, made as scripts/package makes it, unpacked beside.
  "$cpack" -G TGZ --config "$build/CPackConfig.cmake" -B "$work/cpack-debug" \
    -D "CPACK_INSTALL_CMAKE_PROJECTS=$build;SkribZUKA;debug;/" >"$work/cpack-debug.log" 2>&1 ||
    { cat "$work/cpack-debug.log"; exit 1; }
  mkdir "$work/debug"
  tar -xzf "$work"/cpack-debug/*.tar.gz -C "$work/debug"
  checks+=(--readelf "$(command -v readelf)" --debug-tree "$(echo "$work"/debug/*)")
fi
python3 "$here/check_binaries.py" "${checks[@]}"

# Each library of the package but the module, taken away in turn from a copy
# of the package: the demo's replay must then fail, which shows that the
# package's copy is the one in use.
echo "== the replay without each of the package's libraries"
# The runtime DLLs of the zip's bin/ are left out: the tools start with
# tools/' copies (the same files, compared above), which the module then
# shares, as it shares a host's.
for folder in $libs; do
  for library in $(cd "$folder" && ls); do
    case $library in
      *.debug | *.exe | "$(basename "$module")") continue ;;
    esac
    where=${folder#"$package"/}
    if [ "$platform" = win32 ] && [ "$where" = bin ] && [ -f "$tools/$library" ]; then continue; fi
    rm -rf "$work/without"
    cp -r "$package" "$work/without"
    rm "$work/without/$where/$library"
    if run "$work/without/${tools#"$package"/}/skribzuka-replay" \
         --module "$work/without/${module#"$package"/}" --config demo.conf \
         --events events.jsonl >/dev/null 2>&1; then
      echo "the replay ran without $where/$library: it was found outside the package"
      exit 1
    fi
    echo "without $where/$library: the replay fails"
  done
done
echo "package test passed"
