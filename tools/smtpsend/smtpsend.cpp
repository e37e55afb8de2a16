// smtpsend.cpp - the smtpsend command: submits one message to a mail server
// with the smtpclient library, and verifies or expands addresses. It parses
// its own arguments (or, run as sendmail or with --sendmail, the usual
// arguments of a sendmail command), reads the configuration file, the
// message and the password, drives the library's public interface, shows
// the dialogue (-v) and a progress bar, and turns failures into the
// library's error text, the server's reply and an exit code of
// <sysexits.h>. Portable to Linux and Windows (mingw); the terminal, the
// password command and the server certificate's trust differ.
#include "smtpwin.h"
#include "smtpclient.h"

#include "config.h"
#include "message.h"
#include "text.h"

#include <algorithm>
#include <chrono>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <sys/wait.h>
#include <sysexits.h>
#include <termios.h>
#include <unistd.h>
#endif

#ifdef _WIN32
// mingw has no <sysexits.h>; these are its values, which every program
// that stands in for sendmail exits with.
#define EX_OK 0
#define EX_USAGE 64
#define EX_DATAERR 65
#define EX_NOINPUT 66
#define EX_NOHOST 68
#define EX_UNAVAILABLE 69
#define EX_SOFTWARE 70
#define EX_TEMPFAIL 75
#define EX_PROTOCOL 76
#define EX_NOPERM 77
#endif

namespace {

// Exit codes (<sysexits.h>), documented in README.md, smtpsend(1) and
// --help:
//   EX_OK          everything asked for succeeded
//   EX_USAGE       a wrong option, configuration line or missing value
//   EX_DATAERR     the message or an address is malformed, or the server
//                  refused an address as malformed (501, 553)
//   EX_NOINPUT     the message, configuration or password file, or the
//                  password command, gives nothing to read
//   EX_NOHOST      the server's name does not resolve
//   EX_UNAVAILABLE no connection (refused, unreachable), a permanent
//                  refusal (5xx), a service the server does not offer
//   EX_SOFTWARE    the library cannot start or fails in itself
//   EX_TEMPFAIL    a temporary refusal (4xx), a time-out, a lost connection
//   EX_PROTOCOL    the server's replies are not SMTP
//   EX_NOPERM      the login failed, the server's certificate is not
//                  trusted, the client certificate cannot be used, a
//                  password file that others may read

// Text of one library error: the longest message of the library's table is
// well under 200 characters.
const int ERROR_TEXT_SIZE = 512;
// Text of one server reply: the library keeps at most 4095 characters.
const int REPLY_TEXT_SIZE = 4096;
// A Date header value is 31 characters; the library builds it in 64 bytes.
const int DATE_TEXT_SIZE = 64;
// A password file holds one line; longer files are not password files. The
// password command's output is read up to the same length.
const size_t PASSWORD_FILE_LIMIT = 4096;
// The library counts message sizes in 32 bits. The text read may not pass
// this limit, which leaves 4 KiB for the Date, From and Message-ID fields
// that may be added (a domain has at most 255 characters); the whole is
// checked again once they are in.
const size_t MESSAGE_READ_LIMIT = 0xFFFFF000u;
const size_t MESSAGE_SIZE_LIMIT = 0xFFFFFFFFu;
// Messages smaller than this go out too fast for a progress bar to help.
const size_t PROGRESS_MIN_SIZE = 64 * 1024;
// Redraw the progress bar at most this often.
const int PROGRESS_REDRAW_MS = 100;

struct OPTIONS {
    std::string host;
    int nPort = 0; // 0: the library's default (25, or 465 with --tls)
    bool bStartTls = false;
    bool bTls = false;
    std::string user;
    std::string passwordFile;
    // The login mechanism (--auth) and where an OAuth 2.0 access token
    // comes from (--oauth2-token-file, else SMTPSEND_OAUTH2_TOKEN).
    std::string auth = "login";
    std::string tokenFile;
    // The password that the configuration file names for the account.
    PASSWORDSOURCE passwordSource = PASSWORD_NONE;
    std::string passwordSetting; // the text, the command or the file
    std::string passwordOrigin;  // "FILE:LINE" of its line
    // The client certificate: its friendly name or subject text, where it
    // is (a system store of the user or of the machine, or a PFX file) and
    // where the PFX file's password comes from.
    std::string certName;
    std::string certStore; // empty: the library's default, MY
    bool bMachineStore = false;
    std::string pfxFile;
    std::string pfxPasswordEnv;
    std::string pfxPasswordFile;
    // The server certificate's trust on Linux: the roots of this file and
    // this folder instead of OpenSSL's default places.
    std::string cacert;
    std::string capath;
    std::string from;
    std::string fullName;         // -F: the name of a generated From field
    std::vector<std::string> to;  // each a list as the user wrote it
    bool bReadRecipients = false; // recipients from To, Cc and Bcc too
    std::string file;             // empty or "-": standard input
    std::string localName;
    int nTimeout = 0; // 0: the library's default
    // The configuration file and the account of it; the default file
    // counts only when it exists.
    std::string configFile;
    std::string account;
    // Sendmail mode: the program was run as sendmail or with --sendmail.
    // Without -i (or -oi) a line with a single dot ends the message there.
    bool bSendmail = false;
    bool bDotEnds = false;
    DWORD dwDelivery = 0;
    bool bDeliveryGiven = false;
    std::vector<std::string> verify;
    std::vector<std::string> expand;
    bool bVerbose = false;
    std::string traceFile;  // empty: no trace
    bool bTraceHex = false; // hex dumps of the data in the trace
    int nProgress = -1; // -1: when stderr is a terminal, 0: never, 1: always
    bool bAddDate = true;
    bool bAddHeaders = true; // From, Date and Message-ID when missing
    // Whether a message is to be sent: the command line names a sender or
    // recipients, or asks for them from the message or for sendmail mode.
    bool bSending = false;
    bool bHelp = false;
    bool bVersion = false;
};

// What the event callbacks share with the main flow.
struct TOOLSTATE {
    HCLIENT hClient = INVALID_CLIENT;
    bool bVerbose = false;
    bool bProgress = false;
    // The command lines the current call is known to send, in order; each
    // reply shows the next one before it.
    std::vector<std::string> pending;
    size_t nNextPending = 0;
    // The last reply seen, for failure messages.
    int nReplies = 0;
    int nLastCode = 0;
    std::string lastText;
    // The reply to EHLO (or HELO) of the session, for the hints about what
    // the server did not offer.
    std::string introText;
    // Progress bar.
    bool bBarShown = false;
    // Read only when a bar is already on the screen, and OnProgress sets it right after drawing,
    // so its initial value has no effect.
    std::chrono::steady_clock::time_point lastDraw;
    // The first progress event of the message, for a rate within the first
    // second, where the library's whole seconds give none yet.
    bool bFirstSeen = false;
    // The rate of the first second is measured from this moment and from dwFirstCopied. Both
    // belong to the same event and have to be set together.
    std::chrono::steady_clock::time_point firstProgress;
    DWORD dwFirstCopied = 0;
};

// The callbacks are registered with a parameter of 0 and get only the session handle, so what they
// share with the main flow has to live here.
TOOLSTATE g_State;

// The help's lines on the server certificate's trust.
const char kTrustHelp[] =
#ifdef _WIN32
    "      --cacert, --capath    not used on Windows: the system's\n"
    "                            certificate store says which servers\n"
    "                            are trusted\n";
#else
    "      --cacert FILE         trust the authorities of this PEM file\n"
    "                            instead of the system's\n"
    "      --capath DIR          trust those of this hashed folder\n"
    "                            (both may be given)\n";
#endif

void PrintUsage(FILE *out) {
    fputs(
        "usage: smtpsend [options] SERVER[:PORT] --from ADDRESS --to LIST...\n"
        "       smtpsend [options] [SERVER[:PORT]] --read-recipients ...\n"
        "       smtpsend [options] SERVER[:PORT] --verify ADDRESS\n"
        "       smtpsend [options] SERVER[:PORT] --expand LIST\n"
        "       smtpsend --sendmail [sendmail options] [--] [ADDRESS...]\n"
        "\n"
        "Sends the message in --file, or on standard input, to the server.\n"
        "The server and the other settings may come from the configuration\n"
        "file; the command line wins over it.\n"
        "\n"
        "Server:\n"
        "  -s, --server HOST[:PORT]  the mail server (or the first argument;\n"
        "                            an IPv6 address with a port: "
        "[ADDR]:PORT)\n"
        "  -p, --port N              its port (default 25, 465 with --tls)\n"
        "      --starttls            secure the connection with STARTTLS\n"
        "      --tls                 implicit TLS from the start (port 465\n"
        "                            without --starttls implies it)\n",
        out);
    fputs(kTrustHelp, out);
    fputs(
        "      --local-name NAME     the name announced in EHLO\n"
        "      --timeout SECONDS     time limit of each wait (default 60)\n"
        "  -u, --user NAME           log in (AUTH LOGIN); the password comes\n"
        "                            from --password-file, SMTPSEND_PASSWORD,\n"
        "                            the account or a prompt on the terminal\n"
        "      --password-file FILE  the password is the file's first line\n"
        "      --auth MECH           the login mechanism: login (default),\n"
        "                            plain, xoauth2 or auto (plain when\n"
        "                            offered, else login)\n"
        "      --oauth2-token-file FILE  with --auth xoauth2: the access\n"
        "                            token is the file's first line (else\n"
        "                            SMTPSEND_OAUTH2_TOKEN); never an "
        "argument\n"
        "\n"
        "Configuration file:\n"
        "      --config FILE         read this file (default\n"
        "                            ${XDG_CONFIG_HOME:-~/.config}/smtpsend/"
        "config)\n"
        "      --account NAME        use this account of the file (default:\n"
        "                            the account named default, if any)\n"
        "\n"
        "Client certificate (with --starttls or --tls):\n"
        "      --cert NAME           present the certificate with this\n"
        "                            friendly name, or whose subject holds\n"
        "                            this text, when the server asks\n"
        "      --cert-store STORE    look in this system store (default MY)\n"
        "                            of the current user\n"
        "      --machine-store       look in the local machine's store\n"
        "      --pfx FILE            look in this PFX (PKCS #12) file\n"
        "      --pfx-password-env VAR\n"
        "                            the PFX password is in the variable VAR\n"
        "      --pfx-password-file FILE\n"
        "                            the PFX password is the file's first\n"
        "                            line (neither: the file has none)\n"
        "\n"
        "Message:\n"
        "  -f, --from ADDRESS        the sender\n"
        "  -t, --to LIST             recipients, separated by commas or\n"
        "                            semicolons; may be repeated\n"
        "      --read-recipients     recipients from the To, Cc and Bcc\n"
        "                            fields too; Bcc is removed (sendmail -t)\n"
        "      --file FILE           the message (- or none: standard "
        "input)\n"
        "      --notify LIST         delivery notices: success,failure,delay\n"
        "                            or never\n"
        "      --ret full|hdrs       what a notice returns of the message\n"
        "      --no-date             do not add a Date field\n"
        "      --no-headers          add no Date, From or Message-ID field\n"
        "\n"
        "Addresses:\n"
        "      --verify ADDRESS      ask the server to verify a mailbox\n"
        "      --expand LIST         ask the server to expand a mailing list\n"
        "\n"
        "Output:\n"
        "  -v, --verbose             show the dialogue with the server and\n"
        "                            how the connection is secured\n"
        "      --progress            show the progress bar even without a\n"
        "                            terminal (default: on a terminal, for\n"
        "                            messages of 64 KiB or more)\n"
        "      --no-progress         never show the progress bar\n"
        "      --trace FILE          record every socket call in FILE (the\n"
        "                            trace library; credentials hidden)\n"
        "      --trace-hex           add hex dumps of the data to the trace\n"
        "  -h, --help                show this help\n"
        "      --version             show the library's version\n"
        "\n"
        "A message whose header lacks a Date, From or Message-ID field gets\n"
        "one.\n"
        "\n"
        "Sendmail mode (run as sendmail, or with --sendmail): the server and\n"
        "the account come from the configuration file, the message from\n"
        "standard input, the recipients from the arguments; -t reads them\n"
        "from the message, -f ADDRESS is the sender, -F NAME the full name\n"
        "of a generated From field, -i or -oi keep reading past a line with\n"
        "a single dot, -v shows the dialogue, -N and -R are --notify and\n"
        "--ret, -C FILE is --config; other -o, -B and the like are ignored.\n"
        "\n"
        "Exit status (sysexits.h): 0 done; 64 wrong usage or configuration;\n"
        "65 a malformed message or address; 66 a file or the password\n"
        "command cannot be read; 68 the server's name is unknown; 69 no\n"
        "connection or a permanent refusal (5xx); 70 the library failed;\n"
        "75 a temporary failure (4xx, time-out, connection lost); 76 not an\n"
        "SMTP server; 77 the login, the server's certificate, the client\n"
        "certificate or a readable password file. A recipient refused while\n"
        "others got the message also fails the run.\n",
        out);
}

// Prints a usage error and gives the exit code for it.
int UsageError(const std::string &message) {
    fprintf(stderr, "smtpsend: %s (see smtpsend --help)\n", message.c_str());
    return EX_USAGE;
}

// Reads HOST, HOST:PORT, an IPv6 address, or [ADDRESS]:PORT; a port given
// here wins over none, not over --port given later.
bool ParseServer(const std::string &text, OPTIONS *lpOptions,
                 std::string *lpError) {
    std::string host, port;
    if (!SplitServer(text, &host, &port)) {
        *lpError = "not a server: '" + text +
                   "' (an IPv6 address with a "
                   "port is written [ADDRESS]:PORT)";
        return false;
    }
    if (!port.empty()) {
        int nPort = 0;
        if (!ParseNumber(port, 1, 65535, &nPort)) {
            *lpError = "not a port: '" + port + "'";
            return false;
        }
        lpOptions->nPort = nPort;
    }
    if (host.empty()) {
        *lpError = "no server name in '" + text + "'";
        return false;
    }
    lpOptions->host = host;
    return true;
}

// Turns a comma-separated list into notification bits and ORs them into *lpdwOptions, which may
// already hold the bits of --ret. Case does not matter, blanks are not removed, and on an error
// *lpdwOptions is left alone.
bool ParseNotify(const std::string &text, DWORD *lpdwOptions,
                 std::string *lpError) {
    DWORD dwNotify = 0;
    bool bNever = false;
    size_t start = 0;
    // The comparison includes the end of the text so that an empty last item is examined too.
    // "success," leaves start equal to the size, yields the empty word and is refused, and an
    // empty list fails in the same way.
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos)
            comma = text.size();
        std::string word = Lower(text.substr(start, comma - start));
        if (word == "success")
            dwNotify |= SMTP_NOTIFY_SUCCESS;
        else if (word == "failure")
            dwNotify |= SMTP_NOTIFY_FAILURE;
        else if (word == "delay")
            dwNotify |= SMTP_NOTIFY_DELAY;
        else if (word == "never")
            bNever = true;
        else {
            *lpError = "--notify takes success, failure, delay or never, "
                       "not '" +
                       word + "'";
            return false;
        }
        start = comma + 1;
    }
    // "never" is held apart from the other bits until the whole list is read, so the conflict is
    // found in either order: "never,delay" and "delay,never" both fail.
    if (bNever && dwNotify != 0) {
        *lpError = "--notify never cannot be combined with other notices";
        return false;
    }
    *lpdwOptions |= bNever ? SMTP_NOTIFY_NEVER : dwNotify;
    return true;
}

// --ret full|hdrs (sendmail's -R).
bool ParseRet(const std::string &text, DWORD *lpdwOptions,
              std::string *lpError) {
    std::string ret = Lower(text);
    if (ret == "full")
        *lpdwOptions |= SMTP_RETURN_MESSAGE;
    else if (ret == "hdrs")
        *lpdwOptions |= SMTP_RETURN_HEADERS;
    else {
        *lpError = "--ret takes full or hdrs, not '" + text + "'";
        return false;
    }
    return true;
}

// What the parse of the arguments keeps from one option to the next.
struct PARSESTATE {
    bool bServerSeen = false;
    bool bPortGiven = false;
    int nPortOption = 0;
};

// Parses the option at argv[*lpIndex] with its value: --name=value, or
// --name value and -x value, which take the next argument. Returns false
// with the reason.
bool ParseOption(int argc, char **argv, int *lpIndex, OPTIONS *lpOptions,
                 PARSESTATE *lpState, std::string *lpError) {
    std::string arg = argv[*lpIndex];
    std::string name = arg;
    std::string value;
    bool bInlineValue = false;
    size_t equals = arg.find('=');
    if (arg.compare(0, 2, "--") == 0 && equals != std::string::npos) {
        name = arg.substr(0, equals);
        value = arg.substr(equals + 1);
        bInlineValue = true;
    }

    // Flags first.
    struct FLAG {
        const char *lpszLong;
        const char *lpszShort;
        bool OPTIONS::*lpbField;
        bool bValue;
    };
    static const FLAG kFlags[] = {
        {"--starttls", nullptr, &OPTIONS::bStartTls, true},
        {"--tls", nullptr, &OPTIONS::bTls, true},
        {"--verbose", "-v", &OPTIONS::bVerbose, true},
        {"--help", "-h", &OPTIONS::bHelp, true},
        {"--version", nullptr, &OPTIONS::bVersion, true},
        {"--no-date", nullptr, &OPTIONS::bAddDate, false},
        {"--no-headers", nullptr, &OPTIONS::bAddHeaders, false},
        {"--trace-hex", nullptr, &OPTIONS::bTraceHex, true},
        {"--machine-store", nullptr, &OPTIONS::bMachineStore, true},
        {"--read-recipients", nullptr, &OPTIONS::bReadRecipients, true},
        {"--sendmail", nullptr, &OPTIONS::bSendmail, true},
    };
    for (const FLAG &flag : kFlags) {
        if (name != flag.lpszLong &&
            (flag.lpszShort == nullptr || name != flag.lpszShort))
            continue;
        if (bInlineValue) {
            *lpError = "option " + name + " takes no value";
            return false;
        }
        lpOptions->*flag.lpbField = flag.bValue;
        return true;
    }
    if (name == "--progress" || name == "--no-progress") {
        if (bInlineValue) {
            *lpError = "option " + name + " takes no value";
            return false;
        }
        lpOptions->nProgress = name == "--progress" ? 1 : 0;
        return true;
    }

    if (name == "--password") {
        *lpError = "the password is never taken from the command line; "
                   "set SMTPSEND_PASSWORD, use --password-file or the "
                   "configuration file, or type it at the prompt";
        return false;
    }
    if (name == "--pfx-password") {
        *lpError = "the PFX password is never taken from the command "
                   "line; use --pfx-password-env or --pfx-password-file";
        return false;
    }

    static const char *const kValued[][2] = {
        {"--server", "-s"},
        {"--port", "-p"},
        {"--user", "-u"},
        {"--password-file", nullptr},
        {"--auth", nullptr},
        {"--oauth2-token-file", nullptr},
        {"--from", "-f"},
        {"--to", "-t"},
        {"--file", nullptr},
        {"--local-name", nullptr},
        {"--timeout", nullptr},
        {"--notify", nullptr},
        {"--ret", nullptr},
        {"--verify", nullptr},
        {"--expand", nullptr},
        {"--trace", nullptr},
        {"--cert", nullptr},
        {"--cert-store", nullptr},
        {"--pfx", nullptr},
        {"--pfx-password-env", nullptr},
        {"--pfx-password-file", nullptr},
        {"--cacert", nullptr},
        {"--capath", nullptr},
        {"--config", nullptr},
        {"--account", nullptr},
    };
    const char *lpszLong = nullptr;
    for (const auto &entry : kValued)
        if (name == entry[0] || (entry[1] != nullptr && name == entry[1]))
            lpszLong = entry[0];
    if (lpszLong == nullptr) {
        *lpError = "unknown option " + name;
        return false;
    }
    if (!bInlineValue) {
        if (*lpIndex + 1 >= argc) {
            *lpError = "option " + name + " needs a value";
            return false;
        }
        value = argv[++*lpIndex];
    }
    std::string option = lpszLong;
    // An empty value is never meant: it is a variable that was not set.
    if (value.empty()) {
        *lpError = "option " + name + " needs a value, not an empty one";
        return false;
    }

    if (option == "--server") {
        if (lpState->bServerSeen) {
            *lpError = "more than one server: '" + value + "'";
            return false;
        }
        if (!ParseServer(value, lpOptions, lpError))
            return false;
        lpState->bServerSeen = true;
    } else if (option == "--port") {
        if (!ParseNumber(value, 1, 65535, &lpState->nPortOption)) {
            *lpError = "--port takes a number from 1 to 65535";
            return false;
        }
        lpState->bPortGiven = true;
    } else if (option == "--timeout") {
        if (!ParseNumber(value, 1, 3600, &lpOptions->nTimeout)) {
            *lpError = "--timeout takes seconds from 1 to 3600";
            return false;
        }
    } else if (option == "--notify") {
        if (!ParseNotify(value, &lpOptions->dwDelivery, lpError))
            return false;
        lpOptions->bDeliveryGiven = true;
    } else if (option == "--ret") {
        if (!ParseRet(value, &lpOptions->dwDelivery, lpError))
            return false;
        lpOptions->bDeliveryGiven = true;
    } else if (option == "--to") {
        lpOptions->to.push_back(value);
    } else if (option == "--verify") {
        lpOptions->verify.push_back(value);
    } else if (option == "--expand") {
        lpOptions->expand.push_back(value);
    } else {
        // The options that only keep their text.
        static const struct {
            const char *lpszName;
            std::string OPTIONS::*lpField;
        } kTexts[] = {
            {"--user", &OPTIONS::user},
            {"--password-file", &OPTIONS::passwordFile},
            {"--oauth2-token-file", &OPTIONS::tokenFile},
            {"--auth", &OPTIONS::auth},
            {"--from", &OPTIONS::from},
            {"--file", &OPTIONS::file},
            {"--local-name", &OPTIONS::localName},
            {"--trace", &OPTIONS::traceFile},
            {"--cert", &OPTIONS::certName},
            {"--cert-store", &OPTIONS::certStore},
            {"--pfx", &OPTIONS::pfxFile},
            {"--pfx-password-env", &OPTIONS::pfxPasswordEnv},
            {"--pfx-password-file", &OPTIONS::pfxPasswordFile},
            {"--cacert", &OPTIONS::cacert},
            {"--capath", &OPTIONS::capath},
            {"--config", &OPTIONS::configFile},
            {"--account", &OPTIONS::account},
        };
        for (const auto &text : kTexts)
            if (option == text.lpszName)
                lpOptions->*text.lpField = value;
    }
    return true;
}

// Parses smtpsend's own command line into lpOptions; returns false with
// the reason.
bool ParseArguments(int argc, char **argv, OPTIONS *lpOptions,
                    std::string *lpError) {
    PARSESTATE state;
    bool bOptionsEnded = false;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if (bOptionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
            if (state.bServerSeen) {
                *lpError = "more than one server: '" + arg + "'";
                return false;
            }
            if (!ParseServer(arg, lpOptions, lpError))
                return false;
            state.bServerSeen = true;
            continue;
        }
        if (arg == "--") {
            bOptionsEnded = true;
            continue;
        }
        if (!ParseOption(argc, argv, &i, lpOptions, &state, lpError))
            return false;
    }
    if (state.bPortGiven)
        lpOptions->nPort = state.nPortOption;
    return true;
}

// The value of a sendmail option that takes one: the rest of its argument
// (-fann@example.org) or the next argument (-f ann@example.org).
bool SendmailValue(int argc, char **argv, int *lpIndex, std::string *lpValue,
                   std::string *lpError) {
    std::string arg = argv[*lpIndex];
    if (arg.size() > 2) {
        *lpValue = arg.substr(2);
        return true;
    }
    if (*lpIndex + 1 >= argc) {
        *lpError = "option " + arg + " needs a value";
        return false;
    }
    *lpValue = argv[++*lpIndex];
    return true;
}

// Parses the arguments of a sendmail command: its one-letter options,
// smtpsend's long options, and the recipients, before or after the
// options; "--" ends the options. Returns false with the reason.
bool ParseSendmailArguments(int argc, char **argv, OPTIONS *lpOptions,
                            std::string *lpError) {
    PARSESTATE state;
    lpOptions->bSendmail = true;
    lpOptions->bDotEnds = true;
    bool bOptionsEnded = false;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if (bOptionsEnded || arg.size() < 2 || arg[0] != '-') {
            if (Trim(arg).empty()) {
                *lpError = "an empty recipient argument";
                return false;
            }
            lpOptions->to.push_back(arg);
            continue;
        }
        if (arg == "--") {
            bOptionsEnded = true;
            continue;
        }
        if (arg.compare(0, 2, "--") == 0) {
            if (!ParseOption(argc, argv, &i, lpOptions, &state, lpError))
                return false;
            continue;
        }
        std::string value;
        switch (arg[1]) {
        case 'f': // the envelope sender; -r is its old name
        case 'r':
            if (!SendmailValue(argc, argv, &i, &lpOptions->from, lpError))
                return false;
            break;
        case 'F': // the full name of a generated From field
            if (!SendmailValue(argc, argv, &i, &lpOptions->fullName, lpError))
                return false;
            break;
        case 'N': // delivery notices: never or success,failure,delay
            if (!SendmailValue(argc, argv, &i, &value, lpError) ||
                !ParseNotify(value, &lpOptions->dwDelivery, lpError))
                return false;
            lpOptions->bDeliveryGiven = true;
            break;
        case 'R': // what a notice returns: full or hdrs
            if (!SendmailValue(argc, argv, &i, &value, lpError) ||
                !ParseRet(value, &lpOptions->dwDelivery, lpError))
                return false;
            lpOptions->bDeliveryGiven = true;
            break;
        case 'C': // the configuration file
            if (!SendmailValue(argc, argv, &i, &lpOptions->configFile, lpError))
                return false;
            break;
        case 'B': // body type, envelope id, log, hop count, tag, protocol,
        case 'V': // option=value: what a relay that queues needs; a
        case 'X': // submission of one message has no use for them
        case 'h':
        case 'L':
        case 'p':
        case 'O':
            if (!SendmailValue(argc, argv, &i, &value, lpError))
                return false;
            break;
        case 'o': // -oi keeps reading past a lone dot; the other options
                  // (-oem, -odi, -odb, -oee...) are a queue's and ignored
            if (arg.size() < 3) {
                *lpError = "option -o needs an option letter (-oi, -oem...)";
                return false;
            }
            if (arg == "-oi")
                lpOptions->bDotEnds = false;
            break;
        case 'A': // -Am, -Ac: which configuration a queue uses
            break;
        case 'b': // the mode; only sending (-bm) is there
            if (arg != "-bm") {
                *lpError = "option " + arg +
                           " is not supported: smtpsend "
                           "only sends a message (-bm)";
                return false;
            }
            break;
        default:
            // A group of flags, as -ti.
            for (size_t n = 1; n < arg.size(); n++) {
                switch (arg[n]) {
                case 't':
                    lpOptions->bReadRecipients = true;
                    break;
                case 'i':
                    lpOptions->bDotEnds = false;
                    break;
                case 'v':
                    lpOptions->bVerbose = true;
                    break;
                case 'm': // also to the sender, no aliases, initial
                case 'n': // submission, relay: a queue's flags
                case 'U':
                case 'G':
                    break;
                default:
                    *lpError = std::string("unknown option -") + arg[n] +
                               (arg.size() > 2 ? " in " + arg : "") +
                               " (sendmail mode)";
                    return false;
                }
            }
            break;
        }
    }
    if (state.bPortGiven)
        lpOptions->nPort = state.nPortOption;
    return true;
}

// Whether the program was started under the name sendmail (a link), with
// or without the .exe of Windows.
bool IsSendmailName(const char *lpszProgram) {
    std::string name = lpszProgram == nullptr ? "" : lpszProgram;
    size_t slash = name.find_last_of("/\\");
    if (slash != std::string::npos)
        name = name.substr(slash + 1);
    name = Lower(name);
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".exe") == 0)
        name.resize(name.size() - 4);
    return name == "sendmail";
}

// Whether the arguments ask for sendmail mode: the program's name, or
// --sendmail before any "--".
bool WantsSendmailMode(int argc, char **argv) {
    if (argc > 0 && IsSendmailName(argv[0]))
        return true;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--") == 0)
            break;
        if (strcmp(argv[i], "--sendmail") == 0)
            return true;
    }
    return false;
}

// Whether the connection is to be secured: asked for, or the port of
// implicit TLS.
bool IsSecure(const OPTIONS &options) {
    // With the port at 0 only the two flags count. With "mail.example.org:465" the answer is true
    // without any flag, which is also why --cert is accepted for such a server.
    return options.bStartTls || options.bTls ||
           options.nPort == SMTP_PORT_SECURE;
}

// The client certificate's options: a place to look needs a name to look
// for, one place only, and a secure connection to present it on.
bool CheckCertificateOptions(const OPTIONS &options, std::string *lpError) {
    // --machine-store is enough to name a system store, as the store's name has a default.
    bool bSystemStore = !options.certStore.empty() || options.bMachineStore;
    bool bPfxPassword =
        !options.pfxPasswordEnv.empty() || !options.pfxPasswordFile.empty();
    if (!options.pfxPasswordEnv.empty() && !options.pfxPasswordFile.empty()) {
        *lpError = "--pfx-password-env and --pfx-password-file exclude each "
                   "other";
        return false;
    }
    // The password options make sense only for a PFX file. The message names both, because either
    // may have been given.
    if (bPfxPassword && options.pfxFile.empty()) {
        *lpError = "--pfx-password-env and --pfx-password-file need --pfx";
        return false;
    }
    if (bSystemStore && !options.pfxFile.empty()) {
        *lpError = "--pfx excludes --cert-store and --machine-store";
        return false;
    }
    // A place to look without a name is refused here, because MakeCredentials builds no record at
    // all when certName is empty and the store or file would be ignored silently.
    if ((bSystemStore || !options.pfxFile.empty()) &&
        options.certName.empty()) {
        *lpError = "--cert-store, --machine-store and --pfx need --cert NAME "
                   "(the certificate's friendly name or text of its subject)";
        return false;
    }
    // Checked last, when the options are known to agree with each other. It depends on nPort being
    // final, since port 465 alone makes the connection secure.
    if (!options.certName.empty() && !IsSecure(options)) {
        *lpError = "a client certificate needs --starttls or --tls";
        return false;
    }
    return true;
}

// The library's mechanism for a --auth value; -1 for a name it has none
// for.
INT MechanismOf(const std::string &name) {
    static const struct {
        const char *lpszName;
        INT nMechanism;
    } kMechanisms[] = {
        {"login", SMTP_AUTH_LOGIN},
        {"plain", SMTP_AUTH_PLAIN},
        {"xoauth2", SMTP_AUTH_XOAUTH2},
        {"auto", SMTP_AUTH_AUTO},
    };
    for (const auto &m : kMechanisms)
        if (name == m.lpszName)
            return m.nMechanism;
    return -1;
}

// Checks that the options make one sensible run.
bool CheckOptions(const OPTIONS &options, std::string *lpError) {
    if (MechanismOf(options.auth) < 0) {
        *lpError = "--auth " + options.auth +
                   ": not a mechanism (login, plain, xoauth2 or auto)";
        return false;
    }
    if (!options.tokenFile.empty() && options.auth != "xoauth2") {
        *lpError = "--oauth2-token-file needs --auth xoauth2";
        return false;
    }
    if (options.host.empty()) {
        *lpError = options.bSendmail
                       ? "no server: sendmail mode takes it from the "
                         "configuration file (server HOST in the account)"
                       : "no server given";
        return false;
    }
    if (options.bStartTls && options.bTls) {
        *lpError = "--starttls and --tls exclude each other";
        return false;
    }
    if (!options.bSending && options.verify.empty() && options.expand.empty()) {
        *lpError = "nothing to do: give --from and --to, --verify or --expand";
        return false;
    }
    if (options.bSending && options.from.empty()) {
        *lpError = "no sender: give --from (or from in the configuration "
                   "file)";
        return false;
    }
    if (options.bSending && options.to.empty() && !options.bReadRecipients) {
        *lpError = "no recipient: give --to, or --read-recipients to take "
                   "them from the message";
        return false;
    }
    if (!options.bSending &&
        (!options.file.empty() || options.bDeliveryGiven)) {
        *lpError = "--file, --notify and --ret need a message: give --from "
                   "and --to";
        return false;
    }
    if (!options.passwordFile.empty() && options.user.empty()) {
        *lpError = "--password-file needs --user";
        return false;
    }
#ifdef _WIN32
    if (!options.cacert.empty() || !options.capath.empty()) {
        *lpError = "--cacert and --capath are not used on Windows: the "
                   "system's certificate store says which servers are "
                   "trusted";
        return false;
    }
#endif
    return CheckCertificateOptions(options, lpError);
}

// Gives the library's text for an error in a form that fits into the middle of a line, as
// ReportFailure needs when it adds the server's reply after it.
std::string ErrorText(DWORD dwError) {
    CHAR szText[ERROR_TEXT_SIZE];
    // A result of 0 or less means there is no text for this number, and the number itself is shown
    // in hexadecimal so that the user still has something to report.
    if (SmtpGetErrorStringA(dwError, szText, sizeof(szText)) <= 0) {
        snprintf(szText, sizeof(szText), "error 0x%08lX",
                 (unsigned long)dwError);
        return szText;
    }
    // The table's texts end with a line break.
    std::string text = szText;
    // Removes full stops and blanks along with the line break, in whatever order they end the
    // text.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' ||
                             text.back() == ' ' || text.back() == '.'))
        text.pop_back();
    return text;
}

// Reads a whole file, or standard input for an empty name or "-". Gives
// the exit code.
int ReadMessage(const std::string &file, std::string *lpData,
                std::string *lpError) {
    FILE *in = stdin;
    if (!file.empty() && file != "-") {
        in = fopen(file.c_str(), "rb");
        if (in == nullptr) {
            *lpError = "cannot open " + file + ": " + strerror(errno);
            return EX_NOINPUT;
        }
    } else {
#ifdef _WIN32
        _setmode(_fileno(stdin), _O_BINARY);
#endif
    }
    std::string name = in == stdin ? std::string("standard input") : file;
    char buffer[65536]; // read in blocks of 64 KiB
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), in)) > 0) {
        if (lpData->size() + n > MESSAGE_READ_LIMIT) {
            *lpError = "the message is larger than 4 GB";
            if (in != stdin)
                fclose(in);
            return EX_DATAERR;
        }
        lpData->append(buffer, n);
    }
    bool bFailed = ferror(in) != 0;
    if (in != stdin)
        fclose(in);
    if (bFailed) {
        *lpError = "cannot read " + name;
        return EX_NOINPUT;
    }
    if (lpData->empty()) {
        *lpError = "the message is empty";
        return EX_NOINPUT;
    }
    return EX_OK;
}

#ifdef _WIN32
// Reads one line from the console with echo off.
bool PromptPassword(const std::string &prompt, std::string *lpPassword) {
    HANDLE hIn = CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    if (hIn == INVALID_HANDLE_VALUE)
        return false;
    DWORD dwMode = 0;
    if (!GetConsoleMode(hIn, &dwMode)) {
        CloseHandle(hIn);
        return false;
    }
    fputs(prompt.c_str(), stderr);
    fflush(stderr);
    SetConsoleMode(hIn, (dwMode | ENABLE_LINE_INPUT) & ~ENABLE_ECHO_INPUT);
    char szLine[1024]; // a password line; the library takes 169 bytes
    DWORD cbRead = 0;
    BOOL bRead = ReadFile(hIn, szLine, sizeof(szLine) - 1, &cbRead, nullptr);
    SetConsoleMode(hIn, dwMode);
    CloseHandle(hIn);
    fputs("\n", stderr);
    if (!bRead)
        return false;
    szLine[cbRead] = '\0';
    *lpPassword = szLine;
    size_t end = lpPassword->find_first_of("\r\n");
    if (end != std::string::npos)
        lpPassword->resize(end);
    SecureZeroMemory(szLine, sizeof(szLine));
    return true;
}
#else
// Reads one line from the terminal with echo off.
bool PromptPassword(const std::string &prompt, std::string *lpPassword) {
    int fd = open("/dev/tty", O_RDWR | O_NOCTTY);
    if (fd < 0)
        return false;
    struct termios saved;
    if (tcgetattr(fd, &saved) != 0) {
        close(fd);
        return false;
    }
    struct termios quiet = saved;
    quiet.c_lflag &= ~(tcflag_t)(ECHO | ECHONL);
    quiet.c_lflag |= ICANON;
    if (write(fd, prompt.data(), prompt.size()) < 0) {
        close(fd);
        return false;
    }
    tcsetattr(fd, TCSAFLUSH, &quiet);
    std::string line;
    char c;
    bool bOk = true;
    for (;;) {
        ssize_t n = read(fd, &c, 1);
        if (n < 0) {
            bOk = false;
            break;
        }
        if (n == 0 || c == '\n' || c == '\r')
            break;
        if (line.size() < 1024) // a password line; the library takes 169
            line += c;
    }
    tcsetattr(fd, TCSAFLUSH, &saved);
    if (write(fd, "\n", 1) < 0)
        bOk = false;
    close(fd);
    *lpPassword = line;
    return bOk;
}
#endif

// Reads the first line of a password file, which may be empty.
bool ReadPasswordFile(const std::string &file, std::string *lpPassword,
                      std::string *lpError) {
    FILE *in = fopen(file.c_str(), "rb");
    if (in == nullptr) {
        *lpError = "cannot open " + file + ": " + strerror(errno);
        return false;
    }
    // One byte more than the limit, so that a file that is too long can be told from one that just
    // fits: 4096 bytes are accepted, and reading 4097 means there is more than allowed.
    char buffer[PASSWORD_FILE_LIMIT + 1];
    size_t n = fread(buffer, 1, sizeof(buffer), in);
    fclose(in);
    if (n > PASSWORD_FILE_LIMIT) {
        memset(buffer, 0, sizeof(buffer));
        *lpError = file + " is too long for a password file";
        return false;
    }
    std::string text(buffer, n);
    memset(buffer, 0, sizeof(buffer));
    // Cuts at either line break character, so a file from Windows leaves no CR in the password:
    // "secret\r\n" gives "secret". A file without a line break is used whole.
    size_t end = text.find_first_of("\r\n");
    if (end != std::string::npos)
        text.resize(end);
    *lpPassword = text;
    // The caller has its own copy now, and this one is overwritten before its memory is released.
    std::fill(text.begin(), text.end(), '\0');
    return true;
}

// Runs the passwordeval command of the configuration file through the
// shell and takes the first line it prints. The rest of its output is read
// and dropped, so that the command never waits on a full pipe.
bool RunPasswordCommand(const OPTIONS &options, std::string *lpPassword,
                        std::string *lpError) {
    std::string where = options.passwordOrigin + ": passwordeval";
    fflush(nullptr);
#ifdef _WIN32
    FILE *pipe = _popen(options.passwordSetting.c_str(), "r");
#else
    FILE *pipe = popen(options.passwordSetting.c_str(), "r");
#endif
    if (pipe == nullptr) {
        *lpError = where + ": cannot run the command: " + strerror(errno);
        return false;
    }
    std::string text;
    char buffer[256]; // a piece of the output
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        if (text.size() < PASSWORD_FILE_LIMIT)
            text.append(buffer, std::min(n, PASSWORD_FILE_LIMIT - text.size()));
    memset(buffer, 0, sizeof(buffer));
#ifdef _WIN32
    int nStatus = _pclose(pipe);
#else
    int nStatus = pclose(pipe);
    if (nStatus != -1 && WIFEXITED(nStatus))
        nStatus = WEXITSTATUS(nStatus);
#endif
    size_t end = text.find_first_of("\r\n");
    if (end != std::string::npos)
        text.resize(end);
    *lpPassword = text;
    std::fill(text.begin(), text.end(), '\0');
    if (nStatus != 0) {
        *lpError = where + ": the command failed (exit " +
                   std::to_string(nStatus) + ")";
        return false;
    }
    if (lpPassword->empty()) {
        *lpError = where + ": the command printed no password";
        return false;
    }
    return true;
}

// Whether a file that holds a password is kept from the group and others;
// Windows has no such mode bits to look at.
bool IsPrivateFile(const std::string &file) {
#ifdef _WIN32
    (void)file;
    return true;
#else
    struct stat st;
    return stat(file.c_str(), &st) != 0 ||
           (st.st_mode & (S_IRGRP | S_IROTH)) == 0;
#endif
}

// Gets the password from --password-file, SMTPSEND_PASSWORD, the
// account's password, passwordeval or passwordfile, or the terminal, in
// that order. With --auth xoauth2 it is the access token instead, from
// --oauth2-token-file or SMTPSEND_OAUTH2_TOKEN.
bool GetPassword(const OPTIONS &options, std::string *lpPassword,
                 std::string *lpError, int *lpnExit) {
    if (options.auth == "xoauth2") {
        if (!options.tokenFile.empty()) {
            *lpnExit = EX_NOINPUT;
            if (!ReadPasswordFile(options.tokenFile, lpPassword, lpError))
                return false;
            if (lpPassword->empty()) {
                *lpError = options.tokenFile + " holds no token";
                return false;
            }
            return true;
        }
        const char *lpszToken = getenv("SMTPSEND_OAUTH2_TOKEN");
        if (lpszToken != nullptr && *lpszToken != '\0') {
            *lpPassword = lpszToken;
            return true;
        }
        *lpError = "no access token: with --auth xoauth2 give "
                   "--oauth2-token-file or set SMTPSEND_OAUTH2_TOKEN";
        *lpnExit = EX_USAGE;
        return false;
    }
    if (!options.passwordFile.empty()) {
        *lpnExit = EX_NOINPUT;
        if (!ReadPasswordFile(options.passwordFile, lpPassword, lpError))
            return false;
        if (lpPassword->empty()) {
            *lpError = options.passwordFile + " holds no password";
            return false;
        }
        return true;
    }
    const char *lpszEnv = getenv("SMTPSEND_PASSWORD");
    if (lpszEnv != nullptr && *lpszEnv != '\0') {
        *lpPassword = lpszEnv;
        return true;
    }
    switch (options.passwordSource) {
    case PASSWORD_NONE:
        break;
    case PASSWORD_TEXT:
        *lpPassword = options.passwordSetting;
        return true;
    case PASSWORD_EVAL:
        *lpnExit = EX_NOINPUT;
        return RunPasswordCommand(options, lpPassword, lpError);
    case PASSWORD_FILE: {
        const std::string &file = options.passwordSetting;
        if (!IsPrivateFile(file)) {
            *lpError = options.passwordOrigin + ": the password file " + file +
                       " may be read by the group or others; make it " +
                       "private (chmod 600 " + file + ")";
            *lpnExit = EX_NOPERM;
            return false;
        }
        *lpnExit = EX_NOINPUT;
        if (!ReadPasswordFile(file, lpPassword, lpError)) {
            *lpError = options.passwordOrigin + ": " + *lpError;
            return false;
        }
        if (lpPassword->empty()) {
            *lpError =
                options.passwordOrigin + ": " + file + " holds no password";
            return false;
        }
        return true;
    }
    }
    std::string prompt =
        "Password for " + options.user + " at " + options.host + ": ";
    if (!PromptPassword(prompt, lpPassword)) {
        *lpError = "no password: set SMTPSEND_PASSWORD, use --password-file "
                   "or the configuration file, or run on a terminal";
        *lpnExit = EX_USAGE;
        return false;
    }
    if (lpPassword->empty()) {
        *lpError = "no password given";
        *lpnExit = EX_USAGE;
        return false;
    }
    return true;
}

// Gets the PFX file's password from the variable or the file named; without
// either the file is opened without a password. An empty password is one.
bool GetPfxPassword(const OPTIONS &options, std::string *lpPassword,
                    bool *lpbGiven, std::string *lpError, int *lpnExit) {
    *lpbGiven = false;
    if (!options.pfxPasswordFile.empty()) {
        *lpnExit = EX_NOINPUT;
        if (!ReadPasswordFile(options.pfxPasswordFile, lpPassword, lpError))
            return false;
        *lpbGiven = true;
        return true;
    }
    if (!options.pfxPasswordEnv.empty()) {
        const char *lpszEnv = getenv(options.pfxPasswordEnv.c_str());
        if (lpszEnv == nullptr) {
            *lpError = "no PFX password: the variable " +
                       options.pfxPasswordEnv + " is not set";
            *lpnExit = EX_USAGE;
            return false;
        }
        *lpPassword = lpszEnv;
        *lpbGiven = true;
    }
    return true;
}

bool StandardErrorIsTerminal() {
#ifdef _WIN32
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(fileno(stderr)) != 0;
#endif
}

// The bare address of an address text, for showing the command line that
// the library builds from it: the part in angle brackets, or else the text
// without comments and surrounding blanks.
std::string DisplayAddress(const std::string &text) {
    // The first pass drops comments in parentheses, which may be nested and so are counted. Quotes
    // are respected, so a parenthesis inside a quoted name stays: "Doe (Jr)" in quotes keeps all
    // its characters. A closing parenthesis with no open comment stays as text.
    std::string plain;
    bool bQuoted = false;
    int nComment = 0;
    for (char c : text) {
        if (c == '"' && nComment == 0)
            bQuoted = !bQuoted;
        if (!bQuoted && c == '(') {
            nComment++;
            continue;
        }
        if (!bQuoted && c == ')' && nComment > 0) {
            nComment--;
            continue;
        }
        if (nComment == 0)
            plain += c;
    }
    size_t open = std::string::npos;
    bQuoted = false;
    for (size_t i = 0; i < plain.size(); i++) {
        if (plain[i] == '"')
            bQuoted = !bQuoted;
        else if (!bQuoted && plain[i] == '<') {
            open = i;
            break;
        }
    }
    if (open != std::string::npos) {
        size_t close = plain.find('>', open);
        return plain.substr(open + 1, close == std::string::npos
                                          ? std::string::npos
                                          : close - open - 1);
    }
    plain = Trim(plain);
    size_t blank = plain.find_last_of(" \t");
    return blank == std::string::npos ? plain : plain.substr(blank + 1);
}

// Splits a recipient list at commas and semicolons outside double quotes,
// as the library does, dropping empty items.
std::vector<std::string> SplitRecipients(const std::string &list) {
    std::vector<std::string> items;
    std::string item;
    bool bQuoted = false;
    // Runs one step past the end, where a made-up comma closes the last item, so no separate code
    // is needed after the loop.
    for (size_t i = 0; i <= list.size(); i++) {
        char c = i < list.size() ? list[i] : ',';
        if (c == '"')
            bQuoted = !bQuoted;
        if (i == list.size() || (!bQuoted && (c == ',' || c == ';'))) {
            std::string trimmed = Trim(item);
            if (!trimmed.empty())
                items.push_back(trimmed);
            item.clear();
            continue;
        }
        item += c;
    }
    return items;
}

// The local host's name, for the Message-ID of a sender without a domain
// and for the sender of sendmail mode when none is given.
std::string LocalHostName() {
#ifdef _WIN32
    CHAR szName[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD cchName = sizeof(szName);
    if (GetComputerNameA(szName, &cchName) && szName[0] != '\0')
        return Lower(szName);
#else
    char szName[256]; // a host name has at most 255 characters
    if (gethostname(szName, sizeof(szName)) == 0) {
        szName[sizeof(szName) - 1] = '\0';
        if (szName[0] != '\0')
            return szName;
    }
#endif
    return "localhost";
}

// The login name of the user who runs the program.
std::string LoginName() {
#ifdef _WIN32
    const char *lpszName = getenv("USERNAME");
#else
    struct passwd *lpEntry = getpwuid(getuid());
    if (lpEntry != nullptr && lpEntry->pw_name != nullptr &&
        lpEntry->pw_name[0] != '\0')
        return lpEntry->pw_name;
    const char *lpszName = getenv("LOGNAME");
    if (lpszName == nullptr || *lpszName == '\0')
        lpszName = getenv("USER");
#endif
    return lpszName != nullptr && *lpszName != '\0' ? lpszName : "nobody";
}

// The domain of a sender address: the part after its last at sign.
std::string SenderDomain(const std::string &from) {
    std::string address = DisplayAddress(from);
    size_t at = address.rfind('@');
    return at == std::string::npos ? "" : address.substr(at + 1);
}

// An address in the form that tells duplicates apart: the domain's letter
// case does not count, the local part's may.
std::string AddressKey(const std::string &item) {
    std::string address = DisplayAddress(item);
    size_t at = address.rfind('@');
    if (at == std::string::npos)
        return address;
    return address.substr(0, at + 1) + Lower(address.substr(at + 1));
}

// Makes the message ready to send and gathers its recipients: the end at
// a lone dot (sendmail mode without -i), the recipients of the header
// fields (-t) with Bcc dropped, and the Date, From and Message-ID fields
// the header lacks. The recipients are those of the command line, then
// those of the header, each address once. Gives the exit code.
int PrepareMessage(const OPTIONS &options, std::string *lpMessage,
                   std::vector<std::string> *lpRecipients,
                   std::string *lpError) {
    if (options.bDotEnds)
        EndAtDotLine(lpMessage);

    std::vector<std::string> items;
    for (const std::string &list : options.to)
        for (const std::string &item : SplitRecipients(list))
            items.push_back(item);
    if (options.bReadRecipients) {
        for (const std::string &address :
             HeaderRecipients(ScanHeader(*lpMessage)))
            items.push_back(address);
        RemoveBccFields(lpMessage);
    }
    std::vector<std::string> keys;
    for (const std::string &item : items) {
        std::string key = AddressKey(item);
        if (std::find(keys.begin(), keys.end(), key) != keys.end())
            continue;
        keys.push_back(key);
        lpRecipients->push_back(item);
    }
    if (lpRecipients->empty()) {
        *lpError = "no recipient: none given, and the message has no To, Cc "
                   "or Bcc field with an address";
        return EX_USAGE;
    }

    if (options.bAddHeaders) {
        ADDEDFIELDS fields;
        if (options.bAddDate) {
            CHAR szDate[DATE_TEXT_SIZE];
            if (SmtpGetCurrentDateA(szDate, sizeof(szDate)) > 0)
                fields.date = szDate;
            else
                fprintf(stderr, "smtpsend: warning: no Date field added: %s\n",
                        ErrorText(SmtpGetLastError()).c_str());
        }
        fields.from =
            options.fullName.empty()
                ? Trim(options.from)
                : FormatMailbox(options.fullName, DisplayAddress(options.from));
        std::string domain = SenderDomain(options.from);
        if (domain.empty())
            domain =
                options.localName.empty() ? LocalHostName() : options.localName;
        fields.messageId = MakeMessageId(domain);
        AddMissingFields(lpMessage, fields);
    }
    if (lpMessage->empty()) {
        *lpError = "the message is empty";
        return EX_NOINPUT;
    }
    if (lpMessage->size() > MESSAGE_SIZE_LIMIT) {
        *lpError = "the message is larger than 4 GB";
        return EX_DATAERR;
    }
    return EX_OK;
}

// A reply's text for showing: the library joins the lines of a reply, which
// leaves double blanks where they met.
std::string ReplyText(const char *lpszText) {
    std::string text = Trim(lpszText);
    size_t at;
    // Removes one blank at a time and searches again from the start, so longer runs shrink to one
    // as well: three blanks become two, then one.
    while ((at = text.find("  ")) != std::string::npos)
        text.erase(at, 1);
    return text;
}

// The bar is drawn without a line break so that it can be drawn over. Code that prints while a bar
// may be visible calls this first, or its text would start at the bar's end. Without a bar it does
// nothing.
void EndProgressLine() {
    if (g_State.bBarShown) {
        fputc('\n', stderr);
        g_State.bBarShown = false;
    }
}

// The units are powers of 1024: 1536 gives "1.5 KiB" and 65536 gives "64.0 KiB". The type is
// double so that byte counts and computed rates can share it.
std::string FormatBytes(double dBytes) {
    char szText[32]; // "1234.5 MiB" and the like
    if (dBytes < 1024)
        snprintf(szText, sizeof(szText), "%.0f B", dBytes);
    else if (dBytes < 1024.0 * 1024)
        snprintf(szText, sizeof(szText), "%.1f KiB", dBytes / 1024);
    else if (dBytes < 1024.0 * 1024 * 1024)
        snprintf(szText, sizeof(szText), "%.1f MiB", dBytes / 1024 / 1024);
    else
        snprintf(szText, sizeof(szText), "%.2f GiB",
                 dBytes / 1024 / 1024 / 1024);
    return szText;
}

void DrawProgress(const SMTPTRANSFERSTATUS &status) {
    const int BAR_WIDTH = 28; // the whole line stays within 80 columns
    // At least 1, so that the division below is defined for a total of 0.
    double dTotal = status.dwBytesTotal > 0 ? status.dwBytesTotal : 1;
    double dShare = status.dwBytesCopied / dTotal;
    if (dShare > 1)
        dShare = 1;
    // Rounds down, so the bar is full only when the share has reached 1. With 32768 of 131072
    // bytes the share is 0.25, which fills 7 of the 28 places and shows 25%.
    int nFilled = (int)(dShare * BAR_WIDTH);
    char szBar[BAR_WIDTH + 1];
    for (int i = 0; i < BAR_WIDTH; i++)
        szBar[i] = i < nFilled ? '#' : '-';
    szBar[BAR_WIDTH] = '\0';

    // The library's rate and estimate once a second has passed; before that
    // the rate seen since the first block.
    double dRate = 0;
    // A negative value means that no estimate is known, and the line then shows "--:--".
    double dLeft = -1;
    if (status.dwTimeElapsed > 0 && status.dwBytesPerSecond > 0) {
        dRate = status.dwBytesPerSecond;
        if (status.dwTimeEstimated < 3600)
            dLeft = status.dwTimeEstimated;
    } else if (g_State.bFirstSeen) {
        double dSeconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() -
                                          g_State.firstProgress)
                .count();
        // Below a fifth of a second the quotient would jump about too much to be worth showing.
        if (dSeconds >= 0.2) {
            // Both the bytes and the time count from the first event, so its own block is left
            // out. If that event came at 32768 bytes and 98304 are out 0.5 seconds later, the rate
            // is 65536 / 0.5 = 131072, shown as "128.0 KiB/s".
            dRate = (status.dwBytesCopied - g_State.dwFirstCopied) / dSeconds;
            if (dRate > 0)
                dLeft = (status.dwBytesTotal - status.dwBytesCopied) / dRate;
        }
    }
    std::string rate = dRate > 0 ? FormatBytes(dRate) + "/s" : "--";
    std::string left = "--:--";
    if (dLeft >= 0 && dLeft < 360000) {
        char szLeft[16]; // "99:59"
        // The cast applies before the division, so these are whole minutes and seconds: 125.7
        // becomes 125 and shows as "2:05". The bound of 360000 above keeps the minutes to four
        // digits, which fit the buffer.
        snprintf(szLeft, sizeof(szLeft), "%u:%02u", (unsigned)dLeft / 60,
                 (unsigned)dLeft % 60);
        left = szLeft;
    }
    // The carriage return puts the cursor back at the start of the line, so each drawing covers
    // the one before.
    fprintf(stderr, "\r[%s] %3d%% %s of %s  %s  %s left ", szBar,
            (int)(dShare * 100), FormatBytes(status.dwBytesCopied).c_str(),
            FormatBytes(status.dwBytesTotal).c_str(), rate.c_str(),
            left.c_str());
    fflush(stderr);
    g_State.bBarShown = true;
}

// SMTP_EVENT_COMMAND: one complete reply was read. Shows the command it
// answers and the reply itself, and keeps the reply for failure messages.
VOID CALLBACK OnCommand(HCLIENT hClient, UINT nEventId, DWORD dwError,
                        DWORD_PTR dwParam) {
    (void)nEventId;
    (void)dwParam;
    // Reading the reply's text must not change what the library reports.
    DWORD dwSaved = SmtpGetLastError();
    std::string command;
    // Takes one command for each reply, so a call that sends several, such as RSET and MAIL FROM,
    // shows them in turn. When the list is used up, the command stays empty and only the reply is
    // printed.
    if (g_State.nNextPending < g_State.pending.size())
        command = g_State.pending[g_State.nNextPending++];
    // Also counts a reply that is not SMTP. Callers compare this number before and after a call to
    // learn whether the server answered at all.
    g_State.nReplies++;
    if (dwError == WL_ERROR_INVALID_SERVER_RESPONSE) {
        g_State.nLastCode = 0;
        g_State.lastText = "(a reply that is not SMTP)";
    } else {
        CHAR szText[REPLY_TEXT_SIZE];
        // Ends the text in advance, so that the buffer holds a valid empty string even if the next
        // call writes nothing.
        szText[0] = '\0';
        SmtpGetResultStringA(hClient, szText, sizeof(szText));
        g_State.nLastCode = SmtpGetResultCode(hClient);
        g_State.lastText = ReplyText(szText);
    }
    if (g_State.bVerbose) {
        EndProgressLine();
        if (!command.empty())
            fprintf(stderr, "> %s\n", command.c_str());
        if (g_State.nLastCode > 0)
            fprintf(stderr, "< %d %s\n", g_State.nLastCode,
                    g_State.lastText.c_str());
        else
            fprintf(stderr, "< %s\n", g_State.lastText.c_str());
        fflush(stderr);
    }
    // The library code that raised this event goes on afterwards, and its caller reads the last
    // error to explain a failure.
    SmtpSetLastError(dwSaved);
}

// SMTP_EVENT_PROGRESS: one block of the message went out.
VOID CALLBACK OnProgress(HCLIENT hClient, UINT nEventId, DWORD dwError,
                         DWORD_PTR dwParam) {
    (void)nEventId;
    (void)dwError;
    (void)dwParam;
    DWORD dwSaved = SmtpGetLastError();
    SMTPTRANSFERSTATUS status;
    // If the status cannot be had, this event is skipped without a message, since the bar is only
    // for display.
    if (SmtpGetTransferStatus(hClient, &status) == 0) {
        auto now = std::chrono::steady_clock::now();
        if (!g_State.bFirstSeen) {
            g_State.bFirstSeen = true;
            g_State.firstProgress = now;
            g_State.dwFirstCopied = status.dwBytesCopied;
        }
        // The last block is drawn regardless of the time since the last drawing. Otherwise the bar
        // could stop short of 100% when the final block follows quickly on the one before.
        bool bDone = status.dwBytesCopied >= status.dwBytesTotal;
        if (!g_State.bBarShown || bDone ||
            now - g_State.lastDraw >=
                std::chrono::milliseconds(PROGRESS_REDRAW_MS)) {
            DrawProgress(status);
            g_State.lastDraw = now;
        }
    }
    SmtpSetLastError(dwSaved);
}

// Names the commands the next library call sends, for the dialogue.
void ExpectCommands(std::vector<std::string> commands) {
    // Has to run before the library call it describes, because OnCommand consumes the list while
    // that call is working. The last code and text are cleared as well, so a failure message
    // cannot quote the reply to an earlier command. nReplies keeps counting.
    g_State.pending = std::move(commands);
    g_State.nNextPending = 0;
    g_State.nLastCode = 0;
    g_State.lastText.clear();
}

// The exit code of a server's refusal; 0 for a reply that refuses nothing.
// The reply class decides (4xx temporary, 5xx permanent), but for the
// replies that say the login failed or is needed, and those that call an
// address or a parameter malformed.
int ExitCodeOfReply(int nCode) {
    switch (nCode) {
    case 530: // authentication required
    case 534: // authentication mechanism too weak
    case 535: // authentication credentials invalid
    case 538: // encryption required for the mechanism
        return EX_NOPERM;
    case 501: // syntax error in parameters or arguments
    case 553: // mailbox name not allowed (its syntax)
        return EX_DATAERR;
    }
    if (nCode >= 400 && nCode <= 499)
        return EX_TEMPFAIL;
    if (nCode >= 500 && nCode <= 599)
        return EX_UNAVAILABLE;
    return 0;
}

// The exit code of a library error that no refusal of the server explains.
int ExitCodeOfError(DWORD dwError) {
    switch (dwError) {
    case WL_ERROR_INVALID_HOSTNAME:      // no such name
    case WL_ERROR_HOSTNAME_REFUSED:      // the resolver cannot recover
    case WL_ERROR_HOSTNAME_NOT_RESOLVED: // no address for the name
    case WL_ERROR_INVALID_HOSTADDRESS:
        return EX_NOHOST;
    case WL_ERROR_HOSTNAME_NOT_FOUND: // the resolver asks to try again
    case WL_ERROR_OPERATION_TIMEOUT:
    case WL_ERROR_OPERATION_CANCELED:
    case WL_ERROR_NETWORK_RESET:
    case WL_ERROR_CONNECTION_ABORTED:
    case WL_ERROR_CONNECTION_RESET:
    case WL_ERROR_NOT_CONNECTED:
    case WL_ERROR_CONNECTION_SHUTDOWN:
    case WL_ERROR_REMOTE_SHUTDOWN:
    case WL_ERROR_CONNECTION_CLOSED:
    case WL_ERROR_NO_SERVER_RESPONSE:
    case WL_ERROR_SERVICE_UNAVAILABLE:
    case WL_ERROR_SERVICE_NOT_READY:
        return EX_TEMPFAIL;
    case WL_ERROR_CONNECTION_REFUSED:
    case WL_ERROR_HOST_UNAVAILABLE:
    case WL_ERROR_HOST_UNREACHABLE:
    case WL_ERROR_NETWORK_UNREACHABLE:
    case WL_ERROR_NETWORK_UNAVAILABLE:
    case WL_ERROR_ADDRESS_UNAVAILABLE:
    case WL_ERROR_SECURITY_CONTEXT: // no TLS session could be set up
    case WL_ERROR_SECURITY_DECRYPTION:
    case WL_ERROR_SECURITY_ENCRYPTION:
    case WL_ERROR_OPTION_NOT_SUPPORTED: // STARTTLS or an extension missing
    case WL_ERROR_FEATURE_NOT_SUPPORTED:
    case WL_ERROR_COMMAND_NOT_IMPLEMENTED:
    case WL_ERROR_INVALID_MESSAGE_SIZE: // over the server's SIZE
        return EX_UNAVAILABLE;
    case WL_ERROR_SECURITY_CERTIFICATE: // the server's certificate
    case WL_ERROR_SECURITY_CREDENTIALS: // the client certificate
    case WL_ERROR_AUTHENTICATION_FAILED:
    case WL_ERROR_AUTHENTICATION_REQUIRED:
    case WL_ERROR_INVALID_USERNAME:
    case WL_ERROR_INVALID_PASSWORD:
    case WL_ERROR_COMMAND_NOT_AUTHORIZED:
        return EX_NOPERM;
    case WL_ERROR_INVALID_SERVER_RESPONSE:
    case WL_ERROR_UNEXPECTED_SERVER_RESPONSE:
    case WL_ERROR_SERVER_RESYNC_FAILED:
        return EX_PROTOCOL;
    case WL_ERROR_INVALID_SENDER: // refused before it was sent
    case WL_ERROR_INVALID_RECIPIENT:
    case WL_ERROR_NO_RETURN_ADDRESS:
    case WL_ERROR_INVALID_MESSAGE_HEADER:
        return EX_DATAERR;
    case WL_ERROR_FILE_NOT_FOUND:
    case WL_ERROR_FILE_READ_FAILED:
    case WL_ERROR_INVALID_FILE_TYPE:
    case WL_ERROR_INVALID_FILE_NAME:
    case WL_ERROR_DIRECTORY_NOT_FOUND:
    case WL_ERROR_FILE_EMPTY:
        return EX_NOINPUT;
    }
    return EX_SOFTWARE;
}

// Whether the step that started with nRepliesBefore replies got a reply of
// its own (and not a reply that is no SMTP).
bool StepGotReply(int nRepliesBefore) {
    return g_State.nReplies > nRepliesBefore && g_State.nLastCode > 0;
}

// The exit code of a failed step: the server's refusal when the step got
// one, else the library's error.
int ExitCodeOfStep(DWORD dwError, int nRepliesBefore) {
    int nExit =
        StepGotReply(nRepliesBefore) ? ExitCodeOfReply(g_State.nLastCode) : 0;
    return nExit != 0 ? nExit : ExitCodeOfError(dwError);
}

// Reports a failed step: the library's error, and the server's reply when
// the step got one. Gives the exit code.
int ReportFailure(const std::string &what, DWORD dwError, int nRepliesBefore) {
    EndProgressLine();
    std::string message = "smtpsend: " + what + ": " + ErrorText(dwError);
    if (StepGotReply(nRepliesBefore))
        message += " (server: " + std::to_string(g_State.nLastCode) + " " +
                   g_State.lastText + ")";
    fprintf(stderr, "%s\n", message.c_str());
    return ExitCodeOfStep(dwError, nRepliesBefore);
}

void Note(const char *lpszText) {
    if (g_State.bVerbose) {
        EndProgressLine();
        fprintf(stderr, "%s\n", lpszText);
    }
}

// The parameters the library adds to MAIL FROM on this session.
std::string MailParameters(DWORD dwExtensions, bool bExtended, DWORD dwSize,
                           DWORD dwDelivery) {
    // Rebuilds the text for the -v dialogue only, since the library composes the real command.
    // Each part begins with a blank so that it can follow the closing bracket directly: "
    // SIZE=2048 RET=HDRS".
    std::string text;
    if (!bExtended)
        return text;
    // Shown only if the server announced SIZE and there is a size to give.
    if ((dwExtensions & SMTP_EXTOPT_SIZE) && dwSize != 0)
        text += " SIZE=" + std::to_string(dwSize);
    if (dwExtensions & SMTP_EXTOPT_DSN) {
        if (dwDelivery & SMTP_RETURN_MESSAGE)
            text += " RET=FULL";
        else if (dwDelivery & SMTP_RETURN_HEADERS)
            text += " RET=HDRS";
    }
    return text;
}

// The parameters the library adds to RCPT TO on this session.
std::string RcptParameters(DWORD dwExtensions, bool bExtended, DWORD dwDelivery,
                           const std::string &address) {
    if (!bExtended || !(dwExtensions & SMTP_EXTOPT_DSN))
        return "";
    if (dwDelivery == SMTP_NOTIFY_NEVER)
        return " NOTIFY=NEVER";
    std::string words;
    static const struct {
        DWORD dwBit;
        const char *lpszWord;
    } kNotify[] = {{SMTP_NOTIFY_SUCCESS, "SUCCESS"},
                   {SMTP_NOTIFY_FAILURE, "FAILURE"},
                   {SMTP_NOTIFY_DELAY, "DELAY"}};
    for (const auto &notify : kNotify)
        if (dwDelivery & notify.dwBit)
            words += (words.empty() ? "" : ",") + std::string(notify.lpszWord);
    if (words.empty())
        return "";
    // The original recipient as xtext, as the library sends it.
    std::string xtext;
    for (unsigned char c : address) {
        if (c < '!' || c > '~' || c == '+' || c == '=') {
            char escape[4];
            snprintf(escape, sizeof(escape), "+%02X", c);
            xtext += escape;
        } else {
            xtext += (char)c;
        }
    }
    return " NOTIFY=" + words + " ORCPT=rfc822;" + xtext;
}

// Verifies or expands one address; prints what the server named. Gives
// the exit code.
int CheckAddress(HCLIENT hClient, bool bExpand, const std::string &address) {
    const char *lpszCommand = bExpand ? "EXPN" : "VRFY";
    ExpectCommands({std::string(lpszCommand) + " " + DisplayAddress(address)});
    int nBefore = g_State.nReplies;
    CHAR szFound[REPLY_TEXT_SIZE];
    szFound[0] = '\0';
    INT nResult = bExpand ? SmtpExpandAddressA(hClient, address.c_str(),
                                               szFound, sizeof(szFound))
                          : SmtpVerifyAddressA(hClient, address.c_str(),
                                               szFound, sizeof(szFound));
    if (nResult == SMTP_ERROR)
        return ReportFailure(std::string(lpszCommand) + " " + address,
                             SmtpGetLastError(), nBefore);
    if (szFound[0] == '\0') {
        fprintf(stderr, "smtpsend: %s %s: the server answered %d %s\n",
                lpszCommand, address.c_str(), nResult,
                g_State.lastText.c_str());
        int nExit = ExitCodeOfReply(nResult);
        return nExit != 0 ? nExit : EX_UNAVAILABLE;
    }
    printf("%s\n", szFound);
    fflush(stdout);
    return EX_OK;
}

// Keeps the exit code of a refused recipient: a permanent refusal wins
// over a temporary one, the first of each kind over later ones.
void KeepRefusal(int *lpnExit, int nExit) {
    if (*lpnExit == EX_OK || (*lpnExit == EX_TEMPFAIL && nExit != EX_TEMPFAIL))
        *lpnExit = nExit;
}

// Runs one transaction: sender, recipients, the message, its end. Gives the
// exit code; a refused recipient fails the run even when the others got
// the message, since nothing else will tell the sender.
int SubmitMessage(HCLIENT hClient, const OPTIONS &options,
                  const std::vector<std::string> &recipients,
                  const std::string &message) {
    DWORD dwExtensions = 0;
    bool bExtended = SmtpGetExtendedOptions(hClient, &dwExtensions) != 0;
    DWORD dwSize = (DWORD)message.size();
    DWORD dwDelivery = options.dwDelivery;
    DWORD dwActive = 0;
    if (bExtended && SmtpGetDeliveryOptions(hClient, &dwActive))
        dwDelivery = dwActive;
    else if (!bExtended)
        dwDelivery = 0;

    std::string sender = DisplayAddress(options.from);
    ExpectCommands({"RSET", "MAIL FROM:<" + sender + ">" +
                                MailParameters(dwExtensions, bExtended, dwSize,
                                               dwDelivery)});
    int nBefore = g_State.nReplies;
    if (SmtpCreateMessageA(hClient, options.from.c_str(), dwSize, 0) ==
        SMTP_ERROR)
        return ReportFailure("sender " + options.from + " refused",
                             SmtpGetLastError(), nBefore);

    int nAccepted = 0;
    int nRefusal = EX_OK;
    for (const std::string &item : recipients) {
        std::string address = DisplayAddress(item);
        ExpectCommands(
            {"RCPT TO:<" + address + ">" +
             RcptParameters(dwExtensions, bExtended, dwDelivery, address)});
        nBefore = g_State.nReplies;
        if (SmtpAddRecipientA(hClient, item.c_str()) != SMTP_ERROR) {
            nAccepted++;
            continue;
        }
        DWORD dwError = SmtpGetLastError();
        if (StepGotReply(nBefore)) {
            fprintf(stderr, "smtpsend: recipient %s refused: %d %s\n",
                    item.c_str(), g_State.nLastCode, g_State.lastText.c_str());
            KeepRefusal(&nRefusal, ExitCodeOfStep(dwError, nBefore));
        } else if (g_State.nReplies > nBefore) {
            KeepRefusal(&nRefusal,
                        ReportFailure("recipient " + item, dwError, nBefore));
        } else {
            fprintf(stderr, "smtpsend: recipient %s: not an address\n",
                    item.c_str());
            KeepRefusal(&nRefusal, EX_DATAERR);
        }
    }
    if (nAccepted == 0) {
        fprintf(stderr, "smtpsend: no recipient was accepted; the message "
                        "was not sent\n");
        return nRefusal;
    }

    ExpectCommands({"DATA"});
    nBefore = g_State.nReplies;
    if (SmtpAppendMessageA(hClient, message.data(), dwSize,
                           SMTP_MESSAGE_MEMORY) == SMTP_ERROR)
        return ReportFailure("sending the message failed", SmtpGetLastError(),
                             nBefore);
    if (g_State.bBarShown) {
        SMTPTRANSFERSTATUS status;
        if (SmtpGetTransferStatus(hClient, &status) == 0)
            DrawProgress(status);
        EndProgressLine();
    }
    if (g_State.bVerbose) {
        fprintf(stderr, "> [%lu bytes of message text]\n",
                (unsigned long)dwSize);
    }

    ExpectCommands({"."});
    nBefore = g_State.nReplies;
    if (SmtpCloseMessage(hClient) == SMTP_ERROR)
        return ReportFailure("the message was refused", SmtpGetLastError(),
                             nBefore);
    SMTPTRANSFERSTATUS status;
    if (g_State.bVerbose && SmtpGetTransferStatus(hClient, &status) == 0 &&
        status.dwTimeElapsed > 0)
        fprintf(stderr, "* %s in %lu s, %s/s\n",
                FormatBytes(status.dwBytesCopied).c_str(),
                (unsigned long)status.dwTimeElapsed,
                FormatBytes(status.dwBytesPerSecond).c_str());
    if (nRefusal != EX_OK)
        fprintf(stderr,
                "smtpsend: the message went to %d of %d recipients; the "
                "others were refused\n",
                nAccepted, (int)recipients.size());
    return nRefusal;
}

void PrintVersion() {
    DLLVERSIONINFO info;
    memset(&info, 0, sizeof(info));
    // DllGetVersion reads this field to learn which form of the structure the caller has, so it
    // must be set before the call.
    info.cbSize = sizeof(info);
    if (DllGetVersion(&info) == 0)
        printf("smtpsend, smtpclient library %lu.%lu.%lu\n",
               (unsigned long)info.dwMajorVersion,
               (unsigned long)info.dwMinorVersion,
               (unsigned long)info.dwBuildNumber);
    else
        printf("smtpsend\n");
}

// The connect's options and port. STARTTLS without a port goes to 25 (the
// library's default port of a secure session is 465); port 465 without
// --starttls speaks TLS from the first byte, as servers on that port do
// (the library alone would wait for a greeting in the clear there).
void ConnectParameters(const OPTIONS &options, DWORD *lpdwOptions,
                       int *lpnPort) {
    *lpdwOptions = SMTP_OPTION_EXTENDED;
    *lpnPort = options.nPort;
    // "--starttls" without a port gives port 25 with SECURE alone. "--starttls" with port 465
    // keeps 465 and still waits to upgrade, because this branch comes before the test of the port
    // in IsSecure.
    if (options.bStartTls) {
        *lpdwOptions |= SMTP_OPTION_SECURE;
        if (*lpnPort == 0)
            *lpnPort = SMTP_PORT_DEFAULT;
    } else if (IsSecure(options)) {
        *lpdwOptions |= SMTP_OPTION_SECURE | SMTP_OPTION_SECURE_NOEXT;
    }
}

// Builds the credentials record that names the client certificate and
// where it is; null when no certificate is named, so that the library uses
// its defaults. The library's default protocols are asked for (0).
bool MakeCredentials(const OPTIONS &options, const std::string &pfxPassword,
                     bool bPfxPassword,
                     LPSECURITYCREDENTIALSA *lppCredentials) {
    *lppCredentials = nullptr;
    // Success with a null record: the caller passes it on as it is, and DeleteCredentials accepts
    // it too.
    if (options.certName.empty())
        return true;
    DWORD dwSource = SECURITY_CERTSTORE_USER;
    // The pointers go straight into the strings of options and pfxPassword, which have to stay
    // unchanged until the call below returns.
    const char *lpszStore =
        options.certStore.empty() ? nullptr : options.certStore.c_str();
    const char *lpszPassword = nullptr;
    if (!options.pfxFile.empty()) {
        dwSource = SECURITY_CERTSTORE_PFXFILE;
        lpszStore = options.pfxFile.c_str();
        // Null says that the file has no password, which differs from an empty one. That is why
        // the flag is looked at and not the length of the string.
        if (bPfxPassword)
            lpszPassword = pfxPassword.c_str();
    } else if (options.bMachineStore) {
        dwSource = SECURITY_CERTSTORE_MACHINE;
    }
    return SmtpCreateSecurityCredentialsA(0, dwSource, nullptr, lpszPassword,
                                          lpszStore, options.certName.c_str(),
                                          nullptr, lppCredentials) != 0;
}

// Releases a credentials record, the copy of the PFX password wiped first.
void DeleteCredentials(LPSECURITYCREDENTIALSA *lppCredentials) {
    // RunSession calls this whether or not a certificate was named, so null is an ordinary case.
    if (*lppCredentials == nullptr)
        return;
    // The password has to be wiped while the record still exists, because its memory is gone after
    // the delete. lpszPassword is null when no password was given.
    LPSTR lpszPassword = (*lppCredentials)->lpszPassword;
    if (lpszPassword != nullptr)
        memset(lpszPassword, 0, strlen(lpszPassword));
    SmtpDeleteSecurityCredentialsA(lppCredentials);
}

// Where the library looks for its security module, for the note after a
// connect that could not be secured. On Linux these are the platform
// layer's file names, beside the library and then in its private folder.
std::string SecurityModulePlaces() {
#ifdef _WIN32
    return "security.dll and crypt32.dll of the system";
#else
    // dlsym gives the address inside the library, where the program's own
    // reference to the function may point at a stub of the program.
    std::string directory = "the library's folder";
    Dl_info info;
    void *pvSymbol = dlsym(RTLD_DEFAULT, "SmtpInitializeA");
    char szPath[PATH_MAX];
    if (pvSymbol != nullptr && dladdr(pvSymbol, &info) != 0 &&
        info.dli_fname != nullptr && realpath(info.dli_fname, szPath)) {
        // realpath gives an absolute path: it has a '/'.
        directory = szPath;
        size_t nSlash = directory.rfind('/');
        directory.resize(nSlash == 0 ? 1 : nSlash);
    }
    return "libsmtpclient-security.so and libsmtpclient-crypt32.so in " +
           directory + " and in " + directory + "/smtpclient";
#endif
}

// The reply to EHLO of a connect in the clear, for the hint after a server
// did not offer STARTTLS; empty when that connect fails as well.
std::string ProbeIntroduction(const OPTIONS &options) {
    DWORD dwOptions = 0;
    int nPort = 0;
    ConnectParameters(options, &dwOptions, &nPort);
    HCLIENT hProbe = SmtpConnectA(
        options.host.c_str(), nPort, options.nTimeout, SMTP_OPTION_EXTENDED,
        options.localName.empty() ? nullptr : options.localName.c_str(),
        nullptr);
    if (hProbe == INVALID_CLIENT)
        return "";
    CHAR szText[REPLY_TEXT_SIZE];
    szText[0] = '\0';
    SmtpGetResultStringA(hProbe, szText, sizeof(szText));
    std::string reply =
        std::to_string(SmtpGetResultCode(hProbe)) + " " + ReplyText(szText);
    SmtpDisconnect(hProbe);
    return reply;
}

// Where the server's certificate must lead for the hint after a failed
// check: the authorities of --cacert and --capath when they are given.
std::string TrustSource(const OPTIONS &options) {
    std::string source;
    if (!options.cacert.empty())
        source = options.cacert;
    if (!options.capath.empty())
        source += (source.empty() ? "" : " and ") + options.capath;
    return source.empty() ? "" : " (trusted authorities: " + source + ")";
}

// Reports a failed connect, with a hint where one helps. Gives the exit
// code.
int ReportConnectFailure(const OPTIONS &options, const std::string &where,
                         DWORD dwError) {
    // No reply of the connect reaches the tool: the events are registered
    // on the handle it returns.
    const int nNoReply = g_State.nReplies;
    std::string certificate = "'" + options.certName + "'";
    if (!options.pfxFile.empty())
        certificate += " from " + options.pfxFile;
    else
        certificate +=
            std::string(" in the ") +
            (options.bMachineStore ? "local machine's" : "current user's") +
            " store " + (options.certStore.empty() ? "MY" : options.certStore);
    switch (dwError) {
    case WL_ERROR_SECURITY_NOT_INITIALIZED:
        ReportFailure("cannot connect to " + where +
                          " securely (the library's security provider "
                          "cannot be used)",
                      dwError, nNoReply);
        fprintf(stderr,
                "smtpsend: the security module was looked for as %s; it is "
                "missing or cannot be loaded\n",
                SecurityModulePlaces().c_str());
        return EX_SOFTWARE;
    case WL_ERROR_SECURITY_CERTIFICATE:
        ReportFailure("cannot connect to " + where, dwError, nNoReply);
        fprintf(stderr,
                "smtpsend: the server's certificate is not trusted, "
                "has expired or was not issued for %s%s\n",
                options.host.c_str(), TrustSource(options).c_str());
        return EX_NOPERM;
    case WL_ERROR_OPTION_NOT_SUPPORTED:
        if (!options.bStartTls)
            break;
        ReportFailure("cannot connect to " + where, dwError, nNoReply);
        {
            std::string reply = ProbeIntroduction(options);
            fprintf(stderr, "smtpsend: the server did not offer STARTTLS%s\n",
                    reply.empty()
                        ? ""
                        : (" (its EHLO reply: " + reply + ")").c_str());
        }
        return EX_UNAVAILABLE;
    case WL_ERROR_SECURITY_CREDENTIALS:
    case WL_ERROR_FILE_NOT_FOUND:
    case WL_ERROR_INVALID_FILE_TYPE:
    case WL_ERROR_INVALID_FILE_NAME:
        if (options.certName.empty())
            break;
        ReportFailure("cannot use the client certificate " + certificate,
                      dwError, nNoReply);
        if (dwError == WL_ERROR_SECURITY_CREDENTIALS)
            fprintf(stderr, "smtpsend: %s\n",
                    options.pfxFile.empty()
                        ? "the store does not exist or holds no certificate "
                          "of that name"
                        : "the file is not a PFX file, its password is wrong, "
                          "or it holds no certificate of that name");
        return dwError == WL_ERROR_SECURITY_CREDENTIALS ? EX_NOPERM
                                                        : EX_NOINPUT;
    }
    int nExit = ReportFailure("cannot connect to " + where, dwError, nNoReply);
    // A server that wants a client certificate ends the handshake of a
    // client without one: OpenSSL sees the connection closed, Schannel a
    // handshake that failed.
    if (IsSecure(options) && options.certName.empty()) {
        if (dwError == WL_ERROR_CONNECTION_CLOSED)
            fprintf(stderr, "smtpsend: the server closed the secure "
                            "connection; it may want a client certificate "
                            "(--cert)\n");
        else if (dwError == WL_ERROR_SECURITY_CONTEXT)
            fprintf(stderr, "smtpsend: no secure session: the server may not "
                            "speak TLS on this port, or may want a client "
                            "certificate (--cert)\n");
    }
    return nExit;
}

// Calendar date and time of a certificate date, which the library gives in
// UTC.
std::string FormatUtc(const SYSTEMTIME &st) {
    // Each of the six fields is a 16-bit number of at most five digits. Together with five
    // separators and " UTC" that makes 39 characters, so even a nonsensical date fits the buffer.
    char szText[40]; // "2024-01-31 23:59:59 UTC" with room to spare
    snprintf(szText, sizeof(szText), "%04u-%02u-%02u %02u:%02u:%02u UTC",
             (unsigned)st.wYear, (unsigned)st.wMonth, (unsigned)st.wDay,
             (unsigned)st.wHour, (unsigned)st.wMinute, (unsigned)st.wSecond);
    return szText;
}

// The name of one of the library's security constants. The library names
// only the algorithms of its tables; others (AES, SHA-2, elliptic curves)
// it reports as unknown, shown as "other".
const char *
SecurityName(DWORD dwValue,
             const std::vector<std::pair<DWORD, const char *>> &names) {
    // The list is only borrowed for the search, but the names are string literals, so the returned
    // pointer stays valid after the caller's temporary list is gone.
    for (const auto &name : names)
        if (name.first == dwValue)
            return name.second;
    return "other";
}

// Shows how the session is secured (-v).
void PrintSecurityInformation(HCLIENT hClient) {
    SECURITYINFOA info;
    memset(&info, 0, sizeof(info));
    // Tells the library which size of record the caller has, and must be set after the memset,
    // which would clear it.
    info.dwSize = sizeof(info);
    if (!SmtpGetSecurityInformationA(hClient, &info)) {
        fprintf(stderr, "* no security information: %s\n",
                ErrorText(SmtpGetLastError()).c_str());
        return;
    }
    // Leaves before the details, which mean nothing for a connection in the clear.
    if (info.dwProtocol == SECURITY_PROTOCOL_NONE) {
        fprintf(stderr, "* the connection is not secured\n");
        return;
    }
    // The provider can offer nothing older than the four named versions,
    // so an unnamed one is a later TLS.
    const char *lpszProtocol = SecurityName(
        info.dwProtocol, {{SECURITY_PROTOCOL_SSL2, "SSL 2.0"},
                          {SECURITY_PROTOCOL_SSL3, "SSL 3.0"},
                          {SECURITY_PROTOCOL_PCT1, "PCT 1.0"},
                          {SECURITY_PROTOCOL_TLS1, "TLS 1.0"},
                          {SECURITY_PROTOCOL_UNKNOWN, "TLS 1.1 or newer"}});
    const char *lpszCipher =
        SecurityName(info.dwCipher, {{SECURITY_CIPHER_NONE, "none"},
                                     {SECURITY_CIPHER_RC2, "RC2"},
                                     {SECURITY_CIPHER_RC4, "RC4"},
                                     {SECURITY_CIPHER_DES, "DES"},
                                     {SECURITY_CIPHER_DES3, "3DES"},
                                     {SECURITY_CIPHER_SKIPJACK, "Skipjack"}});
    const char *lpszHash =
        SecurityName(info.dwHash, {{SECURITY_HASH_NONE, "none"},
                                   {SECURITY_HASH_MD5, "MD5"},
                                   {SECURITY_HASH_SHA, "SHA-1"}});
    const char *lpszExchange =
        SecurityName(info.dwKeyExchange, {{SECURITY_KEYEX_NONE, "none"},
                                          {SECURITY_KEYEX_RSA, "RSA"},
                                          {SECURITY_KEYEX_KEA, "KEA"},
                                          {SECURITY_KEYEX_DH, "DH"}});
    const char *lpszStatus = SecurityName(
        info.dwCertStatus, {{SECURITY_CERTIFICATE_NONE, "not checked"},
                            {SECURITY_CERTIFICATE_VALID, "valid"},
                            {SECURITY_CERTIFICATE_NOMATCH, "name mismatch"},
                            {SECURITY_CERTIFICATE_EXPIRED, "expired"},
                            {SECURITY_CERTIFICATE_REVOKED, "revoked"},
                            {SECURITY_CERTIFICATE_UNTRUSTED, "untrusted"},
                            {SECURITY_CERTIFICATE_INVALID, "invalid"}});
    fprintf(stderr,
            "* secured with %s\n"
            "*   cipher: %s, %lu bits\n"
            "*   hash: %s, %lu bits\n"
            "*   key exchange: %s\n"
            "*   server certificate: %s\n",
            lpszProtocol, lpszCipher, (unsigned long)info.dwCipherStrength,
            lpszHash, (unsigned long)info.dwHashStrength, lpszExchange,
            lpszStatus);
    // Subject and issuer may be missing, and each is printed only if the library gave one.
    if (info.lpszCertSubject != nullptr)
        fprintf(stderr, "*   subject: %s\n", info.lpszCertSubject);
    if (info.lpszCertIssuer != nullptr)
        fprintf(stderr, "*   issuer: %s\n", info.lpszCertIssuer);
    // A year of 0 is what the memset left behind, so two of them mean that no dates were supplied.
    if (info.stCertIssued.wYear != 0 || info.stCertExpires.wYear != 0)
        fprintf(stderr, "*   valid from %s to %s\n",
                FormatUtc(info.stCertIssued).c_str(),
                FormatUtc(info.stCertExpires).c_str());
}

// Logs in with the mechanism of --auth. That the server offers it is
// checked first: the library refuses a login it does not offer without
// asking, and so without a reply to show. Gives the exit code.
int Login(HCLIENT hClient, const OPTIONS &options, const std::string &password,
          bool bExtended, DWORD dwExtensions, DWORD dwOptions) {
    std::string what = "login as " + options.user + " failed";
    INT nMechanism = MechanismOf(options.auth);
    if (nMechanism == SMTP_AUTH_AUTO)
        nMechanism = (dwExtensions & SMTP_EXTOPT_AUTHPLAIN) ? SMTP_AUTH_PLAIN
                                                            : SMTP_AUTH_LOGIN;
    const char *lpszMechanism = nMechanism == SMTP_AUTH_PLAIN     ? "PLAIN"
                                : nMechanism == SMTP_AUTH_XOAUTH2 ? "XOAUTH2"
                                                                  : "LOGIN";
    DWORD dwNeeded = nMechanism == SMTP_AUTH_PLAIN     ? SMTP_EXTOPT_AUTHPLAIN
                     : nMechanism == SMTP_AUTH_XOAUTH2 ? SMTP_EXTOPT_XOAUTH2
                                                       : SMTP_EXTOPT_AUTHLOGIN;
    if (!bExtended || !(dwExtensions & dwNeeded)) {
        EndProgressLine();
        fprintf(stderr,
                "smtpsend: %s: the server did not offer AUTH %s (its %s "
                "reply: %s)\n",
                what.c_str(), lpszMechanism, bExtended ? "EHLO" : "HELO",
                g_State.introText.c_str());
        // Many servers offer AUTH only once the connection is secured.
        if (!(dwOptions & SMTP_OPTION_SECURE))
            fprintf(stderr, "smtpsend: %s\n",
                    (dwExtensions & SMTP_EXTOPT_STARTTLS)
                        ? "it offers STARTTLS, and AUTH perhaps only after "
                          "it: try --starttls"
                        : "servers often offer AUTH only on a secured "
                          "connection: try --starttls or --tls");
        return EX_NOPERM;
    }
    if (nMechanism == SMTP_AUTH_LOGIN)
        ExpectCommands(
            {"AUTH LOGIN", "[credentials hidden]", "[credentials hidden]"});
    else
        ExpectCommands(
            {"AUTH " + std::string(lpszMechanism) + " [credentials hidden]"});
    int nBefore = g_State.nReplies;
    if (SmtpAuthenticateA(hClient, nMechanism, options.user.c_str(),
                          password.c_str()) != SMTP_ERROR)
        return EX_OK;
    int nExit = ReportFailure(what, SmtpGetLastError(), nBefore);
    // A refusal of the login is the login's failure, whatever its code; a
    // temporary one or a lost connection may pass.
    if (nExit == EX_UNAVAILABLE || nExit == EX_DATAERR || nExit == EX_SOFTWARE)
        nExit = EX_NOPERM;
    return nExit;
}

// Points OpenSSL's trust at --cacert and --capath: the Linux security
// module reads SSL_CERT_FILE and SSL_CERT_DIR at every certificate check.
// Either option replaces both default places, so that only the authorities
// named are trusted; the other variable is set empty, which names none.
void SetTrust(const OPTIONS &options) {
#ifndef _WIN32
    if (options.cacert.empty() && options.capath.empty())
        return;
    setenv("SSL_CERT_FILE", options.cacert.c_str(), 1);
    setenv("SSL_CERT_DIR", options.capath.c_str(), 1);
#else
    (void)options;
#endif
}

// Connects, logs in, sets the delivery options, then does what was asked.
int RunSession(const OPTIONS &options, const std::string &password,
               const std::string &pfxPassword, bool bPfxPassword,
               const std::vector<std::string> &recipients,
               const std::string &message) {
    DWORD dwOptions = 0;
    int nPort = 0;
    ConnectParameters(options, &dwOptions, &nPort);
    std::string where = options.host;
    if (nPort != 0)
        where += ":" + std::to_string(nPort);
    if (g_State.bVerbose)
        fprintf(stderr, "* connecting to %s%s\n", where.c_str(),
                (dwOptions & SMTP_OPTION_SECURE_NOEXT) ? " with TLS"
                : (dwOptions & SMTP_OPTION_SECURE)     ? " (STARTTLS)"
                                                       : "");

    LPSECURITYCREDENTIALSA lpCredentials = nullptr;
    if (!MakeCredentials(options, pfxPassword, bPfxPassword, &lpCredentials))
        return ReportFailure("cannot describe the client certificate",
                             SmtpGetLastError(), g_State.nReplies);
    SetTrust(options);
    HCLIENT hClient = SmtpConnectA(
        options.host.c_str(), nPort, options.nTimeout, dwOptions,
        options.localName.empty() ? nullptr : options.localName.c_str(),
        lpCredentials);
    // The connect keeps a copy of its own.
    DWORD dwError = SmtpGetLastError();
    DeleteCredentials(&lpCredentials);
    if (hClient == INVALID_CLIENT)
        return ReportConnectFailure(options, where, dwError);
    g_State.hClient = hClient;
    SmtpRegisterEvent(hClient, SMTP_EVENT_COMMAND, OnCommand, 0);
    if (g_State.bProgress)
        SmtpRegisterEvent(hClient, SMTP_EVENT_PROGRESS, OnProgress, 0);

    DWORD dwExtensions = 0;
    bool bExtended = SmtpGetExtendedOptions(hClient, &dwExtensions) != 0;
    {
        // The greeting and the introduction ran inside the connect; the
        // introduction's reply is still the session's last.
        CHAR szText[REPLY_TEXT_SIZE];
        szText[0] = '\0';
        SmtpGetResultStringA(hClient, szText, sizeof(szText));
        g_State.introText = std::to_string(SmtpGetResultCode(hClient)) + " " +
                            ReplyText(szText);
    }
    if (g_State.bVerbose) {
        fprintf(stderr, "* connected\n> %s %s\n< %s\n",
                bExtended ? "EHLO" : "HELO",
                options.localName.empty() ? "(name of this host)"
                                          : options.localName.c_str(),
                g_State.introText.c_str());
        if (dwOptions & SMTP_OPTION_SECURE)
            PrintSecurityInformation(hClient);
    }

    int nExit = EX_OK;
    if (!options.user.empty())
        nExit = Login(hClient, options, password, bExtended, dwExtensions,
                      dwOptions);

    if (nExit == EX_OK && options.bDeliveryGiven) {
        if (!SmtpSetDeliveryOptions(hClient, options.dwDelivery))
            fprintf(stderr,
                    "smtpsend: warning: --notify and --ret are not used: "
                    "%s\n",
                    ErrorText(SmtpGetLastError()).c_str());
    }

    if (nExit == EX_OK) {
        // Each address is asked about; the run's code is the first failure.
        for (size_t i = 0; i < options.verify.size() + options.expand.size();
             i++) {
            bool bExpand = i >= options.verify.size();
            int nCheck =
                CheckAddress(hClient, bExpand,
                             bExpand ? options.expand[i - options.verify.size()]
                                     : options.verify[i]);
            if (nExit == EX_OK)
                nExit = nCheck;
        }
    }

    if (nExit == EX_OK && options.bSending)
        nExit = SubmitMessage(hClient, options, recipients, message);

    ExpectCommands({"QUIT"});
    SmtpDisconnect(hClient);
    g_State.hClient = INVALID_CLIENT;
    EndProgressLine();
    if (nExit == EX_OK)
        Note("* done");
    return nExit;
}

} // namespace

// Reads the configuration file and takes the settings of the account that
// the command line does not make. The default file may be missing, unless
// sendmail mode needs it for the server. Gives the exit code.
int ApplyConfiguration(OPTIONS *lpOptions, std::string *lpError) {
    bool bRequired = !lpOptions->configFile.empty() ||
                     !lpOptions->account.empty() ||
                     (lpOptions->bSendmail && lpOptions->host.empty());
    std::string path = lpOptions->configFile.empty() ? DefaultConfigPath()
                                                     : lpOptions->configFile;
    if (path.empty()) {
        if (!bRequired)
            return EX_OK;
        *lpError = "no configuration file: neither XDG_CONFIG_HOME nor "
                   "HOME is set";
        return EX_NOINPUT;
    }
    ACCOUNT account;
    switch (
        LoadAccount(path, bRequired, lpOptions->account, &account, lpError)) {
    case CONFIG_OK:
        break;
    case CONFIG_ABSENT:
        return EX_OK;
    case CONFIG_UNREADABLE:
        return EX_NOINPUT;
    case CONFIG_MALFORMED:
        return EX_USAGE;
    case CONFIG_INSECURE:
        return EX_NOPERM;
    }
    if (lpOptions->host.empty())
        lpOptions->host = account.host;
    if (lpOptions->nPort == 0)
        lpOptions->nPort = account.nPort;
    if (!lpOptions->bStartTls && !lpOptions->bTls) {
        lpOptions->bStartTls = account.tls == TLS_STARTTLS;
        lpOptions->bTls = account.tls == TLS_IMPLICIT;
    }
    // The account's password is its user's: another user named on the
    // command line does not get it.
    if (lpOptions->user.empty())
        lpOptions->user = account.user;
    if (lpOptions->user == account.user) {
        lpOptions->passwordSource = account.passwordSource;
        lpOptions->passwordSetting = account.password;
        lpOptions->passwordOrigin = account.passwordOrigin;
    }
    if (lpOptions->cacert.empty() && lpOptions->capath.empty()) {
        lpOptions->cacert = account.cacert;
        lpOptions->capath = account.capath;
    }
    if (lpOptions->from.empty())
        lpOptions->from = account.from;
    if (lpOptions->localName.empty())
        lpOptions->localName = account.localName;
    if (lpOptions->nTimeout == 0)
        lpOptions->nTimeout = account.nTimeout;
    return EX_OK;
}

// Checks that the authorities' file and folder can be read. Gives the exit
// code.
int CheckTrustPlaces(const OPTIONS &options, std::string *lpError) {
    if (!options.cacert.empty()) {
        FILE *in = fopen(options.cacert.c_str(), "rb");
        if (in == nullptr) {
            *lpError = "cannot open the authorities' file " + options.cacert +
                       ": " + strerror(errno);
            return EX_NOINPUT;
        }
        fclose(in);
    }
    struct stat st;
    if (!options.capath.empty() &&
        (stat(options.capath.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) {
        *lpError =
            "the authorities' folder " + options.capath + " is not a folder";
        return EX_NOINPUT;
    }
    return EX_OK;
}

int main(int argc, char **argv) {
    OPTIONS options;
    std::string error;
    bool bParsed = WantsSendmailMode(argc, argv)
                       ? ParseSendmailArguments(argc, argv, &options, &error)
                       : ParseArguments(argc, argv, &options, &error);
    if (!bParsed)
        return UsageError(error);
    if (options.bHelp) {
        PrintUsage(stdout);
        return EX_OK;
    }
    if (options.bVersion) {
        PrintVersion();
        return EX_OK;
    }
    options.bSending = !options.from.empty() || !options.to.empty() ||
                       options.bReadRecipients || options.bSendmail;

    int nExit = ApplyConfiguration(&options, &error);
    if (nExit != EX_OK) {
        fprintf(stderr, "smtpsend: %s\n", error.c_str());
        return nExit;
    }
    // A sendmail command without -f sends as the user of this host.
    if (options.bSendmail && options.from.empty())
        options.from =
            LoginName() + "@" +
            (options.localName.empty() ? LocalHostName() : options.localName);
    if (!CheckOptions(options, &error))
        return UsageError(error);
    nExit = CheckTrustPlaces(options, &error);
    if (nExit != EX_OK) {
        fprintf(stderr, "smtpsend: %s\n", error.c_str());
        return nExit;
    }

    g_State.bVerbose = options.bVerbose;
    if (!SmtpInitializeA(0)) {
        fprintf(stderr, "smtpsend: the library cannot start: %s\n",
                ErrorText(SmtpGetLastError()).c_str());
        return EX_SOFTWARE;
    }

    if (!options.traceFile.empty() || options.bTraceHex) {
        std::string traceFile =
            options.traceFile.empty() ? std::string() : options.traceFile;
        DWORD dwFlags = options.bTraceHex ? TRACE_HEXDUMP : TRACE_DEFAULT;
        if (SmtpEnableTraceA(traceFile.empty() ? nullptr : traceFile.c_str(),
                             dwFlags) == 0)
            fprintf(stderr, "smtpsend: warning: the trace library could not be "
                            "loaded; going on without a trace\n");
    }

    std::string message;
    std::vector<std::string> recipients;
    if (options.bSending) {
        nExit = ReadMessage(options.file, &message, &error);
        if (nExit == EX_OK)
            nExit = PrepareMessage(options, &message, &recipients, &error);
        if (nExit != EX_OK) {
            fprintf(stderr, "smtpsend: %s\n", error.c_str());
            SmtpUninitialize();
            return nExit;
        }
    }
    g_State.bProgress =
        options.nProgress == 1 ||
        (options.nProgress == -1 && message.size() >= PROGRESS_MIN_SIZE &&
         StandardErrorIsTerminal());

    std::string password;
    if (!options.user.empty()) {
        nExit = EX_USAGE;
        if (!GetPassword(options, &password, &error, &nExit)) {
            fprintf(stderr, "smtpsend: %s\n", error.c_str());
            SmtpUninitialize();
            return nExit;
        }
    }

    std::string pfxPassword;
    bool bPfxPassword = false;
    nExit = EX_USAGE;
    if (!GetPfxPassword(options, &pfxPassword, &bPfxPassword, &error, &nExit)) {
        fprintf(stderr, "smtpsend: %s\n", error.c_str());
        std::fill(password.begin(), password.end(), '\0');
        SmtpUninitialize();
        return nExit;
    }

    nExit = RunSession(options, password, pfxPassword, bPfxPassword, recipients,
                       message);
    std::fill(password.begin(), password.end(), '\0');
    std::fill(pfxPassword.begin(), pfxPassword.end(), '\0');
    if (options.passwordSource == PASSWORD_TEXT)
        std::fill(options.passwordSetting.begin(),
                  options.passwordSetting.end(), '\0');
    if (!options.traceFile.empty() || options.bTraceHex)
        SmtpDisableTrace();
    SmtpUninitialize();
    return nExit;
}
