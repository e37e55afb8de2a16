// async_test.cpp - asynchronous sessions with real windows and message
// loops: the connect and its completion (greetings, negotiation, refusal,
// implicit TLS and STARTTLS), the subclass table (shared windows, growth,
// destroyed windows, windows of other threads, the final uninitialisation),
// socket notifications turned into events, freezing, and what a handler
// may do during a delivery.
#include "async_fixture.h"

#include "net/tracehooks.h"
#include "session/resolver_fixture.h"

#include <atomic>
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

// The events of one kind as "c:<error>" and "m:<error>" in order.
std::vector<std::string> Trace(UINT nEventId) {
    std::vector<std::string> texts;
    for (const DELIVERY &d : g_Deliveries)
        if (d.nEventId == nEventId)
            texts.push_back(std::string(1, d.cKind) + ":" +
                            std::to_string(d.dwError));
    return texts;
}

// Ends a session whose server answers nothing more: without QUIT.
void Drop(HCLIENT hClient) {
    LPSMTPSESSION lpSession = FindSessionByHandle(hClient);
    ASSERT_NE(nullptr, lpSession);
    lpSession->bCanceled = TRUE;
    EXPECT_EQ(0, SmtpDisconnect(hClient));
}

// The script of two sessions at once: the server plays one connection's
// part after the other, so the first one is answered no further once the
// second one has connected.
std::vector<Step> TwoConnections(std::vector<Step> second) {
    std::vector<Step> script = {Greet("220 hi\r\n"), Reply("250 hello\r\n"),
                                smtptest::NextConnection(), Greet("220 hi\r\n"),
                                Reply("250 hello\r\n")};
    script.insert(script.end(), second.begin(), second.end());
    return script;
}

// Posts a socket notification to a session's window as the socket library
// would.
void Notify(HCLIENT hClient, WORD wEvent, WORD wError) {
    LPSMTPSESSION lpSession = FindSessionByHandle(hClient);
    ASSERT_NE(nullptr, lpSession);
    ASSERT_TRUE(PostMessageA(lpSession->hAsyncWnd, lpSession->uAsyncMsg,
                             (WPARAM)lpSession->hSocket,
                             WSAMAKESELECTREPLY(wEvent, wError)));
}

// The connect returns at once; the greeting, the introduction and the
// connect event come from the window's message loop, each event to the
// callback first and then as the event message. A whole message then goes
// out in blocking mode with its progress events, the session is back in
// asynchronous mode afterwards, and the disconnect gives the window its
// own procedure back.
TEST_F(AsyncTest, ConnectSendAndDisconnect) {
    Serve({Greet("220 hi\r\n"), Reply("250 hello\r\n"),
           ReplyTo("RSET", "250 reset\r\n"), ReplyTo("MAIL", "250 ok\r\n"),
           ReplyTo("RCPT", "250 ok\r\n"), ReplyTo("DATA", "354 go\r\n"),
           ReadUntil("\r\n.\r\n"), Send("250 queued\r\n"),
           ReplyTo("QUIT", "221 bye\r\n")});
    HCLIENT hClient = AsyncConnect(hWnd_);
    ASSERT_NE(INVALID_CLIENT, hClient);
    EXPECT_EQ(0, SmtpIsConnected(hClient));
    EXPECT_EQ(SESSION_STATUS_CONNECTING, (int)SmtpGetStatus(hClient));
    EXPECT_EQ(ProcValue(AsyncWindowProc), WindowProcOf(hWnd_));
    EXPECT_EQ(1, WindowUsers(hWnd_));
    ASSERT_EQ(0, SmtpRegisterEvent(hClient,
                                   SMTP_EVENT_CONNECT | SMTP_EVENT_COMMAND |
                                       SMTP_EVENT_PROGRESS,
                                   RecordEvent, 0));

    ASSERT_TRUE(WaitForConnectEvent(hClient));
    EXPECT_EQ(1, SmtpIsConnected(hClient));
    EXPECT_EQ((std::vector<std::string>{"c:0", "m:0", "c:0", "m:0"}),
              Trace(SMTP_EVENT_COMMAND)); // greeting, then HELO
    EXPECT_EQ((std::vector<std::string>{"c:0", "m:0"}),
              Trace(SMTP_EVENT_CONNECT));
    EXPECT_GT(g_nNotificationsPassedOn, 0);

    g_Deliveries.clear();
    std::string message;
    for (int i = 0; message.size() < 10000; i++)
        message += "line " + std::to_string(i) + "\r\n";
    message.resize(10000 - 2);
    message += "\r\n";
    ASSERT_EQ(0, SmtpSendMessageA(hClient, "s@x.example", "r@x.example",
                                  message.data(), (DWORD)message.size(),
                                  SMTP_MESSAGE_MEMORY));
    EXPECT_EQ(
        (std::vector<std::string>{"c:0", "m:0", "c:0", "m:0", "c:0", "m:0"}),
        Trace(SMTP_EVENT_PROGRESS));
    LPSMTPSESSION lpSession = FindSessionByHandle(hClient);
    EXPECT_EQ(hWnd_, lpSession->hAsyncWnd);
    EXPECT_EQ((UINT)ASYNC_SOCKET_MESSAGE, lpSession->uAsyncMsg);
    EXPECT_EQ(ProcValue(AsyncWindowProc), WindowProcOf(hWnd_));

    EXPECT_EQ(0, SmtpDisconnect(hClient));
    EXPECT_EQ(ProcValue(TestWindowProc), WindowProcOf(hWnd_));
    EXPECT_EQ(0, WindowUsers(hWnd_));
    EXPECT_EQ("HELO client\r\nRSET\r\nMAIL FROM:<s@x.example>\r\n"
              "RCPT TO:<r@x.example>\r\nDATA\r\n" +
                  message + "\r\n.\r\nQUIT\r\n",
              Sent());
}

// Events that do not concern the socket need no notification window: with
// only the progress event asked for, the session stays in blocking mode and
// the window gets one event message per block of a whole message.
TEST_F(AsyncTest, ProgressOnlyStaysInBlockingMode) {
    Serve({Greet("220 hi\r\n"), Reply("250 hello\r\n"),
           ReplyTo("RSET", "250 reset\r\n"), ReplyTo("MAIL", "250 ok\r\n"),
           ReplyTo("RCPT", "250 ok\r\n"), ReplyTo("DATA", "354 go\r\n"),
           ReadUntil("\r\n.\r\n"), Send("250 queued\r\n"),
           ReplyTo("QUIT", "221 bye\r\n")});
    HCLIENT hClient = Connect();
    ASSERT_NE(INVALID_CLIENT, hClient);
    ASSERT_EQ(0, SmtpEnableEventsEx(hClient, hWnd_, kEventMessage,
                                    SMTP_EVENT_PROGRESS));
    EXPECT_EQ(nullptr, FindSessionByHandle(hClient)->hAsyncWnd);
    EXPECT_EQ(ProcValue(TestWindowProc), WindowProcOf(hWnd_));
    std::string message(10000, 'm');
    ASSERT_EQ(0, SmtpSendMessageA(hClient, "s@x.example", "r@x.example",
                                  message.data(), (DWORD)message.size(),
                                  SMTP_MESSAGE_MEMORY));
    EXPECT_EQ((std::vector<std::string>{"m:0", "m:0", "m:0"}),
              Trace(SMTP_EVENT_PROGRESS));
    EXPECT_EQ(g_Deliveries.size(), DeliveriesOf(SMTP_EVENT_PROGRESS).size());
    EXPECT_EQ(0, SmtpDisconnect(hClient));
}

struct CompletionCase {
    const char *lpszName;
    std::vector<Step> script;
    DWORD dwOptionsAfterConnect; // as if the caller had asked for them
    DWORD dwError;               // of the connect event
    BOOL bConnected;
    std::string sent; // up to and with the QUIT of the disconnect
};

void PrintTo(const CompletionCase &c, std::ostream *os) {
    *os << c.lpszName;
}

const CompletionCase kCompletions[] = {
    {"Greeting220",
     {Greet("220 hi\r\n"), Reply("250 hello\r\n"), Reply("221 bye\r\n")},
     0,
     0,
     TRUE,
     "HELO client\r\nQUIT\r\n"},
    // A greeting other than 220 (one the reply reader accepts, one it
    // refuses): the event carries its error and no introduction follows.
    {"Greeting354",
     {Greet("354 odd\r\n"), Reply("221 bye\r\n")},
     0,
     WL_ERROR_UNEXPECTED_SERVER_RESPONSE,
     TRUE,
     "QUIT\r\n"},
    {"Greeting554",
     {Greet("554 go away\r\n"), Reply("221 bye\r\n")},
     0,
     WL_ERROR_SERVER_TRANSACTION_FAILED,
     TRUE,
     "QUIT\r\n"},
    {"NegotiationFails",
     {Greet("220 hi\r\n"), Reply("501 who?\r\n"), Reply("221 bye\r\n")},
     0,
     WL_ERROR_INVALID_COMMAND,
     TRUE,
     "HELO client\r\nQUIT\r\n"},
    // Implicit TLS starts with the handshake, before the greeting; without
    // a security provider it fails, the session is not connected, and the
    // greeting stays unread, so the disconnect sends nothing.
    {"ImplicitTls",
     {Greet("220 hi\r\n"), Hold()},
     SMTP_OPTION_SECURE | SMTP_OPTION_SECURE_NOEXT,
     WL_ERROR_SECURITY_NOT_INITIALIZED,
     FALSE,
     ""},
    // STARTTLS reads the greeting and introduces itself in the clear.
    {"StartTls",
     {Greet("220 hi\r\n"), Reply("250-mx\r\n250 STARTTLS\r\n"),
      ReplyTo("STARTTLS", "220 go ahead\r\n"), ReplyTo("QUIT", "221 bye\r\n")},
     SMTP_OPTION_SECURE | SMTP_OPTION_EXTENDED,
     WL_ERROR_SECURITY_NOT_INITIALIZED,
     TRUE,
     "EHLO client\r\nSTARTTLS\r\nQUIT\r\n"},
};

class Completion : public AsyncTest,
                   public testing::WithParamInterface<CompletionCase> {};

// Whatever the greeting and the negotiation give, the connect event carries
// the error that matters and the session stays for the caller to end.
TEST_P(Completion, ReachesTheConnectEvent) {
    const CompletionCase &c = GetParam();
    Serve(c.script);
    HCLIENT hClient = AsyncConnect(hWnd_);
    ASSERT_NE(INVALID_CLIENT, hClient);
    FindSessionByHandle(hClient)->dwOptions |= c.dwOptionsAfterConnect;
    ASSERT_EQ(0,
              SmtpRegisterEvent(hClient, SMTP_EVENT_CONNECT, RecordEvent, 0));
    ASSERT_TRUE(WaitForConnectEvent(hClient));
    std::vector<DELIVERY> connects = DeliveriesOf(SMTP_EVENT_CONNECT);
    ASSERT_EQ(2u, connects.size());
    EXPECT_EQ('c', connects[0].cKind);
    EXPECT_EQ(c.dwError, connects[0].dwError);
    EXPECT_EQ(c.dwError & 0xFFFF, connects[1].dwError);
    EXPECT_EQ(c.bConnected, SmtpIsConnected(hClient));
    EXPECT_EQ(0, SmtpDisconnect(hClient));
    EXPECT_EQ(Printable(c.sent), Printable(Sent()));
}

INSTANTIATE_TEST_SUITE_P(Table, Completion, testing::ValuesIn(kCompletions),
                         [](const testing::TestParamInfo<CompletionCase> &i) {
                             return std::string(i.param.lpszName);
                         });

#ifndef _WIN32
// A secure asynchronous connect against the scripted server with TLS: the
// connect event comes once the channel stands, with no error; the session
// is connected and secure, and the QUIT of the disconnect goes over it.
class SecureAsyncTest : public AsyncTest {
  protected:
    void SetUp() override {
        AsyncTest::SetUp();
        setenv("SSL_CERT_FILE", smtptest::TestCaPath().c_str(), 1);
    }
    void CheckSecureConnect(HCLIENT hClient, const std::string &sent);
};

void SecureAsyncTest::CheckSecureConnect(HCLIENT hClient,
                                         const std::string &sent) {
    ASSERT_NE(INVALID_CLIENT, hClient) << std::hex << SmtpGetLastError();
    ASSERT_EQ(0,
              SmtpRegisterEvent(hClient, SMTP_EVENT_CONNECT, RecordEvent, 0));
    ASSERT_TRUE(WaitForConnectEvent(hClient));
    std::vector<DELIVERY> connects = DeliveriesOf(SMTP_EVENT_CONNECT);
    ASSERT_EQ(2u, connects.size());
    EXPECT_EQ(0u, connects[0].dwError) << std::hex << connects[0].dwError;
    EXPECT_TRUE(SmtpIsConnected(hClient));
    LPSMTPSESSION lpSession = FindSessionByHandle(hClient);
    ASSERT_NE(nullptr, lpSession);
    EXPECT_TRUE(lpSession->bSecure);
    EXPECT_EQ(0, SmtpDisconnect(hClient));
    EXPECT_EQ(Printable(sent), Printable(Sent()));
}

// STARTTLS: the greeting and the first EHLO in the clear, then the
// handshake and the second EHLO on the secure channel.
TEST_F(SecureAsyncTest, StartTlsSessionReadsItsGreetingUnencrypted) {
    server_ = std::make_unique<smtptest::ScriptServer>(
        std::vector<Step>{Greet("220 plain\r\n"),
                          ReplyTo("EHLO", "250-mx\r\n250 STARTTLS\r\n"),
                          ReplyTo("STARTTLS", "220 go ahead\r\n"),
                          smtptest::StartTls(),
                          ReplyTo("EHLO", "250-mx\r\n250 SIZE 10\r\n"),
                          ReplyTo("QUIT", "221 bye\r\n")},
        smtptest::ServerOptions());
    CheckSecureConnect(
        AsyncConnect(hWnd_, SMTP_OPTION_SECURE | SMTP_OPTION_EXTENDED),
        "EHLO client\r\nSTARTTLS\r\nEHLO client\r\nQUIT\r\n");
}

// Implicit TLS: the handshake before the greeting, all from the loop.
TEST_F(SecureAsyncTest, ImplicitTlsSessionCompletesFromTheLoop) {
    smtptest::ServerOptions options;
    options.implicitTls = true;
    server_ = std::make_unique<smtptest::ScriptServer>(
        std::vector<Step>{Greet("220 secure\r\n"),
                          ReplyTo("HELO", "250 hello\r\n"),
                          ReplyTo("QUIT", "221 bye\r\n")},
        options);
    CheckSecureConnect(
        AsyncConnect(hWnd_, SMTP_OPTION_SECURE | SMTP_OPTION_SECURE_NOEXT),
        "HELO client\r\nQUIT\r\n");
}
#endif

// A connect that the socket library reports done at once (here by a trace
// hook) still completes from the message loop, once, with its event.
int WINAPI ConnectedAtOnce(int, SOCKET, const struct sockaddr *, int) {
    return 0;
}

TEST_F(AsyncTest, ConnectDoneAtOnceCompletesOnceFromTheLoop) {
    Serve({Greet("220 hi\r\n"), Reply("250 hello\r\n"),
           ReplyTo("QUIT", "221 bye\r\n")});
    g_TraceHooks.pfn_TX_connect = ConnectedAtOnce;
    HCLIENT hClient = AsyncConnect(hWnd_);
    g_TraceHooks.pfn_TX_connect = nullptr;
    ASSERT_NE(INVALID_CLIENT, hClient);
    EXPECT_EQ(0, SmtpIsConnected(hClient));
    ASSERT_EQ(0, SmtpRegisterEvent(hClient,
                                   SMTP_EVENT_CONNECT | SMTP_EVENT_COMMAND,
                                   RecordEvent, 0));
    ASSERT_TRUE(WaitForConnectEvent(hClient));
    PumpFor(100); // the socket library's own notification of the connect
    EXPECT_EQ((std::vector<std::string>{"c:0", "m:0"}),
              Trace(SMTP_EVENT_CONNECT));
    EXPECT_EQ(4u, DeliveriesOf(SMTP_EVENT_COMMAND).size());
    EXPECT_EQ(0, SmtpDisconnect(hClient));
    EXPECT_EQ("HELO client\r\nQUIT\r\n", Sent());
}

// A port where nothing listens: the refusal comes as the connect event.
TEST_F(AsyncTest, RefusedConnectReportsTheEvent) {
    unsigned short nPort;
    {
        smtptest::ScriptServer closed({Hold()});
        nPort = closed.Port();
    }
    HCLIENT hClient = SmtpAsyncConnectA("127.0.0.1", nPort, 5, 0, "client",
                                        nullptr, hWnd_, kEventMessage);
    ASSERT_NE(INVALID_CLIENT, hClient) << std::hex << SmtpGetLastError();
    ASSERT_EQ(0,
              SmtpRegisterEvent(hClient, SMTP_EVENT_CONNECT, RecordEvent, 0));
    ASSERT_TRUE(WaitForConnectEvent(hClient));
    std::vector<DELIVERY> connects = DeliveriesOf(SMTP_EVENT_CONNECT);
    ASSERT_EQ(2u, connects.size());
    EXPECT_EQ(WL_ERROR_CONNECTION_REFUSED, connects[0].dwError);
    EXPECT_EQ(10061u, connects[1].dwError);
    EXPECT_EQ(0, SmtpIsConnected(hClient));
    EXPECT_EQ(0, SmtpDisconnect(hClient));
}

// An IPv6 connect that the socket library refuses at once (here by a trace
// hook), as a refusal can come on some systems.
int WINAPI RefuseIpv6AtOnce(int nResult, SOCKET, const struct sockaddr *,
                            int namelen) {
    if (namelen != (int)sizeof(SOCKADDRIN6))
        return nResult;
    g_Sockets.pfn_WSASetLastError(WSAECONNREFUSED);
    return SOCKET_ERROR;
}

// A name with both families and a server on 127.0.0.1 only: the refusal of
// ::1 (reported by the window's notification, or at once) moves the connect
// on to the IPv4 address, and the caller hears of the connect once, with
// success.
TEST_F(AsyncTest, ConnectMovesOnFromARefusedAddress) {
    for (bool bAtOnce : {false, true}) {
        SCOPED_TRACE(bAtOnce ? "refused at once" : "refusal notified");
        g_Deliveries.clear();
        Serve({Greet("220 hi\r\n"), Reply("250 hello\r\n"),
               ReplyTo("QUIT", "221 bye\r\n")});
        sessiontest::FakeResolver resolver(
            {sessiontest::Family::Ipv6, sessiontest::Family::Ipv4});
        g_TraceHooks.pfn_TX_connect = bAtOnce ? RefuseIpv6AtOnce : nullptr;
        HCLIENT hClient =
            SmtpAsyncConnectA(sessiontest::kBothFamiliesName, server_->Port(),
                              5, 0, "client", nullptr, hWnd_, kEventMessage);
        g_TraceHooks.pfn_TX_connect = nullptr;
        ASSERT_NE(INVALID_CLIENT, hClient) << std::hex << SmtpGetLastError();
        ASSERT_EQ(
            0, SmtpRegisterEvent(hClient, SMTP_EVENT_CONNECT, RecordEvent, 0));
        ASSERT_TRUE(WaitForConnectEvent(hClient));
        PumpFor(100);
        EXPECT_EQ((std::vector<std::string>{"c:0", "m:0"}),
                  Trace(SMTP_EVENT_CONNECT));
        EXPECT_EQ(1, SmtpIsConnected(hClient));
        EXPECT_EQ(
            AF_INET,
            FindSessionByHandle(hClient)->aRemoteAddresses[0].sa.sa_family);
        EXPECT_EQ(0, SmtpDisconnect(hClient));
        EXPECT_EQ("HELO client\r\nQUIT\r\n", Sent());
    }
}

// Two sessions on one window use one entry; the window gets its own
// procedure back only when both have let go. Setting the window again
// lets go and takes it again.
TEST_F(AsyncTest, TwoSessionsShareOneWindow) {
    Serve(TwoConnections({Hold()}));
    HCLIENT hFirst = ConnectedSession(hWnd_);
    HCLIENT hSecond = ConnectedSession(hWnd_);
    ASSERT_NE(INVALID_CLIENT, hFirst);
    ASSERT_NE(INVALID_CLIENT, hSecond);
    EXPECT_EQ(2, WindowUsers(hWnd_));
    EXPECT_EQ(0, SetAsyncWindow(hFirst, hWnd_, ASYNC_SOCKET_MESSAGE));
    EXPECT_EQ(2, WindowUsers(hWnd_));
    EXPECT_EQ(ProcValue(TestWindowProc),
              ProcValue(FindSessionByHandle(hFirst)->lpfnPrevWndProc));

    Drop(hFirst);
    EXPECT_EQ(1, WindowUsers(hWnd_));
    EXPECT_EQ(ProcValue(AsyncWindowProc), WindowProcOf(hWnd_));
    EXPECT_EQ(0, SetAsyncWindow(hSecond, hWnd_, ASYNC_SOCKET_MESSAGE));
    EXPECT_EQ(ProcValue(AsyncWindowProc), WindowProcOf(hWnd_));
    Drop(hSecond);
    EXPECT_EQ(0, WindowUsers(hWnd_));
    EXPECT_EQ(ProcValue(TestWindowProc), WindowProcOf(hWnd_));
}

// Destroying a notification window detaches every session that used it;
// the window's own procedure sees WM_NCDESTROY, and the sessions go on in
// blocking mode.
TEST_F(AsyncTest, DestroyingTheWindowLetsGo) {
    Serve(TwoConnections(
        {ReplyTo("NOOP", "250 ok\r\n"), ReplyTo("QUIT", "221 bye\r\n")}));
    HWND hWnd = MakeWindow();
    HCLIENT hFirst = ConnectedSession(hWnd);
    HCLIENT hSecond = ConnectedSession(hWnd);
    ASSERT_NE(INVALID_CLIENT, hFirst);
    ASSERT_NE(INVALID_CLIENT, hSecond);
    ASSERT_TRUE(DestroyWindow(hWnd));
    EXPECT_EQ(std::vector<HWND>{hWnd}, g_NcDestroyed);
    EXPECT_EQ(0, WindowUsers(hWnd));
    for (HCLIENT hClient : {hFirst, hSecond}) {
        LPSMTPSESSION lpSession = FindSessionByHandle(hClient);
        EXPECT_EQ(nullptr, lpSession->hAsyncWnd);
        EXPECT_EQ(nullptr, lpSession->lpfnPrevWndProc);
    }
    EXPECT_EQ(250, SmtpCommandA(hSecond, "NOOP", nullptr));
    EXPECT_EQ(0, SmtpDisconnect(hSecond));
    Drop(hFirst);
    EXPECT_EQ("HELO client\r\nNOOP\r\nQUIT\r\n", Sent(1));
}

// A window of another thread cannot be a session's notification window; a
// handle that is no window is refused before that. Nothing is left behind.
TEST_F(AsyncTest, WindowOfAnotherThreadIsRefused) {
    Serve({Greet("220 hi\r\n"), Reply("250 hello\r\n"),
           ReplyTo("QUIT", "221 bye\r\n")});
    std::atomic<HWND> hForeign{nullptr};
    std::atomic<bool> bDone{false};
    std::thread owner([&] {
        hForeign = MakeTestWindow();
        while (!bDone)
            Sleep(1);
        DestroyWindow(hForeign);
    });
    while (hForeign == nullptr)
        Sleep(1);

    EXPECT_EQ(INVALID_CLIENT, AsyncConnect(hForeign));
    EXPECT_EQ(WL_ERROR_NOT_HANDLE_OWNER, SmtpGetLastError());
    EXPECT_EQ(INVALID_CLIENT, AsyncConnect((HWND)(LONG_PTR)0x4321));
    EXPECT_EQ(WL_ERROR_INVALID_PARAMETER, SmtpGetLastError());
    for (UINT i = 0; i < g_Library.nSessions; i++)
        EXPECT_EQ(nullptr, g_Library.lpSessions[i]);

    HCLIENT hClient = Connect();
    ASSERT_NE(INVALID_CLIENT, hClient);
    EXPECT_EQ(SMTP_ERROR, SmtpEnableEventsEx(hClient, hForeign, kEventMessage,
                                             SMTP_EVENT_READ));
    EXPECT_EQ(WL_ERROR_NOT_HANDLE_OWNER, SmtpGetLastError());
    LPSMTPSESSION lpSession = FindSessionByHandle(hClient);
    EXPECT_EQ(nullptr, lpSession->hAsyncWnd);
    EXPECT_EQ(nullptr, lpSession->hEventWnd);
    EXPECT_EQ(0, WindowUsers(hForeign));
    bDone = true;
    owner.join();
    EXPECT_EQ(0, SmtpDisconnect(hClient));
}

// Notifications that come while the session is frozen are collected and
// posted again when the freeze ends: close before read, without their
// errors. They still reach the window's own procedure when they come.
TEST_F(AsyncTest, FrozenNotificationsComeBackInOrder) {
    Serve({Greet("220 hi\r\n"), Reply("250 hello\r\n"), Hold()});
    HCLIENT hClient = ConnectedSession(hWnd_);
    ASSERT_NE(INVALID_CLIENT, hClient);
    ASSERT_EQ(0, SmtpRegisterEvent(hClient,
                                   SMTP_EVENT_READ | SMTP_EVENT_DISCONNECT,
                                   RecordEvent, 0));
    ASSERT_EQ(0, SmtpFreezeEvents(hClient, TRUE));
    int nPassedBefore = g_nNotificationsPassedOn;
    Notify(hClient, FD_READ, 0);
    Notify(hClient, FD_CLOSE, 10053);
    PumpFor(50);
    EXPECT_TRUE(g_Deliveries.empty());
    EXPECT_GE(g_nNotificationsPassedOn, nPassedBefore + 2);
    EXPECT_EQ((DWORD)(FD_READ | FD_CLOSE),
              FindSessionByHandle(hClient)->dwPendingEvents);

    ASSERT_EQ(0, SmtpFreezeEvents(hClient, FALSE));
    EXPECT_EQ(0u, FindSessionByHandle(hClient)->dwPendingEvents);
    PumpUntil([] { return g_Deliveries.size() >= 4; });
    ASSERT_EQ(4u, g_Deliveries.size());
    EXPECT_EQ((UINT)SMTP_EVENT_DISCONNECT, g_Deliveries[0].nEventId);
    EXPECT_EQ(0u, g_Deliveries[0].dwError);
    EXPECT_EQ((UINT)SMTP_EVENT_READ, g_Deliveries[2].nEventId);
    Drop(hClient);
}

struct NotificationCase {
    const char *lpszName;
    UINT uMsgOffset; // added to the session's notification message
    BOOL bOtherSocket;
    WORD wEvent;
    WORD wError;
    UINT nEventId; // 0: no event
    DWORD dwError;
};

void PrintTo(const NotificationCase &c, std::ostream *os) {
    *os << c.lpszName;
}

const NotificationCase kNotifications[] = {
    {"Read", 0, FALSE, FD_READ, 0, SMTP_EVENT_READ, 0},
    {"ErrorOf10000IsNone", 0, FALSE, FD_READ, 10000, SMTP_EVENT_READ, 0},
    {"CloseWithReset", 0, FALSE, FD_CLOSE, 10054, SMTP_EVENT_DISCONNECT,
     WL_ERROR_CONNECTION_RESET},
    {"ConnectWithError", 0, FALSE, FD_CONNECT, 10061, SMTP_EVENT_CONNECT,
     WL_ERROR_CONNECTION_REFUSED},
    // A connect notification without error for a session that is already
    // connected completes nothing a second time.
    {"ConnectAgain", 0, FALSE, FD_CONNECT, 0, 0, 0},
    {"Write", 0, FALSE, FD_WRITE, 0, 0, 0},
    {"OutOfBand", 0, FALSE, FD_OOB, 0, 0, 0},
    {"ReadAndCloseTogether", 0, FALSE, FD_READ | FD_CLOSE, 0, 0, 0},
    {"OtherMessage", 1, FALSE, FD_READ, 0, 0, 0},
    {"OtherSocket", 0, TRUE, FD_READ, 0, 0, 0},
};

class Notification : public AsyncTest,
                     public testing::WithParamInterface<NotificationCase> {};

TEST_P(Notification, BecomesItsEvent) {
    const NotificationCase &c = GetParam();
    Serve({Greet("220 hi\r\n"), Reply("250 hello\r\n"), Hold()});
    HCLIENT hClient = ConnectedSession(hWnd_);
    ASSERT_NE(INVALID_CLIENT, hClient);
    ASSERT_EQ(0, SmtpRegisterEvent(hClient, 0xFF, RecordEvent, 0));
    LPSMTPSESSION lpSession = FindSessionByHandle(hClient);
    SOCKET hSocket = lpSession->hSocket + (c.bOtherSocket ? 1 : 0);
    ASSERT_TRUE(PostMessageA(hWnd_, lpSession->uAsyncMsg + c.uMsgOffset,
                             (WPARAM)hSocket,
                             WSAMAKESELECTREPLY(c.wEvent, c.wError)));
    PumpFor(50);
    if (c.nEventId == 0) {
        EXPECT_TRUE(g_Deliveries.empty());
    } else {
        ASSERT_EQ(2u, g_Deliveries.size());
        EXPECT_EQ(c.nEventId, g_Deliveries[0].nEventId);
        EXPECT_EQ(c.dwError, g_Deliveries[0].dwError);
        EXPECT_EQ('m', g_Deliveries[1].cKind);
        EXPECT_EQ(c.dwError & 0xFFFF, g_Deliveries[1].dwError);
    }
    EXPECT_EQ(1, SmtpIsConnected(hClient));
    Drop(hClient);
}

INSTANTIATE_TEST_SUITE_P(Table, Notification, testing::ValuesIn(kNotifications),
                         [](const testing::TestParamInfo<NotificationCase> &i) {
                             return std::string(i.param.lpszName);
                         });

// What a read handler does during the delivery: its command's event is
// dropped (the session is frozen), and SmtpDisableEvents clears the
// callbacks and the event window but cannot switch the socket's
// notifications off, so no event message follows the callback.
INT g_nHandlerCommand;
INT g_nHandlerDisable;
VOID CALLBACK ReadHandler(HCLIENT hClient, UINT nEventId, DWORD dwError,
                          DWORD_PTR dwParam) {
    RecordEvent(hClient, nEventId, dwError, dwParam);
    g_nHandlerCommand = SmtpCommandA(hClient, "NOOP", nullptr);
    g_nHandlerDisable = SmtpDisableEvents(hClient);
}

TEST_F(AsyncTest, HandlerCallsDuringADelivery) {
    Serve({Greet("220 hi\r\n"), Reply("250 hello\r\n"),
           ReplyTo("NOOP", "250 ok\r\n"), ReplyTo("QUIT", "221 bye\r\n")});
    HCLIENT hClient = ConnectedSession(hWnd_);
    ASSERT_NE(INVALID_CLIENT, hClient);
    ASSERT_EQ(0, SmtpRegisterEvent(hClient, SMTP_EVENT_READ, ReadHandler, 0));
    ASSERT_EQ(0,
              SmtpRegisterEvent(hClient, SMTP_EVENT_COMMAND, RecordEvent, 0));
    Notify(hClient, FD_READ, 0);
    PumpFor(100);

    EXPECT_EQ(250, g_nHandlerCommand);
    EXPECT_EQ(0, g_nHandlerDisable);
    ASSERT_EQ(1u, g_Deliveries.size()); // the read callback alone
    EXPECT_EQ((UINT)SMTP_EVENT_READ, g_Deliveries[0].nEventId);
    LPSMTPSESSION lpSession = FindSessionByHandle(hClient);
    EXPECT_EQ(hWnd_, lpSession->hAsyncWnd);
    EXPECT_EQ(nullptr, lpSession->hEventWnd);
    EXPECT_EQ(0u, lpSession->uEventMask);
    EXPECT_FALSE(lpSession->bInEventHandler);
    EXPECT_FALSE(lpSession->bEventsFrozen);
    EXPECT_EQ(0, SmtpDisconnect(hClient));
    EXPECT_EQ("HELO client\r\nNOOP\r\nQUIT\r\n", Sent());
}

// The final uninitialisation gives every subclassed window its procedure
// back and empties the table.
TEST_F(AsyncTest, FinalUninitializeRestoresEveryWindow) {
    Serve({Greet("220 hi\r\n"), Reply("250 hello\r\n"), Hold()});
    HWND hOther = MakeWindow();
    ASSERT_NE(INVALID_CLIENT, ConnectedSession(hWnd_));
    ASSERT_NE(INVALID_CLIENT, ConnectedSession(hOther));
    EXPECT_EQ(ProcValue(AsyncWindowProc), WindowProcOf(hOther));
    SmtpUninitialize();
    EXPECT_EQ(ProcValue(TestWindowProc), WindowProcOf(hWnd_));
    EXPECT_EQ(ProcValue(TestWindowProc), WindowProcOf(hOther));
    UINT nSlots;
    LONG nRefCount;
    GetSubclassTableState(hWnd_, &nSlots, &nRefCount);
    EXPECT_EQ(0u, nSlots);
    ASSERT_TRUE(SmtpInitializeA(0)); // for the fixture's own uninitialise
}

// 257 windows in use at once grow the table to 512 slots; it keeps its
// size when they are let go.
TEST_F(AsyncTest, TheTableGrowsBy256Slots) {
    std::vector<HCLIENT> sessions;
    for (int i = 0; i < 257; i++) {
        HWND hWnd = MakeWindow();
        ASSERT_NE(nullptr, hWnd);
        HCLIENT hClient = AllocateSession();
        ASSERT_NE(INVALID_CLIENT, hClient);
        sessions.push_back(hClient);
        ASSERT_TRUE(SubclassAsyncWindow(hClient, hWnd));
        UINT nSlots;
        LONG nRefCount;
        GetSubclassTableState(hWnd, &nSlots, &nRefCount);
        EXPECT_EQ(i < 256 ? 256u : 512u, nSlots);
        EXPECT_EQ(1, nRefCount);
    }
    for (HCLIENT hClient : sessions)
        ReleaseSession(hClient);
    for (HWND hWnd : windows_)
        EXPECT_EQ(ProcValue(TestWindowProc), WindowProcOf(hWnd));
    UINT nSlots;
    LONG nRefCount;
    GetSubclassTableState(hWnd_, &nSlots, &nRefCount);
    EXPECT_EQ(512u, nSlots);
}

} // namespace
} // namespace asynctest
