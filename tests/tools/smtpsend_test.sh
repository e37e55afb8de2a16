#!/bin/bash
# smtpsend_test.sh - the smtpsend command against the real servers that the
# test command starts (aiosmtpd and Nodemailer's smtp-server, named in
# SMTP_TEST_SERVER/SMTP_TEST_MAILDIR and SMTP_TEST_NODEMAILER/
# SMTP_TEST_NODEMAILER_DIR): what arrives, the exit codes, the dialogue and
# the error texts; the fields it adds and the recipients it reads from the
# message; the configuration file; sendmail mode as the programs that call
# a sendmail command call it.
#
# The secure cases run when the TLS servers are named as well: aiosmtpd with
# STARTTLS (SMTP_TEST_STARTTLS_SERVER/_MAILDIR), with TLS from the first
# byte (SMTP_TEST_TLS_SERVER/_MAILDIR) and with TLS that requires a client
# certificate (SMTP_TEST_TLS_CLIENTCERT_SERVER/_MAILDIR), the TLS servers
# with a bad certificate (SMTP_TEST_TLS_EXPIRED, _WRONGNAME, _SELFSIGNED),
# and the folder of their certificates (SMTP_TEST_CERTS, made by
# tests/support/make-test-certs).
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
# The runs read no configuration file of the user's; the cases of the
# configuration file name their own folder.
if [ -z "${XDG_CONFIG_HOME:-}" ]; then
    export XDG_CONFIG_HOME="$work/no-config"
fi
# The Windows program under its emulator: no file modes to check, no
# OpenSSL trust to point elsewhere.
native=1
[ $# -gt 1 ] && native=0
source "$(dirname "${BASH_SOURCE[0]}")/../support/checks.sh"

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

# one NAME: the run's standard error is one line (the message of a usage,
# configuration or file error).
one() {
    [ "$(wc -l <"$work/$1.err")" -eq 1 ] || {
        fail "$1: not one line on standard error"
        sed 's/^/    /' "$work/$1.err"
    }
}

# Usage errors: exit 64, one line, nothing sent.
run help 0 --help
has help out "usage: smtpsend"
has help out "Exit status"
run no-server 64 --from a@b --to c@d
has no-server err "no server given"
run no-sender 64 "$SMTP_TEST_SERVER" --to c@d
run bad-port 64 127.0.0.1:0 --from a@b --to c@d
has bad-port err "not a port: '0'"
run password-argument 64 "$SMTP_TEST_SERVER" --user tester --password x \
    --from a@b --to c@d
has password-argument err "never taken from the command line"
run unknown-option 64 "$SMTP_TEST_SERVER" --frobnicate
has unknown-option err "unknown option --frobnicate"
one unknown-option
run missing-value 64 "$SMTP_TEST_SERVER" --from a@b --to c@d --cacert
has missing-value err "option --cacert needs a value"
one missing-value
run notify-never-and-more 64 "$SMTP_TEST_SERVER" --from a@b --to c@d \
    --notify never,success
# The client certificate's options: a name, one place, a secure connection,
# and no password on the command line.
run pfx-password-argument 64 "$SMTP_TEST_SERVER" --tls --pfx x.p12 --cert x \
    --pfx-password x --from a@b --to c@d
has pfx-password-argument err "never taken from the command line"
run pfx-without-name 64 "$SMTP_TEST_SERVER" --tls --pfx x.p12 --from a@b \
    --to c@d
has pfx-without-name err "need --cert NAME"
run cert-without-tls 64 "$SMTP_TEST_SERVER" --cert x --from a@b --to c@d
has cert-without-tls err "needs --starttls or --tls"
run pfx-and-store 64 "$SMTP_TEST_SERVER" --tls --pfx x.p12 --machine-store \
    --cert x --from a@b --to c@d
run pfx-password-without-pfx 64 "$SMTP_TEST_SERVER" --tls --cert x \
    --pfx-password-env HOME --from a@b --to c@d
# No terminal to ask on (its own session has none): exit 64.
smtpsend=(setsid -w "${smtpsend[@]}")
run no-password 64 "$SMTP_TEST_SERVER" --user tester --from a@b --to c@d \
    --file "$work/message.txt" </dev/null
has no-password err "no password"
smtpsend=("${smtpsend[@]:2}")

# Nothing to read: exit 66, one line naming the file.
run missing-file 66 "$SMTP_TEST_SERVER" --from a@b --to c@d \
    --file "$work/none.txt"
has missing-file err "cannot open $work/none.txt"
one missing-file
run empty-message 66 "$SMTP_TEST_SERVER" --from a@b --to c@d </dev/null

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

# The login mechanisms: PLAIN to aiosmtpd, XOAUTH2 with the token from a
# file to Nodemailer (whose test server takes the password as the token),
# a token never from the command line, and names that are no mechanism.
printf '%s\n' "$password" >"$work/token"
chmod 600 "$work/token"
for mech in plain auto; do
    SMTPSEND_PASSWORD="$password" run "auth-$mech" 0 "$SMTP_TEST_SERVER" \
        --auth "$mech" --user tester --from sender@tools.test \
        --to "$mech-$tag@tools.test" <"$work/message.txt"
    if stored "$SMTP_TEST_MAILDIR" "$mech-$tag@tools.test" "auth-$mech"; then
        grep -qx "auth: tester" "$work/auth-$mech.envelope" ||
            fail "auth-$mech: not logged in"
    fi
done
run auth-xoauth2 0 "$SMTP_TEST_NODEMAILER" --auth xoauth2 --user tester \
    --oauth2-token-file "$work/token" --from sender@tools.test \
    --to "oauth-$tag@tools.test" <"$work/message.txt"
if stored "$SMTP_TEST_NODEMAILER_DIR" "oauth-$tag@tools.test" auth-xoauth2; then
    grep -qx "auth: tester" "$work/auth-xoauth2.envelope" ||
        fail "auth-xoauth2: not logged in"
fi
printf 'wrong\n' >"$work/bad-token"
run auth-xoauth2-refused 77 "$SMTP_TEST_NODEMAILER" --auth xoauth2 \
    --user tester --oauth2-token-file "$work/bad-token" \
    --from sender@tools.test --to "x-$tag@tools.test" <"$work/message.txt"
run auth-no-token 64 "$SMTP_TEST_NODEMAILER" --auth xoauth2 --user tester \
    --from sender@tools.test --to "x-$tag@tools.test" <"$work/message.txt"
one auth-no-token
# IPv6 servers: a port after the brackets; an unclosed bracket is a usage
# error; a refused port on ::1 is unavailable.
run ipv6-unclosed 64 "[::1" --from a@b --to c@d
one ipv6-unclosed
run ipv6-junk 64 "[::1]x" --from a@b --to c@d
one ipv6-junk
run ipv6-refused 69 "[::1]:1" --from a@b --to c@d <"$work/message.txt"
run auth-unknown 64 "$SMTP_TEST_SERVER" --auth cram-md5 --user tester \
    --from a@b --to c@d
one auth-unknown

# A wrong password: the login fails with the library's text and the
# server's reply, exit 77.
SMTPSEND_PASSWORD="$password-wrong" run wrong-password 77 "$SMTP_TEST_SERVER" \
    --user tester --from sender@tools.test --to "x-$tag@tools.test" \
    <"$work/message.txt"
has wrong-password err "login as tester failed: Unable to authenticate the specified user"
has wrong-password err "(server: 535"

# Delivery notices reach the server. One recipient refused for good (550)
# fails the run with exit 69, though the other got the message.
dee="dee-$tag@tools.test"
run dsn 69 "$SMTP_TEST_NODEMAILER" --from sender@tools.test \
    --to "$dee; refuse@tools.test" --notify success,failure --ret hdrs \
    <"$work/message.txt"
has dsn err "recipient refuse@tools.test refused: 550"
has dsn err "the message went to 1 of 2 recipients"
if stored "$SMTP_TEST_NODEMAILER_DIR" "$dee" dsn; then
    has dsn envelope "ret: HDRS"
    has dsn envelope "notify: SUCCESS,FAILURE"
    has dsn envelope "orcpt: rfc822;$dee"
fi

# Refusals: every recipient (a permanent refusal wins over a temporary
# one: 69), the sender as malformed (553: 65), the message itself (554:
# 69).
run all-refused 69 "$SMTP_TEST_NODEMAILER" --from sender@tools.test \
    --to refuse@tools.test,busy@tools.test <"$work/message.txt"
has all-refused err "no recipient was accepted"
has all-refused err "busy@tools.test refused: 450"
run sender-refused 65 "$SMTP_TEST_NODEMAILER" --from reject@tools.test \
    --to "y-$tag@tools.test" <"$work/message.txt"
has sender-refused err "sender reject@tools.test refused: The specified domain name is invalid or not recognized (server: 553"
run message-refused 69 "$SMTP_TEST_NODEMAILER" --from sender@tools.test \
    --to "z-$tag@tools.test, nodata@tools.test" <"$work/message.txt"
has message-refused err "the message was refused"
has message-refused err "(server: 554"

# A server that verifies nothing: the library's text and the server's
# reply, exit 69.
run verify 69 "$SMTP_TEST_NODEMAILER" --verify "Ann <ann@tools.test>"
has verify err "VRFY Ann <ann@tools.test>: The specified feature is not supported on this server (server: 252"

# Nothing listens: exit 69 with the library's text. (Windows reports the
# refusal of a waiting connect only when its time runs out.)
run refused-connect 69 127.0.0.1:1 --timeout 3 --from a@b --to c@d \
    <"$work/message.txt"
has refused-connect err "cannot connect to 127.0.0.1:1"

# STARTTLS asked of a server that does not offer it: the connect fails
# with the library's text and the server's EHLO reply, exit 69.
run starttls-not-offered 69 "$SMTP_TEST_SERVER" --starttls --from a@b \
    --to c@d <"$work/message.txt"
has starttls-not-offered err "cannot connect to $SMTP_TEST_SERVER"
has starttls-not-offered err "the server did not offer STARTTLS (its EHLO reply: 250 "
has starttls-not-offered err " AUTH LOGIN"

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

# header NAME: the header block of the stored message $work/NAME.eml,
# without CRs, in $work/NAME.hdr.
header() {
    tr -d '\r' <"$work/$1.eml" | sed '/^$/q' >"$work/$1.hdr"
}

# The fields smtpsend adds when the header lacks them: Date, From (the
# sender as given) and Message-ID (random hex, the time, the sender's
# domain); --no-date leaves out Date, --no-headers all three. A message
# without a header gets them and an empty line, so that its first line
# stays in the body. Fields of the message itself are kept, never doubled.
printf 'Subject: bare\n\nbody\n' >"$work/bare.txt"
printf 'Date: Mon, 01 Jan 2024 00:00:00 +0000\nFrom: Own <own@tools.test>\nMessage-ID: <own@tools.test>\nSubject: complete\n\nbody\n' \
    >"$work/complete.txt"
printf 'just a body line\n' >"$work/headerless.txt"
message_id='^Message-ID: <[0-9a-f]{32}\.[0-9]+@tools\.test>$'
# name|message|options|fields added (D, F, M)
while IFS='|' read -r name file options added; do
    address="$name-$tag@tools.test"
    # $options holds words on purpose.
    # shellcheck disable=SC2086
    run "$name" 0 "$SMTP_TEST_SERVER" --from "Sender Name <sender@tools.test>" \
        --to "$address" --file "$work/$file" $options
    stored "$SMTP_TEST_MAILDIR" "$address" "$name" || continue
    header "$name"
    for field in Date From Message-ID; do
        count=$(grep -c "^$field:" "$work/$name.hdr")
        want=1
        [[ "$added" == *"${field:0:1}"* ]] || [ "$file" = complete.txt ] ||
            want=0
        [ "$count" -eq "$want" ] ||
            fail "$name: $count $field fields, expected $want"
    done
    if [[ "$added" == *F* ]]; then
        has "$name" hdr "From: Sender Name <sender@tools.test>"
    fi
    if [[ "$added" == *M* ]]; then
        grep -qE "$message_id" "$work/$name.hdr" ||
            fail "$name: no Message-ID of the form <hex.time@tools.test>"
    fi
done <<CASES
fields-added|bare.txt||DFM
fields-kept|complete.txt||
fields-no-date|bare.txt|--no-date|FM
fields-none|bare.txt|--no-headers|
fields-headerless|headerless.txt||DFM
CASES
has fields-kept hdr "Message-ID: <own@tools.test>"
has fields-kept hdr "From: Own <own@tools.test>"
[ "$(tr -d '\r' <"$work/fields-headerless.eml" | sed -n '4,5p')" = \
    "$(printf '\njust a body line')" ] ||
    fail "fields-headerless: the first line did not stay in the body"
# Two messages never share an identifier.
if [ -s "$work/fields-added.hdr" ] && [ -s "$work/fields-no-date.hdr" ] &&
    [ "$(grep '^Message-ID:' "$work/fields-added.hdr")" = \
        "$(grep '^Message-ID:' "$work/fields-no-date.hdr")" ]; then
    fail "fields: two messages got the same Message-ID"
fi

# Recipients from the header (--read-recipients): To folded over two lines,
# display names with quoted commas, a comment with a comma, a route, a
# group in Cc and an empty group, Bcc over two lines; joined with --to,
# each address once. Every one gets the message, which has no Bcc field
# left; the body's Bcc line is body and stays.
r="rcpt-$tag"
cat >"$work/recipients.txt" <<EOF
From: Sender <sender@tools.test>
To: "Doe, John" <john-$r@tools.test>, ann-$r@tools.test (Ann,
 Example), <@relay.tools.test:route-$r@tools.test>
Cc: team: x1-$r@tools.test, "x, 2" <x2-$r@tools.test>;, undisclosed-recipients:;
Subject: recipients
Bcc: hidden1-$r@tools.test,
	"Hidden Two" <hidden2-$r@tools.test>

Bcc: a body line, not a field
EOF
run read-recipients 0 "$SMTP_TEST_SERVER" --from sender@tools.test \
    --to "extra-$r@tools.test, ann-$r@TOOLS.TEST" --read-recipients \
    --file "$work/recipients.txt"
if stored "$SMTP_TEST_MAILDIR" "extra-$r@tools.test" read-recipients; then
    for who in john route x1 x2 hidden1 hidden2; do
        has read-recipients envelope "to: $who-$r@tools.test"
    done
    # The first spelling of an address is the one sent.
    has read-recipients envelope "to: ann-$r@TOOLS.TEST"
    [ "$(grep -c '^to: ' "$work/read-recipients.envelope")" -eq 8 ] ||
        fail "read-recipients: not 8 recipients, each once"
    header read-recipients
    lacks read-recipients hdr "Bcc:"
    lacks read-recipients eml "hidden1-$r"
    lacks read-recipients eml "hidden2-$r"
    has read-recipients eml "Bcc: a body line, not a field"
    has read-recipients hdr "To: \"Doe, John\" <john-$r@tools.test>"
fi
# A message whose header names nobody, and no --to: exit 64.
run no-recipients 64 "$SMTP_TEST_SERVER" --from sender@tools.test \
    --read-recipients --file "$work/bare.txt"
has no-recipients err "no recipient"

# Failures of the connection and the server, by exit code: a name that
# does not resolve (68), a recipient refused for now (450: 75).
run unknown-host 68 no-such-host.invalid --from a@b --to c@d \
    --file "$work/message.txt"
has unknown-host err "cannot connect to no-such-host.invalid"
run temporary-recipient 75 "$SMTP_TEST_NODEMAILER" --from sender@tools.test \
    --to busy@tools.test --file "$work/message.txt"
has temporary-recipient err "busy@tools.test refused: 450"

# The configuration file: the default account when none is named, another
# by --account, each setting of the command line over the file's; the
# password from passwordeval (a command that cmd.exe runs as well as sh).
config_home="$work/xdg"
config="$config_home/smtpsend/config"
mkdir -p "$config_home/smtpsend"
cat >"$config" <<EOF
# The accounts of the tests; timeout is for all of them.
timeout 30

account default
server 127.0.0.1
port ${SMTP_TEST_SERVER##*:}
tls none
user tester
passwordeval echo $password
from cfg-$tag@tools.test

account nodemailer
server $SMTP_TEST_NODEMAILER
from node-$tag@tools.test

account bare
host ${SMTP_TEST_SERVER%:*}
port ${SMTP_TEST_SERVER##*:}
EOF
chmod 600 "$config"
cfg="cfg-$tag@tools.test"
XDG_CONFIG_HOME="$config_home" run config-default 0 --to "a-$cfg" \
    --file "$work/message.txt"
if stored "$SMTP_TEST_MAILDIR" "a-$cfg" config-default; then
    has config-default envelope "from: $cfg"
    has config-default envelope "auth: tester"
fi
XDG_CONFIG_HOME="$config_home" run config-account 0 --account nodemailer \
    --to "b-$cfg" --file "$work/message.txt"
if stored "$SMTP_TEST_NODEMAILER_DIR" "b-$cfg" config-account; then
    has config-account envelope "from: node-$tag@tools.test"
    lacks config-account envelope "auth:"
fi
# Another server and sender on the command line; the account's login
# still holds.
run config-override 0 --config "$config" "$SMTP_TEST_NODEMAILER" \
    --from "cmd-$tag@tools.test" --to "c-$cfg" --file "$work/message.txt"
if stored "$SMTP_TEST_NODEMAILER_DIR" "c-$cfg" config-override; then
    has config-override envelope "from: cmd-$tag@tools.test"
    has config-override envelope "auth: tester"
fi

# A configuration or password file that is wrong, missing or open to
# others: one line naming the file (and the line), exit 64, 66 or 77.
bad="$work/bad-config"
# name|expected exit|line 3 of the file|text of the message
while IFS='|' read -r name expected line text; do
    printf 'server %s\nuser tester\n%s\n' "$SMTP_TEST_SERVER" "$line" >"$bad"
    chmod 600 "$bad"
    run "$name" "$expected" --config "$bad" --from a@b --to c@d \
        --file "$work/message.txt"
    has "$name" err "$text"
    one "$name"
done <<CASES
config-unknown-key|64|frobnicate yes|$bad:3: unknown key 'frobnicate'
config-no-value|64|user|$bad:3: user needs a value
config-bad-port|64|port 99999|$bad:3: port takes a number from 1 to 65535
config-bad-tls|64|tls sometimes|$bad:3: tls takes none, starttls or tls, not 'sometimes'
config-no-name|64|account|$bad:3: account needs a name
config-eval-fails|66|passwordeval exit 3|$bad:3: passwordeval: the command failed (exit 3)
config-no-password-file|66|passwordfile $work/none|$bad:3: cannot open $work/none
CASES
printf 'account one\naccount one\n' >"$bad"
run config-twice 64 --config "$bad" --from a@b --to c@d
has config-twice err "$bad:2: account one is defined twice (first on line 1)"
run config-no-account 64 --config "$config" --account nobody --from a@b \
    --to c@d
has config-no-account err "no account nobody in $config"
run config-missing 66 --config "$work/none" --from a@b --to c@d
has config-missing err "cannot open $work/none"
one config-missing
if [ $native -eq 1 ]; then
    # A password in the file, or a passwordfile, that the group or others
    # may read is refused; kept private, it is used.
    printf '%s\n' "$password" >"$work/account-password"
    for kind in password passwordfile; do
        if [ $kind = password ]; then
            value=$password
            shared=$bad
        else
            value="$work/account-password"
            shared=$value
        fi
        printf 'server %s\nuser tester\n%s %s\n' "$SMTP_TEST_SERVER" "$kind" \
            "$value" >"$bad"
        chmod 600 "$bad" "$work/account-password"
        chmod 644 "$shared"
        run "shared-$kind" 77 --config "$bad" --from a@b --to "d-$cfg" \
            --file "$work/message.txt"
        has "shared-$kind" err "chmod 600 $shared"
        one "shared-$kind"
        chmod 600 "$shared"
        run "private-$kind" 0 --config "$bad" --from sender@tools.test \
            --to "$kind-$cfg" --file "$work/message.txt"
        if stored "$SMTP_TEST_MAILDIR" "$kind-$cfg" "private-$kind"; then
            has "private-$kind" envelope "auth: tester"
        fi
    done
fi

# Sendmail mode, as the programs that call a sendmail command call it: a
# link named sendmail (as cron finds it) or smtpsend --sendmail (as git
# send-email, mutt and PHP are told to call it; smtpsend(1) shows each).
# The server, the login and the sender come from the configuration file.
# Without -i or -oi a line with a single dot ends the message.
mkdir -p "$work/bin"
link="$work/bin/sendmail"
[ $native -eq 1 ] || link="$work/bin/sendmail.exe"
program_dir=$(cd "$(dirname "$1")" && pwd)
ln -s "$program_dir/$(basename "$1")" "$link"
# Windows finds the DLLs beside the program's name, not its file.
if [ $native -eq 0 ]; then
    for dll in "$program_dir"/*.dll; do
        ln -s "$dll" "$work/bin/"
    done
fi
tool=("${smtpsend[@]}")
via_link=("${@:2}" "$link")
cat >"$work/sm-cron-debian.txt" <<'EOF'
To: RCPT
Subject: Cron <tester@host> /usr/local/bin/job

output
.
after
EOF
printf 'Subject: Cron <tester@host> /usr/local/bin/job\n\noutput\n' \
    >"$work/sm-cronie.txt"
# What the crontab line of smtpsend(1) pipes.
(echo "Subject: nightly backup"; echo; echo "backup output") \
    >"$work/sm-crontab.txt"
cat >"$work/sm-git.txt" <<EOF
From: Git Author <git-$tag@tools.test>
To: RCPT
Cc: RCPT2
Subject: [PATCH] a fix
Date: Mon, 01 Jan 2024 00:00:00 +0000
Message-ID: <patch-$tag@tools.test>

---
.
after
EOF
printf 'From: Mutt User <mutt-%s@tools.test>\nTo: RCPT\nSubject: mutt\n\nbody\n.\nafter\n' \
    "$tag" >"$work/sm-mutt.txt"
printf 'To: RCPT\nSubject: php\nX-PHP-Originating-Script: 1000:mail.php\n\nbody\n.\nafter\n' \
    >"$work/sm-php.txt"
printf 'Subject: dot\n\nbefore\n.\nafter\n' >"$work/sm-dot.txt"
# name|how it is run|its arguments|envelope sender|From field|body line
# kept|body line cut
while IFS='|' read -r name how arguments sender from kept cut; do
    rcpt="$name-$tag@tools.test"
    sed -e "s/RCPT2/$name-2-$tag@tools.test/" -e "s/RCPT/$rcpt/" \
        "$work/$name.txt" >"$work/$name.in"
    if [ "$how" = link ]; then
        smtpsend=("${via_link[@]}")
    else
        smtpsend=("${tool[@]}")
    fi
    # $arguments holds words on purpose.
    # shellcheck disable=SC2086
    XDG_CONFIG_HOME="$config_home" run "$name" 0 ${arguments//RCPT/$rcpt} \
        <"$work/$name.in"
    smtpsend=("${tool[@]}")
    stored "$SMTP_TEST_MAILDIR" "$rcpt" "$name" || continue
    has "$name" envelope "from: $sender"
    has "$name" envelope "auth: tester"
    header "$name"
    has "$name" hdr "From: $from"
    [ "$(grep -c '^From:' "$work/$name.hdr")" -eq 1 ] ||
        fail "$name: not one From field"
    has "$name" eml "$kept"
    if [ -n "$cut" ]; then
        lacks "$name" eml "$cut"
    fi
done <<CASES
sm-cron-debian|link|-FCronDaemon -i -odi -oem -oi -t|$cfg|CronDaemon <$cfg>|after|
sm-cronie|link|-FCronDaemon -i -B8BITMIME -oem RCPT|$cfg|CronDaemon <$cfg>|output|
sm-crontab|tool|--sendmail -i RCPT|$cfg|$cfg|backup output|
sm-git|tool|--sendmail -i -f git-$tag@tools.test RCPT sm-git-2-$tag@tools.test|git-$tag@tools.test|Git Author <git-$tag@tools.test>|after|
sm-mutt|tool|--sendmail -oem -oi -- RCPT|$cfg|Mutt User <mutt-$tag@tools.test>|after|
sm-php|tool|--sendmail -t -i -fphp-$tag@tools.test|php-$tag@tools.test|php-$tag@tools.test|after|
sm-dot|link|RCPT|$cfg|$cfg|before|after
CASES
has sm-git envelope "to: sm-git-2-$tag@tools.test"
has sm-git hdr "Message-ID: <patch-$tag@tools.test>"
# -t, -f and -F through the link, with recipients as arguments too: a full
# name that needs quotes gets them; Bcc is dropped.
printf 'To: t1-%s@tools.test\nBcc: t2-%s@tools.test\nSubject: t\n\nbody\n' \
    "$tag" "$tag" >"$work/sm-flags.in"
smtpsend=("${via_link[@]}")
XDG_CONFIG_HOME="$config_home" run sm-flags 0 -t -f "web-$tag@tools.test" \
    -F "Example, Web" -oi -oem "t3-$tag@tools.test" <"$work/sm-flags.in"
# No -f and an account without a sender: the user at this host.
XDG_CONFIG_HOME="$config_home" run sm-no-sender 0 --account bare \
    "u-$tag@tools.test" <"$work/message.txt"
# The options of a queue and of other modes are refused (64).
run sm-queue 64 -q
has sm-queue err "unknown option -q"
run sm-mode 64 -bs
has sm-mode err "option -bs is not supported"
# Without a configuration file there is no server: 66.
XDG_CONFIG_HOME="$work/none" run sm-no-config 66 "x-$tag@tools.test" \
    <"$work/message.txt"
has sm-no-config err "cannot open $work/none/smtpsend/config"
smtpsend=("${tool[@]}")
if stored "$SMTP_TEST_MAILDIR" "t1-$tag@tools.test" sm-flags; then
    has sm-flags envelope "from: web-$tag@tools.test"
    has sm-flags envelope "to: t2-$tag@tools.test"
    has sm-flags envelope "to: t3-$tag@tools.test"
    header sm-flags
    has sm-flags hdr "From: \"Example, Web\" <web-$tag@tools.test>"
    lacks sm-flags hdr "Bcc:"
fi
if stored "$SMTP_TEST_MAILDIR" "u-$tag@tools.test" sm-no-sender &&
    [ $native -eq 1 ]; then
    has sm-no-sender envelope "from: $(id -un)@$(hostname)"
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

    # A wrong PFX password: the certificate cannot be used (exit 77), with
    # the library's text; nothing reaches the server. A name that the file
    # does not hold fails the same way.
    SMTPSEND_PFX="wrong" run pfx-wrong-password 77 \
        "$clientcert_server" --tls --pfx "$certs/client.p12" \
        --cert "smtpclient test client" --pfx-password-env SMTPSEND_PFX \
        --from sender@tools.test --to "x-$tag@tools.test" \
        --file "$work/message.txt"
    has pfx-wrong-password err "cannot use the client certificate 'smtpclient test client' from $certs/client.p12: Unable to open specified certificate store or establish credentials"
    has pfx-wrong-password err "its password is wrong"
    SMTPSEND_PFX="clientpass" run pfx-no-such-cert 77 \
        "$clientcert_server" --tls --pfx "$certs/client.p12" \
        --cert "nobody at all" --pfx-password-env SMTPSEND_PFX \
        --from sender@tools.test --to "x-$tag@tools.test" \
        --file "$work/message.txt"
    has pfx-no-such-cert err "Unable to open specified certificate store or establish credentials"
    # The server that requires a certificate ends the handshake of a client
    # without one, with a hint: OpenSSL sees a lost connection (exit 75),
    # Schannel a failed handshake (69).
    expected=75
    [ $native -eq 1 ] || expected=69
    run cert-missing "$expected" "$clientcert_server" --tls \
        --from sender@tools.test --to "x-$tag@tools.test" \
        --file "$work/message.txt"
    has cert-missing err "cannot connect to $clientcert_server"
    has cert-missing err "want a client certificate (--cert)"

    # A server certificate from an authority that is not trusted: the
    # library's certificate error, exit 77. Trust on Linux comes from
    # SSL_CERT_FILE; the Windows build under Wine has a store of its own.
    if [ "${smtpsend[0]}" = "$1" ]; then
        SSL_CERT_FILE="$certs/selfsigned.pem" run untrusted 77 \
            "$tls_server" --tls --from sender@tools.test \
            --to "x-$tag@tools.test" --file "$work/message.txt"
        has untrusted err "cannot connect to $tls_server: Unable to validate specified certificate"
        has untrusted err "the server's certificate is not trusted"
    fi

    # AUTH that the server offers only after STARTTLS: the login fails
    # before anything is sent, with the EHLO reply and a hint (77).
    SMTPSEND_PASSWORD="$password" run auth-before-starttls 77 \
        "$starttls_server" --user tester --from sender@tools.test \
        --to "x-$tag@tools.test" --file "$work/message.txt"
    has auth-before-starttls err "login as tester failed: the server did not offer AUTH LOGIN (its EHLO reply: 250 "
    has auth-before-starttls err "STARTTLS"
    has auth-before-starttls err "try --starttls"

    # The server certificates that do not pass (77), a server that says
    # nothing within the time limit (75: the TLS server waits for a
    # handshake), TLS asked of a server in the clear (69; Schannel waits
    # for the handshake's reply until the time runs out: 75).
    plain_tls=69
    [ $native -eq 1 ] || plain_tls=75
    # name|expected exit|server|options
    while IFS='|' read -r name expected server options; do
        # $options holds words on purpose.
        # shellcheck disable=SC2086
        run "$name" "$expected" "$server" $options --from sender@tools.test \
            --to "x-$tag@tools.test" --file "$work/message.txt"
        has "$name" err "cannot connect to $server"
    done <<CASES
cert-expired|77|localhost:${SMTP_TEST_TLS_EXPIRED##*:}|--tls
cert-wrong-name|77|localhost:${SMTP_TEST_TLS_WRONGNAME##*:}|--tls
cert-self-signed|77|localhost:${SMTP_TEST_TLS_SELFSIGNED##*:}|--tls
silent-server|75|$SMTP_TEST_TLS_EXPIRED|--timeout 2
tls-to-plain|$plain_tls|$SMTP_TEST_SERVER|--tls --timeout 5
CASES
    has cert-wrong-name err "the server's certificate is not trusted, has expired or was not issued for localhost"

    # The authorities to trust: --cacert and --capath (and cacert in the
    # configuration file) replace OpenSSL's places, which here trust
    # another authority only; either alone leaves the other place empty.
    # Windows refuses them: its system store decides.
    if [ $native -eq 1 ]; then
        mkdir -p "$work/capath" "$work/empty-capath"
        cp "$certs/ca.pem" "$work/capath/"
        openssl rehash "$work/capath" 2>/dev/null ||
            c_rehash "$work/capath" >/dev/null 2>&1
        printf 'server %s\ntls tls\ncacert %s\n' "$tls_server" \
            "$certs/ca.pem" >"$work/trust-config"
        # name|expected exit|SSL_CERT_FILE|SSL_CERT_DIR|options
        while IFS='|' read -r name expected file dir options; do
            address="$name-$tag@tools.test"
            # $options holds words on purpose.
            # shellcheck disable=SC2086
            SSL_CERT_FILE="$file" SSL_CERT_DIR="$dir" run "$name" \
                "$expected" $options --from sender@tools.test \
                --to "$address" --file "$work/message.txt"
            if [ "$expected" -eq 0 ]; then
                stored "$SMTP_TEST_TLS_MAILDIR" "$address" "$name" >/dev/null
            fi
        done <<CASES
cacert|0|$certs/selfsigned.pem|$work/empty-capath|$tls_server --tls --cacert $certs/ca.pem
capath|0|$certs/selfsigned.pem|$work/empty-capath|$tls_server --tls --capath $work/capath
cacert-config|0|$certs/selfsigned.pem|$work/empty-capath|--config $work/trust-config
cacert-alone|77|$certs/ca.pem|$work/capath|$tls_server --tls --cacert $certs/selfsigned.pem
capath-alone|77|$certs/ca.pem|$work/capath|$tls_server --tls --capath $work/empty-capath
cacert-missing|66|$certs/ca.pem|$work/capath|$tls_server --tls --cacert $work/none.pem
CASES
        has cacert-alone err "(trusted authorities: $certs/selfsigned.pem)"
        has cacert-missing err "cannot open the authorities' file $work/none.pem"
    else
        run cacert-windows 64 "$tls_server" --tls --cacert "$certs/ca.pem" \
            --from sender@tools.test --to "x-$tag@tools.test"
        has cacert-windows err "--cacert and --capath are not used on Windows"
    fi
fi

echo "smtpsend_test: $((checks)) runs, $failures failures"
[ "$failures" -eq 0 ]
