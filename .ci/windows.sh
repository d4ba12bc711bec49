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

# As many tests at a time as .ci/run says, else the preset's number.
cmake --preset windows && cmake --build --preset windows &&
    ctest --preset windows ${CTEST_PARALLEL_LEVEL:+-j "$CTEST_PARALLEL_LEVEL"}

# The package: the program, the manual page as text, the guide and the licence, nothing
# else.
(cd build-windows && cpack >/dev/null)
version=$(sed -n 's/^project(vorn VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
zip=build-windows/vorn-$version-win64.zip
listed=$(unzip -Z1 "$zip" | sort | tr '\n' ' ')
expected="vorn-$version-win64/LICENSE.txt vorn-$version-win64/README.txt vorn-$version-win64/vorn.exe vorn-$version-win64/vorn.txt "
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
# The texts in the zip are the tree's, with Windows line ends.
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
unzip -q "$zip" -d "$unpacked"
for pair in LICENSE:LICENSE.txt docs/windows-readme.txt:README.txt; do
    if ! sed 's/$/\r/' "${pair%%:*}" | cmp -s - "$unpacked/vorn-$version-win64/${pair#*:}"; then
        echo "windows: ${pair#*:} in $zip is not ${pair%%:*} with CRLF line ends" >&2
        exit 1
    fi
done
# The version resource and the manifest, read back from the packed vorn.exe (windres
# writes them as resource script text, a quote inside a string doubled).
exe=$unpacked/vorn-$version-win64/vorn.exe
x86_64-w64-mingw32-windres -O rc -i "$exe" -o "$unpacked/resources.rc"
for wanted in "FILEVERSION ${version//./, }, 0, 0" \
              'VALUE "ProductVersion", "'"$version"'"' \
              'VALUE "LegalCopyright", "Copyright (c) 2026 the vorn developers, MIT License"' \
              'VALUE "OriginalFilename", "vorn.exe"' \
              '1 24 /* RT_MANIFEST */' \
              '<supportedOS Id=""{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}""/>' \
              '<longPathAware xmlns=""http://schemas.microsoft.com/SMI/2016/WindowsSettings"">true</longPathAware>'; do
    if ! grep -qF "$wanted" "$unpacked/resources.rc"; then
        echo "windows: vorn.exe's resources lack: $wanted" >&2
        exit 1
    fi
done
echo "windows: $zip checked"
