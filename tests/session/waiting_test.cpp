// waiting_test.cpp - how long a call may wait on a hostile server: at every
// step of a session (STARTTLS included) a server that never ends its reply,
// trickles it, sends one endless line, closes the connection or sends garbage
// makes the call fail within the time limit, and nothing more goes out on that
// connection; a cancel from another thread ends a send the server does not
// read and a connect that never completes; the longest reply still taken.
#include "session_fixture.h"

#include "net/socketlib.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <string.h>
#include <thread>
#include <utility>

namespace sessiontest {
namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds from one point in time to another, readable in a failure.
long long MsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from)
        .count();
}

const std::string kHelo = "250 mx.example\r\n";
const std::string kAuthEhlo = Crlf({"250-mx.example", "250 AUTH LOGIN"});
const std::string kStartTlsEhlo = Crlf({"250-mx.example", "250 STARTTLS"});
const std::string kEnvelopeSent = "HELO client\r\nRSET\r\n"
                                  "MAIL FROM:<s@x.example>\r\n"
                                  "RCPT TO:<r@x.example>\r\n";

// Every test here runs with a time limit of one second; a call that waits
// on a stalling server must be over well before this many milliseconds.
const long long kLimitWithSlackMs = 4000;

// The events that carried an error, in order.
std::vector<std::pair<UINT, DWORD>> g_Failures;
VOID CALLBACK RecordFailure(HCLIENT, UINT nEventId, DWORD dwError, DWORD_PTR) {
    if (dwError != 0)
        g_Failures.emplace_back(nEventId, dwError);
}

// What a hostile server does instead of answering.
enum class Hostile {
    EndlessLines, // a continuation line every 20 ms, for six seconds
    Trickle,      // one byte every 50 ms, for six seconds, never a last line
    EndlessLine,  // one line without a line feed, growing by 4 KiB at a time
    Close,        // the end of the stream
    Garbage,      // a line without a reply code
};

bool IsStall(Hostile hostile) {
    return hostile == Hostile::EndlessLines || hostile == Hostile::Trickle;
}

// The stalls go on far longer than the time limit plus its slack, so a
// limit that restarts with every line or every byte shows as a call that
// ends too late.
std::vector<Step> HostileSteps(Hostile hostile) {
    std::vector<Step> steps;
    switch (hostile) {
    case Hostile::EndlessLines:
        for (int i = 0; i < 300; i++) {
            steps.push_back(smtptest::Send("250-x\r\n"));
            steps.push_back(smtptest::Delay(20));
        }
        break;
    case Hostile::Trickle: {
        std::string bytes;
        while (bytes.size() < 120)
            bytes += "250-slow\r\n";
        for (size_t i = 0; i < 120; i++) {
            steps.push_back(smtptest::Send(bytes.substr(i, 1)));
            steps.push_back(smtptest::Delay(50));
        }
        break;
    }
    case Hostile::EndlessLine:
        // 192 KiB in half a second: the 64 KiB cap ends the reply long
        // before the time limit.
        steps.push_back(smtptest::Send("250 "));
        for (int i = 0; i < 48; i++) {
            steps.push_back(smtptest::Send(std::string(4096, 'a')));
            steps.push_back(smtptest::Delay(10));
        }
        break;
    case Hostile::Close:
        steps.push_back(smtptest::Close());
        break;
    case Hostile::Garbage:
        steps.push_back(smtptest::Send("hello, this is no reply\r\n"));
        break;
    }
    return steps;
}

DWORD ExpectedError(Hostile hostile) {
    switch (hostile) {
    case Hostile::EndlessLines:
    case Hostile::Trickle:
        return WL_ERROR_OPERATION_TIMEOUT;
    case Hostile::Close:
        return WL_ERROR_CONNECTION_CLOSED;
    default:
        return WL_ERROR_INVALID_SERVER_RESPONSE;
    }
}

// The step of a session at which the server turns hostile.
enum class At {
    Greeting,
    Ehlo,
    StartTls,
    Auth,
    Mail,
    Rcpt,
    Data,
    EndOfData,
    Quit,
    SendMessageRcpt,
    SendMessageData,
};

// The script up to the hostile reply, and what the client has sent by the
// time it waits for that reply.
struct Stage {
    std::vector<Step> script;
    std::string wire;
};

Stage StageAt(At at) {
    Stage stage;
    if (at == At::Greeting)
        return stage;
    stage.script.push_back(smtptest::Greet("220 hi\r\n"));
    auto answer = [&](const char *lpszPrefix, const std::string &reply,
                      const std::string &line) {
        stage.script.push_back(smtptest::ReplyTo(lpszPrefix, reply));
        stage.wire += line;
    };
    // The command whose reply the hostile steps make up.
    auto last = [&](const char *lpszPrefix, const std::string &line) {
        answer(lpszPrefix, "", line);
        return stage;
    };
    if (at == At::Ehlo)
        return last("EHLO", "EHLO client\r\n");
    if (at == At::StartTls) {
        answer("EHLO", kStartTlsEhlo, "EHLO client\r\n");
        return last("STARTTLS", "STARTTLS\r\n");
    }
    if (at == At::Auth) {
        answer("EHLO", kAuthEhlo, "EHLO client\r\n");
        return last("AUTH", "AUTH LOGIN\r\n");
    }
    answer("HELO", kHelo, "HELO client\r\n");
    if (at == At::Quit)
        return last("QUIT", "QUIT\r\n");
    answer("RSET", "250 reset\r\n", "RSET\r\n");
    if (at == At::Mail)
        return last("MAIL", "MAIL FROM:<s@x.example>\r\n");
    answer("MAIL", "250 ok\r\n", "MAIL FROM:<s@x.example>\r\n");
    if (at == At::Rcpt || at == At::SendMessageRcpt)
        return last("RCPT", "RCPT TO:<a@x.example>\r\n");
    answer("RCPT", "250 ok\r\n", "RCPT TO:<a@x.example>\r\n");
    if (at == At::Data || at == At::SendMessageData)
        return last("DATA", "DATA\r\n");
    answer("DATA", "354 go ahead\r\n", "DATA\r\n");
    stage.script.push_back(smtptest::ReadUntil("\r\n.\r\n"));
    stage.wire += "hi\r\n.\r\n";
    return stage;
}

// Brings a connected session up to the step, with every reply before it
// accepted.
bool PrepareFor(HCLIENT hClient, At at) {
    if (at == At::Rcpt || at == At::Data || at == At::EndOfData) {
        if (SmtpCreateMessageA(hClient, "s@x.example", 0, 0) != 250)
            return false;
    }
    if (at == At::Data || at == At::EndOfData) {
        if (SmtpAddRecipientA(hClient, "a@x.example") != 250)
            return false;
    }
    if (at == At::EndOfData)
        return SmtpWrite(hClient, "hi", 2) == 2;
    return true;
}

// The call that waits for the hostile reply. Two recipients where RCPT
// fails: the second must not go out.
INT RunStep(HCLIENT hClient, At at) {
    switch (at) {
    case At::Auth:
        return SmtpAuthenticateA(hClient, SMTP_AUTH_LOGIN, "u", "p");
    case At::Mail:
        return SmtpCreateMessageA(hClient, "s@x.example", 0, 0);
    case At::Rcpt:
        return SmtpAddRecipientA(hClient, "a@x.example,b@x.example");
    case At::Data:
        return SmtpWrite(hClient, "hi", 2);
    case At::EndOfData:
        return SmtpCloseMessage(hClient);
    case At::Quit:
        return SmtpDisconnect(hClient);
    case At::SendMessageRcpt:
        return SmtpSendMessageA(hClient, "s@x.example",
                                "a@x.example,b@x.example", "hi", 0,
                                SMTP_MESSAGE_MEMORY);
    case At::SendMessageData:
        return SmtpSendMessageA(hClient, "s@x.example", "a@x.example", "hi", 0,
                                SMTP_MESSAGE_MEMORY);
    default:
        return SMTP_ERROR;
    }
}

struct HostileCase {
    At at;
    Hostile hostile;
};

const char *const kAtNames[] = {
    "Greeting",
    "Ehlo",
    "StartTls",
    "Auth",
    "Mail",
    "Rcpt",
    "Data",
    "EndOfData",
    "Quit",
    "SendMessageRcpt",
    "SendMessageData",
};
const char *const kHostileNames[] = {
    "EndlessLines", "Trickle", "EndlessLine", "Close", "Garbage",
};

std::string CaseName(const HostileCase &c) {
    return std::string(kAtNames[(int)c.at]) + "_" +
           kHostileNames[(int)c.hostile];
}

void PrintTo(const HostileCase &c, std::ostream *os) {
    *os << CaseName(c);
}

const HostileCase kHostileCases[] = {
    {At::Greeting, Hostile::EndlessLines},
    {At::Greeting, Hostile::Trickle},
    {At::Greeting, Hostile::EndlessLine},
    // A broken EHLO exchange is not followed by RSET and HELO.
    {At::Ehlo, Hostile::EndlessLines},
    {At::Ehlo, Hostile::Trickle},
    {At::Ehlo, Hostile::Close},
    {At::Ehlo, Hostile::Garbage},
    // The go-ahead for STARTTLS never comes whole: no handshake starts.
    {At::StartTls, Hostile::Trickle},
    {At::StartTls, Hostile::Garbage},
    {At::Auth, Hostile::Trickle},
    {At::Auth, Hostile::Close},
    {At::Mail, Hostile::EndlessLines},
    {At::Mail, Hostile::EndlessLine},
    {At::Rcpt, Hostile::EndlessLines},
    {At::Rcpt, Hostile::Trickle},
    {At::Rcpt, Hostile::EndlessLine},
    {At::Rcpt, Hostile::Close},
    {At::Rcpt, Hostile::Garbage},
    {At::Data, Hostile::EndlessLines},
    {At::Data, Hostile::Trickle},
    {At::Data, Hostile::EndlessLine},
    {At::Data, Hostile::Close},
    {At::Data, Hostile::Garbage},
    {At::EndOfData, Hostile::Trickle},
    {At::EndOfData, Hostile::Close},
    {At::EndOfData, Hostile::Garbage},
    {At::Quit, Hostile::EndlessLines},
    {At::Quit, Hostile::Close},
    {At::Quit, Hostile::Garbage},
    {At::SendMessageRcpt, Hostile::Trickle},
    {At::SendMessageRcpt, Hostile::Close},
    {At::SendMessageRcpt, Hostile::Garbage},
    {At::SendMessageData, Hostile::EndlessLines},
    {At::SendMessageData, Hostile::Close},
    {At::SendMessageData, Hostile::Garbage},
};

class HostileServer : public SessionTest,
                      public testing::WithParamInterface<HostileCase> {
  protected:
    void SetUp() override {
        SessionTest::SetUp();
        g_Failures.clear();
    }
    // A stalling server is still sending when the client gives up on it
    // and closes the connection, so its script ends in a failed send; that
    // is the client doing what it should. Any other script failure counts.
    void TearDown() override {
        if (server_) {
            // The failed send comes with the server's next step after the
            // client closed; a slow machine may not have got there yet.
            if (IsStall(GetParam().hostile))
                server_->Finished(3000);
            std::string failure = server_->Failure();
            if (failure.find("closed the connection before") !=
                    std::string::npos ||
                failure.find("send failed") != std::string::npos)
                server_.reset();
        }
        SessionTest::TearDown();
    }
};

TEST_P(HostileServer, FailsWithinTheLimitAndSendsNothingMore) {
    const HostileCase &c = GetParam();
    Stage stage = StageAt(c.at);
    std::vector<Step> script = stage.script;
    for (const Step &step : HostileSteps(c.hostile))
        script.push_back(step);
    Serve(script);
    const DWORD dwError = ExpectedError(c.hostile);
    DWORD dwOptions =
        c.at == At::Ehlo || c.at == At::Auth ? SMTP_OPTION_EXTENDED : 0;
    if (c.at == At::StartTls)
        dwOptions = SMTP_OPTION_EXTENDED | SMTP_OPTION_SECURE;
    auto expectInTime = [&](Clock::time_point start) {
        long long nElapsedMs = MsBetween(start, Clock::now());
        if (IsStall(c.hostile)) {
            EXPECT_GE(nElapsedMs, 900);
        }
        EXPECT_LT(nElapsedMs, kLimitWithSlackMs);
    };

    if (c.at == At::Greeting || c.at == At::Ehlo || c.at == At::StartTls) {
        auto start = Clock::now();
        EXPECT_EQ(INVALID_CLIENT, Connect(dwOptions, "client", 1));
        EXPECT_EQ(dwError, SmtpGetLastError());
        expectInTime(start);
        EXPECT_TRUE(NoSessionsLeft());
        EXPECT_EQ(stage.wire, Sent());
        return;
    }

    HCLIENT hClient = Connect(dwOptions, "client", 1);
    ASSERT_NE(INVALID_CLIENT, hClient);
    ASSERT_TRUE(PrepareFor(hClient, c.at));
    ASSERT_EQ(0, SmtpRegisterEvent(hClient,
                                   SMTP_EVENT_TIMEOUT | SMTP_EVENT_COMMAND |
                                       SMTP_EVENT_CANCEL,
                                   RecordFailure, 0));
    auto start = Clock::now();
    INT nResult = RunStep(hClient, c.at);
    DWORD dwResultError = SmtpGetLastError();
    expectInTime(start);

    if (c.at == At::Quit) {
        EXPECT_EQ(0, nResult);
        EXPECT_EQ(nullptr, FindSessionOfAnyThread(hClient));
    } else {
        EXPECT_EQ(SMTP_ERROR, nResult);
        EXPECT_EQ(dwError, dwResultError);
        // Refused on the spot, with the error that broke the connection.
        EXPECT_EQ(SMTP_ERROR, SmtpCommandA(hClient, "NOOP", nullptr));
        EXPECT_EQ(dwError, SmtpGetLastError());
        EXPECT_EQ(0, SmtpDisconnect(hClient)); // without QUIT
    }
    if (dwError == WL_ERROR_OPERATION_TIMEOUT) {
        std::vector<std::pair<UINT, DWORD>> expected = {
            {SMTP_EVENT_TIMEOUT, WL_ERROR_OPERATION_TIMEOUT}};
        EXPECT_EQ(expected, g_Failures);
    } else if (dwError == WL_ERROR_INVALID_SERVER_RESPONSE) {
        std::vector<std::pair<UINT, DWORD>> expected = {
            {SMTP_EVENT_COMMAND, WL_ERROR_INVALID_SERVER_RESPONSE}};
        EXPECT_EQ(expected, g_Failures);
    }
    EXPECT_EQ(stage.wire, Sent());
}

std::string HostileName(const testing::TestParamInfo<HostileCase> &info) {
    return CaseName(info.param);
}

INSTANTIATE_TEST_SUITE_P(Waiting, HostileServer,
                         testing::ValuesIn(kHostileCases), HostileName);

class Waiting : public SessionTest {};

// A reply of nLines lines and cbTotal bytes in all, line endings included.
std::string ReplyOf(int nLines, size_t cbTotal) {
    std::string reply;
    for (int i = 0; i < nLines; i++) {
        size_t cbLine = cbTotal / nLines + ((size_t)i < cbTotal % nLines);
        reply += i + 1 < nLines ? "250-" : "250 ";
        reply += std::string(cbLine - 6, 'a') + "\r\n";
    }
    return reply;
}

// The caps on a reply, from both sides: a reply at a cap is read whole, so
// the next reply is its own; one line or one byte more fails the command
// and leaves the connection for nothing but the release.
TEST_F(Waiting, LongestReplyTakenAndOneMoreRefused) {
    const struct {
        const char *lpszName;
        std::string reply;
        bool bTaken;
    } kCases[] = {
        {"1000 lines", ReplyOf(1000, 7000), true},
        {"1001 lines", ReplyOf(1001, 7007), false},
        {"65536 bytes", ReplyOf(512, 65536), true},
        {"65537 bytes", ReplyOf(512, 65537), false},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.lpszName);
        std::vector<Step> script = {smtptest::Greet("220 hi\r\n"),
                                    smtptest::Reply(kHelo),
                                    smtptest::ReplyTo("NOOP", c.reply)};
        if (c.bTaken) {
            script.push_back(smtptest::ReplyTo("NOOP", "252 next\r\n"));
            script.push_back(smtptest::ReplyTo("QUIT", "221 bye\r\n"));
        }
        Serve(script);
        HCLIENT hClient = Connect();
        ASSERT_NE(INVALID_CLIENT, hClient);
        if (c.bTaken) {
            EXPECT_EQ(250, SmtpCommandA(hClient, "NOOP", nullptr));
            EXPECT_EQ(252, SmtpCommandA(hClient, "NOOP", nullptr));
            EXPECT_EQ(0, SmtpDisconnect(hClient));
            EXPECT_EQ("HELO client\r\nNOOP\r\nNOOP\r\nQUIT\r\n", Sent());
        } else {
            EXPECT_EQ(SMTP_ERROR, SmtpCommandA(hClient, "NOOP", nullptr));
            EXPECT_EQ(WL_ERROR_INVALID_SERVER_RESPONSE, SmtpGetLastError());
            EXPECT_EQ(SMTP_ERROR, SmtpCommandA(hClient, "NOOP", nullptr));
            EXPECT_EQ(WL_ERROR_INVALID_SERVER_RESPONSE, SmtpGetLastError());
            EXPECT_EQ(0, SmtpDisconnect(hClient));
            EXPECT_EQ("HELO client\r\nNOOP\r\n", Sent());
        }
    }
}

// A server of the test's own, on the library's socket functions: it answers
// each command line at once (354 to DATA, 221 to QUIT, 250 to anything
// else), but on its first connection reads nothing more once it has let
// DATA through, so the client's message text fills the socket buffers and
// its send must wait. The second connection is answered to its end. (The
// scripted server records every byte a client sends, so it never stalls a
// send.)
class StallingServer {
  public:
    StallingServer() {
        // A small receive buffer, taken over by the accepted connections.
        hListen_ = OpenLoopbackListener(4, 8192, &nPort_);
        if (hListen_ == INVALID_SOCKET)
            return;
        thread_ = std::thread([this] { Run(); });
    }
    ~StallingServer() {
        bStop_ = true;
        if (thread_.joinable())
            thread_.join();
        for (SOCKET hSocket : connections_)
            g_Sockets.pfn_closesocket(hSocket);
        if (hListen_ != INVALID_SOCKET)
            g_Sockets.pfn_closesocket(hListen_);
    }
    StallingServer(const StallingServer &) = delete;
    StallingServer &operator=(const StallingServer &) = delete;

    unsigned short Port() const {
        return nPort_;
    }
    // Whether the first connection got its go-ahead for the message text.
    bool DataAccepted() const {
        return bDataAccepted_;
    }
    // When the second connection was accepted, if it was.
    bool SecondAccepted(Clock::time_point *lpWhen) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (acceptedAt_.size() < 2)
            return false;
        *lpWhen = acceptedAt_[1];
        return true;
    }
    // The command lines read on a connection so far.
    std::string Lines(size_t nConnection) {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_[nConnection];
    }

  private:
    // Waits in short slices until the socket can be read (or accepted
    // from); false when the server stops first.
    bool WaitReadable(SOCKET hSocket) {
        while (!bStop_) {
            fd_set set;
            FD_ZERO(&set);
            FD_SET(hSocket, &set);
            struct timeval tv = {0, 10000};
            int nReady = g_Sockets.pfn_select(1, &set, nullptr, nullptr, &tv);
            if (nReady != 0)
                return nReady > 0;
        }
        return false;
    }
    bool ReadLine(SOCKET hSocket, std::string *lpLine) {
        char c = 0;
        while (c != '\n') {
            if (!WaitReadable(hSocket) ||
                g_Sockets.pfn_recv(hSocket, &c, 1, 0) != 1)
                return false;
            *lpLine += c;
        }
        return true;
    }
    bool SendText(SOCKET hSocket, const char *lpszText) {
        int cbText = (int)strlen(lpszText);
        return g_Sockets.pfn_send(hSocket, lpszText, cbText, 0) == cbText;
    }
    void Answer(SOCKET hSocket, size_t nConnection) {
        if (!SendText(hSocket, "220 hi\r\n"))
            return;
        for (;;) {
            std::string line;
            if (!ReadLine(hSocket, &line))
                return;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                lines_[nConnection] += line;
            }
            if (line.compare(0, 4, "QUIT") == 0) {
                SendText(hSocket, "221 bye\r\n");
                return;
            }
            if (line.compare(0, 4, "DATA") != 0) {
                SendText(hSocket, "250 ok\r\n");
                continue;
            }
            SendText(hSocket, "354 go ahead\r\n");
            if (nConnection == 0) {
                bDataAccepted_ = true;
                return;
            }
        }
    }
    void Run() {
        for (size_t nConnection = 0; nConnection < 2; nConnection++) {
            if (!WaitReadable(hListen_))
                return;
            SOCKET hSocket = g_Sockets.pfn_accept(hListen_, nullptr, nullptr);
            if (hSocket == INVALID_SOCKET)
                return;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                connections_.push_back(hSocket);
                acceptedAt_.push_back(Clock::now());
            }
            Answer(hSocket, nConnection);
        }
    }

    SOCKET hListen_ = INVALID_SOCKET;
    unsigned short nPort_ = 0;
    std::atomic<bool> bStop_{false};
    std::atomic<bool> bDataAccepted_{false};
    std::mutex mutex_;
    std::vector<SOCKET> connections_;
    std::vector<Clock::time_point> acceptedAt_;
    std::string lines_[2];
    std::thread thread_;
};

// Message text that the server does not read: the send waits for room
// until another thread cancels it. The wait ends within a slice, the
// connection is replaced at once (the server discards the partial message
// with it), and the write fails as cancelled on a session that is ready
// for the next transaction.
TEST_F(Waiting, CancelEndsASendTheServerDoesNotRead) {
    StallingServer server;
    ASSERT_NE(0, server.Port());
    HCLIENT hClient =
        SmtpConnectA("127.0.0.1", server.Port(), 10, 0, "client", nullptr);
    ASSERT_NE(INVALID_CLIENT, hClient);
    int nSize = 8192;
    g_Sockets.pfn_setsockopt(FindSessionByHandle(hClient)->hSocket, SOL_SOCKET,
                             SO_SNDBUF, (const char *)&nSize, sizeof(nSize));
    ASSERT_EQ(250, SmtpCreateMessageA(hClient, "s@x.example", 0, 0));
    ASSERT_EQ(250, SmtpAddRecipientA(hClient, "r@x.example"));

    std::atomic<bool> bStillWaiting(false);
    Clock::time_point cancelled;
    std::thread canceller([&] {
        for (int i = 0;
             i < 400 && !(server.DataAccepted() &&
                          SmtpGetStatus(hClient) == SMTP_STATUS_WRITE);
             i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Long enough for the buffers to fill: the send is stuck.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        bStillWaiting = SmtpGetStatus(hClient) == SMTP_STATUS_WRITE &&
                        SmtpIsBlocking(hClient);
        cancelled = Clock::now();
        SmtpCancel(hClient);
    });
    std::string text(8 * 1024 * 1024, 'x');
    EXPECT_EQ(SMTP_ERROR, SmtpWrite(hClient, text.data(), (INT)text.size()));
    EXPECT_EQ(WL_ERROR_OPERATION_CANCELED, SmtpGetLastError());
    auto returned = Clock::now();
    canceller.join();
    EXPECT_TRUE(bStillWaiting);
    Clock::time_point replaced;
    ASSERT_TRUE(server.SecondAccepted(&replaced));
    EXPECT_LT(MsBetween(cancelled, replaced), 100);
    EXPECT_LT(MsBetween(cancelled, returned), 2000);

    LPSMTPSESSION lpSession = FindSessionByHandle(hClient);
    ASSERT_NE(nullptr, lpSession);
    EXPECT_FALSE(lpSession->bDataMode);
    EXPECT_FALSE(lpSession->bCanceled);
    EXPECT_FALSE(SmtpIsBlocking(hClient));
    EXPECT_EQ(0, SmtpDisconnect(hClient));
    EXPECT_EQ(kEnvelopeSent + "DATA\r\n", server.Lines(0));
    EXPECT_EQ("HELO client\r\nRSET\r\nQUIT\r\n", server.Lines(1));
}

// A connect that never completes (the server's backlog is full, so its
// requests are dropped) ends within a slice of a cancel from another
// thread, long before its time limit, and leaves no handle.
TEST_F(Waiting, CancelEndsAConnectThatNeverCompletes) {
    FullBacklog server;
    ASSERT_TRUE(server.IsListening());

    // The first session of the test gets the first handle.
    const HCLIENT hFirst = (HCLIENT)g_Library.dwHandleBase;
    std::atomic<bool> bSeenBlocking(false);
    Clock::time_point cancelled;
    std::thread canceller([&] {
        for (int i = 0; i < 400 && !bSeenBlocking; i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            bSeenBlocking = SmtpIsBlocking(hFirst) != FALSE;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        cancelled = Clock::now();
        SmtpCancel(hFirst);
    });
    EXPECT_EQ(INVALID_CLIENT, SmtpConnectA("127.0.0.1", server.Port(), 10, 0,
                                           "client", nullptr));
    EXPECT_EQ(WL_ERROR_OPERATION_CANCELED, SmtpGetLastError());
    auto ended = Clock::now();
    canceller.join();
    EXPECT_TRUE(bSeenBlocking);
    EXPECT_LT(MsBetween(cancelled, ended), 100);
    EXPECT_TRUE(NoSessionsLeft());
}

} // namespace
} // namespace sessiontest
