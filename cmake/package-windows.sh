#!/usr/bin/env bash
# The zip a Windows shop takes, of one width, from the cross build in BUILD:
#   Documentacion-Qorn.dll, Documentacion-Qorn.lib (import library), Documentacion-Qorn.def,
#   sdoc.exe, include/sdoc/sdoc.h, cobol/*.cpy, README-Windows.txt (the README's part on
#   Windows), LICENCE.txt
# Usage: cmake/package-windows.sh BUILD WIDTH OUT.zip
# The same sources give the same bytes: every entry has one fixed time (the last commit's, or
# SOURCE_DATE_EPOCH), fixed permissions and no extra fields, in sorted order; the build itself
# writes no time or folder into the DLL and the programs (cmake/mingw-w64.cmake).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$1"; width="$2"
mkdir -p "$(dirname "$3")"
out="$(cd "$(dirname "$3")" && pwd)/$(basename "$3")"
stage="$build/package-stage"
rm -rf "$stage" "$out"
mkdir -p "$stage/include/sdoc" "$stage/cobol"
cp "$build/bin/Documentacion-Qorn.dll" "$build/bin/sdoc.exe" "$stage/"
cp "$build/platform/Documentacion-Qorn.lib" "$stage/"
cp "$here/platform/exports.def" "$stage/Documentacion-Qorn.def"
cp "$here/include/sdoc/sdoc.h" "$stage/include/sdoc/"
cp "$here"/cobol/copy/*.cpy "$stage/cobol/"
# The README's part on Windows, from its heading to the next one, with Windows' line ends.
awk '/^## On Windows/ { on = 1 } on && /^## / && !/^## On Windows/ { exit } on' \
  "$here/README.md" | sed 's/$/\r/' >"$stage/README-Windows.txt"
printf 'sdoc %s for %s-bit Windows\r\n\r\n' "$(sed -n 's/^#define SDOC_VERSION_STRING "\(.*\)"/\1/p' \
  "$here/include/sdoc/sdoc.h")" "$width" | cat - "$stage/README-Windows.txt" >"$stage/README.tmp"
mv "$stage/README.tmp" "$stage/README-Windows.txt"
sed 's/$/\r/' "$here/cmake/debian/copyright" >"$stage/LICENCE.txt"
epoch="${SOURCE_DATE_EPOCH:-$(git -C "$here" log -1 --format=%ct 2>/dev/null || echo 315532800)}"
find "$stage" -type f -exec chmod 0644 {} + -exec touch -h -d "@$epoch" {} +
chmod 0755 "$stage"/*.dll "$stage"/*.exe
# zip's times are local: written as UTC, the same on every machine.
(cd "$stage" && find . -type f | sed 's|^\./||' | LC_ALL=C sort |
   TZ=UTC zip -q -X -D -9 "$out" -@)
rm -rf "$stage"
echo "$3"
