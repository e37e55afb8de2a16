// control_test.cpp - disconnect, reset with and without a new connection,
// cancel, the readiness polls and the delivery options.
#include <atomic>
#include "session_fixture.h"

#include <chrono>
#include <thread>

namespace sessiontest {
namespace {

const std::string kDsnEhlo = Crlf({"250-mx.example", "250 DSN"});

TEST_F(SessionTest, ResetBetweenTransactionsSendsRset) {
    Serve({smtptest::Greet("220 hi\r\n"), smtptest::Reply("250 hello\r\n"),
           smtptest::ReplyTo("RSET", "250 reset\r\n"),
           smtptest::ReplyTo("RSET", "503 no\r\n"),
           smtptest::Reply("221 bye\r\n")});
    HCLIENT hClient = Connect();
    ASSERT_NE(INVALID_CLIENT, hClient);
    EXPECT_EQ(250, SmtpReset(hClient));
    EXPECT_EQ(SMTP_ERROR, SmtpReset(hClient));
    EXPECT_EQ(WL_ERROR_INVALID_COMMAND_SEQUENCE, SmtpGetLastError());
    EXPECT_NE(nullptr, FindSessionByHandle(hClient)); // kept after a refusal
    SmtpDisconnect(hClient);
    EXPECT_EQ("HELO client\r\nRSET\r\nRSET\r\nQUIT\r\n", Sent());
}

// While message data is open, a reset replaces the connection: the same
// server again, a new greeting and introduction, then RSET, same handle.
TEST_F(SessionTest, ResetDuringMessageDataReconnects) {
    Serve({smtptest::Greet("220 first\r\n"),
           smtptest::ReplyTo("EHLO", kDsnEhlo), smtptest::Hold(),
           smtptest::Greet("220 second\r\n"),
           smtptest::ReplyTo("EHLO", kDsnEhlo),
           smtptest::ReplyTo("RSET", "250 reset\r\n"),
           smtptest::ReplyTo("QUIT", "221 bye\r\n")});
    HCLIENT hClient = Connect(SMTP_OPTION_EXTENDED);
    ASSERT_NE(INVALID_CLIENT, hClient);
    ASSERT_TRUE(SmtpSetDeliveryOptions(hClient, SMTP_NOTIFY_FAILURE));
    LPSMTPSESSION lpSession = FindSessionByHandle(hClient);
    lpSession->bDataMode = TRUE; // as if message text were being sent
    lpSession->bCanceled = TRUE;

    EXPECT_EQ(250, SmtpReset(hClient));
    lpSession = FindSessionByHandle(hClient);
    ASSERT_NE(nullptr, lpSession);
    EXPECT_FALSE(lpSession->bDataMode);
    EXPECT_FALSE(lpSession->bCanceled);
    EXPECT_TRUE(lpSession->bExtended);
    DWORD dwDelivery = 0;
    EXPECT_TRUE(SmtpGetDeliveryOptions(hClient, &dwDelivery));
    EXPECT_EQ((DWORD)SMTP_NOTIFY_FAILURE, dwDelivery);
    EXPECT_EQ(0, SmtpDisconnect(hClient));

    EXPECT_EQ("EHLO client\r\n", Sent(0)); // the old connection just closed
    EXPECT_EQ("EHLO client\r\nRSET\r\nQUIT\r\n", Sent(1));
}

TEST_F(SessionTest, FailedReconnectReleasesTheSession) {
    Serve({smtptest::Greet("220 first\r\n"), smtptest::Reply("250 hello\r\n"),
           smtptest::Hold(), smtptest::Greet("554 not now\r\n"),
           smtptest::Close()});
    HCLIENT hClient = Connect();
    ASSERT_NE(INVALID_CLIENT, hClient);
    FindSessionByHandle(hClient)->bDataMode = TRUE;
    EXPECT_EQ(SMTP_ERROR, SmtpReset(hClient));
    EXPECT_EQ(WL_ERROR_SERVER_TRANSACTION_FAILED, SmtpGetLastError());
    EXPECT_EQ(nullptr, FindSessionOfAnyThread(hClient));
}

TEST_F(SessionTest, CancelMarksTheSessionAndDisconnectSkipsQuit) {
    Serve({smtptest::Greet("220 hi\r\n"), smtptest::Reply("250 hello\r\n")});
    HCLIENT hClient = Connect();
    ASSERT_NE(INVALID_CLIENT, hClient);
    EXPECT_EQ(SMTP_ERROR, SmtpCancel(INVALID_CLIENT));
    EXPECT_EQ(WL_ERROR_OPERATION_NOT_BLOCKING, SmtpGetLastError());
    EXPECT_FALSE(SmtpIsBlocking(INVALID_CLIENT));

    // Any thread may cancel; the owner's session only carries the flag.
    INT nResult = -2;
    std::thread([&] { nResult = SmtpCancel(hClient); }).join();
    EXPECT_EQ(0, nResult);
    EXPECT_TRUE(FindSessionByHandle(hClient)->bCanceled);
    EXPECT_EQ(SMTP_ERROR, SmtpCancel(hClient + 1));
    EXPECT_EQ(WL_ERROR_INVALID_HANDLE, SmtpGetLastError());

    EXPECT_EQ(0, SmtpDisconnect(hClient));
    EXPECT_EQ("HELO client\r\n", Sent());
}

// A cancel from another thread while the owner waits for a reply does not
// end that wait (the socket library cancels only its own thread's call);
// the reply is read, and the session is then closed without QUIT.
// A cancel from another thread ends the wait for a reply within a short
// slice of time, without waiting for the reply or the time limit; the
// cancelled session sends nothing more.
TEST_F(SessionTest, CancelFromAnotherThreadDuringARead) {
    Serve({smtptest::Greet("220 hi\r\n"), smtptest::Reply("250 hello\r\n"),
           smtptest::Read(), smtptest::Delay(2000),
           smtptest::Send("250 late\r\n")});
    HCLIENT hClient = Connect();
    ASSERT_NE(INVALID_CLIENT, hClient);
    std::atomic<bool> bSeenBlocking(false);
    std::chrono::steady_clock::time_point cancelled;
    std::thread canceller([&] {
        for (int i = 0; i < 100 && !bSeenBlocking; i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            bSeenBlocking = SmtpIsBlocking(hClient) != FALSE;
        }
        cancelled = std::chrono::steady_clock::now();
        SmtpCancel(hClient);
    });
    EXPECT_EQ(SMTP_ERROR, SmtpCommandA(hClient, "NOOP", nullptr));
    EXPECT_EQ(WL_ERROR_OPERATION_CANCELED, SmtpGetLastError());
    auto ended = std::chrono::steady_clock::now();
    canceller.join();
    EXPECT_TRUE(bSeenBlocking);
    EXPECT_LT(ended - cancelled, std::chrono::milliseconds(100));
    EXPECT_FALSE(SmtpIsBlocking(hClient));
    EXPECT_EQ(SMTP_ERROR, SmtpCommandA(hClient, "NOOP", nullptr));
    EXPECT_EQ(WL_ERROR_OPERATION_CANCELED, SmtpGetLastError());
    EXPECT_EQ(0, SmtpDisconnect(hClient));
    EXPECT_EQ("HELO client\r\nNOOP\r\n", Sent());
}

// A cancel in the middle of a reply leaves the connection one reply
// behind: SmtpReset takes a new connection, so every later reply is the
// answer to its own command.
TEST_F(SessionTest, ResetAfterACancelledReplyTakesANewConnection) {
    Serve({smtptest::Greet("220 hi\r\n"), smtptest::Reply("250 hello\r\n"),
           smtptest::Read(), smtptest::Hold(), smtptest::Greet("220 again\r\n"),
           smtptest::ReplyTo("HELO", "250 hello\r\n"),
           smtptest::ReplyTo("RSET", "250 reset\r\n"),
           smtptest::ReplyTo("NOOP", "250 fine\r\n"),
           smtptest::ReplyTo("QUIT", "221 bye\r\n")});
    HCLIENT hClient = Connect();
    ASSERT_NE(INVALID_CLIENT, hClient);
    std::thread canceller([&] {
        for (int i = 0; i < 100 && !SmtpIsBlocking(hClient); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        SmtpCancel(hClient);
    });
    EXPECT_EQ(SMTP_ERROR, SmtpCommandA(hClient, "NOOP", nullptr));
    EXPECT_EQ(WL_ERROR_OPERATION_CANCELED, SmtpGetLastError());
    canceller.join();
    EXPECT_EQ(250, SmtpReset(hClient));
    char szText[32];
    SmtpGetResultStringA(hClient, szText, sizeof(szText));
    EXPECT_STREQ("reset ", szText);
    EXPECT_EQ(250, SmtpCommandA(hClient, "NOOP", nullptr));
    SmtpGetResultStringA(hClient, szText, sizeof(szText));
    EXPECT_STREQ("fine ", szText);
    EXPECT_EQ(0, SmtpDisconnect(hClient));
    EXPECT_EQ("HELO client\r\nNOOP\r\n", Sent(0));
    EXPECT_EQ("HELO client\r\nRSET\r\nNOOP\r\nQUIT\r\n", Sent(1));
}

TEST_F(SessionTest, ReadinessPolls) {
    Serve({smtptest::Greet("220 hi\r\n"), smtptest::Reply("250 hello\r\n"),
           smtptest::Delay(400), smtptest::Send("hello"), smtptest::Hold()});
    HCLIENT hClient = Connect();
    ASSERT_NE(INVALID_CLIENT, hClient);
    DWORD dwAvail = 99;
    EXPECT_FALSE(SmtpIsReadable(hClient, 0, &dwAvail));
    EXPECT_EQ(0u, dwAvail);
    EXPECT_TRUE(SmtpIsWritable(hClient, 0));
    EXPECT_TRUE(SmtpIsReadable(hClient, 2, &dwAvail));
    EXPECT_EQ(5u, dwAvail);

    FindSessionByHandle(hClient)->bBlocking = TRUE;
    EXPECT_FALSE(SmtpIsReadable(hClient, 0, nullptr));
    EXPECT_EQ(WL_ERROR_OPERATION_IN_PROGRESS, SmtpGetLastError());
    EXPECT_FALSE(SmtpIsWritable(hClient, 0));
    FindSessionByHandle(hClient)->bBlocking = FALSE;
    // The unread bytes are taken as the start of the next reply.
    FindSessionByHandle(hClient)->bCanceled = TRUE;
    SmtpDisconnect(hClient);
}

TEST_F(SessionTest, DeliveryOptionsNeedDsn) {
    Serve({smtptest::Greet("220 hi\r\n"), smtptest::Reply(kDsnEhlo),
           smtptest::Reply("221 bye\r\n"), smtptest::NextConnection(),
           smtptest::Greet("220 hi\r\n"), smtptest::Reply("250 plain\r\n"),
           smtptest::Reply("221 bye\r\n")});
    HCLIENT hClient = Connect(SMTP_OPTION_EXTENDED);
    ASSERT_NE(INVALID_CLIENT, hClient);
    EXPECT_FALSE(SmtpSetDeliveryOptions(hClient, 3));
    EXPECT_EQ(WL_ERROR_INVALID_OPTION, SmtpGetLastError());
    EXPECT_TRUE(SmtpSetDeliveryOptions(hClient, SMTP_NOTIFY_NEVER));
    EXPECT_TRUE(SmtpSetDeliveryOptions(hClient, 2 + 4 + 32));
    DWORD dwOptions = 0;
    EXPECT_TRUE(SmtpGetDeliveryOptions(hClient, &dwOptions));
    EXPECT_EQ(38u, dwOptions);
    SmtpDisconnect(hClient);

    hClient = Connect(SMTP_OPTION_EXTENDED);
    ASSERT_NE(INVALID_CLIENT, hClient);
    EXPECT_FALSE(SmtpSetDeliveryOptions(hClient, SMTP_NOTIFY_NEVER));
    EXPECT_EQ(WL_ERROR_OPTION_NOT_SUPPORTED, SmtpGetLastError());
    EXPECT_TRUE(SmtpGetDeliveryOptions(hClient, &dwOptions));
    EXPECT_EQ(0u, dwOptions);
    SmtpDisconnect(hClient);
}

} // namespace
} // namespace sessiontest
