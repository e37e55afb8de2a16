#!/bin/bash
# windows_consumer_test.sh - the installed Windows DLL, used the way a
# program outside the source tree uses it. Installs a Windows build into a
# fresh prefix whose path holds a space (twice: the second install goes over
# the first), checks what lands where and that the installed DLL and
# smtpsend.exe carry no debug data of their own, builds
# tests/install/windows/consumer.c with the mingw-w64 compiler against the
# install tree, once linked with libsmtpclient.dll.a and once with the MSVC
# import library smtpclient.lib, and runs both under Wine with only the
# prefix's bin folder on the DLL search path. Then the installed
# smtpsend.exe, which finds the DLL beside itself.
#
#   windows_consumer_test.sh BUILD PROCESSOR CMAKE CC OBJDUMP EMULATOR...
#
# BUILD is the Windows build folder, PROCESSOR x86_64 or i686, CMAKE and CC
# the cmake and mingw-w64 C compiler to build the program with, OBJDUMP the
# mingw-w64 objdump, EMULATOR what runs a Windows program (scripts/wine-run
# in the prefix that scripts/wine-env.sh prepares). Exits 0 when every check
# passed.
set -u

build=$1 processor=$2 cmake=$3 cc=$4 objdump=$5
emulator=("${@:6}")
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

work=$(mktemp -d "${TMPDIR:-/tmp}/windows_consumer_test.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
prefix="$work/installed library"
source "$(dirname "${BASH_SOURCE[0]}")/../support/checks.sh"

# The Windows form of a path, as Wine maps the root folder to drive Z:.
windows_path() {
    local path=${1//\//\\}
    echo "Z:$path"
}

# Installing twice: the second run replaces what the first left (and splits
# the debug data of the files it installed anew).
for round in 1 2; do
    check "install-$round" "$cmake" --install "$build" --prefix "$prefix"
done

while read -r kind path; do
    case "$kind" in
    file) [ -f "$prefix/$path" ] ;;
    none) [ ! -e "$prefix/$path" ] ;;
    esac || fail "layout: $path is not $kind"
    checks=$((checks + 1))
done <<LAYOUT
file bin/smtpclient.dll
file bin/smtpclient.dll.debug
file bin/smtpsend.exe
file bin/smtpsend.exe.debug
file lib/libsmtpclient.dll.a
file lib/smtpclient.lib
file lib/smtpclient.def
file lib/smtpclient.tlb
file include/smtpclient.h
file include/smtpwin.h
file include/smtperrors.h
file include/smtpversion.h
file share/doc/smtpclient/README.md
none lib/smtpclient.dll
none bin/libsmtpclient.dll.a
LAYOUT

# The installed files hold no debug sections and name their .debug file;
# the .debug file holds the debug data the build's file has.
for file in smtpclient.dll smtpsend.exe; do
    installed="$prefix/bin/$file"
    [ -f "$installed" ] || continue
    checks=$((checks + 1))
    sections=$("$objdump" -h "$installed")
    if grep -q ' \.debug_' <<<"$sections"; then
        fail "$file: the installed file has debug sections"
    fi
    grep -q ' \.gnu_debuglink ' <<<"$sections" ||
        fail "$file: no .gnu_debuglink naming $file.debug"
    if "$objdump" -h "$build/bin/$file" | grep -q ' \.debug_info '; then
        "$objdump" -h "$installed.debug" | grep -q ' \.debug_info ' ||
            fail "$file.debug: no .debug_info"
    fi
done

# The export list beside the import libraries: on i686 with the __stdcall
# suffixes that MSVC's lib /def expects, on x86_64 without.
if [ "$processor" = i686 ]; then
    export_line='^ +SmtpConnectA@24 @214$'
else
    export_line='^ +SmtpConnectA @214$'
fi
checks=$((checks + 1))
grep -Eq "$export_line" "$prefix/lib/smtpclient.def" ||
    fail "smtpclient.def: no line matching '$export_line'"

# The program, once with each import library; it runs with the prefix's bin
# folder as the only place that holds smtpclient.dll.
version=$(sed -n 's/^#define SMTPCLIENT_VERSION_[A-Z]* \([0-9]*\)$/\1/p' \
    "$prefix/include/smtpversion.h" | paste -sd. -)
export WINEPATH
WINEPATH=$(windows_path "$prefix/bin")
typelib=$(windows_path "$prefix/lib/smtpclient.tlb")
expected_module=$(windows_path "$prefix/bin/smtpclient.dll")
for import in libsmtpclient.dll.a smtpclient.lib; do
    program="$work/consumer-$import.exe"
    check "build-$import" "$cc" -std=c11 -Wall -Wextra -Werror \
        -I"$prefix/include" -o "$program" "$here/windows/consumer.c" \
        "$prefix/lib/$import" -loleaut32 || continue
    check "run-$import" "${emulator[@]}" "$program" "$typelib" </dev/null ||
        continue
    out="$work/run-$import.out"
    for line in "version: $version" "dll: $version" \
        "error: The blocking operation has been canceled" \
        "typelib: SmtpClientLib"; do
        grep -qxF "$line" <(tr -d '\r' <"$out") ||
            fail "run-$import: no line '$line'"
    done
    module=$(tr -d '\r' <"$out" | sed -n 's/^module: //p')
    [ "${module,,}" = "${expected_module,,}" ] ||
        fail "run-$import: loaded '$module', not $expected_module"
done

# The installed smtpsend.exe, beside the DLL it loads.
unset WINEPATH
check smtpsend-version "${emulator[@]}" "$prefix/bin/smtpsend.exe" \
    --version </dev/null &&
    { tr -d '\r' <"$work/smtpsend-version.out" | grep -qF "$version" ||
        fail "smtpsend --version: no $version in its output"; }

echo "windows_consumer_test: $checks checks, $failures failures"
[ "$failures" -eq 0 ]
