// realserver_test.cpp - the public interface against a real local SMTP
// server (aiosmtpd), which the test command starts on a free loopback port
// and names in SMTP_TEST_SERVER as host:port.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string>

#include "smtpwin.h"
#include "smtpclient.h"

namespace {

// Runs two sessions over a live connection, one negotiated with extended options and one without.
// The fixture turns the environment variable into a host and port and initialises the library; the
// test bodies then connect, issue commands, compare the reply codes and disconnect. Without the
// variable the tests are skipped, not failed. Uninitialising is left to the fixture, so a test
// that stops early still gets it.
class RealServer : public testing::Test {
  protected:
    void SetUp() override {
        const char *lpszServer = getenv("SMTP_TEST_SERVER");
        if (lpszServer == nullptr || *lpszServer == '\0')
            GTEST_SKIP()
                << "SMTP_TEST_SERVER is not set (scripts/test sets it)";
        std::string server = lpszServer;
        size_t colon = server.rfind(':');
        ASSERT_NE(std::string::npos, colon);
        host_ = server.substr(0, colon);
        port_ = atoi(server.c_str() + colon + 1);
        ASSERT_TRUE(SmtpInitializeA(0));
        // GoogleTest calls TearDown even after a skip or a fatal failure in SetUp, so only a
        // successful initialisation may be undone there.
        initialised_ = true;
    }
    void TearDown() override {
        if (initialised_)
            SmtpUninitialize();
    }
    std::string host_;
    int port_ = 0;
    bool initialised_ = false;
};

TEST_F(RealServer, ConnectNegotiateCommandsAndDisconnect) {
    HCLIENT hClient = SmtpConnectA(
        host_.c_str(), port_, 10, SMTP_OPTION_EXTENDED, "client.test", nullptr);
    ASSERT_NE(INVALID_CLIENT, hClient) << std::hex << SmtpGetLastError();
    EXPECT_TRUE(SmtpIsConnected(hClient));

    DWORD dwBits = 0;
    ASSERT_TRUE(SmtpGetExtendedOptions(hClient, &dwBits));
    EXPECT_TRUE(dwBits & SMTP_EXTOPT_SIZE);
    EXPECT_TRUE(dwBits & SMTP_EXTOPT_8BITMIME);
    EXPECT_TRUE(dwBits & SMTP_EXTOPT_AUTHLOGIN);

    EXPECT_EQ(250, SmtpCommandA(hClient, "NOOP", nullptr));
    EXPECT_EQ(250, SmtpReset(hClient));
    EXPECT_EQ(250, SmtpCommandA(hClient, "MAIL", "FROM:<sender@test>"));
    EXPECT_EQ(250, SmtpCommandA(hClient, "RCPT", "TO:<rcpt@test>"));
    // Abandons the open mail transaction before DATA; the session must stay usable for the
    // commands below.
    EXPECT_EQ(250, SmtpReset(hClient));

    // A command the server does not know comes back as an error with the
    // server's text.
    EXPECT_EQ(SMTP_ERROR, SmtpCommandA(hClient, "FROB", nullptr));
    EXPECT_EQ(WL_ERROR_INVALID_COMMAND, SmtpGetLastError());
    EXPECT_EQ(500, SmtpGetResultCode(hClient));
    char szText[256];
    EXPECT_GT(SmtpGetResultStringA(hClient, szText, sizeof(szText)), 0);

    EXPECT_EQ(0, SmtpDisconnect(hClient));
    // The first disconnect ended the session, so its handle must now be refused.
    EXPECT_EQ(SMTP_ERROR, SmtpDisconnect(hClient));
}

// Passes no options, and the session must still take commands after the failed options query.
TEST_F(RealServer, PlainHeloSession) {
    HCLIENT hClient =
        SmtpConnectA(host_.c_str(), port_, 10, 0, nullptr, nullptr);
    ASSERT_NE(INVALID_CLIENT, hClient) << std::hex << SmtpGetLastError();
    EXPECT_FALSE(SmtpGetExtendedOptions(hClient, nullptr));
    EXPECT_EQ(250, SmtpCommandA(hClient, "NOOP", nullptr));
    EXPECT_EQ(0, SmtpDisconnect(hClient));
}

} // namespace
