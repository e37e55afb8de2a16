#!/bin/bash
# examples_test.sh - runs one of the C examples of examples/ against the real
# servers that the test command starts, and checks its exit codes, what it
# printed and what the servers stored.
#
#   examples_test.sh NAME PROGRAM
#
# NAME is simplesend, securesend or extensions; PROGRAM the built example.
# The servers are aiosmtpd, plain (SMTP_TEST_SERVER, storing into
# SMTP_TEST_MAILDIR), with STARTTLS (SMTP_TEST_STARTTLS_SERVER/_MAILDIR) and
# with TLS from the first byte (SMTP_TEST_TLS_SERVER/_MAILDIR), with the
# test certificates in SMTP_TEST_CERTS; the test CA is trusted through
# SSL_CERT_FILE, which defaults to it here. Every server takes the user
# "tester" with the password SMTP_TEST_PASSWORD (default "secret") and
# announces AUTH only where the session is secured or never can be
# (tests/support/smtp-server). Exits 77 (skipped) when the servers are not
# named, else 0 when every check passed.
set -u

name=$1 program=$2
[ -x "$program" ] || { echo "examples_test: no program $program" >&2; exit 1; }
for variable in SMTP_TEST_SERVER SMTP_TEST_MAILDIR SMTP_TEST_STARTTLS_SERVER \
    SMTP_TEST_STARTTLS_MAILDIR SMTP_TEST_TLS_SERVER SMTP_TEST_TLS_MAILDIR \
    SMTP_TEST_CERTS; do
    if [ -z "${!variable:-}" ]; then
        echo "examples_test: $variable is not set (scripts/test sets it);" \
            "skipped"
        exit 77
    fi
done
export SSL_CERT_FILE="${SSL_CERT_FILE:-$SMTP_TEST_CERTS/ca.pem}"
password="${SMTP_TEST_PASSWORD:-secret}"
unset SMTP_PASSWORD
# The plain server by address; the TLS servers by the name in their
# certificate, which the library checks.
plain_host=${SMTP_TEST_SERVER%:*} plain_port=${SMTP_TEST_SERVER##*:}
starttls_port=${SMTP_TEST_STARTTLS_SERVER##*:}
tls_port=${SMTP_TEST_TLS_SERVER##*:}

work=$(mktemp -d "${TMPDIR:-/tmp}/examples_test.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
source "$(dirname "${BASH_SOURCE[0]}")/../support/checks.sh"

# run CASE EXPECTED-EXIT ARGS...: runs the example, keeps its output in
# $work/CASE.out and .err, and checks the exit code.
run() {
    local case=$1 expected=$2 status
    shift 2
    checks=$((checks + 1))
    "$program" "$@" >"$work/$case.out" 2>"$work/$case.err"
    status=$?
    if [ "$status" -ne "$expected" ]; then
        fail "$case: exit $status, expected $expected"
        sed 's/^/    /' "$work/$case.out" "$work/$case.err"
    fi
}

# stored DIR ADDRESS CASE: moves the message that the server stored for
# ADDRESS to $work/CASE.eml and .envelope; fails when there is none.
stored() {
    local dir=$1 address=$2 case=$3 envelope
    checks=$((checks + 1))
    envelope=$(grep -lxF "to: $address" "$dir"/*.envelope 2>/dev/null |
        head -n 1)
    if [ -z "$envelope" ]; then
        fail "$case: nothing stored for $address"
        return 1
    fi
    mv "$envelope" "$work/$case.envelope"
    mv "${envelope%.envelope}.eml" "$work/$case.eml"
}

# nothing_stored DIR ADDRESS CASE: the server stored nothing for ADDRESS.
nothing_stored() {
    checks=$((checks + 1))
    if grep -qxF "to: $2" "$1"/*.envelope 2>/dev/null; then
        fail "$3: a message was stored for $2"
    fi
}

# same_bytes CASE FILE: the stored message is FILE byte for byte.
same_bytes() {
    checks=$((checks + 1))
    cmp -s "$2" "$work/$1.eml" || {
        fail "$1: the stored message differs from what was sent"
        diff <(od -c "$2") <(od -c "$work/$1.eml") | head -n 20 |
            sed 's/^/    /'
    }
}

case_simplesend() {
    run usage 2 127.0.0.1 25
    has usage err "usage: simplesend"

    # One message to the plain server: the text arrives with CR LF line
    # ends, as the program gave it otherwise; the end-of-data marker brings
    # its own line end, so a text that ends with one gains an empty line.
    local ann="ann-$tag@examples.test"
    run send 0 "$plain_host" "$plain_port" "sender@examples.test" "$ann"
    if stored "$SMTP_TEST_MAILDIR" "$ann" send; then
        has_line send envelope "from: sender@examples.test"
        printf 'Subject: simplesend example\r\n\r\nOne message, sent in one call.\r\n\r\n' \
            >"$work/expected.eml"
        same_bytes send "$work/expected.eml"
    fi

    # Failures end with exit 1 and the library's text of the error: a
    # server that is not there, and a sender the library cannot use (two at
    # signs), which it refuses with the error of an unusable address.
    run refused 1 127.0.0.1 1 "sender@examples.test" "x-$tag@examples.test"
    has refused err "simplesend: not sent: "
    has refused err "refused"
    local bob="bob-$tag@examples.test"
    run bad-sender 1 "$plain_host" "$plain_port" "a@b@examples.test" "$bob"
    has bad-sender err "simplesend: not sent: The specified recipient address is invalid"
    nothing_stored "$SMTP_TEST_MAILDIR" "$bob" bad-sender
}

case_securesend() {
    # The message file: LF line ends, a line that starts with a period
    # (doubled on the wire, single again at the server), no final line end.
    printf 'From: <sender@examples.test>\nSubject: securesend example\n\nfirst line\n.a line with a period\n.\nlast line' \
        >"$work/message.txt"
    printf 'From: <sender@examples.test>\r\nSubject: securesend example\r\n\r\nfirst line\r\n.a line with a period\r\n.\r\nlast line\r\n' \
        >"$work/expected.eml"

    run usage 2 localhost "$starttls_port" tester a@b c@d
    has usage err "usage: securesend"
    run no-password 2 localhost "$starttls_port" tester a@b c@d \
        "$work/message.txt"
    has no-password err "SMTP_PASSWORD"

    # STARTTLS, the login the server offers only on the secured session,
    # the file as the message.
    local carl="carl-$tag@examples.test"
    SMTP_PASSWORD="$password" run starttls 0 localhost "$starttls_port" \
        tester sender@examples.test "$carl" "$work/message.txt"
    has_line starttls out "server certificate: CN=localhost"
    has starttls out "issued by: "
    has starttls out "message accepted (250)"
    if stored "$SMTP_TEST_STARTTLS_MAILDIR" "$carl" starttls; then
        has_line starttls envelope "auth: tester"
        has_line starttls envelope "from: sender@examples.test"
        same_bytes starttls "$work/expected.eml"
    fi

    # TLS from the first byte on the server that speaks TLS at once.
    local dee="dee-$tag@examples.test"
    SMTP_PASSWORD="$password" run implicit 0 --implicit-tls localhost \
        "$tls_port" tester sender@examples.test "$dee" "$work/message.txt"
    has_line implicit out "server certificate: CN=localhost"
    if stored "$SMTP_TEST_TLS_MAILDIR" "$dee" implicit; then
        has_line implicit envelope "auth: tester"
        same_bytes implicit "$work/expected.eml"
    fi

    local eve="eve-$tag@examples.test"
    # A server without STARTTLS: the connect fails rather than send the
    # password in the clear.
    SMTP_PASSWORD="$password" run no-starttls 1 "$plain_host" "$plain_port" \
        tester sender@examples.test "$eve" "$work/message.txt"
    has no-starttls err "cannot connect: The specified option is not supported on this server"
    nothing_stored "$SMTP_TEST_MAILDIR" "$eve" no-starttls

    # A wrong password: the server's refusal is shown.
    SMTP_PASSWORD="$password-wrong" run wrong-password 1 localhost \
        "$starttls_port" tester sender@examples.test "$eve" \
        "$work/message.txt"
    has wrong-password err "cannot log in: Unable to authenticate the specified user"
    has wrong-password err "the server said: 535"

    # A file that is not there: nothing goes to the server.
    SMTP_PASSWORD="$password" run missing-file 1 localhost "$starttls_port" \
        tester sender@examples.test "$eve" "$work/none.txt"
    has missing-file err "the message was not sent: The specified file or directory does not exist"
    nothing_stored "$SMTP_TEST_STARTTLS_MAILDIR" "$eve" missing-file

    # A certificate from an authority that is not trusted fails the connect.
    SSL_CERT_FILE="$SMTP_TEST_CERTS/selfsigned.pem" SMTP_PASSWORD="$password" \
        run untrusted 1 localhost "$starttls_port" tester \
        sender@examples.test "$eve" "$work/message.txt"
    has untrusted err "cannot connect: Unable to validate specified certificate"
}

case_extensions() {
    run usage 2 localhost
    has usage err "usage: extensions"

    # The plain server offers SIZE, 8BITMIME and AUTH, not STARTTLS.
    run plain 0 "$plain_host" "$plain_port"
    has plain out "EHLO reply: 250 "
    has_line plain out "offered: SIZE"
    has_line plain out "offered: 8BITMIME"
    has_line plain out "offered: AUTH LOGIN"
    lacks_line plain out "offered: STARTTLS"

    # The STARTTLS server in the clear: STARTTLS, and AUTH only later.
    run before-tls 0 localhost "$starttls_port"
    has_line before-tls out "offered: STARTTLS"
    lacks_line before-tls out "offered: AUTH LOGIN"

    # After the upgrade: AUTH, and no STARTTLS any more.
    run after-tls 0 --starttls localhost "$starttls_port"
    has_line after-tls out "offered: AUTH LOGIN"
    has_line after-tls out "offered: SIZE"
    lacks_line after-tls out "offered: STARTTLS"

    # Nothing listens: exit 1 with the library's text.
    run refused 1 127.0.0.1 1
    has refused err "extensions: cannot connect: "
}

case "$name" in
simplesend | securesend | extensions) "case_$name" ;;
*) echo "examples_test: unknown example $name" >&2; exit 1 ;;
esac

echo "examples_test $name: $checks checks, $failures failures"
[ "$failures" -eq 0 ]
