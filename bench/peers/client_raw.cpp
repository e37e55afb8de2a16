// client_raw.cpp - the upper bound of the peer comparison (bench/compare;
// modes and output in common.h; no TLS, no idle mode): a plain socket that
// writes prepared bytes and reads just enough of the replies to stay in
// step with the sink. The envelope (MAIL, RCPT, DATA) and the text with
// its end-of-data marker are composed once; the text needs no change on
// the wire (CRLF lines, none starting with a dot).
//
// When the sink announces PIPELINING, each message costs one round trip:
// the envelope goes in one write, and after the 354 the text, its marker
// and the next message's envelope go in one more, so the end-of-data
// reply and the next envelope's replies come back together. Without
// PIPELINING every command waits for its reply: four round trips a
// message.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <arpa/inet.h>
#include <errno.h>
#include <sys/socket.h>

#include "common.h"

namespace {

// Writes of at most this much: the kernel copies each from a source still
// in the cache, a little faster on loopback than one write of it all.
const size_t WRITE_LIMIT = 256 * 1024;

class RawSession {
  public:
    ~RawSession() {
        if (m_s >= 0)
            close(m_s);
    }
    // Connects, reads the greeting and sends EHLO.
    bool Open(int nPort);
    // Composes the commands and the text of a message once (CRLF added
    // when the text lacks one), before the session is opened: nothing of
    // it is timed, by this program or by the sink.
    void Prepare(const std::string &text);
    // Sends nCount messages of the prepared text.
    bool Send(int nCount);
    bool Quit();

  private:
    bool Write(const char *p, size_t cb);
    bool Write(const std::string &text) {
        return Write(text.data(), text.size());
    }
    // Reads one reply (all its lines); its code in *lpnCode, the whole
    // reply in *lpText when asked.
    bool ReadReply(int *lpnCode, std::string *lpText = nullptr);
    // Reads nCount replies and checks that each has its expected class.
    bool Expect(const char *lpszClasses);

    int m_s = -1;
    bool m_bPipelining = false;
    std::string m_input;
    size_t m_nInput = 0;
    std::string m_mail, m_rcpt, m_envelope, m_body, m_bodyAndNext;
};

bool RawSession::Write(const char *p, size_t cb) {
    while (cb > 0) {
        ssize_t n =
            send(m_s, p, cb < WRITE_LIMIT ? cb : WRITE_LIMIT, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            perror("client_raw: send");
            return false;
        }
        p += n;
        cb -= (size_t)n;
    }
    return true;
}

bool RawSession::ReadReply(int *lpnCode, std::string *lpText) {
    if (lpText != nullptr)
        lpText->clear();
    for (;;) {
        size_t nEnd = m_input.find('\n', m_nInput);
        if (nEnd == std::string::npos) {
            if (m_nInput > 0) {
                m_input.erase(0, m_nInput);
                m_nInput = 0;
            }
            char buffer[4096];
            ssize_t n = recv(m_s, buffer, sizeof(buffer), 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                fprintf(stderr, "client_raw: connection closed\n");
                return false;
            }
            m_input.append(buffer, (size_t)n);
            continue;
        }
        const char *lpLine = m_input.data() + m_nInput;
        size_t cbLine = nEnd + 1 - m_nInput;
        if (lpText != nullptr)
            lpText->append(lpLine, cbLine);
        m_nInput = nEnd + 1;
        if (cbLine < 4) {
            fprintf(stderr, "client_raw: bad reply line\n");
            return false;
        }
        if (lpLine[3] != '-') {
            *lpnCode = atoi(std::string(lpLine, 3).c_str());
            return true;
        }
    }
}

bool RawSession::Expect(const char *lpszClasses) {
    for (const char *p = lpszClasses; *p != '\0'; p++) {
        int nCode = 0;
        if (!ReadReply(&nCode))
            return false;
        if (nCode / 100 != *p - '0') {
            fprintf(stderr, "client_raw: reply %d, expected %cxx\n", nCode, *p);
            return false;
        }
    }
    return true;
}

bool RawSession::Open(int nPort) {
    m_s = socket(AF_INET, SOCK_STREAM, 0);
    int nOn = 1;
    setsockopt(m_s, IPPROTO_TCP, TCP_NODELAY, &nOn, sizeof(nOn));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons((uint16_t)nPort);
    if (m_s < 0 || connect(m_s, (sockaddr *)&address, sizeof(address)) != 0) {
        perror("client_raw: connect");
        return false;
    }
    std::string reply;
    int nCode = 0;
    if (!Expect("2") ||
        !Write(std::string("EHLO ") + bench::HELO_NAME + "\r\n") ||
        !ReadReply(&nCode, &reply) || nCode != 250)
        return false;
    m_bPipelining = reply.find("PIPELINING") != std::string::npos;
    return true;
}

void RawSession::Prepare(const std::string &text) {
    m_mail = std::string("MAIL FROM:<") + bench::SENDER +
             "> SIZE=" + std::to_string(text.size()) + "\r\n";
    m_rcpt = std::string("RCPT TO:<") + bench::RECIPIENT + ">\r\n";
    m_envelope = m_mail + m_rcpt + "DATA\r\n";
    m_body.reserve(text.size() + 5);
    m_body = text;
    if (m_body.size() < 2 || m_body.compare(m_body.size() - 2, 2, "\r\n") != 0)
        m_body += "\r\n";
    m_body += ".\r\n";
    // The text, its marker and the next envelope in one write.
    m_bodyAndNext.reserve(m_body.size() + m_envelope.size());
    m_bodyAndNext = m_body + m_envelope;
}

bool RawSession::Send(int nCount) {
    if (!m_bPipelining) {
        for (int i = 0; i < nCount; i++)
            if (!Write(m_mail) || !Expect("2") || !Write(m_rcpt) ||
                !Expect("2") || !Write("DATA\r\n", 6) || !Expect("3") ||
                !Write(m_body) || !Expect("2"))
                return false;
        return true;
    }
    if (!Write(m_envelope) || !Expect("223"))
        return false;
    for (int i = 0; i < nCount; i++) {
        bool bLast = i + 1 == nCount;
        if (!(bLast ? Write(m_body) : Write(m_bodyAndNext)) ||
            !Expect(bLast ? "2" : "2223"))
            return false;
    }
    return true;
}

bool RawSession::Quit() {
    return Write("QUIT\r\n", 6) && Expect("2");
}

int Send(const bench::ARGS &args) {
    if (!args.caFile.empty()) {
        fprintf(stderr, "client_raw: no TLS\n");
        return 2;
    }
    std::string text = bench::MakeMessage(args.cbSize);
    RawSession session;
    session.Prepare(text);
    if (!session.Open(args.nPort))
        return 1;
    auto start = std::chrono::steady_clock::now();
    if (!session.Send(args.nCount))
        return 1;
    double dSeconds = bench::Seconds(start);
    session.Quit();
    bench::PrintSend(args.nCount, args.cbSize, dSeconds);
    return 0;
}

int Threads(const bench::ARGS &args) {
    std::string text = bench::MakeMessage(args.cbSize);
    std::vector<RawSession> sessions((size_t)args.nThreads);
    bool bOk = bench::RunThreads(
        args,
        [&](int t) {
            sessions[(size_t)t].Prepare(text);
            return sessions[(size_t)t].Open(args.nPort);
        },
        [&](int t) { return sessions[(size_t)t].Send(args.nCount); },
        [&](int t) { sessions[(size_t)t].Quit(); });
    return bOk ? 0 : 1;
}

} // namespace

int main(int argc, char **argv) {
    bench::ARGS args = bench::ParseArgs(argc, argv);
    if (args.mode == "send")
        return Send(args);
    if (args.mode == "threads")
        return Threads(args);
    fprintf(stderr, "client_raw: no idle mode\n");
    return 2;
}
