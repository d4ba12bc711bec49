#!/bin/sh
# A packager's build: Release, g++, the distribution's flags (.ci/packager-flags.sh),
# the tests on, warnings shown but not errors, then every test. Prints each warning
# the compiler gave; the build passes with them, the tests must pass.
set -eu
cd "$(dirname "$0")/.."
build_dir=build-packager

# shellcheck source=/dev/null # the flags script is plain sh beside this one
. .ci/packager-flags.sh
echo "packager-build: CXXFLAGS=$CXXFLAGS"
echo "packager-build: LDFLAGS=$LDFLAGS"

# The flags reach CMake only on a first configure, so start from an empty tree.
rm -rf "$build_dir"
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_CXX_COMPILER=g++ -DCMAKE_BUILD_TYPE=Release \
    -DVORN_TESTS=ON -DVORN_WERROR=OFF
log=$build_dir/build.log
status=0
cmake --build "$build_dir" >"$log" 2>&1 || status=$?
if [ "$status" -ne 0 ]; then
    cat "$log" >&2
    echo "packager-build: FAIL: the build failed" >&2
    exit 1
fi
warnings=$(grep -c 'warning:' "$log" || true)
echo "packager-build: $warnings compiler warnings"
# The whole output of every build step that warned, so the include and inlining chain
# names the project's line behind a warning in a library header.
awk '/^\[[0-9]+\/[0-9]+\] / { if (warned) printf "%s", step; step = ""; warned = 0 }
     { step = step $0 "\n" }
     /warning:/ { warned = 1 }
     END { if (warned) printf "%s", step }' "$log"
ctest --test-dir "$build_dir" --output-on-failure -j "${CTEST_PARALLEL_LEVEL:-8}"
