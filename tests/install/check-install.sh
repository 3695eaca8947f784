#!/usr/bin/env bash
# Installs the build into a fresh prefix and builds applications against the
# installed files only, with pkg-config and with find_package(TERVCli); runs them, and
# the installed tervd and tervcall, from a folder that holds nothing of the build.
# Arguments: the build folder, the source folder. CFLAGS, CXXFLAGS and LDFLAGS, when
# set, are the flags the applications are built with.
set -euo pipefail
build=$1
source=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/tervcli-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

fail() { echo "FAILED: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" > "$work/install.log"
libdir=$(dirname "$(find "$prefix" -name libTERVCli.so -print -quit)")
[ -n "$libdir" ] || fail "libTERVCli.so is not installed"
for file in "$libdir/libTERVCli.so" "$libdir/libvmsgapi.so" "$libdir/libtervcrypt.so" "$libdir/libTERVCliCodes.a" \
            "$prefix/include/TERVCli.h" "$prefix/include/TERVCliCodes.h" "$prefix/bin/tervd" "$prefix/bin/tervcall" \
            "$libdir/pkgconfig/TERVCli.pc" "$libdir/pkgconfig/TERVCliCodes.pc" \
            "$libdir/cmake/TERVCli/TERVCliConfig.cmake" "$libdir/cmake/TERVCli/TERVCliConfigVersion.cmake"; do
  [ -f "$file" ] || fail "$file is not installed"
done

# Nothing of the build is reached from the installed files: no search path of a
# program or library, and no package file, names the build folder.
for program in "$libdir"/*.so "$prefix/bin/tervd" "$prefix/bin/tervcall"; do
  if readelf -d "$program" | grep -E 'RPATH|RUNPATH' | grep -q "$build"; then
    fail "$program searches the build folder: $(readelf -d "$program" | grep -E 'RPATH|RUNPATH')"
  fi
done
if grep -rl "$build" "$libdir/pkgconfig" "$libdir/cmake" > "$work/leaks"; then
  fail "package files name the build folder: $(cat "$work/leaks")"
fi

mkdir "$work/run"
cd "$work/run"
unset LD_LIBRARY_PATH TERVCLI_VMSGAPI

# The installed programs start and find their libraries. Output goes to a file before
# it is searched: grep -q stops reading at the first match, and under pipefail the
# program's broken pipe would fail the check.
"$prefix/bin/tervcall" --help > tervcall-help.out || fail "the installed tervcall does not run"
grep -q "tervcall call PROGRAM" tervcall-help.out || fail "the installed tervcall printed: $(cat tervcall-help.out)"
"$prefix/bin/tervd" --help > tervd-help.out || fail "the installed tervd does not run"
grep -q "Usage: tervd" tervd-help.out || fail "the installed tervd printed: $(cat tervd-help.out)"

# The installed tervcall, through the installed library and the middleware library it
# loads beside itself, calls the installed tervd on the embedded broker.
cp "$source/docs/examples/TERVCli.ini" "$source/docs/examples/vmsgapi.ini" .
printf '%s' install-check | "$prefix/bin/tervd" --encipher checker > users
"$prefix/bin/tervd" --broker "file:$PWD/queues.db" --request-queue BANK.REQ --data bank.db --users users \
  --ready-file ready --quiet 2> tervd.log &
server=$!
trap 'kill $server 2>/dev/null || true; wait $server 2>/dev/null || true; rm -rf "$work"' EXIT
for _ in $(seq 1 300); do [ -f ready ] && break; sleep 0.1; done
[ -f ready ] || fail "the installed tervd did not start: $(cat tervd.log)"
TERVCALL_PASSWORD=install-check "$prefix/bin/tervcall" call echo note=installed -g BANK -u checker > call.out ||
  fail "the installed tervcall's call failed: $(cat call.out)"
grep -q "^note     installed$" call.out || fail "the installed tervcall printed: $(cat call.out)"
kill $server
wait $server || fail "tervd did not stop cleanly"
trap 'rm -rf "$work"' EXIT

# pkg-config, the prefix moved after the installation: the files name it relatively.
mv "$prefix" "$work/moved"
prefix=$work/moved
libdir=$(dirname "$(find "$prefix" -name libTERVCli.so -print -quit)")
export PKG_CONFIG_PATH=$libdir/pkgconfig
cc ${CFLAGS:-} ${LDFLAGS:-} -o body_demo_pc "$source/examples/body_demo.c" $(pkg-config --cflags --libs TERVCli)
cc ${CFLAGS:-} ${LDFLAGS:-} -o client_tour_pc "$source/examples/client_tour.c" $(pkg-config --cflags --libs TERVCli)
./body_demo_pc > body_pc.out || fail "body_demo built with pkg-config does not run"
grep -q "note  = 50% A&B=X@Y" body_pc.out || fail "body_demo (pkg-config) printed: $(cat body_pc.out)"
c++ ${CXXFLAGS:-} ${LDFLAGS:-} -std=c++17 -o codes_pc "$source/tests/install/consumer/ClassAndCodes.cpp" $(pkg-config --cflags --libs TERVCliCodes)
./codes_pc > codes_pc.out || fail "the C++ program built with pkg-config does not run"
grep -q "version 1, k = v=1" codes_pc.out || fail "the C++ program built with pkg-config printed: $(cat codes_pc.out)"

# find_package(TERVCli).
cmake -S "$source/tests/install/consumer" -B consumer -DCMAKE_PREFIX_PATH="$prefix" \
      -DEXAMPLES_FOLDER="$source/examples" -DCMAKE_C_FLAGS="${CFLAGS:-}" -DCMAKE_CXX_FLAGS="${CXXFLAGS:-}" \
      -DCMAKE_EXE_LINKER_FLAGS="${LDFLAGS:-}" > consumer.log || { cat consumer.log; fail "configuring with find_package"; }
cmake --build consumer > consumer-build.log || { cat consumer-build.log; fail "building with find_package"; }
./consumer/body_demo > body_fp.out || fail "body_demo built with find_package does not run"
grep -q "note  = 50% A&B=X@Y" body_fp.out || fail "body_demo (find_package) printed: $(cat body_fp.out)"
./consumer/class_and_codes > codes.out || fail "class_and_codes built with find_package"
grep -q "version 1, k = v=1" codes.out || fail "class_and_codes printed: $(cat codes.out)"
grep -q "code -1: .*server group not found.* (transport)" codes.out || fail "code texts: $(cat codes.out)"

# The whole-session examples, the C one built with pkg-config and the C++ one with
# find_package, against the installed tervd of the moved prefix: the library finds the
# middleware library beside itself there.
"$prefix/bin/tervd" --broker "file:$PWD/queues.db" --request-queue BANK.REQ --data bank.db --users users \
  --ready-file ready-moved --quiet 2> tervd-moved.log &
server=$!
trap 'kill $server 2>/dev/null || true; wait $server 2>/dev/null || true; rm -rf "$work"' EXIT
for _ in $(seq 1 300); do [ -f ready-moved ] && break; sleep 0.1; done
[ -f ready-moved ] || fail "the moved tervd did not start: $(cat tervd-moved.log)"
for tour in ./client_tour_pc ./consumer/client_tour_cpp; do
  DEMO_USER=checker DEMO_PASSWORD=install-check "$tour" BANK > tour.out ||
    fail "$tour against the installed tervd: $(cat tour.out)"
  grep -q "^every step succeeded$" tour.out || fail "$tour printed: $(cat tour.out)"
done
kill $server
wait $server || fail "the moved tervd did not stop cleanly"
trap 'rm -rf "$work"' EXIT
echo "installed into a prefix, moved it, built and ran with pkg-config and find_package, whole sessions included"
