#!/bin/sh
# Builds the Debian package from a release build in a temporary build tree, installs
# it, checks the installed program and manual page, removes it again and checks that
# nothing of it is left. Needs root for dpkg. It refuses to run when vorn is already on
# the machine, so it never removes or overwrites an installation it did not make, and
# its exit trap removes the package and the build tree however the script ends.
set -eu

source_dir=$(cd "$(dirname "$0")/.." && pwd)
binary=/usr/bin/vorn
manual_dir=/usr/share/man/man1

fail() {
    echo "check-package: FAIL: $*" >&2
    exit 1
}

step() { echo "check-package: $*"; }

manual_pages() {
    # Prints the installed manual pages of vorn, compressed or not; nothing when none.
    for page in "$manual_dir"/vorn.1 "$manual_dir"/vorn.1.*; do
        if [ -e "$page" ]; then echo "$page"; fi
    done
}

package_installed() {
    dpkg-query -W -f='${Status}' vorn 2>/dev/null | grep -q 'install ok installed'
}

package_known() {
    # True while dpkg keeps any record of the package (installed, unpacked, config files).
    dpkg_status=$(dpkg-query -W -f='${Status}' vorn 2>/dev/null) || return 1
    case $dpkg_status in *not-installed) return 1 ;; esac
    return 0
}

# Runs a dpkg command, waiting while another process holds the dpkg lock.
dpkg_with_lock() {
    tries=0
    while :; do
        if output=$(dpkg "$@" 2>&1); then
            printf '%s\n' "$output"
            return 0
        fi
        case $output in
        *lock*)
            tries=$((tries + 1))
            [ "$tries" -lt 120 ] || break
            step "dpkg is locked by another process; waiting"
            sleep 5
            ;;
        *) break ;;
        esac
    done
    printf '%s\n' "$output" >&2
    return 1
}

[ "$(id -u)" -eq 0 ] || fail "must run as root (it installs and removes the package)"
for tool in cmake cpack dpkg dpkg-deb dpkg-query man; do
    command -v "$tool" >/dev/null 2>&1 || fail "$tool is not installed"
done
if package_known; then
    fail "a vorn package is already known to dpkg; remove it first (dpkg --purge vorn)"
fi
if [ -e "$binary" ] || [ -n "$(manual_pages)" ]; then
    fail "$binary or a vorn manual page already exists; not overwriting it"
fi

build_dir=$(mktemp -d "${TMPDIR:-/tmp}/vorn-package.XXXXXX")
installed=0
cleanup() {
    status=$?
    trap - EXIT INT TERM
    if [ "$installed" -eq 1 ] && package_known; then
        step "cleaning up: purging the package"
        dpkg_with_lock --purge vorn >/dev/null || status=1
    fi
    rm -rf "$build_dir"
    exit "$status"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

step "configuring a release build in $build_dir"
generator=
if command -v ninja >/dev/null 2>&1; then generator="-G Ninja"; fi
# shellcheck disable=SC2086 # the generator option is two words or none
cmake -S "$source_dir" -B "$build_dir" $generator -DCMAKE_BUILD_TYPE=Release \
    -DVORN_TESTS=OFF >"$build_dir/configure.log" 2>&1 ||
    { cat "$build_dir/configure.log" >&2; fail "configuring failed"; }
step "building"
cmake --build "$build_dir" >"$build_dir/build.log" 2>&1 ||
    { cat "$build_dir/build.log" >&2; fail "building failed"; }
step "packaging"
(cd "$build_dir" && cpack) >"$build_dir/cpack.log" 2>&1 ||
    { cat "$build_dir/cpack.log" >&2; fail "cpack failed"; }

set -- "$build_dir"/vorn_*.deb
if [ "$#" -ne 1 ] || [ ! -f "$1" ]; then fail "expected exactly one vorn_*.deb in $build_dir"; fi
deb=$1
step "built $(basename "$deb")"

[ "$(dpkg-deb -f "$deb" Package)" = vorn ] || fail "the package is not named vorn"
[ "$(dpkg-deb -f "$deb" Section)" = utils ] || fail "the package's section is not utils"
version=$(dpkg-deb -f "$deb" Version)
[ -n "$version" ] || fail "the package has no version"
contents=$(dpkg-deb -c "$deb")
for path in ./usr/bin/vorn ./usr/share/man/man1/vorn.1; do
    printf '%s\n' "$contents" | grep -q " $path\(\.gz\)\{0,1\}\$" ||
        fail "the package does not hold $path"
done

step "installing"
installed=1
dpkg_with_lock -i "$deb" || fail "dpkg -i failed"
package_installed || fail "dpkg does not report the package as installed"

[ -x "$binary" ] || fail "$binary is not an executable file"
pages=$(manual_pages)
[ -n "$pages" ] || fail "no manual page in $manual_dir"
found=$(env -u MANPATH man -w vorn 2>/dev/null) || fail "man -w vorn finds no page"
case $found in
"$manual_dir"/vorn.1*) ;;
*) fail "man -w vorn found $found, not the installed page" ;;
esac
env -u MANPATH man vorn 2>/dev/null | grep -q 'run a command for every entry' ||
    fail "man vorn does not render the page"

step "running $binary -h"
help_out=$build_dir/help.out
help_err=$build_dir/help.err
set +e
"$binary" -h </dev/null >"$help_out" 2>"$help_err"
help_status=$?
set -e
[ "$help_status" -eq 1 ] || fail "vorn -h exited with $help_status, expected 1"
[ ! -s "$help_out" ] || fail "vorn -h wrote to standard output"
case $(head -n 1 "$help_err") in
"vorn ver $version"*) ;;
*) fail "the first line of vorn -h does not start with 'vorn ver $version'" ;;
esac
grep -q '^Usage: vorn ' "$help_err" || fail "vorn -h shows no usage line"

step "removing"
dpkg_with_lock -r vorn || fail "dpkg -r failed"
[ ! -e "$binary" ] || fail "$binary is still there after dpkg -r"
[ -z "$(manual_pages)" ] || fail "the manual page is still there after dpkg -r"
if package_known; then dpkg_with_lock --purge vorn >/dev/null; fi
package_known && fail "dpkg still knows the package after purging it"
installed=0

step "package check passed"
