#!/bin/bash
# smtpsend_test.sh - the smtpsend command against the real servers that the
# test command starts (aiosmtpd and Nodemailer's smtp-server, named in
# SMTP_TEST_SERVER/SMTP_TEST_MAILDIR and SMTP_TEST_NODEMAILER/
# SMTP_TEST_NODEMAILER_DIR): what arrives, the exit codes, the dialogue and
# the error texts.
#
# The secure cases run when the TLS servers are named as well: aiosmtpd with
# STARTTLS (SMTP_TEST_STARTTLS_SERVER/_MAILDIR), with TLS from the first
# byte (SMTP_TEST_TLS_SERVER/_MAILDIR) and with TLS that requires a client
# certificate (SMTP_TEST_TLS_CLIENTCERT_SERVER/_MAILDIR), and the folder of
# their certificates (SMTP_TEST_CERTS, made by tests/support/make-test-certs).
#
#   smtpsend_test.sh SMTPSEND [EMULATOR...]
#
# EMULATOR runs the program (wine for the Windows build). Exits 77 (skipped)
# when the servers are not named, else 0 when every check passed.
set -u

smtpsend=("${@:2}" "$1")
[ -x "$1" ] || { echo "smtpsend_test: no program $1" >&2; exit 1; }
if [ -z "${SMTP_TEST_SERVER:-}" ] || [ -z "${SMTP_TEST_MAILDIR:-}" ] ||
    [ -z "${SMTP_TEST_NODEMAILER:-}" ] ||
    [ -z "${SMTP_TEST_NODEMAILER_DIR:-}" ]; then
    echo "smtpsend_test: SMTP_TEST_SERVER, SMTP_TEST_MAILDIR," \
        "SMTP_TEST_NODEMAILER and SMTP_TEST_NODEMAILER_DIR are not set" \
        "(scripts/test sets them); skipped"
    exit 77
fi
password="${SMTP_TEST_PASSWORD:-secret}"
unset SMTPSEND_PASSWORD

work=$(mktemp -d "${TMPDIR:-/tmp}/smtpsend_test.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
failures=0
checks=0
tag="t$$-$RANDOM"

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# run NAME EXPECTED-EXIT ARGS... < input: runs smtpsend, keeps its output in
# $work/NAME.out and .err (without the CR of Windows line ends), and checks
# the exit code.
run() {
    local name=$1 expected=$2 status
    shift 2
    checks=$((checks + 1))
    "${smtpsend[@]}" "$@" >"$work/$name.out.raw" 2>"$work/$name.err.raw"
    status=$?
    tr -d '\r' <"$work/$name.out.raw" >"$work/$name.out"
    tr -d '\r' <"$work/$name.err.raw" >"$work/$name.err"
    if [ "$status" -ne "$expected" ]; then
        fail "$name: exit $status, expected $expected"
        sed 's/^/    /' "$work/$name.err"
    fi
}

# has NAME STREAM TEXT: the output stream (out or err) of run NAME holds
# TEXT; lacks is the opposite.
has() {
    grep -qF -- "$3" "$work/$1.$2" || {
        fail "$1: $2 lacks '$3'"
        sed 's/^/    /' "$work/$1.$2"
    }
}
lacks() {
    if grep -qF -- "$3" "$work/$1.$2"; then
        fail "$1: $2 shows '$3'"
    fi
}

# stored DIR ADDRESS NAME: copies the message the server stored for ADDRESS
# to $work/NAME.eml and .envelope; fails when there is none.
stored() {
    local dir=$1 address=$2 name=$3 envelope
    envelope=$(grep -lxF "to: $address" "$dir"/*.envelope 2>/dev/null | head -n 1)
    if [ -z "$envelope" ]; then
        fail "$name: nothing stored for $address"
        : >"$work/$name.eml"
        : >"$work/$name.envelope"
        return 1
    fi
    cp "$envelope" "$work/$name.envelope"
    cp "${envelope%.envelope}.eml" "$work/$name.eml"
    rm -f "$envelope" "${envelope%.envelope}.eml"
}

printf 'From: Sender <sender@tools.test>\nSubject: smtpsend test\n\nfirst line\n.a line with a period\nlast line\n' \
    >"$work/message.txt"

# Usage errors: exit 2, nothing sent.
run help 0 --help
has help out "usage: smtpsend"
has help out "Exit status"
run no-server 2 --from a@b --to c@d
has no-server err "no server given"
run no-sender 2 "$SMTP_TEST_SERVER" --to c@d
run bad-port 2 127.0.0.1:0 --from a@b --to c@d
run password-argument 2 "$SMTP_TEST_SERVER" --user tester --password x \
    --from a@b --to c@d
has password-argument err "never taken from the command line"
run unknown-option 2 "$SMTP_TEST_SERVER" --frobnicate
run notify-never-and-more 2 "$SMTP_TEST_SERVER" --from a@b --to c@d \
    --notify never,success
# The client certificate's options: a name, one place, a secure connection,
# and no password on the command line.
run pfx-password-argument 2 "$SMTP_TEST_SERVER" --tls --pfx x.p12 --cert x \
    --pfx-password x --from a@b --to c@d
has pfx-password-argument err "never taken from the command line"
run pfx-without-name 2 "$SMTP_TEST_SERVER" --tls --pfx x.p12 --from a@b \
    --to c@d
has pfx-without-name err "need --cert NAME"
run cert-without-tls 2 "$SMTP_TEST_SERVER" --cert x --from a@b --to c@d
has cert-without-tls err "needs --starttls or --tls"
run pfx-and-store 2 "$SMTP_TEST_SERVER" --tls --pfx x.p12 --machine-store \
    --cert x --from a@b --to c@d
run pfx-password-without-pfx 2 "$SMTP_TEST_SERVER" --tls --cert x \
    --pfx-password-env HOME --from a@b --to c@d
# No terminal to ask on (its own session has none): exit 2.
smtpsend=(setsid -w "${smtpsend[@]}")
run no-password 2 "$SMTP_TEST_SERVER" --user tester --from a@b --to c@d \
    --file "$work/message.txt" </dev/null
has no-password err "no password"
smtpsend=("${smtpsend[@]:2}")

# Local failures: exit 3.
run missing-file 3 "$SMTP_TEST_SERVER" --from a@b --to c@d \
    --file "$work/none.txt"
run empty-message 3 "$SMTP_TEST_SERVER" --from a@b --to c@d </dev/null

# A logged-in submission to a display-name list, message on standard input,
# with the dialogue: the credentials never show.
ann="ann-$tag@tools.test"
bob="bob-$tag@tools.test"
SMTPSEND_PASSWORD="$password" run login 0 -v "$SMTP_TEST_SERVER" \
    --user tester --from "Sender <sender@tools.test>" \
    --to "\"Example, Ann\" <$ann>, $bob" --local-name client.tools.test \
    <"$work/message.txt"
has login err "> EHLO client.tools.test"
has login err "> AUTH LOGIN"
has login err "[credentials hidden]"
has login err "> MAIL FROM:<sender@tools.test> SIZE="
has login err "> RCPT TO:<$ann>"
has login err "> RCPT TO:<$bob>"
has login err "< 354"
has login err "> QUIT"
lacks login err "$password"
lacks login err "$(printf '%s' "$password" | base64)"
if stored "$SMTP_TEST_MAILDIR" "$ann" login; then
    has login envelope "from: sender@tools.test"
    has login envelope "to: $bob"
    has login envelope "auth: tester"
    head -n 1 "$work/login.eml" | grep -qE '^Date: [A-Z][a-z]{2}, [0-9]{2} [A-Z][a-z]{2} [0-9]{4} [0-9:]{8} [-+][0-9]{4}'$'\r''$' ||
        fail "login: the stored message does not start with a Date header"
    has login eml ".a line with a period"$'\r'
fi

# The password from a file; the message from --file; a Date of the message
# itself is kept.
printf '%s\n' "$password" >"$work/password"
carl="carl-$tag@tools.test"
printf 'Date: Mon, 01 Jan 2024 00:00:00 +0000\nSubject: dated\n\nbody\n' \
    >"$work/dated.txt"
run password-file 0 "$SMTP_TEST_SERVER" --user tester \
    --password-file "$work/password" --from sender@tools.test --to "$carl" \
    --file "$work/dated.txt"
if stored "$SMTP_TEST_MAILDIR" "$carl" password-file; then
    [ "$(grep -c '^Date:' "$work/password-file.eml")" -eq 1 ] ||
        fail "password-file: a second Date header was added"
fi

# A wrong password: the login fails with the library's text, exit 1.
SMTPSEND_PASSWORD="$password-wrong" run wrong-password 1 "$SMTP_TEST_SERVER" \
    --user tester --from sender@tools.test --to "x-$tag@tools.test" \
    <"$work/message.txt"
has wrong-password err "login as tester failed: Unable to authenticate the specified user"
has wrong-password err "(server: 535"

# Delivery notices reach the server; one refused recipient gives exit 4.
dee="dee-$tag@tools.test"
run dsn 4 "$SMTP_TEST_NODEMAILER" --from sender@tools.test \
    --to "$dee; refuse@tools.test" --notify success,failure --ret hdrs \
    <"$work/message.txt"
has dsn err "recipient refuse@tools.test refused: 550"
if stored "$SMTP_TEST_NODEMAILER_DIR" "$dee" dsn; then
    has dsn envelope "ret: HDRS"
    has dsn envelope "notify: SUCCESS,FAILURE"
    has dsn envelope "orcpt: rfc822;$dee"
fi

# Refusals: every recipient, the sender, the message itself: exit 1.
run all-refused 1 "$SMTP_TEST_NODEMAILER" --from sender@tools.test \
    --to refuse@tools.test,busy@tools.test <"$work/message.txt"
has all-refused err "no recipient was accepted"
has all-refused err "busy@tools.test refused: 450"
run sender-refused 1 "$SMTP_TEST_NODEMAILER" --from reject@tools.test \
    --to "y-$tag@tools.test" <"$work/message.txt"
has sender-refused err "sender reject@tools.test refused: The specified domain name is invalid or not recognized (server: 553"
run message-refused 1 "$SMTP_TEST_NODEMAILER" --from sender@tools.test \
    --to "z-$tag@tools.test, nodata@tools.test" <"$work/message.txt"
has message-refused err "the message was refused"
has message-refused err "(server: 554"

# A server that verifies nothing: the library's text and the server's reply.
run verify 1 "$SMTP_TEST_NODEMAILER" --verify "Ann <ann@tools.test>"
has verify err "VRFY Ann <ann@tools.test>: The specified feature is not supported on this server (server: 252"

# Nothing listens: exit 1 with the library's text. (Windows reports the
# refusal of a waiting connect only when its time runs out.)
run refused-connect 1 127.0.0.1:1 --timeout 3 --from a@b --to c@d \
    <"$work/message.txt"
has refused-connect err "cannot connect to 127.0.0.1:1"

# STARTTLS asked of a server that does not offer it: the connect fails
# with the library's text, exit 1.
run starttls-not-offered 1 "$SMTP_TEST_SERVER" --starttls --from a@b \
    --to c@d <"$work/message.txt"
has starttls-not-offered err "cannot connect to $SMTP_TEST_SERVER"

# The progress bar, asked for without a terminal, reaches 100%.
erin="erin-$tag@tools.test"
{
    printf 'Subject: big\n\n'
    for ((i = 0; i < 20000; i++)); do
        printf 'line %05d of a message that takes a moment to send\n' "$i"
    done
} >"$work/big.txt"
run progress 0 "$SMTP_TEST_NODEMAILER" --progress --from sender@tools.test \
    --to "$erin" --file "$work/big.txt"
has progress err "100%"
has progress err " of "
stored "$SMTP_TEST_NODEMAILER_DIR" "$erin" progress >/dev/null

# A trace with hex dumps holds the whole conversation, readable only by its
# owner, and neither the user name nor the password, in the clear or in
# Base64: the dumps are joined back into bytes before they are searched.
frank="frank-$tag@tools.test"
SMTPSEND_PASSWORD="$password" run trace 0 "$SMTP_TEST_SERVER" --user tester \
    --from sender@tools.test --to "$frank" --file "$work/message.txt" \
    --trace "$work/trace.log" --trace-hex
checks=$((checks + 1))
if [ ! -s "$work/trace.log" ]; then
    fail "trace: no trace file"
else
    if [ "$(uname -s)" = Linux ] && [ "${smtpsend[0]}" = "$1" ] &&
        [ "$(stat -c %a "$work/trace.log")" != 600 ]; then
        fail "trace: the file is readable by others"
    fi
    # The dump lines: an offset, then up to 16 hex bytes.
    sed -n 's/^    [0-9A-F]\{4,\}  \(\([0-9A-F][0-9A-F] \{1,2\}\)*\).*/\1/p' \
        "$work/trace.log" | tr -d ' \r\n' |
        python3 -c 'import sys, binascii; sys.stdout.buffer.write(binascii.unhexlify(sys.stdin.read()))' \
            >"$work/trace.bytes"
    for text in "EHLO" "AUTH LOGIN" "MAIL FROM:<sender@tools.test>" \
        "RCPT TO:<$frank>" "DATA" "QUIT" "[credentials hidden]"; do
        grep -qaF -- "$text" "$work/trace.bytes" ||
            fail "trace: the conversation lacks '$text'"
    done
    user64=$(printf '%s' tester | base64)
    password64=$(printf '%s' "$password" | base64)
    for secret in "$password" "$password64" "$user64"; do
        if grep -qaF -- "$secret" "$work/trace.bytes" "$work/trace.log"; then
            fail "trace: a credential ('$secret') reached the trace"
        fi
    done
fi

# The secure cases, when the TLS servers run.
if [ -z "${SMTP_TEST_CERTS:-}" ] || [ -z "${SMTP_TEST_STARTTLS_SERVER:-}" ] ||
    [ -z "${SMTP_TEST_STARTTLS_MAILDIR:-}" ] ||
    [ -z "${SMTP_TEST_TLS_SERVER:-}" ] || [ -z "${SMTP_TEST_TLS_MAILDIR:-}" ] ||
    [ -z "${SMTP_TEST_TLS_CLIENTCERT_SERVER:-}" ] ||
    [ -z "${SMTP_TEST_TLS_CLIENTCERT_MAILDIR:-}" ]; then
    echo "smtpsend_test: the TLS servers are not named; secure cases skipped"
else
    certs=$SMTP_TEST_CERTS
    has starttls-not-offered err "The specified option is not supported on this server"
    # The servers by the name in their certificate: Wine's check of a
    # server's name does not match an address against the certificate.
    starttls_server="localhost:${SMTP_TEST_STARTTLS_SERVER##*:}"
    tls_server="localhost:${SMTP_TEST_TLS_SERVER##*:}"
    clientcert_server="localhost:${SMTP_TEST_TLS_CLIENTCERT_SERVER##*:}"

    # utc NAME FIELD: the certificate's startdate or enddate as smtpsend
    # shows it.
    utc() {
        date -u -d "$(openssl x509 -noout -"$2" -in "$certs/$1.pem" |
            sed 's/^[^=]*=//')" '+%Y-%m-%d %H:%M:%S UTC'
    }

    # STARTTLS, then the login that the server offers only on a secured
    # session; -v shows the security details of the server's certificate,
    # its dates in UTC whatever the local zone.
    gina="gina-$tag@tools.test"
    SMTPSEND_PASSWORD="$password" TZ=Asia/Kolkata run starttls-login 0 -v \
        "$starttls_server" --starttls --user tester \
        --from sender@tools.test --to "$gina" <"$work/message.txt"
    has starttls-login err "(STARTTLS)"
    has starttls-login err "* secured with "
    has starttls-login err "server certificate: valid"
    has starttls-login err "*   subject: CN=localhost"
    has starttls-login err "*   issuer: "
    has starttls-login err "CN=smtpclient Test CA"
    has starttls-login err "O=smtpclient tests"
    has starttls-login err "> AUTH LOGIN"
    lacks starttls-login err "$password"
    if command -v openssl >/dev/null 2>&1; then
        has starttls-login err \
            "*   valid from $(utc server startdate) to $(utc server enddate)"
    fi
    if stored "$SMTP_TEST_STARTTLS_MAILDIR" "$gina" starttls-login; then
        has starttls-login envelope "auth: tester"
    fi

    # TLS from the first byte, logged in; the dialogue shows the session.
    hank="hank-$tag@tools.test"
    SMTPSEND_PASSWORD="$password" run tls-login 0 -v "$tls_server" \
        --tls --user tester --from sender@tools.test --to "$hank" \
        --file "$work/message.txt"
    has tls-login err "with TLS"
    has tls-login err "* secured with "
    has tls-login err "*   subject: CN=localhost"
    has tls-login err "> MAIL FROM:<sender@tools.test>"
    if stored "$SMTP_TEST_TLS_MAILDIR" "$hank" tls-login; then
        has tls-login envelope "auth: tester"
        has tls-login eml ".a line with a period"$'\r'
    fi

    # The client certificate from a PFX file: by its friendly name in any
    # letter case, or by text of its subject; the password from a variable,
    # from a file, or none for the file that has none. The server records
    # the subject of the certificate it was shown.
    printf 'clientpass\n' >"$work/pfx-password"
    client="client: O=smtpclient tests, CN=smtpclient test client"
    while read -r name file cert options; do
        address="$name-$tag@tools.test"
        # $options holds words on purpose; _ stands for a blank in $cert.
        # shellcheck disable=SC2086
        SMTPSEND_PFX="clientpass" run "$name" 0 \
            "$clientcert_server" --tls --pfx "$certs/$file" \
            --cert "${cert//_/ }" $options --from sender@tools.test \
            --to "$address" --file "$work/message.txt" </dev/null
        if stored "$SMTP_TEST_TLS_CLIENTCERT_MAILDIR" "$address" "$name"; then
            has "$name" envelope "$client"
        fi
    done <<CASES
cert-by-name client.p12 smtpclient_test_client --pfx-password-env=SMTPSEND_PFX
cert-by-name-case client.p12 SMTPCLIENT_TEST_CLIENT --pfx-password-file=$work/pfx-password
cert-by-subject client-nopass.p12 test_client
CASES

    # The client certificate from the current user's store MY, its name
    # in any letter case: on Linux the platform layer's folder under
    # XDG_CONFIG_HOME, when the test command has put the certificate there.
    store="${XDG_CONFIG_HOME:-$HOME/.config}/smtpclient/certstore/MY"
    if [ "${smtpsend[0]}" = "$1" ] && [ -n "$(ls -A "$store" 2>/dev/null)" ]; then
        ivy="ivy-$tag@tools.test"
        run cert-from-store 0 "$clientcert_server" --tls --cert-store my \
            --cert "smtpclient test client" --from sender@tools.test \
            --to "$ivy" --file "$work/message.txt"
        if stored "$SMTP_TEST_TLS_CLIENTCERT_MAILDIR" "$ivy" cert-from-store; then
            has cert-from-store envelope "$client"
        fi
    fi

    # A wrong PFX password: the certificate cannot be used, a local failure
    # (exit 3) with the library's text; nothing reaches the server. A name
    # that the file does not hold fails the same way.
    SMTPSEND_PFX="wrong" run pfx-wrong-password 3 \
        "$clientcert_server" --tls --pfx "$certs/client.p12" \
        --cert "smtpclient test client" --pfx-password-env SMTPSEND_PFX \
        --from sender@tools.test --to "x-$tag@tools.test" \
        --file "$work/message.txt"
    has pfx-wrong-password err "cannot use the client certificate 'smtpclient test client' from $certs/client.p12: Unable to open specified certificate store or establish credentials"
    has pfx-wrong-password err "its password is wrong"
    SMTPSEND_PFX="clientpass" run pfx-no-such-cert 3 \
        "$clientcert_server" --tls --pfx "$certs/client.p12" \
        --cert "nobody at all" --pfx-password-env SMTPSEND_PFX \
        --from sender@tools.test --to "x-$tag@tools.test" \
        --file "$work/message.txt"
    has pfx-no-such-cert err "Unable to open specified certificate store or establish credentials"
    # The server that requires a certificate refuses a client without one.
    run cert-missing 1 "$clientcert_server" --tls \
        --from sender@tools.test --to "x-$tag@tools.test" \
        --file "$work/message.txt"
    has cert-missing err "cannot connect to $clientcert_server"

    # A server certificate from an authority that is not trusted: the
    # library's certificate error, exit 1. Trust on Linux comes from
    # SSL_CERT_FILE; the Windows build under Wine has a store of its own.
    if [ "${smtpsend[0]}" = "$1" ]; then
        SSL_CERT_FILE="$certs/selfsigned.pem" run untrusted 1 \
            "$tls_server" --tls --from sender@tools.test \
            --to "x-$tag@tools.test" --file "$work/message.txt"
        has untrusted err "cannot connect to $tls_server: Unable to validate specified certificate"
        has untrusted err "the server's certificate is not trusted"
    fi
fi

echo "smtpsend_test: $((checks)) runs, $failures failures"
[ "$failures" -eq 0 ]
