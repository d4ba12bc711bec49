# shellcheck shell=bash
# Sourced by the benchmark scripts: sets VORN to an absolute path of the vorn to
# measure, building it in build-bench/ (Release, no tests) unless VORN is given.
# Needs $repo, the top of the source tree.
if [[ -z "${VORN:-}" ]]; then
    : "${repo:?vorn_binary.sh: repo is not set}"
    echo "building vorn in $repo/build-bench" >&2
    cmake -S "$repo" -B "$repo/build-bench" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DVORN_TESTS=OFF >/dev/null
    cmake --build "$repo/build-bench" >/dev/null
    VORN="$repo/build-bench/vorn"
fi
[[ -x "$VORN" ]] || { echo "no vorn binary at $VORN" >&2; exit 1; }
VORN=$(cd "$(dirname "$VORN")" && pwd)/$(basename "$VORN")
