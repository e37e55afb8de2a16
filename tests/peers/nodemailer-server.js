// nodemailer-server.js - a Nodemailer smtp-server peer for the real-peer
// tests, run by the nodemailer-server script beside it.
//
//   node nodemailer-server.js DIR
//
// Listens on a free port of 127.0.0.1 and writes DIR/port and DIR/pid once
// it listens. It announces DSN, SIZE (SMTP_TEST_SIZE_LIMIT bytes, default
// 10485760) and AUTH LOGIN/PLAIN/XOAUTH2 without TLS (user "tester",
// password or access token SMTP_TEST_PASSWORD, default "secret";
// authentication is optional).
//
// Refusals, chosen by the local part of an address:
//   sender    reject@...  553    recipient refuse@...  550
//                                 recipient busy@...    450
//                                 recipient full@...    552
//                                 recipient nodata@...  accepted, but the
//                                 message is refused after its data (554)
// A message larger than the SIZE limit is refused after its data with 552.
//
// Each accepted message is stored in DIR/mail/ as NNNN.eml (the data as
// received, dot-unstuffed, line ends kept) beside NNNN.envelope, lines:
//   from: ADDRESS
//   options: the MAIL parameters as KEY=VALUE, in the order received
//   ret: the RET value the server took from MAIL (absent without one)
//   to: ADDRESS                 one block per recipient:
//   notify: LIST                the NOTIFY values the server took
//   orcpt: VALUE                the ORCPT value the server took
//   auth: USER                  when the session authenticated
// The .envelope file is written first; NNNN.eml appears only once it is
// complete. The server ends by itself after SMTP_TEST_SERVER_LIFETIME
// seconds (default 3600).
'use strict';

const fs = require('fs');
const path = require('path');
const { SMTPServer } = require('smtp-server');

const directory = process.argv[2];
if (!directory) {
    process.stderr.write('usage: node nodemailer-server.js DIR\n');
    process.exit(2);
}
const mailDir = path.join(directory, 'mail');
const user = 'tester';
const password = process.env.SMTP_TEST_PASSWORD || 'secret';
const sizeLimit = Number(process.env.SMTP_TEST_SIZE_LIMIT || '10485760');
const lifetime = Number(process.env.SMTP_TEST_SERVER_LIFETIME || '3600');

let count = 0;

function refusal(code, text) {
    const err = new Error(text);
    err.responseCode = code;
    return err;
}

function localPart(address) {
    return String(address || '').split('@')[0].toLowerCase();
}

function writeAtomically(file, data) {
    fs.writeFileSync(file + '.tmp', data);
    fs.renameSync(file + '.tmp', file);
}

// The MAIL or RCPT parameters as the client sent them, KEY=VALUE.
function formatArgs(args) {
    if (!args) return '';
    return Object.keys(args)
        .map(key => (args[key] === true ? key : key + '=' + args[key]))
        .join(' ');
}

function envelopeText(session) {
    const envelope = session.envelope;
    const lines = ['from: ' + (envelope.mailFrom ? envelope.mailFrom.address : ''),
                   'options: ' + formatArgs(envelope.mailFrom && envelope.mailFrom.args)];
    if (envelope.dsn && envelope.dsn.ret) lines.push('ret: ' + envelope.dsn.ret);
    for (const rcpt of envelope.rcptTo) {
        lines.push('to: ' + rcpt.address);
        if (rcpt.dsn && rcpt.dsn.notify) lines.push('notify: ' + rcpt.dsn.notify.join(','));
        if (rcpt.dsn && rcpt.dsn.orcpt) lines.push('orcpt: ' + rcpt.dsn.orcpt);
    }
    if (session.user) lines.push('auth: ' + session.user);
    return lines.join('\n') + '\n';
}

const server = new SMTPServer({
    name: 'nodemailer.test',
    banner: 'test peer',
    logger: false,
    hideDSN: false,
    size: sizeLimit,
    authOptional: true,
    authMethods: ['LOGIN', 'PLAIN', 'XOAUTH2'],
    allowInsecureAuth: true,
    disabledCommands: ['STARTTLS'],

    onAuth(auth, session, callback) {
        // XOAUTH2: the access token is the password; a wrong one gets the
        // error report in a challenge, then the 535.
        if (auth.method === 'XOAUTH2') {
            if (auth.username === user && auth.accessToken === password) {
                return callback(null, { user: auth.username });
            }
            return callback(null, {
                data: { status: '401', schemes: 'bearer', scope: 'mail' },
            });
        }
        if (auth.username === user && auth.password === password) {
            return callback(null, { user: auth.username });
        }
        return callback(refusal(535, 'Authentication credentials invalid'));
    },

    onMailFrom(address, session, callback) {
        if (localPart(address.address) === 'reject') {
            return callback(refusal(553, 'sender rejected by the test peer'));
        }
        return callback();
    },

    onRcptTo(address, session, callback) {
        switch (localPart(address.address)) {
            case 'refuse':
                return callback(refusal(550, 'no such mailbox here'));
            case 'busy':
                return callback(refusal(450, 'mailbox busy, try later'));
            case 'full':
                return callback(refusal(552, 'mailbox full'));
            default:
                return callback();
        }
    },

    onData(stream, session, callback) {
        count += 1;
        const base = path.join(mailDir, String(count).padStart(4, '0'));
        const temporary = base + '.eml.tmp';
        const out = fs.createWriteStream(temporary);
        stream.pipe(out);
        out.on('finish', () => {
            const refuseData = session.envelope.rcptTo.some(
                rcpt => localPart(rcpt.address) === 'nodata');
            if (stream.sizeExceeded) {
                fs.unlinkSync(temporary);
                return callback(refusal(552, 'message exceeds the size limit'));
            }
            if (refuseData) {
                fs.unlinkSync(temporary);
                return callback(refusal(554, 'message refused by the test peer'));
            }
            writeAtomically(base + '.envelope', envelopeText(session));
            fs.renameSync(temporary, base + '.eml');
            return callback(null, 'OK stored as ' + path.basename(base));
        });
    }
});

server.on('error', err => {
    process.stderr.write('nodemailer-server: ' + err.message + '\n');
});

fs.mkdirSync(mailDir, { recursive: true });
server.listen(0, '127.0.0.1', () => {
    writeAtomically(path.join(directory, 'pid'), process.pid + '\n');
    writeAtomically(path.join(directory, 'port'), server.server.address().port + '\n');
});

function stop() {
    server.close(() => process.exit(0));
    // Open connections are given a moment, then the process ends anyway.
    setTimeout(() => process.exit(0), 2000).unref();
}
process.on('SIGTERM', stop);
process.on('SIGINT', stop);
setTimeout(stop, lifetime * 1000).unref();
