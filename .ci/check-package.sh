#!/bin/sh
# Builds the Debian package from a release build with a packager's flags in a
# temporary build tree, has lintian check it (any error or warning fails), installs
# it, checks the installed program, its hardening, manual page and documentation,
# removes it again and checks that nothing of it is left. Needs root for dpkg. It refuses to run when vorn is already on
# the machine, so it never removes or overwrites an installation it did not make, and
# its exit trap removes the package and the build tree however the script ends.
set -eu

source_dir=$(cd "$(dirname "$0")/.." && pwd)
binary=/usr/bin/vorn
manual_dir=/usr/share/man/man1
doc_dir=/usr/share/doc/vorn
completions="/usr/share/bash-completion/completions/vorn /usr/share/zsh/vendor-completions/_vorn
/usr/share/fish/vendor_completions.d/vorn.fish"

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
for tool in cmake cpack dpkg dpkg-deb dpkg-query dpkg-buildflags dpkg-shlibdeps gzip lintian man \
    od readelf; do
    command -v "$tool" >/dev/null 2>&1 || fail "$tool is not installed"
done
if package_known; then
    fail "a vorn package is already known to dpkg; remove it first (dpkg --purge vorn)"
fi
if [ -e "$binary" ] || [ -e "$doc_dir" ] || [ -n "$(manual_pages)" ]; then
    fail "$binary, $doc_dir or a vorn manual page already exists; not overwriting it"
fi
for completion in $completions; do
    [ ! -e "$completion" ] || fail "$completion already exists; not overwriting it"
done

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
# shellcheck source=/dev/null # the flags script is plain sh beside this one
. "$source_dir/.ci/packager-flags.sh"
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
[ "$(dpkg-deb -f "$deb" Priority)" = optional ] || fail "the package's priority is not optional"
# dpkg-shlibdeps gives each library the lowest version the binary needs.
case $(dpkg-deb -f "$deb" Depends) in
*"libc6 (>= "*) ;;
*) fail "the package's dependencies were not computed from the binary" ;;
esac
version=$(dpkg-deb -f "$deb" Version)
[ -n "$version" ] || fail "the package has no version"
contents=$(dpkg-deb -c "$deb")
for path in ./usr/bin/vorn ./usr/share/man/man1/vorn.1.gz ./usr/share/doc/vorn/copyright \
    ./usr/share/doc/vorn/changelog.gz ./usr/share/bash-completion/completions/vorn \
    ./usr/share/zsh/vendor-completions/_vorn ./usr/share/fish/vendor_completions.d/vorn.fish; do
    printf '%s\n' "$contents" | grep -q " $path\$" || fail "the package does not hold $path"
done

step "running lintian"
lintian_out=$build_dir/lintian.out
lintian_status=0
lintian --fail-on error,warning "$deb" >"$lintian_out" 2>&1 || lintian_status=$?
cat "$lintian_out"
if grep -q '^[EW]: ' "$lintian_out"; then fail "lintian reports errors or warnings"; fi
[ "$lintian_status" -eq 0 ] || fail "lintian failed with status $lintian_status"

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

step "checking the hardening of $binary"
elf_header=$(readelf -h "$binary")
dynamic=$(readelf -d "$binary")
segments=$(readelf -l -W "$binary")
imports=$(readelf --dyn-syms -W "$binary")
printf '%s\n' "$elf_header" | grep -q 'Type: *DYN' || fail "$binary is not position-independent"
printf '%s\n' "$dynamic" | grep -q 'FLAGS_1.* PIE' || fail "$binary is not marked PIE"
printf '%s\n' "$segments" | grep -q 'GNU_RELRO' || fail "$binary has no RELRO segment"
printf '%s\n' "$dynamic" | grep -Eq '\(FLAGS\).*BIND_NOW|FLAGS_1.* NOW' ||
    fail "$binary is not linked with BIND_NOW"
printf '%s\n' "$imports" | grep -q ' __stack_chk_fail@' || fail "$binary has no stack protector"
printf '%s\n' "$imports" | grep -Eq ' __[a-z]+_chk@' || fail "$binary calls no fortified functions"

# gzip -9n: no name, time stamp zero, maximum compression (header bytes 3 to 8).
for file in "$manual_dir/vorn.1.gz" "$doc_dir/changelog.gz"; do
    gzip -t "$file" || fail "$file is not a sound gzip file"
    [ "$(od -An -tx1 -j3 -N6 "$file" | tr -d ' \n')" = 000000000002 ] ||
        fail "$file was not compressed with gzip -9n"
done
head -n 1 "$doc_dir/copyright" |
    grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    fail "$doc_dir/copyright is not in the machine-readable format"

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

step "loading the installed bash completion"
bash -c '. /usr/share/bash-completion/completions/vorn && complete -p vorn' | grep -q '_vorn' ||
    fail "the installed bash completion does not load"

step "removing"
dpkg_with_lock -r vorn || fail "dpkg -r failed"
[ ! -e "$binary" ] || fail "$binary is still there after dpkg -r"
[ -z "$(manual_pages)" ] || fail "the manual page is still there after dpkg -r"
[ ! -e "$doc_dir" ] || fail "$doc_dir is still there after dpkg -r"
for completion in $completions; do
    [ ! -e "$completion" ] || fail "$completion is still there after dpkg -r"
done
if package_known; then dpkg_with_lock --purge vorn >/dev/null; fi
package_known && fail "dpkg still knows the package after purging it"
installed=0

step "package check passed"
