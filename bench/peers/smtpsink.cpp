// smtpsink.cpp - the SMTP sink of the peer comparison (bench/compare): a
// server on 127.0.0.1 that answers every command at once and throws the
// message text away, fast enough that the client is what a run measures.
//
//   smtpsink [--port N] [--pipelining] [--cert FILE --key FILE]
//            [--log FILE] [--trace]
//
//   --port N       port to listen on; 0 (the default) takes an ephemeral one
//   --pipelining   announce PIPELINING in the EHLO reply
//   --cert, --key  server certificate chain and key (PEM): announce STARTTLS
//                  and accept it
//   --log FILE     append one line per connection, written when QUIT
//                  arrives (before its reply) or when the client closes:
//                    conn=ID tls=0|1 msgs=N bytes=B seconds=S
//                  B counts the message text up to and including the line
//                  end before the end-of-data dot; S runs from the write of
//                  the reply to the last EHLO (or HELO) to the write of the
//                  reply to the last end of data, so it holds all that the
//                  client does for its messages once its session is set up,
//                  and leaves out connect, greeting, EHLO, TLS handshake
//                  and QUIT
//   --trace        print every command line to standard error
//
// On start it prints "port=N" on standard output. It runs until SIGINT or
// SIGTERM. One thread serves each connection with blocking reads of up to
// 256 KiB; all complete command lines of one read are answered in order
// and their replies leave in one write, so pipelined commands get one
// batched answer. Message text is scanned for the end-of-data marker with
// a vector search for a line feed followed by a dot, carrying the last
// bytes of each read over to the next, and never copied.
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <strings.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <openssl/err.h>
#include <openssl/ssl.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

const size_t READ_SIZE = 256 * 1024;
// Command lines longer than this are answered with 500 and dropped.
const size_t LINE_LIMIT = 4096;
const char END_OF_DATA[] = "\r\n.\r\n";
const size_t END_OF_DATA_SIZE = 5;

struct OPTIONS {
    int nPort = 0;
    bool bPipelining = false;
    std::string certFile;
    std::string keyFile;
    std::string logFile;
    bool bTrace = false;
};

OPTIONS g_options;
SSL_CTX *g_lpTls = nullptr;
int g_logFd = -1;
std::atomic<int> g_nextConnection{1};

double Now() {
    return std::chrono::duration<double>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Offset of the first end-of-data marker that lies wholly inside
// [p, p + n), or -1. The marker is the only place where a line feed is
// followed by a dot other than a dot-stuffed line, so the search looks for
// that pair sixteen bytes at a time and checks the rest of the marker
// around each hit.
long FindEndOfData(const char *p, size_t n) {
    if (n < END_OF_DATA_SIZE)
        return -1;
    // The marker starting at k has its line feed at k + 1 and its dot at
    // k + 2; scan positions of the line feed.
    size_t i = 1;
    const size_t nLast = n - 4; // last line feed position that fits
#ifdef __SSE2__
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i dot = _mm_set1_epi8('.');
    for (; i + 16 <= nLast; i += 16) {
        __m128i a = _mm_loadu_si128((const __m128i *)(p + i));
        __m128i b = _mm_loadu_si128((const __m128i *)(p + i + 1));
        unsigned mask = (unsigned)_mm_movemask_epi8(
            _mm_and_si128(_mm_cmpeq_epi8(a, lf), _mm_cmpeq_epi8(b, dot)));
        while (mask != 0) {
            size_t k = i + (size_t)__builtin_ctz(mask) - 1;
            if (memcmp(p + k, END_OF_DATA, END_OF_DATA_SIZE) == 0)
                return (long)k;
            mask &= mask - 1;
        }
    }
#endif
    for (; i <= nLast; i++)
        if (p[i] == '\n' && p[i + 1] == '.' &&
            memcmp(p + i - 1, END_OF_DATA, END_OF_DATA_SIZE) == 0)
            return (long)(i - 1);
    return -1;
}

class Connection {
  public:
    explicit Connection(int s) : m_s(s), m_buffer(READ_SIZE) {}
    ~Connection() {
        if (m_lpSsl != nullptr) {
            SSL_shutdown(m_lpSsl);
            SSL_free(m_lpSsl);
        }
        close(m_s);
    }
    void Serve();

  private:
    // Reads into the buffer after the bytes it holds; false at the end.
    bool ReadMore();
    bool Flush();
    // Answers one command line; false when the connection is to end.
    bool Command(const char *lpLine, size_t cbLine);
    // Consumes message text from m_buffer[m_pos, m_have).
    void ScanData();
    bool StartTls();
    void Log();

    int m_s;
    SSL *m_lpSsl = nullptr;
    std::vector<char> m_buffer;
    size_t m_pos = 0;  // next byte to parse
    size_t m_have = 0; // bytes in the buffer
    std::string m_out; // replies not yet written
    bool m_bData = false;
    // The last bytes of message text seen, up to four: a marker split
    // across two reads starts in them.
    char m_tail[4];
    size_t m_cbTail = 0;
    unsigned long long m_cbMessage = 0; // text of the open message so far
    int m_nId = g_nextConnection++;
    unsigned long long m_nMessages = 0;
    unsigned long long m_cbText = 0;
    double m_dStart = 0; // reply to the last EHLO or HELO
    double m_dEnd = 0;   // reply to the last end of data
    bool m_bStartPending = false;
    bool m_bEndPending = false;
    bool m_bLogged = false;
};

bool Connection::ReadMore() {
    if (m_pos == m_have) {
        m_pos = m_have = 0;
    } else if (m_pos > 0 && m_have == m_buffer.size()) {
        // Only a partial command line can be left here: message text is
        // consumed whole.
        memmove(m_buffer.data(), m_buffer.data() + m_pos, m_have - m_pos);
        m_have -= m_pos;
        m_pos = 0;
    }
    char *p = m_buffer.data() + m_have;
    size_t cb = m_buffer.size() - m_have;
    long n;
    if (m_lpSsl != nullptr) {
        size_t cbRead = 0;
        n = SSL_read_ex(m_lpSsl, p, cb, &cbRead) == 1 ? (long)cbRead : 0;
    } else {
        do
            n = recv(m_s, p, cb, 0);
        while (n < 0 && errno == EINTR);
    }
    if (n <= 0)
        return false;
    m_have += (size_t)n;
    return true;
}

bool Connection::Flush() {
    const char *p = m_out.data();
    size_t cb = m_out.size();
    while (cb > 0) {
        long n;
        if (m_lpSsl != nullptr) {
            size_t cbWritten = 0;
            n = SSL_write_ex(m_lpSsl, p, cb, &cbWritten) == 1 ? (long)cbWritten
                                                              : -1;
        } else {
            n = send(m_s, p, cb, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
        }
        if (n <= 0)
            return false;
        p += n;
        cb -= (size_t)n;
    }
    m_out.clear();
    if (m_bStartPending) {
        m_dStart = Now();
        m_bStartPending = false;
    }
    if (m_bEndPending) {
        m_dEnd = Now();
        m_bEndPending = false;
    }
    return true;
}

void Connection::Log() {
    if (m_bLogged || g_logFd < 0)
        return;
    m_bLogged = true;
    char szLine[200];
    int cb = snprintf(szLine, sizeof(szLine),
                      "conn=%d tls=%d msgs=%llu bytes=%llu seconds=%.9f\n",
                      m_nId, m_lpSsl != nullptr ? 1 : 0, m_nMessages, m_cbText,
                      m_nMessages > 0 ? m_dEnd - m_dStart : 0.0);
    // One write on a file opened for appending: lines of concurrent
    // connections do not mix.
    if (write(g_logFd, szLine, (size_t)cb) != cb)
        perror("smtpsink: log");
}

void Connection::ScanData() {
    const char *p = m_buffer.data() + m_pos;
    size_t cb = m_have - m_pos;
    // A marker that begins in the carried tail ends in the first four
    // bytes of this read.
    char window[8];
    memcpy(window, m_tail, m_cbTail);
    size_t cbHead = cb < 4 ? cb : 4;
    memcpy(window + m_cbTail, p, cbHead);
    long nEnd = -1; // offset in p just past the marker
    long k = FindEndOfData(window, m_cbTail + cbHead);
    if (k >= 0)
        nEnd = k + (long)END_OF_DATA_SIZE - (long)m_cbTail;
    else if ((k = FindEndOfData(p, cb)) >= 0)
        nEnd = k + (long)END_OF_DATA_SIZE;
    if (nEnd < 0) {
        m_cbMessage += cb;
        // The new tail: the last four bytes of tail and read together.
        if (cb >= 4) {
            memcpy(m_tail, p + cb - 4, 4);
            m_cbTail = 4;
        } else {
            char joined[8];
            memcpy(joined, m_tail, m_cbTail);
            memcpy(joined + m_cbTail, p, cb);
            size_t cbJoined = m_cbTail + cb;
            size_t cbKeep = cbJoined < 4 ? cbJoined : 4;
            memcpy(m_tail, joined + cbJoined - cbKeep, cbKeep);
            m_cbTail = cbKeep;
        }
        m_pos = m_have;
        return;
    }
    // The text ends with the line end of the marker; the dot and its line
    // end are not text.
    m_cbMessage += (unsigned long long)nEnd;
    m_cbText += m_cbMessage - 3;
    m_nMessages++;
    m_pos += (size_t)nEnd;
    m_bData = false;
    m_out += "250 2.0.0 Ok: queued\r\n";
    m_bEndPending = true;
}

bool Connection::StartTls() {
    m_lpSsl = SSL_new(g_lpTls);
    if (m_lpSsl == nullptr || SSL_set_fd(m_lpSsl, m_s) != 1 ||
        SSL_accept(m_lpSsl) != 1) {
        ERR_clear_error();
        return false;
    }
    // Whatever followed STARTTLS in the clear is not taken as commands.
    m_pos = m_have = 0;
    return true;
}

bool Connection::Command(const char *lpLine, size_t cbLine) {
    if (cbLine > 0 && lpLine[cbLine - 1] == '\r')
        cbLine--;
    if (g_options.bTrace)
        fprintf(stderr, "smtpsink[%d]: %.*s\n", m_nId, (int)cbLine, lpLine);
    auto Is = [&](const char *lpszVerb) {
        size_t cb = strlen(lpszVerb);
        return cbLine >= cb && strncasecmp(lpLine, lpszVerb, cb) == 0 &&
               (cbLine == cb || lpLine[cb] == ' ');
    };
    if (Is("MAIL") || Is("RCPT") || Is("RSET") || Is("NOOP")) {
        m_out += "250 2.0.0 Ok\r\n";
    } else if (Is("DATA")) {
        m_out += "354 End data with <CR><LF>.<CR><LF>\r\n";
        m_bData = true;
        // The line end of the DATA command starts a marker for an empty
        // message.
        memcpy(m_tail, "\r\n", 2);
        m_cbTail = 2;
        m_cbMessage = 0;
    } else if (Is("EHLO")) {
        bool bStartTls = g_lpTls != nullptr && m_lpSsl == nullptr;
        m_out += "250-localhost\r\n250-SIZE 1073741824\r\n";
        if (g_options.bPipelining)
            m_out += "250-PIPELINING\r\n";
        if (bStartTls)
            m_out += "250-STARTTLS\r\n";
        m_out += "250 8BITMIME\r\n";
        // The session is set up once this reply is out (again after
        // STARTTLS): the timing of the messages starts then.
        m_bStartPending = true;
    } else if (Is("HELO")) {
        m_out += "250 localhost\r\n";
        m_bStartPending = true;
    } else if (Is("STARTTLS") && g_lpTls != nullptr && m_lpSsl == nullptr) {
        m_out += "220 2.0.0 Ready to start TLS\r\n";
        return Flush() && StartTls();
    } else if (Is("VRFY") || Is("EXPN")) {
        m_out += "252 2.0.0 Cannot verify\r\n";
    } else if (Is("QUIT")) {
        Log();
        m_out += "221 2.0.0 Bye\r\n";
        Flush();
        return false;
    } else {
        m_out += "502 5.5.2 Command not implemented\r\n";
    }
    return true;
}

void Connection::Serve() {
    int nOn = 1;
    setsockopt(m_s, IPPROTO_TCP, TCP_NODELAY, &nOn, sizeof(nOn));
    m_out = "220 localhost ESMTP smtpsink\r\n";
    if (!Flush())
        return;
    while (ReadMore()) {
        while (m_pos < m_have) {
            if (m_bData) {
                ScanData();
                continue;
            }
            const char *p = m_buffer.data() + m_pos;
            size_t cb = m_have - m_pos;
            const char *lpEnd = (const char *)memchr(p, '\n', cb);
            if (lpEnd == nullptr) {
                if (cb > LINE_LIMIT) {
                    m_out += "500 5.5.2 Line too long\r\n";
                    m_pos = m_have;
                }
                break;
            }
            m_pos += (size_t)(lpEnd - p) + 1;
            bool bTls = m_lpSsl != nullptr;
            if (!Command(p, (size_t)(lpEnd - p)))
                return;
            if (m_lpSsl != nullptr && !bTls)
                break; // the buffer was emptied for the handshake
        }
        if (!m_out.empty() && !Flush())
            break;
    }
    Log();
}

void Usage() {
    fprintf(stderr,
            "usage: smtpsink [--port N] [--pipelining] [--cert FILE --key "
            "FILE] [--log FILE] [--trace]\n");
    exit(2);
}

void ParseOptions(int argc, char **argv) {
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        auto Value = [&]() -> const char * {
            if (i + 1 >= argc)
                Usage();
            return argv[++i];
        };
        if (arg == "--port")
            g_options.nPort = atoi(Value());
        else if (arg == "--pipelining")
            g_options.bPipelining = true;
        else if (arg == "--cert")
            g_options.certFile = Value();
        else if (arg == "--key")
            g_options.keyFile = Value();
        else if (arg == "--log")
            g_options.logFile = Value();
        else if (arg == "--trace")
            g_options.bTrace = true;
        else
            Usage();
    }
    if (g_options.certFile.empty() != g_options.keyFile.empty())
        Usage();
}

bool LoadTls() {
    g_lpTls = SSL_CTX_new(TLS_server_method());
    if (g_lpTls == nullptr ||
        SSL_CTX_use_certificate_chain_file(g_lpTls,
                                           g_options.certFile.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(g_lpTls, g_options.keyFile.c_str(),
                                    SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(g_lpTls) != 1) {
        ERR_print_errors_fp(stderr);
        return false;
    }
    return true;
}

void OnStop(int) {
    _exit(0);
}

} // namespace

int main(int argc, char **argv) {
    ParseOptions(argc, argv);
    signal(SIGPIPE, SIG_IGN);
    signal(SIGINT, OnStop);
    signal(SIGTERM, OnStop);
    if (!g_options.certFile.empty() && !LoadTls())
        return 1;
    if (!g_options.logFile.empty()) {
        g_logFd = open(g_options.logFile.c_str(),
                       O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (g_logFd < 0) {
            perror("smtpsink: log file");
            return 1;
        }
    }

    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int nOn = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &nOn, sizeof(nOn));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons((uint16_t)g_options.nPort);
    socklen_t cbAddress = sizeof(address);
    if (s < 0 || bind(s, (sockaddr *)&address, sizeof(address)) != 0 ||
        listen(s, 1024) != 0 ||
        getsockname(s, (sockaddr *)&address, &cbAddress) != 0) {
        perror("smtpsink: listen");
        return 1;
    }
    printf("port=%d\n", ntohs(address.sin_port));
    fflush(stdout);

    for (;;) {
        int c = accept4(s, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (errno == EMFILE || errno == ENFILE) {
                // Out of descriptors: give the connections a moment to end.
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            perror("smtpsink: accept");
            return 1;
        }
        std::thread([c]() {
            Connection connection(c);
            connection.Serve();
        }).detach();
    }
}
