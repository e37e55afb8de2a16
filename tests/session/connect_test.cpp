// connect_test.cpp - connecting: the greeting decides, every failure leaves
// no handle behind, the time limit and the secure options before the
// security provider exists.
#include "session_fixture.h"

#include "security/provider.h"

#include "net/socketlib.h"
#include "net/wrappers.h"

#include <chrono>
#include <thread>

namespace sessiontest {
namespace {

// No session slot is occupied.
TEST_F(SessionTest, ConnectReadsTheGreetingAndIntroducesTheClient) {
    Serve({smtptest::Greet("220 mail.example ready\r\n"),
           smtptest::Reply("250 hello\r\n"), smtptest::Reply("221 bye\r\n")});
    HCLIENT hClient = Connect(0, "client", 0);
    ASSERT_NE(INVALID_CLIENT, hClient);
    EXPECT_EQ((HCLIENT)g_Library.dwHandleBase, hClient);
    EXPECT_TRUE(SmtpIsConnected(hClient));
    EXPECT_FALSE(SmtpIsBlocking(hClient));
    EXPECT_EQ(60, SmtpGetTimeout(hClient)); // 0 means 60
    EXPECT_EQ(250, SmtpGetResultCode(hClient));
    LPSMTPSESSION lpSession = FindSessionByHandle(hClient);
    EXPECT_STREQ("127.0.0.1", lpSession->szHostName);
    EXPECT_EQ(server_->Port(), lpSession->nRemotePort);
    EXPECT_EQ((UINT)SESSION_STATUS_IDLE, lpSession->nStatus);
    EXPECT_FALSE(lpSession->bReplyPending);
    SmtpDisconnect(hClient);
    EXPECT_EQ("HELO client\r\nQUIT\r\n", Sent());
}

TEST_F(SessionTest, ConnectByNameAndLongTimeLimit) {
    Serve({smtptest::Greet("220 hi\r\n"), smtptest::Reply("250 hello\r\n"),
           smtptest::Reply("221 bye\r\n")});
    HCLIENT hClient =
        SmtpConnectA("localhost", server_->Port(), 900, 0, "client", nullptr);
    ASSERT_NE(INVALID_CLIENT, hClient) << std::hex << SmtpGetLastError();
    EXPECT_EQ(900, SmtpGetTimeout(hClient));
    EXPECT_EQ(0, SmtpSetTimeout(hClient, 1000));
    EXPECT_EQ(600, SmtpGetTimeout(hClient));
    EXPECT_EQ(0, SmtpSetTimeout(hClient, 0));
    EXPECT_EQ(0, SmtpGetTimeout(hClient));
    SmtpDisconnect(hClient);
}

TEST_F(SessionTest, WideConnect) {
    Serve({smtptest::Greet("220 hi\r\n"), smtptest::Reply("250 hello\r\n"),
           smtptest::Reply("221 bye\r\n")});
    std::u16string host = u"127.0.0.1";
    HCLIENT hClient = SmtpConnectW((LPCWSTR)host.c_str(), server_->Port(), 5, 0,
                                   (LPCWSTR)u"wide.example", nullptr);
    ASSERT_NE(INVALID_CLIENT, hClient);
    SmtpDisconnect(hClient);
    EXPECT_EQ("HELO wide.example\r\nQUIT\r\n", Sent());

    SECURITYCREDENTIALSW credentials = {};
    credentials.dwSize = sizeof(credentials) - 1;
    EXPECT_EQ(INVALID_CLIENT,
              SmtpConnectW((LPCWSTR)host.c_str(), server_->Port(), 5, 0,
                           nullptr, &credentials));
    EXPECT_EQ(WL_ERROR_INVALID_PARAMETER, SmtpGetLastError());
}

TEST_F(SessionTest, FailingGreetingReleasesTheSession) {
    struct {
        std::string greeting;
        DWORD dwError;
    } cases[] = {{"554 go away\r\n", WL_ERROR_SERVER_TRANSACTION_FAILED},
                 {"421 busy\r\n", WL_ERROR_SERVICE_UNAVAILABLE},
                 {"hello\r\n", WL_ERROR_INVALID_SERVER_RESPONSE},
                 {"", WL_ERROR_CONNECTION_CLOSED}};
    for (const auto &c : cases) {
        SCOPED_TRACE(Printable(c.greeting));
        Serve({smtptest::Greet(c.greeting), smtptest::Close()});
        EXPECT_EQ(INVALID_CLIENT, Connect());
        EXPECT_EQ(c.dwError, SmtpGetLastError());
        EXPECT_TRUE(NoSessionsLeft());
    }
}

TEST_F(SessionTest, GreetingThatNeverComesTimesOut) {
    Serve({smtptest::Hold()});
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(INVALID_CLIENT, Connect(0, "client", 1));
    EXPECT_EQ(WL_ERROR_OPERATION_TIMEOUT, SmtpGetLastError());
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              std::chrono::seconds(5));
    EXPECT_TRUE(NoSessionsLeft());
}

TEST_F(SessionTest, BadHostsAndAddresses) {
    EXPECT_EQ(INVALID_CLIENT, SmtpConnectA("", 25, 1, 0, nullptr, nullptr));
    EXPECT_EQ(WL_ERROR_INVALID_HOSTNAME, SmtpGetLastError());
    EXPECT_EQ(INVALID_CLIENT,
              SmtpConnectA(nullptr, 25, 1, 0, nullptr, nullptr));
    EXPECT_EQ(WL_ERROR_INVALID_HOSTNAME, SmtpGetLastError());
    EXPECT_EQ(0u, g_Library.nSessions); // nothing was allocated

    EXPECT_EQ(INVALID_CLIENT,
              SmtpConnectA("no-such-host.invalid", 25, 1, 0, nullptr, nullptr));
    EXPECT_EQ(WL_ERROR_INVALID_HOSTNAME, SmtpGetLastError());
    EXPECT_TRUE(NoSessionsLeft());

    EXPECT_EQ(INVALID_CLIENT,
              SmtpAsyncConnectA("127.0.0.1", 25, 1, 0, nullptr, nullptr,
                                (HWND)(INT_PTR)0x7777, WM_USER));
    EXPECT_EQ(WL_ERROR_INVALID_PARAMETER, SmtpGetLastError());
}

// A port where nothing listens: the connect fails at once with the refusal
// (Winsock reports it in the exception set of the wait, which the connect
// watches) and leaves no handle.
TEST_F(SessionTest, RefusedPort) {
    unsigned short nPort;
    {
        ScriptServer probe({});
        nPort = probe.Port();
    }
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(INVALID_CLIENT,
              SmtpConnectA("127.0.0.1", nPort, 10, 0, nullptr, nullptr));
    EXPECT_EQ(WL_ERROR_CONNECTION_REFUSED, SmtpGetLastError());
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              std::chrono::seconds(3));
    EXPECT_TRUE(NoSessionsLeft());
}

// A server whose backlog is full drops further connection requests, so the
// connect never completes: the time limit ends it and no handle remains.
TEST_F(SessionTest, UnansweredConnectTimesOut) {
    FullBacklog server;
    ASSERT_TRUE(server.IsListening());

    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(INVALID_CLIENT,
              SmtpConnectA("127.0.0.1", server.Port(), 1, 0, nullptr, nullptr));
    EXPECT_EQ(WL_ERROR_OPERATION_TIMEOUT, SmtpGetLastError());
    auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, std::chrono::milliseconds(900));
    EXPECT_LT(elapsed, std::chrono::seconds(4));
    EXPECT_TRUE(NoSessionsLeft());
}

// Security comes later: a secure connect fails before anything is made.
// A secure connect binds the security provider first; port 0 then means
// 465, and 465 implies a secure connect. Nothing answers on that port here,
// so each connect fails at the socket, with no session left.
TEST_F(SessionTest, SecureConnectBindsTheProviderFirst) {
    EXPECT_FALSE(WasSecurityAttempted());
    for (DWORD dwOptions :
         {(DWORD)SMTP_OPTION_SECURE,
          (DWORD)(SMTP_OPTION_SECURE | SMTP_OPTION_SECURE_NOEXT)}) {
        EXPECT_EQ(INVALID_CLIENT,
                  SmtpConnectA("127.0.0.1", 0, 1, dwOptions, nullptr, nullptr));
        EXPECT_NE(WL_ERROR_SECURITY_NOT_INITIALIZED, SmtpGetLastError());
        EXPECT_TRUE(WasSecurityAttempted());
    }
    EXPECT_EQ(INVALID_CLIENT,
              SmtpConnectA("127.0.0.1", 465, 1, 0, nullptr, nullptr));
    EXPECT_NE(WL_ERROR_SECURITY_NOT_INITIALIZED, SmtpGetLastError());
    for (UINT i = 0; i < g_Library.nSessions; i++)
        EXPECT_EQ(nullptr, g_Library.lpSessions[i]);
}

TEST(SessionBeforeInit, ConnectNeedsInitialisation) {
    EXPECT_EQ(INVALID_CLIENT,
              SmtpConnectA("127.0.0.1", 25, 1, 0, nullptr, nullptr));
    EXPECT_EQ(WL_ERROR_NETWORK_NOT_INITIALIZED, SmtpGetLastError());
}

} // namespace
} // namespace sessiontest
