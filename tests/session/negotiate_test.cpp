// negotiate_test.cpp - introducing the client: HELO and EHLO, the fallback
// to RSET and HELO, the extension bits, the introduction names, and a
// STARTTLS request that cannot be met.
#include "session_fixture.h"

#include "net/wrappers.h"

namespace sessiontest {
namespace {

// Multi-line reply: a hyphen after the code means more lines follow, a space marks the last one.
// STARTTLS sits on that last line, so the scan for extensions has to cover it too.
const std::string kEhloReply =
    Crlf({"250-mx.example Hello", "250-AUTH PLAIN LOGIN", "250-SIZE 1000",
          "250 STARTTLS"});

TEST_F(SessionTest, PlainSessionSaysHeloOnly) {
    Serve({smtptest::Greet("220 hi\r\n"),
           smtptest::ReplyTo("HELO", "250 hi\r\n"),
           smtptest::Reply("221 bye\r\n")});
    HCLIENT hClient = Connect(SMTP_OPTION_NONE, "client.example");
    ASSERT_NE(INVALID_CLIENT, hClient);
    // A nonzero start value tells a written zero from an untouched variable: this call clears its
    // output even though it fails.
    DWORD dwBits = 0xFFFF;
    EXPECT_FALSE(SmtpGetExtendedOptions(hClient, &dwBits));
    EXPECT_EQ(WL_ERROR_OPTION_NOT_SUPPORTED, SmtpGetLastError());
    EXPECT_EQ(0u, dwBits);
    // The same start value shows the opposite here: on a plain session the delivery query fails
    // and leaves its output alone.
    DWORD dwDelivery = 0xFFFF;
    EXPECT_FALSE(SmtpGetDeliveryOptions(hClient, &dwDelivery));
    EXPECT_EQ(0xFFFFu, dwDelivery);
    SmtpDisconnect(hClient);
    // Sent waits for the server to see the connection close, so it has to come after the
    // disconnect.
    EXPECT_EQ("HELO client.example\r\nQUIT\r\n", Sent());
}

TEST_F(SessionTest, ExtensionBitsFromTheEhloReply) {
    struct {
        std::string reply;
        DWORD dwBits;
    } cases[] = {
        {kEhloReply, 200 | SMTP_EXTOPT_AUTHPLAIN},
        {Crlf({"250-x", "250 AUTH=LOGIN"}), SMTP_EXTOPT_AUTHLOGIN},
        {Crlf({"250-x", "250 AUTH PLAIN"}), SMTP_EXTOPT_AUTHPLAIN},
        {Crlf({"250-x", "250 starttls"}), 0},
        {Crlf({"250-x", "250-EXPN", "250-VRFY", "250-DSN", "250-ETRN",
               "250 8BITMIME"}),
         SMTP_EXTOPT_EXPN | SMTP_EXTOPT_VRFY | SMTP_EXTOPT_DSN |
             SMTP_EXTOPT_ETRN | SMTP_EXTOPT_8BITMIME},
        // Anywhere in the text, also inside a word of the greeting line.
        {"250 RESIZED\r\n", SMTP_EXTOPT_SIZE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(Printable(c.reply));
        Serve({smtptest::Greet("220 hi\r\n"),
               smtptest::ReplyTo("EHLO", c.reply),
               smtptest::Reply("221 bye\r\n")});
        HCLIENT hClient = Connect(SMTP_OPTION_EXTENDED);
        ASSERT_NE(INVALID_CLIENT, hClient);
        DWORD dwBits = 0;
        EXPECT_TRUE(SmtpGetExtendedOptions(hClient, &dwBits));
        EXPECT_EQ(c.dwBits, dwBits);
        EXPECT_TRUE(SmtpGetExtendedOptions(hClient, nullptr));
        SmtpDisconnect(hClient);
        EXPECT_EQ("EHLO client\r\nQUIT\r\n", Sent());
    }
}

TEST_F(SessionTest, RefusedEhloFallsBackToHelo) {
    Serve({smtptest::Greet("220 hi\r\n"),
           smtptest::ReplyTo("EHLO", "500 what\r\n"),
           smtptest::ReplyTo("RSET", "250 ok\r\n"),
           smtptest::ReplyTo("HELO", "250 hi\r\n"),
           smtptest::Reply("221 bye\r\n")});
    HCLIENT hClient = Connect(SMTP_OPTION_EXTENDED);
    ASSERT_NE(INVALID_CLIENT, hClient);
    LPSMTPSESSION lpSession = FindSessionByHandle(hClient);
    // The fallback clears both the session flag and the option bit the caller asked for, so later
    // queries treat the session as plain.
    EXPECT_FALSE(lpSession->bExtended);
    EXPECT_EQ(0u, lpSession->dwOptions & SMTP_OPTION_EXTENDED);
    EXPECT_FALSE(SmtpGetExtendedOptions(hClient, nullptr));
    SmtpDisconnect(hClient);
    EXPECT_EQ("EHLO client\r\nRSET\r\nHELO client\r\nQUIT\r\n", Sent());
}

TEST_F(SessionTest, RefusedHeloFailsTheConnect) {
    Serve({smtptest::Greet("220 hi\r\n"),
           smtptest::ReplyTo("HELO", "501 bad name\r\n")});
    EXPECT_EQ(INVALID_CLIENT, Connect());
    EXPECT_EQ(WL_ERROR_INVALID_COMMAND, SmtpGetLastError());
    EXPECT_EQ(nullptr, FindSessionOfAnyThread((HCLIENT)g_Library.dwHandleBase));
}

// The name in the introduction: an address given as the local name becomes
// an address literal; a name goes unchanged; without one, the reverse name
// of the socket's local address, or that address as a literal.
TEST_F(SessionTest, IntroductionNames) {
    struct hostent *lpHost = nullptr;
    {
        in_addr loopback;
        loopback.s_addr = SockInetAddr("127.0.0.1");
        lpHost = SockGetHostByAddr(reinterpret_cast<const char *>(&loopback), 4,
                                   AF_INET);
    }
    // The name is copied at once because the socket library owns the hostent and may overwrite it
    // in a later lookup on this thread, such as one made by Connect.
    std::string derived = lpHost != nullptr && lpHost->h_name[0] != '\0'
                              ? std::string(lpHost->h_name)
                              : std::string("[127.0.0.1]");
    struct {
        const char *lpszLocalName;
        std::string expected;
    } cases[] = {{"10.1.2.3", "EHLO [10.1.2.3]\r\n"},
                 {"0x0A.1.2.3", "EHLO [10.1.2.3]\r\n"},
                 {"client.example", "EHLO client.example\r\n"},
                 {"", "EHLO " + derived + "\r\n"},
                 {nullptr, "EHLO " + derived + "\r\n"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.lpszLocalName ? c.lpszLocalName : "(null)");
        Serve({smtptest::Greet("220 hi\r\n"), smtptest::Reply("250 hi\r\n"),
               smtptest::Reply("221 bye\r\n")});
        HCLIENT hClient = Connect(SMTP_OPTION_EXTENDED, c.lpszLocalName);
        ASSERT_NE(INVALID_CLIENT, hClient);
        SmtpDisconnect(hClient);
        EXPECT_EQ(c.expected + "QUIT\r\n", Sent());
    }
}

// Names with control characters would break the command line; the connect
// refuses them before it allocates anything.
TEST_F(SessionTest, LocalNameWithControlCharactersIsRefused) {
    for (const char *lpszName : {"evil\r\nRSET", "tab\there", "bell\a"}) {
        // No server is running in this test, so the call bypasses Connect, which needs one for its
        // port.
        EXPECT_EQ(INVALID_CLIENT,
                  SmtpConnectA("127.0.0.1", 25, 1, 0, lpszName, nullptr));
        EXPECT_EQ(WL_ERROR_INVALID_PARAMETER, SmtpGetLastError());
    }
    // This is the table's size, not a count of live sessions: zero means that the table never
    // grew.
    EXPECT_EQ(0u, g_Library.nSessions);
}

} // namespace
} // namespace sessiontest
