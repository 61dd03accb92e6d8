#!/usr/bin/env bash
# What a user of the installed library gets, proved from outside the build:
#   tests/install/check.sh BUILD_DIR DEB...
# installs BUILD_DIR into a fresh prefix and moves it, follows every link of the installed
# documentation, then builds and runs there a C program through pkg-config, a C++ program
# through find_package(sdoc) and the installed GnuCOBOL examples, linked and resolved at run
# time, and a COBOL program whose indexed file goes through the file handler; then checks
# the Debian packages DEB... (the library, -dev, tool and file handler packages: their
# names, dependencies, files, copyright and changelog, triggers, lintian), unpacks them into
# a scratch root and runs `sdoc demo`, the C program and the GnuCOBOL example from it.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="$(cd "$1" && pwd)"
shift
debs=()
for deb in "$@"; do debs+=("$(cd "$(dirname "$deb")" && pwd)/$(basename "$deb")"); done
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")"
major="${version%%.*}"
shown_version="sdoc $version (module Documentacion-Qorn $version, built in)"
work="$(mktemp -d "${TMPDIR:-/tmp}/sdoc-install-check.XXXXXX")"
trap 'echo "install check: failed; its files stay in $work" >&2' ERR

step() { echo "== $*"; }
fail() { echo "install check: $*" >&2; exit 1; }
fresh_root() { rm -rf "$work/data"; mkdir -p "$work/data"; echo "$work/data"; }

# check_links DOCDIR: every link of every page below DOCDIR that does not leave for the web
# leads to a file that is there, and a link to a part (#name) to a heading of that name.
check_links() {
  local links=0 page link target file anchor resolved
  while IFS= read -r page; do
    while IFS= read -r link; do
      target="${link#](}"
      target="${target%)}"
      case "$target" in http://* | https://* | mailto:*) continue ;; esac
      file="${target%%#*}"
      anchor=""
      [[ "$target" == *"#"* ]] && anchor="${target#*#}"
      resolved="$page"
      [ -n "$file" ] && resolved="$(dirname "$page")/$file"
      [ -e "$resolved" ] || fail "${page#"$1"/} links to $target, which is not installed"
      if [ -n "$anchor" ]; then
        # Headings as their anchors are made: lower case, punctuation dropped, spaces as -.
        grep -E '^#+ ' "$resolved" | sed -E 's/^#+ +//' | tr 'A-Z' 'a-z' |
          sed -E 's/[^a-z0-9 _-]//g; s/ /-/g' | grep -qxF -- "$anchor" ||
          fail "${page#"$1"/} links to $target, and ${file:-the page} has no such heading"
      fi
      links=$((links + 1))
    done < <(grep -oE '\]\([^) ]+\)' "$page" || true)
  done < <(find "$1" -name '*.md')
  # The pages link to one another and to the header: a count of none means a broken check.
  [ "$links" -ge 5 ] || fail "only $links links found in the pages below $1"
  echo "$links links followed"
}

step "cmake --install into a fresh prefix, then the prefix moved"
cmake --install "$build" --prefix "$work/staged" >/dev/null
pc="$(find "$work/staged" -name sdoc.pc)"
[ -n "$pc" ] || fail "no sdoc.pc under the prefix"
# The paths that pkg-config gives are plain ones, below the prefix it was installed under.
[ "$(sed -n 's/^prefix=//p' "$pc")" = "$work/staged" ] || fail "sdoc.pc does not name its prefix"
mv "$work/staged" "$work/prefix"
prefix="$work/prefix"
pc="$(find "$prefix" -name sdoc.pc)"
libdir="$(dirname "$(dirname "$pc")")"
docdir="$prefix/share/doc/sdoc"
for f in bin/sdoc include/sdoc/sdoc.h share/man/man1/sdoc.1.gz share/doc/sdoc/README.md \
  share/doc/sdoc/COBOL.md share/doc/sdoc/copyright share/doc/sdoc/examples/sdoc_demo.cob; do
  [ -e "$prefix/$f" ] || fail "$f is not installed"
done
[ "$(readlink "$libdir/libDocumentacion-Qorn.so")" = "libDocumentacion-Qorn.so.$major" ] ||
  fail "the development link does not name the soname"
[ "$(readlink "$libdir/libDocumentacion-Qorn.so.$major")" = "libDocumentacion-Qorn.so.$version" ] ||
  fail "the soname link does not name libDocumentacion-Qorn.so.$version"
[ -f "$libdir/cmake/sdoc/sdoc-config.cmake" ] || fail "no CMake package"
# Only sdoc.pc and sdocfh.pc name the prefix; everything else finds its neighbours from its
# own place.
named="$(grep -rl "$work/staged" "$prefix" | grep -vE '/sdoc(fh)?\.pc$' || true)"
[ -z "$named" ] || fail "installed files name the prefix they were installed under: $named"
[ "$("$prefix/bin/sdoc" --version)" = "$shown_version" ] || fail "sdoc --version"
gzip -dc "$prefix/share/man/man1/sdoc.1.gz" | grep -q "^\.TH SDOC 1 .*\"sdoc $version\"" ||
  fail "the manual page does not carry the version"

[ "$(readlink "$libdir/libsdocfh.so")" = "libsdocfh.so.$major" ] &&
  [ "$(readlink "$libdir/libsdocfh.so.$major")" = "libsdocfh.so.$version" ] ||
  fail "the file handler's links do not lead to libsdocfh.so.$version"
[ -f "$libdir/cmake/sdocfh/sdocfh-config.cmake" ] || fail "no CMake package of the file handler"

step "every link of the installed documentation"
check_links "$docdir"

step "pkg-config, for the prefix moved"
export PKG_CONFIG_PATH="$libdir/pkgconfig"
pkg_config() { command pkg-config "$@" | sed 's/ *$//'; }  # without its trailing space
moved=(--define-variable=prefix="$prefix")
[ "$(pkg-config --modversion sdoc)" = "$version" ] || fail "pkg-config --modversion sdoc"
[ "$(pkg_config "${moved[@]}" --cflags sdoc)" = "-I$prefix/include" ] ||
  fail "pkg-config --cflags sdoc: $(pkg_config "${moved[@]}" --cflags sdoc)"
[ "$(pkg_config "${moved[@]}" --libs sdoc)" = "-L$libdir -lDocumentacion-Qorn" ] ||
  fail "pkg-config --libs sdoc: $(pkg_config "${moved[@]}" --libs sdoc)"
copybooks="$(pkg-config "${moved[@]}" --variable=copybookdir sdoc)"
modules="$(pkg-config "${moved[@]}" --variable=cobolmoduledir sdoc)"
[ "$copybooks" = "$prefix/include/sdoc" ] && [ -f "$copybooks/SDOCCOMM.cpy" ] ||
  fail "copybookdir is $copybooks, not the folder of the copybooks"
[ "$modules" = "$libdir/sdoc/cobol" ] && [ -L "$modules/SDOCA01.so" ] ||
  fail "cobolmoduledir is $modules, not the folder of the routine-name links"
for book in "$here"/../../cobol/copy/*; do
  [ -f "$copybooks/$(basename "$book")" ] ||
    fail "the copybook $(basename "$book") is not installed beside the header"
done

[ "$(pkg_config "${moved[@]}" --libs sdocfh)" = "-L$libdir -lsdocfh" ] ||
  fail "pkg-config --libs sdocfh: $(pkg_config "${moved[@]}" --libs sdocfh)"

step "a C program through pkg-config"
# shellcheck disable=SC2046  # pkg-config prints words to split
cc -std=c11 -pedantic -Wall -Wextra -Werror -o "$work/c_consumer" "$here/consumer.c" \
  $(pkg-config "${moved[@]}" --cflags --libs sdoc)
SDOC_ROOT="$(fresh_root)" LD_LIBRARY_PATH="$libdir" "$work/c_consumer"
[ -f "$work/data/QORN/SISTEMAS/SDOCA01.DAT" ] || fail "the C program left no data file"

step "a C++ program through find_package(sdoc)"
cmake -S "$here/cxx" -B "$work/cxx" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cxx" >/dev/null
# Built with CMake's rpath to the imported library: no LD_LIBRARY_PATH.
SDOC_ROOT="$(fresh_root)" "$work/cxx/consumer"

examples="$docdir/examples"
step "the installed GnuCOBOL example, linked, against the installed library"
cobc -x -fstatic-call -o "$work/cobol_linked" "$examples/sdoc_demo.cob" \
  $(pkg-config "${moved[@]}" --libs sdoc)
SDOC_ROOT="$(fresh_root)" LD_LIBRARY_PATH="$libdir" "$work/cobol_linked" | grep -q "example OK" ||
  fail "the linked GnuCOBOL example"

step "a COBOL program's own indexed file through the file handler (pkg-config sdocfh)"
# The handler needs the module's library: outside the loader's folders, ld finds it beside the
# handler through LD_LIBRARY_PATH, as the program does when it runs.
# shellcheck disable=SC2046
LD_LIBRARY_PATH="$libdir" cobc -x -fcallfh=SDOCFH -o "$work/cobol_orders" "$examples/cobol/ORDERS.cob" \
  $(pkg-config "${moved[@]}" --libs sdocfh)
SDOC_ROOT="$(fresh_root)" LD_LIBRARY_PATH="$libdir" "$work/cobol_orders" | grep -q "orders OK" ||
  fail "ORDERS.cob through the file handler"
[ -f "$work/data/ORDERS.DAT" ] || fail "the file handler left no ORDERS.DAT in the data root"

step "the GnuCOBOL example, CALL resolved at run time"
cobc -x -o "$work/cobol_dynamic" "$examples/sdoc_demo.cob"
SDOC_ROOT="$(fresh_root)" COB_LIBRARY_PATH="$libdir" COB_PRE_LOAD=libDocumentacion-Qorn \
  "$work/cobol_dynamic" | grep -q "example OK" || fail "the GnuCOBOL example through COB_PRE_LOAD"
step "the GnuCOBOL example, CALL resolved through the routine-name links"
links=0
for r in SDOCA{01..23} SDOCR01 SDOCCANC; do
  [ "$(readlink -f "$modules/$r.so")" = "$libdir/libDocumentacion-Qorn.so.$version" ] ||
    fail "lib/sdoc/cobol/$r.so does not lead to the library"
  links=$((links + 1))
done
[ "$(find "$modules" -name '*.so' | wc -l)" -eq "$links" ] ||
  fail "lib/sdoc/cobol holds other files than the $links routine-name links"
# libcob finds SDOCA01 by its name alone, along COB_LIBRARY_PATH.
SDOC_ROOT="$(fresh_root)" COB_LIBRARY_PATH="$modules" "$work/cobol_dynamic" |
  grep -q "example OK" || fail "the GnuCOBOL example through the routine-name links"
step "the installed COBOL examples with the installed copybooks, CALL and CANCEL by name"
while IFS= read -r program; do
  cobc -fsyntax-only -I "$copybooks" "$program" || fail "${program#"$docdir"/} does not compile"
done < <(find "$examples" -name '*.cob')
cobc -x -I "$copybooks" -o "$work/cobol_standard" "$examples/cobol/STANDARD.cob"
SDOC_ROOT="$(fresh_root)" COB_LIBRARY_PATH="$modules" "$work/cobol_standard" |
  grep -q "standard OK" || fail "STANDARD.cob with the installed copybooks and links"

step "the Debian packages"
library="libdocumentacion-qorn$major"
declare -A deb_of=()
for deb in "${debs[@]}"; do deb_of["$(dpkg-deb -f "$deb" Package)"]="$deb"; done
fh="libsdocfh$major"
for package in "$library" libdocumentacion-qorn-dev sdoc "$fh" libsdocfh-dev; do
  [ -n "${deb_of[$package]:-}" ] || fail "no package $package among ${debs[*]}"
done
[ "${#deb_of[@]}" -eq 5 ] ||
  fail "other packages than $library, libdocumentacion-qorn-dev, sdoc, $fh, libsdocfh-dev"
depends_of() { dpkg-deb -f "${deb_of[$1]}" Depends; }
for package in "$library" sdoc; do
  echo "$package Depends: $(depends_of "$package")"
  for dep in libc6 libsqlite3-0 libstdc++6; do
    [[ ", $(depends_of "$package")" == *", $dep "* ]] || fail "$package does not depend on $dep"
  done
done
[[ "$(depends_of sdoc)" != *libdocumentacion* ]] || fail "sdoc depends on the library package"
[ "$(depends_of libdocumentacion-qorn-dev)" = "$library (= $version)" ] ||
  fail "libdocumentacion-qorn-dev depends on $(depends_of libdocumentacion-qorn-dev)"
echo "$fh Depends: $(depends_of "$fh")"
for dep in "$library (= $version)" libcob4 libc6; do
  [[ ", $(depends_of "$fh")" == *", $dep"* ]] || fail "$fh does not depend on $dep"
done
[ "$(depends_of libsdocfh-dev)" = "$fh (= $version)" ] ||
  fail "libsdocfh-dev depends on $(depends_of libsdocfh-dev)"
# Which package holds what: a library package that holds only the library (and its links),
# the files to build with in -dev, the tool and the documentation in sdoc.
holds() {  # holds PACKAGE REGEX: every file of PACKAGE matches REGEX, and some file does
  local files
  files="$(dpkg-deb -c "${deb_of[$1]}" | awk '$1 !~ /^d/ { print $6 }' | sed 's|^\./||')"
  [ -n "$files" ] || fail "$1 holds no file"
  local other
  other="$(grep -vE "$2" <<<"$files" | grep -vE "^usr/share/doc/$1/(copyright|changelog\.gz)$" || true)"
  [ -z "$other" ] || fail "$1 holds files that belong elsewhere: $other"
  for f in copyright changelog.gz; do
    grep -qx "usr/share/doc/$1/$f" <<<"$files" || fail "$1 has no /usr/share/doc/$1/$f"
  done
}
holds "$library" "^usr/lib/[^/]+/(libDocumentacion-Qorn\.so\.[0-9.]+|sdoc/cobol/SDOC[A-Z0-9]+\.so)$"
holds libdocumentacion-qorn-dev \
  "^usr/(include/sdoc/[^/]+|lib/[^/]+/(libDocumentacion-Qorn\.so|pkgconfig/sdoc\.pc|cmake/sdoc/[^/]+))$"
holds sdoc "^usr/(bin/sdoc|share/man/man1/sdoc\.1\.gz|share/doc/sdoc/.+)$"
holds "$fh" "^usr/lib/[^/]+/libsdocfh\.so\.[0-9.]+$"
holds libsdocfh-dev "^usr/lib/[^/]+/(libsdocfh\.so|pkgconfig/sdocfh\.pc|cmake/sdocfh/[^/]+)$"
# The loader's cache through dpkg's trigger, never ldconfig from a maintainer script; the
# shlibs file for the packages built against the library.
ctrl="$work/control"
dpkg-deb -e "${deb_of[$library]}" "$ctrl"
grep -qx "activate-noawait ldconfig" "$ctrl/triggers" || fail "$library has no ldconfig trigger"
grep -qx "libDocumentacion-Qorn $major $library (>= $version)" "$ctrl/shlibs" ||
  fail "$library's shlibs file: $(cat "$ctrl/shlibs" 2>/dev/null)"
rm -rf "$ctrl" && dpkg-deb -e "${deb_of[$fh]}" "$ctrl"
grep -qx "activate-noawait ldconfig" "$ctrl/triggers" || fail "$fh has no ldconfig trigger"
for deb in "${debs[@]}"; do
  rm -rf "$ctrl" && dpkg-deb -e "$deb" "$ctrl"
  if grep -lw ldconfig "$ctrl"/{preinst,postinst,prerm,postrm} 2>/dev/null; then
    fail "a maintainer script of $(basename "$deb") calls ldconfig"
  fi
  maintainer="$(dpkg-deb -f "$deb" Maintainer)"
  gzip -dc <(dpkg-deb --fsys-tarfile "$deb" | tar -xOf - --wildcards './usr/share/doc/*/changelog.gz') |
    grep -qF -- " -- $maintainer  " || fail "the changelog of $(basename "$deb") is not signed by $maintainer"
done
if command -v lintian >/dev/null; then
  # Errors fail; warnings are shown.
  lintian --fail-on error "${debs[@]}" 2>&1 | grep -v 'running with root privileges' || true
  lintian --fail-on error "${debs[@]}" >/dev/null 2>&1 || fail "lintian found errors"
else
  fail "lintian is not installed (./run install-test installs it)"
fi

step "the Debian packages, unpacked together into a scratch root"
for deb in "${debs[@]}"; do dpkg-deb -x "$deb" "$work/root"; done
for deb in "${debs[@]}"; do
  # What apt shows: the files as they lie on the disk, each link as a link.
  rm -rf "$work/alone" && dpkg-deb -x "$deb" "$work/alone"
  installed_size="$(dpkg-deb -f "$deb" Installed-Size)"
  [ "$installed_size" -le $(($(du -sk "$work/alone" | cut -f1) + 64)) ] ||
    fail "$(basename "$deb"): Installed-Size $installed_size KiB is more than its files take"
done
check_links "$work/root/usr/share/doc/sdoc"
debdir="$(dirname "$(dirname "$(find "$work/root" -name sdoc.pc)")")"
[ "$("$work/root/usr/bin/sdoc" --version)" = "$shown_version" ] || fail "the package's sdoc --version"
"$work/root/usr/bin/sdoc" demo --root "$work/demo" >"$work/demo.out" || fail "sdoc demo (see $work/demo.out)"
grep -q "^Done." "$work/demo.out" || fail "sdoc demo did not finish (see $work/demo.out)"
[ -f "$work/demo/QORN/SISTEMAS/SDOCA01.DAT" ] || fail "sdoc demo left no data file"
# The package's sdoc.pc names /usr; below a scratch root, pkg-config's sysroot puts it there.
deb_pkg_config() {
  PKG_CONFIG_PATH="$debdir/pkgconfig" PKG_CONFIG_SYSROOT_DIR="$work/root" pkg_config "$@"
}
[ "$(deb_pkg_config --cflags sdoc)" = "-I$work/root/usr/include" ] ||
  fail "the package's pkg-config --cflags sdoc: $(deb_pkg_config --cflags sdoc)"
[ "$(PKG_CONFIG_PATH="$debdir/pkgconfig" pkg_config --variable=cobolmoduledir sdoc)" = \
  "${debdir#"$work/root"}/sdoc/cobol" ] || fail "the package's cobolmoduledir"
# shellcheck disable=SC2046
cc -std=c11 -o "$work/c_consumer_deb" "$here/consumer.c" $(deb_pkg_config --cflags --libs sdoc)
SDOC_ROOT="$(fresh_root)" LD_LIBRARY_PATH="$debdir" "$work/c_consumer_deb"
SDOC_ROOT="$(fresh_root)" COB_LIBRARY_PATH="$debdir/sdoc/cobol" "$work/cobol_dynamic" |
  grep -q "example OK" || fail "the GnuCOBOL example through the package's routine-name links"
cobc -x -I "$work/root/usr/include/sdoc" -o "$work/cobol_standard_deb" \
  "$work/root/usr/share/doc/sdoc/examples/cobol/STANDARD.cob"
SDOC_ROOT="$(fresh_root)" COB_LIBRARY_PATH="$debdir/sdoc/cobol" "$work/cobol_standard_deb" |
  grep -q "standard OK" || fail "STANDARD.cob with the package's copybooks and links"
# shellcheck disable=SC2046
LD_LIBRARY_PATH="$debdir" cobc -x -fcallfh=SDOCFH -o "$work/cobol_orders_deb" \
  "$work/root/usr/share/doc/sdoc/examples/cobol/ORDERS.cob" $(deb_pkg_config --libs sdocfh)
SDOC_ROOT="$(fresh_root)" LD_LIBRARY_PATH="$debdir" "$work/cobol_orders_deb" |
  grep -q "orders OK" || fail "ORDERS.cob through the package's file handler"

trap - ERR
rm -rf "$work"
echo "install check: OK (sdoc $version)"
