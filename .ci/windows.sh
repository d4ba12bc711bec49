#!/usr/bin/env bash
# CI, the Windows part: installs the cross compiler and Wine when missing, builds the
# windows preset, runs its tests under Wine (in a Wine prefix of the build tree, made on
# the first run) and checks the contents of vorn-<version>-win64.zip.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(g++-mingw-w64-x86-64-posix wine wine64 googletest mandoc bsdextrautils unzip)
missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
        missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "windows: installing: ${missing[*]}"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

cmake --preset windows && cmake --build --preset windows && ctest --preset windows

# The package: the program, the manual page as text and the README, nothing else.
(cd build-windows && cpack >/dev/null)
version=$(sed -n 's/^project(vorn VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
zip=build-windows/vorn-$version-win64.zip
listed=$(unzip -Z1 "$zip" | sort | tr '\n' ' ')
expected="vorn-$version-win64/README.txt vorn-$version-win64/vorn.exe vorn-$version-win64/vorn.txt "
if [ "$listed" != "$expected" ]; then
    echo "windows: $zip holds: $listed" >&2
    exit 1
fi
# Statically linked: it needs no DLL but the system's own.
dlls=$(x86_64-w64-mingw32-objdump -p build-windows/vorn.exe | sed -n 's/^\s*DLL Name: //p' |
       tr '[:upper:]' '[:lower:]' | sort | tr '\n' ' ')
if [ "$dlls" != "kernel32.dll msvcrt.dll " ]; then
    echo "windows: vorn.exe needs: $dlls" >&2
    exit 1
fi
echo "windows: $zip checked"
