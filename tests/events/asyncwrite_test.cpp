// asyncwrite_test.cpp - SmtpWrite and SmtpCloseMessage in asynchronous
// mode: a socket full before anything of a call went out, a socket that
// fills part-way (the unsent bytes kept and sent first by the next call or
// before the end-of-data marker), the count a partial call returns, the
// DATA phase staying open, a reset dropping kept bytes, and a real server
// that reads slowly.
#include "async_fixture.h"

#include "message/message.h"
#include "net/socketlib.h"

#include <atomic>
#include <string.h>
#include <string>
#include <thread>

namespace asynctest {
namespace {

using smtptest::Greet;
using smtptest::Hold;
using smtptest::Printable;
using smtptest::ReadUntil;
using smtptest::Reply;
using smtptest::ReplyTo;
using smtptest::Send;

const std::string kEnvelopeSent = "HELO client\r\nRSET\r\n"
                                  "MAIL FROM:<s@x.example>\r\n"
                                  "RCPT TO:<r@x.example>\r\n";

// The greeting, the introduction, an envelope of one recipient and the
// go-ahead for DATA, then the rest of the script.
std::vector<Step> WithData(std::vector<Step> rest) {
    std::vector<Step> script = {
        Greet("220 hi\r\n"),           Reply("250 mx\r\n"),
        ReplyTo("RSET", "250 ok\r\n"), ReplyTo("MAIL", "250 ok\r\n"),
        ReplyTo("RCPT", "250 ok\r\n"), ReplyTo("DATA", "354 go ahead\r\n")};
    script.insert(script.end(), rest.begin(), rest.end());
    return script;
}

const std::vector<Step> kAccepted = {ReadUntil("\r\n.\r\n"),
                                     Send("250 queued\r\n"),
                                     ReplyTo("QUIT", "221 bye\r\n")};

// The socket send of message text, cut short or refused with
// WSAEWOULDBLOCK as a test decides; the real one takes what is let
// through. Commands (DATA among them) always go through.
int(WINAPI *g_pfnRealSend)(SOCKET, const char *, int, int);
std::function<int(int cbBuffer)> g_Allow; // bytes let through, 0: full
int g_nSendCalls;
HCLIENT g_hLimited;
int WINAPI LimitedSend(SOCKET s, const char *lpBuffer, int cbBuffer, int) {
    LPSMTPSESSION lpSession = FindSessionByHandle(g_hLimited);
    if (lpSession == nullptr || !lpSession->bDataMode)
        return g_pfnRealSend(s, lpBuffer, cbBuffer, 0);
    g_nSendCalls++;
    int nAllowed = g_Allow ? g_Allow(cbBuffer) : cbBuffer;
    if (nAllowed == 0) {
        g_Sockets.pfn_WSASetLastError(WSAEWOULDBLOCK);
        return SOCKET_ERROR;
    }
    return g_pfnRealSend(s, lpBuffer, nAllowed, 0);
}

// Lets `budget` more bytes through, then reports a full socket.
std::function<int(int)> Budget(int nBudget) {
    auto left = std::make_shared<int>(nBudget);
    return [left](int cbBuffer) {
        int n = cbBuffer < *left ? cbBuffer : *left;
        *left -= n;
        return n;
    };
}

class AsyncWrite : public AsyncTest {
  protected:
    void SetUp() override {
        AsyncTest::SetUp();
        g_pfnRealSend = g_Sockets.pfn_send;
        g_Allow = nullptr;
        g_nSendCalls = 0;
    }
    void TearDown() override {
        g_Sockets.pfn_send = g_pfnRealSend;
        g_Allow = nullptr;
        AsyncTest::TearDown();
    }

    // A session in asynchronous mode with an accepted recipient; from now
    // on every send goes through LimitedSend.
    HCLIENT Open() {
        HCLIENT hClient = Connect();
        if (hClient == INVALID_CLIENT ||
            SmtpEnableEventsEx(hClient, hWnd_, kEventMessage,
                               SMTP_EVENT_READ) != 0 ||
            SmtpCreateMessageA(hClient, "s@x.example", 0, 0) != 250 ||
            SmtpAddRecipientA(hClient, "r@x.example") != 250)
            return INVALID_CLIENT;
        g_hLimited = hClient;
        g_Sockets.pfn_send = LimitedSend;
        return hClient;
    }

    static LPSMTPSESSION Session(HCLIENT hClient) {
        return FindSessionByHandle(hClient);
    }
};

// Full before anything of the call went out: the call fails and takes
// nothing, not even the owed LF of the line state. Full part-way: the rest
// of the chunk is kept and the call counts the caller's bytes it took. The
// kept bytes go out first, also when the next call finds the socket full
// again before any of its own text; DATA is sent once and commands stay
// refused while message text is owed.
TEST_F(AsyncWrite, KeptBytesGoOutFirstAndOnce) {
    Serve(WithData(kAccepted));
    HCLIENT hClient = Open();
    ASSERT_NE(INVALID_CLIENT, hClient);
    ASSERT_EQ(2, SmtpWrite(hClient, "a\r", 2));
    EXPECT_EQ((UINT)LINE_AFTER_CR, Session(hClient)->nLineState);

    g_Allow = Budget(0);
    EXPECT_EQ(SMTP_ERROR, SmtpWrite(hClient, "\n.b", 3));
    EXPECT_EQ(WL_ERROR_OPERATION_WOULD_BLOCK, SmtpGetLastError());
    EXPECT_EQ((UINT)LINE_AFTER_CR, Session(hClient)->nLineState);
    EXPECT_EQ(0, Session(hClient)->cbKeptText);
    EXPECT_TRUE(Session(hClient)->bDataMode);

    g_Allow = Budget(2); // "\n." of "\n..b"
    EXPECT_EQ(3, SmtpWrite(hClient, "\n.b", 3));
    EXPECT_EQ(2, Session(hClient)->cbKeptText);

    g_Allow = Budget(0);
    EXPECT_EQ(SMTP_ERROR, SmtpWrite(hClient, "c", 1));
    EXPECT_EQ(WL_ERROR_OPERATION_WOULD_BLOCK, SmtpGetLastError());
    g_Allow = Budget(1); // one kept byte, none of "c"
    EXPECT_EQ(SMTP_ERROR, SmtpWrite(hClient, "c", 1));
    EXPECT_EQ(WL_ERROR_OPERATION_WOULD_BLOCK, SmtpGetLastError());
    EXPECT_EQ(1, Session(hClient)->cbKeptText);

    EXPECT_EQ(SMTP_ERROR, SmtpCommandA(hClient, "NOOP", nullptr));
    EXPECT_EQ(WL_ERROR_ALREADY_IN_PROGRESS, SmtpGetLastError());

    g_Allow = nullptr;
    EXPECT_EQ(1 + 3, SmtpWrite(hClient, "c\n", 2)); // kept "b", then "c\r\n"
    EXPECT_EQ(0, Session(hClient)->cbKeptText);
    EXPECT_EQ(250, SmtpCloseMessage(hClient));
    EXPECT_EQ(0, SmtpDisconnect(hClient));
    EXPECT_EQ(kEnvelopeSent + "DATA\r\na\r\n..bc\r\n\r\n.\r\nQUIT\r\n", Sent());
}

struct PartialCase {
    const char *lpszName;
    int nBudget; // bytes the socket takes of the first call
    INT nFirst;  // its result
    INT cbKept;
    INT nSecond; // result of the call with the rest, socket not full
};

void PrintTo(const PartialCase &c, std::ostream *os) {
    *os << c.lpszName;
}

const PartialCase kPartials[] = {
    {"FullAtOnce", 0, SMTP_ERROR, 0, 10000},
    {"InsideTheFirstChunk", 100, 4096, 3996, 3996 + 5904},
    {"AtAChunkBoundary", 4096, 4096, 0, 5904},
    {"InsideTheSecondChunk", 5000, 8192, 3192, 3192 + 1808},
};

class Partial : public AsyncWrite,
                public testing::WithParamInterface<PartialCase> {};

// 10000 letters in chunks of 4096: a chunk of which nothing went out is
// given back, one that went out in part is taken and its rest kept.
TEST_P(Partial, CountsTheBytesTaken) {
    const PartialCase &c = GetParam();
    Serve(WithData(kAccepted));
    HCLIENT hClient = Open();
    ASSERT_NE(INVALID_CLIENT, hClient);
    std::string letters(10000, 'q');
    g_Allow = Budget(c.nBudget);
    INT nFirst = SmtpWrite(hClient, letters.data(), (INT)letters.size());
    EXPECT_EQ(c.nFirst, nFirst);
    EXPECT_EQ(c.cbKept, Session(hClient)->cbKeptText);
    g_Allow = nullptr;
    INT nTaken = nFirst > 0 ? nFirst : 0;
    EXPECT_EQ(c.nSecond, SmtpWrite(hClient, letters.data() + nTaken,
                                   (INT)letters.size() - nTaken));
    EXPECT_EQ(250, SmtpCloseMessage(hClient));
    EXPECT_EQ(0, SmtpDisconnect(hClient));
    EXPECT_EQ(kEnvelopeSent + "DATA\r\n" + letters + "\r\n.\r\nQUIT\r\n",
              Sent());
}

INSTANTIATE_TEST_SUITE_P(Table, Partial, testing::ValuesIn(kPartials),
                         [](const testing::TestParamInfo<PartialCase> &i) {
                             return std::string(i.param.lpszName);
                         });

// The end of the message waits for room, in asynchronous mode too: the
// kept bytes go first, and the marker never goes out in part.
TEST_F(AsyncWrite, CloseSendsKeptBytesThenTheWholeMarker) {
    Serve(WithData(kAccepted));
    HCLIENT hClient = Open();
    ASSERT_NE(INVALID_CLIENT, hClient);
    g_Allow = Budget(3);
    EXPECT_EQ(5, SmtpWrite(hClient, "hello", 5));
    const int kAllowed[] = {0, 1, 0, 1, 2, 0, 3};
    int nCall = 0;
    g_nSendCalls = 0;
    g_Allow = [&](int cbBuffer) {
        int n = nCall < 7 ? kAllowed[nCall] : cbBuffer;
        nCall++;
        return n < cbBuffer ? n : cbBuffer;
    };
    EXPECT_EQ(250, SmtpCloseMessage(hClient));
    EXPECT_EQ(7, g_nSendCalls);
    EXPECT_FALSE(Session(hClient)->bDataMode);
    EXPECT_EQ(0, Session(hClient)->cbKeptText);
    g_Allow = nullptr;
    EXPECT_EQ(0, SmtpDisconnect(hClient));
    EXPECT_EQ(kEnvelopeSent + "DATA\r\nhello\r\n.\r\nQUIT\r\n", Sent());
}

// A disconnect during the data ends the message with the kept bytes.
TEST_F(AsyncWrite, DisconnectSendsKeptBytes) {
    Serve(WithData(kAccepted));
    HCLIENT hClient = Open();
    ASSERT_NE(INVALID_CLIENT, hClient);
    g_Allow = Budget(3);
    EXPECT_EQ(5, SmtpWrite(hClient, "hello", 5));
    g_Allow = nullptr;
    EXPECT_EQ(0, SmtpDisconnect(hClient));
    EXPECT_EQ(kEnvelopeSent + "DATA\r\nhello\r\n.\r\nQUIT\r\n", Sent());
}

// A reset during the data replaces the connection; the bytes kept for the
// old one never reach the new one.
TEST_F(AsyncWrite, ResetDropsKeptBytes) {
    std::vector<Step> script = WithData({Hold()});
    std::vector<Step> second =
        WithData({ReadUntil("\r\n.\r\n"), Send("250 queued\r\n"),
                  ReplyTo("QUIT", "221 bye\r\n")});
    second.insert(second.begin() + 2, ReplyTo("RSET", "250 ok\r\n"));
    script.insert(script.end(), second.begin(), second.end());
    Serve(script);
    HCLIENT hClient = Open();
    ASSERT_NE(INVALID_CLIENT, hClient);
    g_Allow = Budget(3);
    EXPECT_EQ(5, SmtpWrite(hClient, "stale", 5));
    g_Allow = nullptr;
    EXPECT_EQ(250, SmtpReset(hClient));
    EXPECT_EQ(hWnd_, Session(hClient)->hAsyncWnd); // asynchronous again
    ASSERT_EQ(250, SmtpCreateMessageA(hClient, "s@x.example", 0, 0));
    ASSERT_EQ(250, SmtpAddRecipientA(hClient, "r@x.example"));
    EXPECT_EQ(5, SmtpWrite(hClient, "fresh", 5));
    EXPECT_EQ(250, SmtpCloseMessage(hClient));
    EXPECT_EQ(0, SmtpDisconnect(hClient));
    EXPECT_EQ(kEnvelopeSent + "DATA\r\nsta", Sent(0));
    EXPECT_EQ("HELO client\r\nRSET\r\n" + kEnvelopeSent.substr(13) +
                  "DATA\r\nfresh\r\n.\r\nQUIT\r\n",
              Sent(1));
}

// A server of the test's own on the library's socket functions, with a
// small receive buffer, that does not read the message text until told to.
class SlowServer {
  public:
    SlowServer() {
        hListen_ = sessiontest::OpenLoopbackListener(1, 8192, &nPort_);
        if (hListen_ == INVALID_SOCKET)
            return;
        thread_ = std::thread([this] { Run(); });
    }
    // Ends the server's thread: a connection of its own wakes a wait for
    // the client, the end of the stream a wait for its bytes.
    ~SlowServer() {
        bStop_ = true;
        SOCKET hWake = INVALID_SOCKET;
        if (thread_.joinable()) {
            if (hClient_ == INVALID_SOCKET) {
                hWake = g_Sockets.pfn_socket(AF_INET, SOCK_STREAM, 0);
                struct sockaddr_in address;
                memset(&address, 0, sizeof(address));
                address.sin_family = AF_INET;
                address.sin_port = g_Sockets.pfn_htons(nPort_);
                address.sin_addr.s_addr = g_Sockets.pfn_htonl(INADDR_LOOPBACK);
                g_Sockets.pfn_connect(hWake, (struct sockaddr *)&address,
                                      sizeof(address));
                g_Sockets.pfn_shutdown(hWake, 2);
            } else {
                g_Sockets.pfn_shutdown(hClient_, 2);
            }
            thread_.join();
        }
        if (hWake != INVALID_SOCKET)
            g_Sockets.pfn_closesocket(hWake);
        if (hClient_ != INVALID_SOCKET)
            g_Sockets.pfn_closesocket(hClient_);
        g_Sockets.pfn_closesocket(hListen_);
    }
    unsigned short Port() const {
        return nPort_;
    }
    void StartReading() {
        bRead_ = true;
    }
    // The message data as received, marker included; complete once the
    // client has closed the connection.
    std::string Data() {
        if (thread_.joinable())
            thread_.join();
        return data_;
    }

  private:
    bool SendText(const char *lpszText) {
        int cb = (int)strlen(lpszText);
        return g_Sockets.pfn_send(hClient_, lpszText, cb, 0) == cb;
    }
    std::string ReadLine() {
        std::string line;
        char c;
        while (g_Sockets.pfn_recv(hClient_, &c, 1, 0) == 1) {
            line += c;
            if (c == '\n')
                break;
        }
        return line;
    }
    void Run() {
        hClient_ = g_Sockets.pfn_accept(hListen_, nullptr, nullptr);
        if (hClient_ == INVALID_SOCKET || !SendText("220 slow\r\n"))
            return;
        for (;;) {
            std::string line = ReadLine();
            if (line.empty())
                return;
            if (line.compare(0, 4, "QUIT") == 0) {
                SendText("221 bye\r\n");
                return;
            }
            if (line.compare(0, 4, "DATA") != 0) {
                SendText("250 ok\r\n");
                continue;
            }
            SendText("354 go ahead\r\n");
            while (!bRead_ && !bStop_)
                Sleep(1);
            char buffer[4096];
            while (data_.size() < 5 ||
                   data_.compare(data_.size() - 5, 5, "\r\n.\r\n") != 0) {
                int n = g_Sockets.pfn_recv(hClient_, buffer, sizeof(buffer), 0);
                if (n <= 0)
                    return;
                data_.append(buffer, (size_t)n);
            }
            SendText("250 queued\r\n");
        }
    }

    SOCKET hListen_ = INVALID_SOCKET;
    std::atomic<SOCKET> hClient_{INVALID_SOCKET};
    unsigned short nPort_ = 0;
    std::atomic<bool> bRead_{false};
    std::atomic<bool> bStop_{false};
    std::string data_;
    std::thread thread_;
};

// Lines with LF endings and leading periods, and what the wire carries for
// them.
std::string SlowText(std::string *lpWire) {
    std::string text;
    for (int i = 0; text.size() < 512 * 1024; i++) {
        std::string line = (i % 7 == 0 ? ".line " : "line ") +
                           std::to_string(i) + std::string(i % 50, '-');
        text += line + "\n";
        *lpWire += (line[0] == '.' ? "." : "") + line + "\r\n";
    }
    return text;
}

// Against a server that reads slowly the socket fills for real: calls end
// part-way or would block, the caller passes the rest again once the socket
// is writable, and the server receives every byte once, in order.
TEST_F(AsyncWrite, SlowReaderGetsEveryByteOnce) {
    SlowServer server;
    ASSERT_NE(0, server.Port());
    HCLIENT hClient =
        SmtpConnectA("127.0.0.1", server.Port(), 10, 0, "client", nullptr);
    ASSERT_NE(INVALID_CLIENT, hClient);
    ASSERT_EQ(
        0, SmtpEnableEventsEx(hClient, hWnd_, kEventMessage, SMTP_EVENT_READ));
    int nSize = 8192;
    g_Sockets.pfn_setsockopt(Session(hClient)->hSocket, SOL_SOCKET, SO_SNDBUF,
                             (const char *)&nSize, sizeof(nSize));
    ASSERT_EQ(250, SmtpCreateMessageA(hClient, "s@x.example", 0, 0));
    ASSERT_EQ(250, SmtpAddRecipientA(hClient, "r@x.example"));

    std::string wire;
    std::string text = SlowText(&wire);
    size_t nOffset = 0;
    int nPartial = 0, nBlocked = 0;
    while (nOffset < text.size()) {
        INT cbPiece = (INT)std::min<size_t>(65536, text.size() - nOffset);
        INT nResult = SmtpWrite(hClient, text.data() + nOffset, cbPiece);
        if (nResult == SMTP_ERROR) {
            ASSERT_EQ(WL_ERROR_OPERATION_WOULD_BLOCK, SmtpGetLastError());
            nBlocked++;
            server.StartReading();
            ASSERT_EQ(1, SmtpIsWritable(hClient, 10));
            continue;
        }
        ASSERT_GT(nResult, 0);
        if (nResult < cbPiece) {
            nPartial++;
            nOffset += (size_t)nResult;
        } else {
            nOffset += (size_t)cbPiece;
        }
    }
    EXPECT_GT(nPartial, 0);
    EXPECT_GT(nBlocked, 0);
    server.StartReading();
    EXPECT_EQ(250, SmtpCloseMessage(hClient));
    EXPECT_EQ(0, SmtpDisconnect(hClient));
    std::string data = server.Data();
    EXPECT_EQ(wire.size() + 5, data.size());
    EXPECT_TRUE(data == wire + "\r\n.\r\n") << "the text differs";
}

} // namespace
} // namespace asynctest
