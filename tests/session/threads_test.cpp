// threads_test.cpp - calls from other threads: the status queries and the
// cancel that any thread may make, racing the owner's release of the
// session, and sixteen threads with sessions of their own against the real
// server of the test command, and the final uninitialisation while sixteen
// threads wait inside calls. Run under AddressSanitizer and ThreadSanitizer
// too.
#include "session_fixture.h"

#include <atomic>
#include <chrono>
#include <stdlib.h>
#include <string>
#include <thread>
#include <vector>

namespace sessiontest {
namespace {

const std::string kHelo = "250 mx.example\r\n";

// The queries any thread may make, on a handle whose session its owner
// connects and releases over and over: each answers for the session or
// with WL_ERROR_INVALID_HANDLE, and never touches a released record. (A
// cancel takes the same locked road; here it would also cancel the next
// connect, which takes the same handle.)
TEST_F(SessionTest, QueriesFromAnotherThreadRaceTheRelease) {
    const int kSessions = 40;
    std::vector<Step> script;
    for (int i = 0; i < kSessions; i++) {
        script.push_back(smtptest::Greet("220 hi\r\n"));
        script.push_back(smtptest::Reply(kHelo));
        script.push_back(smtptest::ReplyTo("QUIT", "221 bye\r\n"));
        script.push_back(smtptest::NextConnection());
    }
    Serve(script);
    std::atomic<HCLIENT> current(INVALID_CLIENT);
    std::atomic<bool> bDone(false);
    std::atomic<int> nAnswered(0);
    std::thread prober([&] {
        SmtpInitializeA(0);
        while (!bDone) {
            HCLIENT hClient = current.load();
            if (hClient == INVALID_CLIENT)
                continue;
            SMTPTRANSFERSTATUS status;
            INT nStatus = SmtpGetStatus(hClient);
            INT nTransfer = SmtpGetTransferStatus(hClient, &status);
            SmtpIsBlocking(hClient);
            if (nStatus == SMTP_ERROR || nTransfer == SMTP_ERROR) {
                EXPECT_EQ(WL_ERROR_INVALID_HANDLE, SmtpGetLastError());
            } else {
                nAnswered++;
                EXPECT_GE(nStatus, SMTP_STATUS_UNUSED);
                EXPECT_LE(nStatus, SMTP_STATUS_DISCONNECT);
            }
        }
        SmtpUninitialize();
    });
    HCLIENT hLast = INVALID_CLIENT;
    for (int i = 0; i < kSessions; i++) {
        HCLIENT hClient = Connect();
        if (hClient == INVALID_CLIENT) {
            ADD_FAILURE() << std::hex << SmtpGetLastError();
            break;
        }
        current = hClient;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(0, SmtpDisconnect(hClient));
        hLast = hClient;
    }
    bDone = true;
    prober.join();
    EXPECT_LT(0, nAnswered.load());
    SMTPTRANSFERSTATUS status;
    EXPECT_EQ(SMTP_ERROR, SmtpGetStatus(hLast));
    EXPECT_EQ(WL_ERROR_INVALID_HANDLE, SmtpGetLastError());
    EXPECT_EQ(SMTP_ERROR, SmtpGetTransferStatus(hLast, &status));
    EXPECT_EQ(WL_ERROR_INVALID_HANDLE, SmtpGetLastError());
    EXPECT_EQ(SMTP_ERROR, SmtpCancel(hLast));
    EXPECT_EQ(WL_ERROR_INVALID_HANDLE, SmtpGetLastError());
    EXPECT_FALSE(SmtpIsBlocking(hLast));
}

// Sixteen threads, each with a session of its own, send messages to the
// real server at once while another thread reads their status; every
// message is accepted.
TEST(Threads, SixteenSessionsOfTheirOwn) {
    const char *lpszServer = getenv("SMTP_TEST_SERVER");
    if (lpszServer == nullptr || strchr(lpszServer, ':') == nullptr)
        GTEST_SKIP() << "SMTP_TEST_SERVER is not set (scripts/test sets it)";
    std::string server = lpszServer;
    std::string host = server.substr(0, server.rfind(':'));
    int nPort = atoi(server.c_str() + server.rfind(':') + 1);
    ASSERT_TRUE(SmtpInitializeA(0));

    const int kThreads = 16, kMessages = 5;
    std::vector<std::atomic<HCLIENT>> handles(kThreads);
    for (auto &h : handles)
        h = INVALID_CLIENT;
    std::atomic<int> nSent(0);
    std::atomic<bool> bDone(false);
    std::thread watcher([&] {
        SmtpInitializeA(0);
        while (!bDone)
            for (auto &h : handles)
                if (h.load() != INVALID_CLIENT)
                    SmtpGetStatus(h.load());
        SmtpUninitialize();
    });
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; t++) {
        senders.emplace_back([&, t] {
            SmtpInitializeA(0);
            HCLIENT hClient =
                SmtpConnectA(host.c_str(), nPort, 30, SMTP_OPTION_EXTENDED,
                             "client", nullptr);
            EXPECT_NE(INVALID_CLIENT, hClient)
                << std::hex << SmtpGetLastError();
            if (hClient != INVALID_CLIENT) {
                handles[t] = hClient;
                std::string message = "Subject: thread " + std::to_string(t) +
                                      "\r\n\r\nfrom a thread of its own\r\n";
                for (int i = 0; i < kMessages; i++) {
                    if (SmtpSendMessageA(hClient, "sender@example.test",
                                         "rcpt@example.test", message.c_str(),
                                         0, SMTP_MESSAGE_MEMORY) == 0)
                        nSent++;
                    else
                        ADD_FAILURE() << std::hex << SmtpGetLastError();
                }
                handles[t] = INVALID_CLIENT;
                EXPECT_EQ(0, SmtpDisconnect(hClient));
            }
            SmtpUninitialize();
        });
    }
    for (auto &s : senders)
        s.join();
    bDone = true;
    watcher.join();
    EXPECT_EQ(kThreads * kMessages, nSent.load());
    SmtpUninitialize();
}

// The final uninitialisation while sixteen threads wait for replies that
// never come: every wait ends at once with the lookup error of a released
// session, no record or socket is freed under a call, and the socket
// library's release waits for the last call to return.
TEST(Threads, FinalUninitialiseWhileSixteenCallsWait) {
    const int kThreads = 16;
    ASSERT_TRUE(SmtpInitializeA(0));
    std::vector<Step> script;
    for (int i = 0; i < kThreads + 1; i++) {
        script.push_back(smtptest::Greet("220 hi\r\n"));
        script.push_back(smtptest::Reply(kHelo));
        script.push_back(smtptest::Hold());
    }
    ScriptServer server(script);

    std::vector<std::atomic<HCLIENT>> handles(kThreads);
    for (auto &h : handles)
        h = INVALID_CLIENT;
    std::vector<INT> results(kThreads, 0);
    std::vector<DWORD> errors(kThreads, 0);
    std::vector<double> seconds(kThreads, 0);
    std::vector<std::thread> callers;
    for (int t = 0; t < kThreads; t++) {
        callers.emplace_back([&, t] {
            SmtpInitializeA(0);
            HCLIENT hClient = SmtpConnectA("127.0.0.1", server.Port(), 30, 0,
                                           "client", nullptr);
            handles[t] = hClient;
            if (hClient != INVALID_CLIENT) {
                auto start = std::chrono::steady_clock::now();
                results[t] = SmtpCommandA(hClient, "NOOP", nullptr);
                errors[t] = SmtpGetLastError();
                seconds[t] = std::chrono::duration<double>(
                                 std::chrono::steady_clock::now() - start)
                                 .count();
            }
            SmtpUninitialize(); // a surplus one by now: changes nothing
        });
    }
    // Every caller connected and waiting for its reply.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool bAllWaiting = false;
    while (!bAllWaiting && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        bAllWaiting = true;
        for (auto &h : handles)
            bAllWaiting = bAllWaiting && h.load() != INVALID_CLIENT &&
                          SmtpIsBlocking(h.load());
    }
    EXPECT_TRUE(bAllWaiting);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    while (g_Library.nInitCount > 0)
        SmtpUninitialize();
    for (auto &c : callers)
        c.join();

    for (int t = 0; t < kThreads; t++) {
        EXPECT_EQ(SMTP_ERROR, results[t]) << t;
        EXPECT_EQ(WL_ERROR_INVALID_HANDLE, errors[t]) << t;
        EXPECT_LT(seconds[t], 10.0) << t;
    }
    LockLibrary();
    EXPECT_EQ(0, g_Library.nCallsInside);
    EXPECT_EQ(0, g_Library.nUnlinkedSessions);
    EXPECT_EQ(0, g_Library.nSocketReleasesOwed);
    UnlockLibrary();

    // The socket library was released as often as it was started: a new
    // initialisation connects, and the last uninitialisation frees the
    // tables the calls kept.
    ASSERT_TRUE(SmtpInitializeA(0));
    HCLIENT hClient =
        SmtpConnectA("127.0.0.1", server.Port(), 5, 0, "client", nullptr);
    EXPECT_NE(INVALID_CLIENT, hClient) << std::hex << SmtpGetLastError();
    SmtpUninitialize();
    EXPECT_EQ(nullptr, g_Library.lpSessions);
}

// A session handed to another thread while its owner waits inside a call:
// the new owner's release shuts the connection down but leaves the channel
// and the socket to the waiting call, which ends with the lookup error and
// frees what is left.
TEST(Threads, ReleaseByTheNewOwnerWhileTheOldOneWaits) {
    ASSERT_TRUE(SmtpInitializeA(0));
    ScriptServer server({smtptest::Greet("220 hi\r\n"), smtptest::Reply(kHelo),
                         smtptest::Hold()});
    std::atomic<HCLIENT> handle(INVALID_CLIENT);
    INT nResult = 0;
    DWORD dwError = 0;
    std::thread owner([&] {
        SmtpInitializeA(0);
        HCLIENT hClient =
            SmtpConnectA("127.0.0.1", server.Port(), 30, 0, "client", nullptr);
        handle = hClient;
        if (hClient != INVALID_CLIENT) {
            nResult = SmtpCommandA(hClient, "NOOP", nullptr);
            dwError = SmtpGetLastError();
        }
        SmtpUninitialize();
    });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline &&
           (handle.load() == INVALID_CLIENT || !SmtpIsBlocking(handle.load())))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    HCLIENT hClient = handle.load();
    ASSERT_NE(INVALID_CLIENT, hClient);
    EXPECT_NE((DWORD)-1, SmtpAttachThread(hClient, 0));
    SmtpDisconnect(hClient);
    owner.join();
    EXPECT_EQ(SMTP_ERROR, nResult);
    EXPECT_EQ(WL_ERROR_INVALID_HANDLE, dwError);
    LockLibrary();
    EXPECT_EQ(0, g_Library.nUnlinkedSessions);
    UnlockLibrary();
    SmtpUninitialize();
}

} // namespace
} // namespace sessiontest
