// smtpsend.cpp - the smtpsend command: submits one message to a mail server
// with the smtpclient library, and verifies or expands addresses. It parses
// its own arguments, reads the message and the password, drives the
// library's public interface, shows the dialogue (-v) and a progress bar,
// and turns failures into the library's error text and an exit code.
// Portable to Linux and Windows (mingw); only the terminal handling differs.
#include "smtpwin.h"
#include "smtpclient.h"

#include <chrono>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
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
#include <termios.h>
#include <unistd.h>
#endif

namespace {

// Exit codes, documented in README.md and --help.
enum EXITCODE {
    EXIT_DONE = 0,     // everything asked for succeeded
    EXIT_DELIVERY = 1, // the connection, the login or the server refused
    EXIT_USAGE = 2,    // the command line is wrong or a password is missing
    EXIT_LOCAL = 3,    // a local file cannot be read, the library fails
    EXIT_PARTIAL = 4   // the message went out, but some recipients refused
};

// Text of one library error: the longest message of the library's table is
// well under 200 characters.
const int ERROR_TEXT_SIZE = 512;
// Text of one server reply: the library keeps at most 4095 characters.
const int REPLY_TEXT_SIZE = 4096;
// A Date header value is 31 characters; the library builds it in 64 bytes.
const int DATE_TEXT_SIZE = 64;
// A password file holds one line; longer files are not password files.
const size_t PASSWORD_FILE_LIMIT = 4096;
// The library counts message sizes in 32 bits; leave room for the Date
// header that may be added.
const size_t MESSAGE_SIZE_LIMIT = 0xFFFFFF00u;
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
    // The client certificate: its friendly name or subject text, where it
    // is (a system store of the user or of the machine, or a PFX file) and
    // where the PFX file's password comes from.
    std::string certName;
    std::string certStore; // empty: the library's default, MY
    bool bMachineStore = false;
    std::string pfxFile;
    std::string pfxPasswordEnv;
    std::string pfxPasswordFile;
    std::string from;
    std::vector<std::string> to; // each a list as the user wrote it
    std::string file;            // empty or "-": standard input
    std::string localName;
    int nTimeout = 0; // 0: the library's default
    DWORD dwDelivery = 0;
    bool bDeliveryGiven = false;
    std::vector<std::string> verify;
    std::vector<std::string> expand;
    bool bVerbose = false;
    std::string traceFile;  // empty: no trace
    bool bTraceHex = false; // hex dumps of the data in the trace
    int nProgress = -1; // -1: when stderr is a terminal, 0: never, 1: always
    bool bAddDate = true;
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
    // Progress bar.
    bool bBarShown = false;
    std::chrono::steady_clock::time_point lastDraw;
    // The first progress event of the message, for a rate within the first
    // second, where the library's whole seconds give none yet.
    bool bFirstSeen = false;
    std::chrono::steady_clock::time_point firstProgress;
    DWORD dwFirstCopied = 0;
};

TOOLSTATE g_State;

void PrintUsage(FILE *out) {
    fputs(
        "usage: smtpsend [options] SERVER[:PORT] --from ADDRESS --to LIST...\n"
        "       smtpsend [options] SERVER[:PORT] --verify ADDRESS\n"
        "       smtpsend [options] SERVER[:PORT] --expand LIST\n"
        "\n"
        "Sends the message in --file, or on standard input, to the server.\n"
        "\n"
        "Server:\n"
        "  -s, --server HOST[:PORT]  the mail server (or the first argument)\n"
        "  -p, --port N              its port (default 25, 465 with --tls)\n"
        "      --starttls            secure the connection with STARTTLS\n"
        "      --tls                 implicit TLS from the start (port 465\n"
        "                            without --starttls implies it)\n"
        "      --local-name NAME     the name announced in EHLO\n"
        "      --timeout SECONDS     time limit of each wait (default 60)\n"
        "  -u, --user NAME           log in (AUTH LOGIN); the password comes\n"
        "                            from SMTPSEND_PASSWORD, --password-file\n"
        "                            or a prompt on the terminal\n"
        "      --password-file FILE  the password is the file's first line\n"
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
        "      --file FILE           the message (- or none: standard "
        "input)\n"
        "      --notify LIST         delivery notices: success,failure,delay\n"
        "                            or never\n"
        "      --ret full|hdrs       what a notice returns of the message\n"
        "      --no-date             do not add a Date header\n"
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
        "A message whose header has no Date field gets one from the "
        "library.\n"
        "\n"
        "Exit status: 0 done; 1 the connection, the login or the server\n"
        "refused; 2 wrong usage or no password; 3 a local file, the client\n"
        "certificate or the library failed; 4 the message went out but some\n"
        "recipients were refused.\n",
        out);
}

// Prints a usage error and gives the exit code for it.
int UsageError(const std::string &message) {
    fprintf(stderr, "smtpsend: %s\n", message.c_str());
    fprintf(stderr, "Try 'smtpsend --help'.\n");
    return EXIT_USAGE;
}

bool ParseNumber(const std::string &text, int nMin, int nMax, int *lpnValue) {
    if (text.empty() || text.size() > 9)
        return false;
    int nValue = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        nValue = nValue * 10 + (c - '0');
    }
    if (nValue < nMin || nValue > nMax)
        return false;
    *lpnValue = nValue;
    return true;
}

std::string Lower(std::string text) {
    for (char &c : text)
        if (c >= 'A' && c <= 'Z')
            c = (char)(c - 'A' + 'a');
    return text;
}

std::string Trim(const std::string &text) {
    size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return "";
    size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// Reads HOST or HOST:PORT; a port given here wins over none, not over
// --port given later.
bool ParseServer(const std::string &text, OPTIONS *lpOptions,
                 std::string *lpError) {
    size_t colon = text.rfind(':');
    std::string host = text;
    if (colon != std::string::npos) {
        int nPort = 0;
        if (!ParseNumber(text.substr(colon + 1), 1, 65535, &nPort)) {
            *lpError = "not a port: '" + text.substr(colon + 1) + "'";
            return false;
        }
        host = text.substr(0, colon);
        lpOptions->nPort = nPort;
    }
    if (host.empty()) {
        *lpError = "no server name in '" + text + "'";
        return false;
    }
    lpOptions->host = host;
    return true;
}

bool ParseNotify(const std::string &text, DWORD *lpdwOptions,
                 std::string *lpError) {
    DWORD dwNotify = 0;
    bool bNever = false;
    size_t start = 0;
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
    if (bNever && dwNotify != 0) {
        *lpError = "--notify never cannot be combined with other notices";
        return false;
    }
    *lpdwOptions |= bNever ? SMTP_NOTIFY_NEVER : dwNotify;
    return true;
}

// Parses the command line into lpOptions; returns false with the reason.
bool ParseArguments(int argc, char **argv, OPTIONS *lpOptions,
                    std::string *lpError) {
    bool bServerSeen = false;
    bool bOptionsEnded = false;
    bool bPortGiven = false;
    int nPortOption = 0;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if (bOptionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
            if (bServerSeen) {
                *lpError = "more than one server: '" + arg + "'";
                return false;
            }
            if (!ParseServer(arg, lpOptions, lpError))
                return false;
            bServerSeen = true;
            continue;
        }
        if (arg == "--") {
            bOptionsEnded = true;
            continue;
        }

        // --name=value or --name value; short options take the next
        // argument.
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
            int nWhich;
        };
        static const FLAG kFlags[] = {
            {"--starttls", nullptr, 1},  {"--tls", nullptr, 2},
            {"--verbose", "-v", 3},      {"--help", "-h", 4},
            {"--version", nullptr, 5},   {"--no-date", nullptr, 6},
            {"--progress", nullptr, 7},  {"--no-progress", nullptr, 8},
            {"--trace-hex", nullptr, 9}, {"--machine-store", nullptr, 10},
        };
        int nFlag = 0;
        for (const FLAG &flag : kFlags)
            if (name == flag.lpszLong ||
                (flag.lpszShort != nullptr && name == flag.lpszShort))
                nFlag = flag.nWhich;
        if (nFlag != 0) {
            if (bInlineValue) {
                *lpError = "option " + name + " takes no value";
                return false;
            }
            switch (nFlag) {
            case 1:
                lpOptions->bStartTls = true;
                break;
            case 2:
                lpOptions->bTls = true;
                break;
            case 3:
                lpOptions->bVerbose = true;
                break;
            case 4:
                lpOptions->bHelp = true;
                break;
            case 5:
                lpOptions->bVersion = true;
                break;
            case 6:
                lpOptions->bAddDate = false;
                break;
            case 7:
                lpOptions->nProgress = 1;
                break;
            case 8:
                lpOptions->nProgress = 0;
                break;
            case 9:
                lpOptions->bTraceHex = true;
                break;
            case 10:
                lpOptions->bMachineStore = true;
                break;
            }
            continue;
        }

        if (name == "--password") {
            *lpError = "the password is never taken from the command line; "
                       "set SMTPSEND_PASSWORD, use --password-file, or "
                       "type it at the prompt";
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
            if (i + 1 >= argc) {
                *lpError = "option " + name + " needs a value";
                return false;
            }
            value = argv[++i];
        }
        std::string option = lpszLong;

        if (option == "--server") {
            if (bServerSeen) {
                *lpError = "more than one server: '" + value + "'";
                return false;
            }
            if (!ParseServer(value, lpOptions, lpError))
                return false;
            bServerSeen = true;
        } else if (option == "--port") {
            if (!ParseNumber(value, 1, 65535, &nPortOption)) {
                *lpError = "--port takes a number from 1 to 65535";
                return false;
            }
            bPortGiven = true;
        } else if (option == "--user") {
            lpOptions->user = value;
        } else if (option == "--password-file") {
            lpOptions->passwordFile = value;
        } else if (option == "--from") {
            lpOptions->from = value;
        } else if (option == "--to") {
            lpOptions->to.push_back(value);
        } else if (option == "--file") {
            lpOptions->file = value;
        } else if (option == "--local-name") {
            lpOptions->localName = value;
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
            std::string ret = Lower(value);
            if (ret == "full")
                lpOptions->dwDelivery |= SMTP_RETURN_MESSAGE;
            else if (ret == "hdrs")
                lpOptions->dwDelivery |= SMTP_RETURN_HEADERS;
            else {
                *lpError = "--ret takes full or hdrs";
                return false;
            }
            lpOptions->bDeliveryGiven = true;
        } else if (option == "--verify") {
            lpOptions->verify.push_back(value);
        } else if (option == "--expand") {
            lpOptions->expand.push_back(value);
        } else if (option == "--trace") {
            lpOptions->traceFile = value;
        } else if (option == "--cert") {
            lpOptions->certName = value;
        } else if (option == "--cert-store") {
            lpOptions->certStore = value;
        } else if (option == "--pfx") {
            lpOptions->pfxFile = value;
        } else if (option == "--pfx-password-env") {
            lpOptions->pfxPasswordEnv = value;
        } else if (option == "--pfx-password-file") {
            lpOptions->pfxPasswordFile = value;
        }
    }
    if (bPortGiven)
        lpOptions->nPort = nPortOption;
    return true;
}

// Whether the connection is to be secured: asked for, or the port of
// implicit TLS.
bool IsSecure(const OPTIONS &options) {
    return options.bStartTls || options.bTls ||
           options.nPort == SMTP_PORT_SECURE;
}

// The client certificate's options: a place to look needs a name to look
// for, one place only, and a secure connection to present it on.
bool CheckCertificateOptions(const OPTIONS &options, std::string *lpError) {
    bool bSystemStore = !options.certStore.empty() || options.bMachineStore;
    bool bPfxPassword =
        !options.pfxPasswordEnv.empty() || !options.pfxPasswordFile.empty();
    if (!options.pfxPasswordEnv.empty() && !options.pfxPasswordFile.empty()) {
        *lpError = "--pfx-password-env and --pfx-password-file exclude each "
                   "other";
        return false;
    }
    if (bPfxPassword && options.pfxFile.empty()) {
        *lpError = "--pfx-password-env and --pfx-password-file need --pfx";
        return false;
    }
    if (bSystemStore && !options.pfxFile.empty()) {
        *lpError = "--pfx excludes --cert-store and --machine-store";
        return false;
    }
    if ((bSystemStore || !options.pfxFile.empty()) &&
        options.certName.empty()) {
        *lpError = "--cert-store, --machine-store and --pfx need --cert NAME "
                   "(the certificate's friendly name or text of its subject)";
        return false;
    }
    if (!options.certName.empty() && !IsSecure(options)) {
        *lpError = "a client certificate needs --starttls or --tls";
        return false;
    }
    return true;
}

// Checks that the options make one sensible run.
bool CheckOptions(const OPTIONS &options, std::string *lpError) {
    bool bSending = !options.from.empty() || !options.to.empty();
    if (options.host.empty()) {
        *lpError = "no server given";
        return false;
    }
    if (options.bStartTls && options.bTls) {
        *lpError = "--starttls and --tls exclude each other";
        return false;
    }
    if (!bSending && options.verify.empty() && options.expand.empty()) {
        *lpError = "nothing to do: give --from and --to, --verify or --expand";
        return false;
    }
    if (bSending && options.from.empty()) {
        *lpError = "no sender: give --from";
        return false;
    }
    if (bSending && options.to.empty()) {
        *lpError = "no recipient: give --to";
        return false;
    }
    if (!bSending && (!options.file.empty() || options.bDeliveryGiven)) {
        *lpError = "--file, --notify and --ret need a message: give --from "
                   "and --to";
        return false;
    }
    if (!options.passwordFile.empty() && options.user.empty()) {
        *lpError = "--password-file needs --user";
        return false;
    }
    return CheckCertificateOptions(options, lpError);
}

std::string ErrorText(DWORD dwError) {
    CHAR szText[ERROR_TEXT_SIZE];
    if (SmtpGetErrorStringA(dwError, szText, sizeof(szText)) <= 0) {
        snprintf(szText, sizeof(szText), "error 0x%08lX",
                 (unsigned long)dwError);
        return szText;
    }
    // The table's texts end with a line break.
    std::string text = szText;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' ||
                             text.back() == ' ' || text.back() == '.'))
        text.pop_back();
    return text;
}

// Reads a whole file, or standard input for an empty name or "-".
bool ReadMessage(const std::string &file, std::string *lpData,
                 std::string *lpError) {
    FILE *in = stdin;
    if (!file.empty() && file != "-") {
        in = fopen(file.c_str(), "rb");
        if (in == nullptr) {
            *lpError = "cannot open " + file + ": " + strerror(errno);
            return false;
        }
    } else {
#ifdef _WIN32
        _setmode(_fileno(stdin), _O_BINARY);
#endif
    }
    char buffer[65536]; // read in blocks of 64 KiB
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), in)) > 0) {
        if (lpData->size() + n > MESSAGE_SIZE_LIMIT) {
            *lpError = "the message is larger than 4 GB";
            if (in != stdin)
                fclose(in);
            return false;
        }
        lpData->append(buffer, n);
    }
    bool bFailed = ferror(in) != 0;
    if (in != stdin)
        fclose(in);
    if (bFailed) {
        *lpError = "cannot read " +
                   (in == stdin ? std::string("standard input") : file);
        return false;
    }
    if (lpData->empty()) {
        *lpError = "the message is empty";
        return false;
    }
    return true;
}

// Whether the message starts with a header block, and whether that block
// has a Date field.
void ScanHeader(const std::string &data, bool *lpbHeader, bool *lpbDate) {
    *lpbHeader = false;
    *lpbDate = false;
    size_t pos = 0;
    while (pos < data.size()) {
        size_t end = data.find('\n', pos);
        if (end == std::string::npos)
            end = data.size();
        std::string line = data.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            return; // the end of the header block
        if (line[0] == ' ' || line[0] == '\t') {
            if (!*lpbHeader)
                return; // a continuation before any field
        } else {
            size_t colon = line.find(':');
            if (colon == std::string::npos || colon == 0)
                return; // not a header line: the header block ends
            for (size_t i = 0; i < colon; i++)
                if (line[i] <= ' ' || line[i] > '~')
                    return;
            *lpbHeader = true;
            if (Lower(line.substr(0, colon)) == "date")
                *lpbDate = true;
        }
        pos = end + 1;
    }
}

// Puts a Date field from the library in front of a header block that lacks
// one.
void AddDateHeader(std::string *lpData) {
    bool bHeader = false;
    bool bDate = false;
    ScanHeader(*lpData, &bHeader, &bDate);
    if (!bHeader || bDate)
        return;
    CHAR szDate[DATE_TEXT_SIZE];
    if (SmtpGetCurrentDateA(szDate, sizeof(szDate)) <= 0) {
        fprintf(stderr, "smtpsend: warning: no Date header added: %s\n",
                ErrorText(SmtpGetLastError()).c_str());
        return;
    }
    lpData->insert(0, std::string("Date: ") + szDate + "\r\n");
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
    size_t end = text.find_first_of("\r\n");
    if (end != std::string::npos)
        text.resize(end);
    *lpPassword = text;
    std::fill(text.begin(), text.end(), '\0');
    return true;
}

// Gets the password from the password file, SMTPSEND_PASSWORD or the
// terminal, in that order.
bool GetPassword(const OPTIONS &options, std::string *lpPassword,
                 std::string *lpError, int *lpnExit) {
    if (!options.passwordFile.empty()) {
        *lpnExit = EXIT_LOCAL;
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
    std::string prompt =
        "Password for " + options.user + " at " + options.host + ": ";
    if (!PromptPassword(prompt, lpPassword)) {
        *lpError = "no password: set SMTPSEND_PASSWORD, use --password-file, "
                   "or run on a terminal";
        *lpnExit = EXIT_USAGE;
        return false;
    }
    if (lpPassword->empty()) {
        *lpError = "no password given";
        *lpnExit = EXIT_USAGE;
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
        *lpnExit = EXIT_LOCAL;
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
            *lpnExit = EXIT_USAGE;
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

// A reply's text for showing: the library joins the lines of a reply, which
// leaves double blanks where they met.
std::string ReplyText(const char *lpszText) {
    std::string text = Trim(lpszText);
    size_t at;
    while ((at = text.find("  ")) != std::string::npos)
        text.erase(at, 1);
    return text;
}

void EndProgressLine() {
    if (g_State.bBarShown) {
        fputc('\n', stderr);
        g_State.bBarShown = false;
    }
}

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
    double dTotal = status.dwBytesTotal > 0 ? status.dwBytesTotal : 1;
    double dShare = status.dwBytesCopied / dTotal;
    if (dShare > 1)
        dShare = 1;
    int nFilled = (int)(dShare * BAR_WIDTH);
    char szBar[BAR_WIDTH + 1];
    for (int i = 0; i < BAR_WIDTH; i++)
        szBar[i] = i < nFilled ? '#' : '-';
    szBar[BAR_WIDTH] = '\0';

    // The library's rate and estimate once a second has passed; before that
    // the rate seen since the first block.
    double dRate = 0;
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
        if (dSeconds >= 0.2) {
            dRate = (status.dwBytesCopied - g_State.dwFirstCopied) / dSeconds;
            if (dRate > 0)
                dLeft = (status.dwBytesTotal - status.dwBytesCopied) / dRate;
        }
    }
    std::string rate = dRate > 0 ? FormatBytes(dRate) + "/s" : "--";
    std::string left = "--:--";
    if (dLeft >= 0 && dLeft < 360000) {
        char szLeft[16]; // "99:59"
        snprintf(szLeft, sizeof(szLeft), "%u:%02u", (unsigned)dLeft / 60,
                 (unsigned)dLeft % 60);
        left = szLeft;
    }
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
    if (g_State.nNextPending < g_State.pending.size())
        command = g_State.pending[g_State.nNextPending++];
    g_State.nReplies++;
    if (dwError == WL_ERROR_INVALID_SERVER_RESPONSE) {
        g_State.nLastCode = 0;
        g_State.lastText = "(a reply that is not SMTP)";
    } else {
        CHAR szText[REPLY_TEXT_SIZE];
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
    if (SmtpGetTransferStatus(hClient, &status) == 0) {
        auto now = std::chrono::steady_clock::now();
        if (!g_State.bFirstSeen) {
            g_State.bFirstSeen = true;
            g_State.firstProgress = now;
            g_State.dwFirstCopied = status.dwBytesCopied;
        }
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
    g_State.pending = std::move(commands);
    g_State.nNextPending = 0;
    g_State.nLastCode = 0;
    g_State.lastText.clear();
}

// Reports a failed step: the library's error, and the server's reply when
// the step got one.
void ReportFailure(const std::string &what, DWORD dwError, int nRepliesBefore) {
    EndProgressLine();
    std::string message = "smtpsend: " + what + ": " + ErrorText(dwError);
    if (g_State.nReplies > nRepliesBefore && g_State.nLastCode > 0)
        message += " (server: " + std::to_string(g_State.nLastCode) + " " +
                   g_State.lastText + ")";
    fprintf(stderr, "%s\n", message.c_str());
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
    std::string text;
    if (!bExtended)
        return text;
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
    return " NOTIFY=" + words + " ORCPT=rfc822;" + address;
}

// Verifies or expands one address; prints what the server named.
bool CheckAddress(HCLIENT hClient, bool bExpand, const std::string &address) {
    const char *lpszCommand = bExpand ? "EXPN" : "VRFY";
    ExpectCommands({std::string(lpszCommand) + " " + DisplayAddress(address)});
    int nBefore = g_State.nReplies;
    CHAR szFound[REPLY_TEXT_SIZE];
    szFound[0] = '\0';
    INT nResult = bExpand ? SmtpExpandAddressA(hClient, address.c_str(),
                                               szFound, sizeof(szFound))
                          : SmtpVerifyAddressA(hClient, address.c_str(),
                                               szFound, sizeof(szFound));
    if (nResult == SMTP_ERROR) {
        ReportFailure(std::string(lpszCommand) + " " + address,
                      SmtpGetLastError(), nBefore);
        return false;
    }
    if (szFound[0] == '\0') {
        fprintf(stderr, "smtpsend: %s %s: the server answered %d %s\n",
                lpszCommand, address.c_str(), nResult,
                g_State.lastText.c_str());
        return false;
    }
    printf("%s\n", szFound);
    fflush(stdout);
    return true;
}

// Runs one transaction: sender, recipients, the message, its end. Gives the
// exit code.
int SubmitMessage(HCLIENT hClient, const OPTIONS &options,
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
        SMTP_ERROR) {
        ReportFailure("sender " + options.from + " refused", SmtpGetLastError(),
                      nBefore);
        return EXIT_DELIVERY;
    }

    int nAccepted = 0;
    int nRefused = 0;
    for (const std::string &list : options.to) {
        for (const std::string &item : SplitRecipients(list)) {
            std::string address = DisplayAddress(item);
            ExpectCommands(
                {"RCPT TO:<" + address + ">" +
                 RcptParameters(dwExtensions, bExtended, dwDelivery, address)});
            nBefore = g_State.nReplies;
            if (SmtpAddRecipientA(hClient, item.c_str()) != SMTP_ERROR) {
                nAccepted++;
                continue;
            }
            nRefused++;
            if (g_State.nReplies > nBefore && g_State.nLastCode > 0)
                fprintf(stderr, "smtpsend: recipient %s refused: %d %s\n",
                        item.c_str(), g_State.nLastCode,
                        g_State.lastText.c_str());
            else if (g_State.nReplies > nBefore)
                ReportFailure("recipient " + item, SmtpGetLastError(), nBefore);
            else
                fprintf(stderr, "smtpsend: recipient %s: not an address\n",
                        item.c_str());
        }
    }
    if (nAccepted == 0) {
        fprintf(stderr, "smtpsend: no recipient was accepted; the message "
                        "was not sent\n");
        return EXIT_DELIVERY;
    }

    ExpectCommands({"DATA"});
    nBefore = g_State.nReplies;
    if (SmtpAppendMessageA(hClient, message.data(), dwSize,
                           SMTP_MESSAGE_MEMORY) == SMTP_ERROR) {
        ReportFailure("sending the message failed", SmtpGetLastError(),
                      nBefore);
        return EXIT_DELIVERY;
    }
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
    if (SmtpCloseMessage(hClient) == SMTP_ERROR) {
        ReportFailure("the message was refused", SmtpGetLastError(), nBefore);
        return EXIT_DELIVERY;
    }
    SMTPTRANSFERSTATUS status;
    if (g_State.bVerbose && SmtpGetTransferStatus(hClient, &status) == 0 &&
        status.dwTimeElapsed > 0)
        fprintf(stderr, "* %s in %lu s, %s/s\n",
                FormatBytes(status.dwBytesCopied).c_str(),
                (unsigned long)status.dwTimeElapsed,
                FormatBytes(status.dwBytesPerSecond).c_str());
    return nRefused > 0 ? EXIT_PARTIAL : EXIT_DONE;
}

void PrintVersion() {
    DLLVERSIONINFO info;
    memset(&info, 0, sizeof(info));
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
    if (options.certName.empty())
        return true;
    DWORD dwSource = SECURITY_CERTSTORE_USER;
    const char *lpszStore =
        options.certStore.empty() ? nullptr : options.certStore.c_str();
    const char *lpszPassword = nullptr;
    if (!options.pfxFile.empty()) {
        dwSource = SECURITY_CERTSTORE_PFXFILE;
        lpszStore = options.pfxFile.c_str();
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
    if (*lppCredentials == nullptr)
        return;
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

// Reports a failed connect. Gives the exit code: a client certificate that
// cannot be loaded is a local failure, the rest a failed delivery.
int ReportConnectFailure(const OPTIONS &options, const std::string &where,
                         DWORD dwError) {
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
                      dwError, g_State.nReplies);
        fprintf(stderr,
                "smtpsend: the security module was looked for as %s; it is "
                "missing or cannot be loaded\n",
                SecurityModulePlaces().c_str());
        return EXIT_DELIVERY;
    case WL_ERROR_SECURITY_CERTIFICATE:
        ReportFailure("cannot connect to " + where, dwError, g_State.nReplies);
        fprintf(stderr,
                "smtpsend: the server's certificate is not trusted, "
                "has expired or was not issued for %s\n",
                options.host.c_str());
        return EXIT_DELIVERY;
    case WL_ERROR_SECURITY_CREDENTIALS:
    case WL_ERROR_FILE_NOT_FOUND:
    case WL_ERROR_INVALID_FILE_TYPE:
    case WL_ERROR_INVALID_FILE_NAME:
        if (options.certName.empty())
            break;
        ReportFailure("cannot use the client certificate " + certificate,
                      dwError, g_State.nReplies);
        if (dwError == WL_ERROR_SECURITY_CREDENTIALS)
            fprintf(stderr, "smtpsend: %s\n",
                    options.pfxFile.empty()
                        ? "the store does not exist or holds no certificate "
                          "of that name"
                        : "the file is not a PFX file, its password is wrong, "
                          "or it holds no certificate of that name");
        return EXIT_LOCAL;
    }
    ReportFailure("cannot connect to " + where, dwError, g_State.nReplies);
    return EXIT_DELIVERY;
}

// Calendar date and time of a certificate date, which the library gives in
// UTC.
std::string FormatUtc(const SYSTEMTIME &st) {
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
    for (const auto &name : names)
        if (name.first == dwValue)
            return name.second;
    return "other";
}

// Shows how the session is secured (-v).
void PrintSecurityInformation(HCLIENT hClient) {
    SECURITYINFOA info;
    memset(&info, 0, sizeof(info));
    info.dwSize = sizeof(info);
    if (!SmtpGetSecurityInformationA(hClient, &info)) {
        fprintf(stderr, "* no security information: %s\n",
                ErrorText(SmtpGetLastError()).c_str());
        return;
    }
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
    if (info.lpszCertSubject != nullptr)
        fprintf(stderr, "*   subject: %s\n", info.lpszCertSubject);
    if (info.lpszCertIssuer != nullptr)
        fprintf(stderr, "*   issuer: %s\n", info.lpszCertIssuer);
    if (info.stCertIssued.wYear != 0 || info.stCertExpires.wYear != 0)
        fprintf(stderr, "*   valid from %s to %s\n",
                FormatUtc(info.stCertIssued).c_str(),
                FormatUtc(info.stCertExpires).c_str());
}

// Connects, logs in, sets the delivery options, then does what was asked.
int RunSession(const OPTIONS &options, const std::string &password,
               const std::string &pfxPassword, bool bPfxPassword,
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
    if (!MakeCredentials(options, pfxPassword, bPfxPassword, &lpCredentials)) {
        ReportFailure("cannot describe the client certificate",
                      SmtpGetLastError(), g_State.nReplies);
        return EXIT_LOCAL;
    }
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
    if (g_State.bVerbose) {
        // The greeting and the introduction ran inside the connect; the
        // introduction's reply is still the session's last.
        CHAR szText[REPLY_TEXT_SIZE];
        szText[0] = '\0';
        SmtpGetResultStringA(hClient, szText, sizeof(szText));
        fprintf(stderr, "* connected\n> %s %s\n< %d %s\n",
                bExtended ? "EHLO" : "HELO",
                options.localName.empty() ? "(name of this host)"
                                          : options.localName.c_str(),
                SmtpGetResultCode(hClient), ReplyText(szText).c_str());
        if (dwOptions & SMTP_OPTION_SECURE)
            PrintSecurityInformation(hClient);
    }

    int nExit = EXIT_DONE;
    if (!options.user.empty()) {
        ExpectCommands(
            {"AUTH LOGIN", "[credentials hidden]", "[credentials hidden]"});
        int nBefore = g_State.nReplies;
        if (SmtpAuthenticateA(hClient, SMTP_AUTH_LOGIN, options.user.c_str(),
                              password.c_str()) == SMTP_ERROR) {
            ReportFailure("login as " + options.user + " failed",
                          SmtpGetLastError(), nBefore);
            nExit = EXIT_DELIVERY;
        }
    }

    if (nExit == EXIT_DONE && options.bDeliveryGiven) {
        if (!SmtpSetDeliveryOptions(hClient, options.dwDelivery))
            fprintf(stderr,
                    "smtpsend: warning: --notify and --ret are not used: "
                    "%s\n",
                    ErrorText(SmtpGetLastError()).c_str());
    }

    if (nExit == EXIT_DONE) {
        for (const std::string &address : options.verify)
            if (!CheckAddress(hClient, false, address))
                nExit = EXIT_DELIVERY;
        for (const std::string &address : options.expand)
            if (!CheckAddress(hClient, true, address))
                nExit = EXIT_DELIVERY;
    }

    if (nExit == EXIT_DONE && !options.to.empty())
        nExit = SubmitMessage(hClient, options, message);

    ExpectCommands({"QUIT"});
    SmtpDisconnect(hClient);
    g_State.hClient = INVALID_CLIENT;
    EndProgressLine();
    if (nExit == EXIT_DONE || nExit == EXIT_PARTIAL)
        Note("* done");
    return nExit;
}

} // namespace

int main(int argc, char **argv) {
    OPTIONS options;
    std::string error;
    if (!ParseArguments(argc, argv, &options, &error))
        return UsageError(error);
    if (options.bHelp) {
        PrintUsage(stdout);
        return EXIT_DONE;
    }
    if (options.bVersion) {
        PrintVersion();
        return EXIT_DONE;
    }
    if (!CheckOptions(options, &error))
        return UsageError(error);

    g_State.bVerbose = options.bVerbose;
    if (!SmtpInitializeA(0)) {
        fprintf(stderr, "smtpsend: the library cannot start: %s\n",
                ErrorText(SmtpGetLastError()).c_str());
        return EXIT_LOCAL;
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
    if (!options.to.empty()) {
        if (!ReadMessage(options.file, &message, &error)) {
            fprintf(stderr, "smtpsend: %s\n", error.c_str());
            SmtpUninitialize();
            return EXIT_LOCAL;
        }
        if (options.bAddDate)
            AddDateHeader(&message);
    }
    g_State.bProgress =
        options.nProgress == 1 ||
        (options.nProgress == -1 && message.size() >= PROGRESS_MIN_SIZE &&
         StandardErrorIsTerminal());

    std::string password;
    if (!options.user.empty()) {
        int nExit = EXIT_USAGE;
        if (!GetPassword(options, &password, &error, &nExit)) {
            fprintf(stderr, "smtpsend: %s\n", error.c_str());
            SmtpUninitialize();
            return nExit;
        }
    }

    std::string pfxPassword;
    bool bPfxPassword = false;
    {
        int nExit = EXIT_USAGE;
        if (!GetPfxPassword(options, &pfxPassword, &bPfxPassword, &error,
                            &nExit)) {
            fprintf(stderr, "smtpsend: %s\n", error.c_str());
            std::fill(password.begin(), password.end(), '\0');
            SmtpUninitialize();
            return nExit;
        }
    }

    int nExit =
        RunSession(options, password, pfxPassword, bPfxPassword, message);
    std::fill(password.begin(), password.end(), '\0');
    std::fill(pfxPassword.begin(), pfxPassword.end(), '\0');
    if (!options.traceFile.empty() || options.bTraceHex)
        SmtpDisableTrace();
    SmtpUninitialize();
    return nExit;
}
