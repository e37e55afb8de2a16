#!/bin/bash
# consumer_test.sh - the installed Linux library, used the way a program
# outside the source tree uses it. Installs the build into a fresh prefix
# whose path holds a space (twice: the second install goes over the first),
# checks what lands where, builds tests/install/consumer/ with CMake
# (find_package) and with pkg-config, and runs both against the aiosmtpd
# server with STARTTLS that the test command starts
# (SMTP_TEST_STARTTLS_SERVER/_MAILDIR; the test CA of SMTP_TEST_CERTS is
# trusted through SSL_CERT_FILE, which the test command sets and which
# defaults to it here), with nothing of the build tree on the library path. Then
# the installed smtpsend: with its trace, and with the security module
# missing or broken.
#
#   consumer_test.sh BUILD LIBDIR CMAKE CC
#
# BUILD is the Linux build folder, LIBDIR its CMAKE_INSTALL_LIBDIR, CMAKE
# and CC the cmake and C compiler to build the program with. Exits 77
# (skipped) when the server is not named, else 0 when every check passed.
set -u

build=$1 libdir=$2 cmake=$3 cc=$4
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
if [ -z "${SMTP_TEST_STARTTLS_SERVER:-}" ] ||
    [ -z "${SMTP_TEST_STARTTLS_MAILDIR:-}" ] ||
    [ -z "${SMTP_TEST_CERTS:-}" ]; then
    echo "consumer_test: SMTP_TEST_STARTTLS_SERVER," \
        "SMTP_TEST_STARTTLS_MAILDIR and SMTP_TEST_CERTS are not set" \
        "(scripts/test sets them); skipped"
    exit 77
fi
export SSL_CERT_FILE="${SSL_CERT_FILE:-$SMTP_TEST_CERTS/ca.pem}"
# By the name in the server's certificate.
server=localhost
port=${SMTP_TEST_STARTTLS_SERVER##*:}

work=$(mktemp -d "${TMPDIR:-/tmp}/consumer_test.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
prefix="$work/installed library"
lib="$prefix/$libdir"
source "$(dirname "${BASH_SOURCE[0]}")/../support/checks.sh"

# stored ADDRESS NAME: the server stored a message for ADDRESS.
stored() {
    grep -qxF "to: $1" "$SMTP_TEST_STARTTLS_MAILDIR"/*.envelope 2>/dev/null ||
        fail "$2: nothing stored for $1"
}

# Installing twice: the second run replaces what the first left.
for round in 1 2; do
    check "install-$round" "$cmake" --install "$build" --prefix "$prefix"
done

# What lands where: the library with its soname links, the headers with
# the generated ones, the modules in the private folder only, the package
# files, the program and the documentation with the man page.
while read -r kind path; do
    case "$kind" in
    file) [ -f "$prefix/$path" ] && [ ! -L "$prefix/$path" ] ;;
    link) [ -L "$prefix/$path" ] && [ -e "$prefix/$path" ] ;;
    none) [ ! -e "$prefix/$path" ] ;;
    esac || fail "layout: $path is not $kind"
    checks=$((checks + 1))
done <<LAYOUT
link $libdir/libsmtpclient.so
link $libdir/libsmtpclient.so.4
file include/smtpclient.h
file include/smtpwin.h
file include/smtptypes.h
file include/smtperrors.h
file include/smtpversion.h
file $libdir/smtpclient/libsmtpclient-security.so
link $libdir/smtpclient/libsmtpclient-crypt32.so
file $libdir/smtpclient/libvezedire.so
none $libdir/libsmtpclient-security.so
file $libdir/cmake/smtpclient/smtpclientConfig.cmake
file $libdir/cmake/smtpclient/smtpclientConfigVersion.cmake
file $libdir/pkgconfig/smtpclient.pc
file bin/smtpsend
file share/doc/smtpclient/README.md
file share/doc/smtpclient/tools/smtpsend/README.md
file share/man/man3/smtpclient.3
LAYOUT

# The program, built by CMake from the package configuration, and by the
# compiler alone from pkg-config's flags. pkg-config escapes the blanks of
# a path with a backslash, which only the shell's own parsing undoes, so
# the command line goes through eval.
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
check cmake-configure "$cmake" -S "$here/consumer" -B "$work/cmake build" \
    "${generator[@]}" -DCMAKE_C_COMPILER="$cc" -DCMAKE_PREFIX_PATH="$prefix"
check cmake-build "$cmake" --build "$work/cmake build"
export PKG_CONFIG_PATH="$lib/pkgconfig"
check pc-flags pkg-config --cflags --libs smtpclient
flags=$(cat "$work/pc-flags.out")
check pc-build eval "\"\$cc\" -std=c11 -Wall -Wextra -Werror" \
    "-o \"\$work/consumer-pc\" \"\$here/consumer/consumer.c\" $flags"
check pc-version pkg-config --modversion smtpclient

# Both programs send one message over STARTTLS. The CMake-built program
# finds the library by its run path, the other by LD_LIBRARY_PATH, which
# names the prefix only; the files mapped must all come from the prefix,
# the security module from the private folder.
real_lib=$(realpath "$lib")
for variant in cmake pc; do
    if [ "$variant" = cmake ]; then
        program=("$work/cmake build/consumer")
        environment=(env -u LD_LIBRARY_PATH)
    else
        program=("$work/consumer-pc")
        environment=(env "LD_LIBRARY_PATH=$lib")
    fi
    [ -x "${program[0]}" ] || continue
    address="$variant-$tag@install.test"
    check "run-$variant" "${environment[@]}" "${program[@]}" "$server" \
        "$port" "$address" || continue
    stored "$address" "run-$variant"
    mapped=$(sed -n 's/^mapped: //p' "$work/run-$variant.out")
    grep -qxF "$real_lib/smtpclient/libsmtpclient-security.so" <<<"$mapped" ||
        fail "run-$variant: the security module was not loaded from" \
            "$real_lib/smtpclient: $mapped"
    while read -r path; do
        [[ "$path" == "$real_lib/"* ]] ||
            fail "run-$variant: $path is not in the prefix"
    done <<<"$mapped"
    # The installed header's version is the library's (the program checks)
    # and the package's.
    if [ -s "$work/pc-version.out" ]; then
        grep -qxF "version: $(cat "$work/pc-version.out")" \
            "$work/run-$variant.out" ||
            fail "run-$variant: not version $(cat "$work/pc-version.out")"
    fi
done

# The installed smtpsend, with a trace: the trace library is found in the
# private folder too.
printf 'From: sender@install.test\nSubject: installed smtpsend\n\nhello\n' \
    >"$work/message.txt"
address="smtpsend-$tag@install.test"
check smtpsend env -u LD_LIBRARY_PATH "$prefix/bin/smtpsend" \
    "$server:$port" --starttls --trace "$work/trace.log" \
    --from sender@install.test --to "$address" --file "$work/message.txt" &&
    stored "$address" smtpsend
[ -s "$work/trace.log" ] || fail "smtpsend: no trace written"

# The security module missing, then a file in its place that does not
# load: the connect fails with the library's error for a provider that
# cannot be bound, and smtpsend names the files it was looked for as.
mv "$lib/smtpclient" "$work/modules"
for broken in missing unloadable; do
    if [ "$broken" = unloadable ]; then
        mkdir "$lib/smtpclient"
        printf 'not a shared library\n' \
            >"$lib/smtpclient/libsmtpclient-security.so"
        ln -s libsmtpclient-security.so "$lib/smtpclient/libsmtpclient-crypt32.so"
    fi
    checks=$((checks + 1))
    env -u LD_LIBRARY_PATH "$prefix/bin/smtpsend" "$server:$port" --starttls \
        --from sender@install.test --to "x-$tag@install.test" \
        --file "$work/message.txt" >"$work/$broken.out" 2>"$work/$broken.err"
    status=$?
    [ "$status" -eq 70 ] || fail "module $broken: exit $status, expected 70"
    for text in "Unable to initialize security interface for this process" \
        "looked for as libsmtpclient-security.so and libsmtpclient-crypt32.so in $real_lib and in $real_lib/smtpclient;"; do
        grep -qF -- "$text" "$work/$broken.err" || {
            fail "module $broken: no '$text'"
            sed 's/^/    /' "$work/$broken.err"
        }
    done
done

echo "consumer_test: $checks checks, $failures failures"
[ "$failures" -eq 0 ]
