// ipv6_test.cpp - connecting over IPv6 and to the several addresses of a
// name: IPv6 literals taken without a lookup, the introduction name of an
// IPv6 local address, a name with addresses of both families reaching the
// one that listens in either order (a refusal moves on at once, and a
// reset reconnects to the address that answered), and a silent address
// that leaves the next one its share of the time limit.
#include "session_fixture.h"

#include "session/resolver_fixture.h"

#include <chrono>

namespace sessiontest {
namespace {

class Ipv6Test : public SessionTest {
  protected:
    // Starts the scripted server on ::1 or 127.0.0.1; false when this
    // system gives no IPv6 loopback (the test then skips).
    bool ServeOn(Family family, std::vector<Step> script,
                 unsigned short nPort = 0) {
        smtptest::ServerOptions options;
        options.ipv6 = family == Family::Ipv6;
        options.port = nPort;
        server_ = std::make_unique<ScriptServer>(std::move(script), options);
        if (server_->Port() != 0)
            return true;
        failure_ = server_->Failure();
        server_.reset();
        return false;
    }

    // The family of the address the session is connected to.
    static Family FamilyOf(HCLIENT hClient) {
        LPSMTPSESSION lpSession = FindSessionByHandle(hClient);
        return lpSession->aRemoteAddresses[0].sa.sa_family ==
                       ADDRESS_FAMILY_INET6
                   ? Family::Ipv6
                   : Family::Ipv4;
    }

    std::string failure_;
};

#define SKIP_WITHOUT_IPV6()                                                    \
    GTEST_SKIP() << "no IPv6 loopback on this system (" << failure_ << ")"

// An IPv6 literal, bare or in brackets, is the address itself: no lookup,
// the bare text is the session's host name (the name the certificate is
// checked against), and the client introduces itself with the literal of
// its local IPv6 address.
TEST_F(Ipv6Test, LiteralsConnectWithoutALookup) {
    const struct {
        const char *lpszHost;
        const char *lpszHostName;
    } kCases[] = {{"::1", "::1"}, {"[::1]", "::1"}, {"[0:0::1]", "0:0::1"}};
    FakeResolver resolver({});
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.lpszHost);
        if (!ServeOn(Family::Ipv6, {smtptest::Greet("220 hi\r\n"),
                                    smtptest::ReplyTo("EHLO", "250 hello\r\n"),
                                    smtptest::ReplyTo("QUIT", "221 bye\r\n")}))
            SKIP_WITHOUT_IPV6();
        HCLIENT hClient = SmtpConnectA(c.lpszHost, server_->Port(), 5,
                                       SMTP_OPTION_EXTENDED, nullptr, nullptr);
        ASSERT_NE(INVALID_CLIENT, hClient) << std::hex << SmtpGetLastError();
        EXPECT_STREQ(c.lpszHostName, FindSessionByHandle(hClient)->szHostName);
        EXPECT_EQ(Family::Ipv6, FamilyOf(hClient));
        SmtpDisconnect(hClient);
        EXPECT_EQ("EHLO [IPv6:::1]\r\nQUIT\r\n", Sent());
    }
    EXPECT_EQ(0, resolver.Lookups());
}

// Literals that name no server reachable here still are literals: the
// connect fails at the socket (unreachable at once, or at the time limit),
// not at the name; empty brackets name no host.
TEST_F(Ipv6Test, LiteralsThatFailNeverReachTheResolver) {
    FakeResolver resolver({});
    EXPECT_EQ(INVALID_CLIENT,
              SmtpConnectA("[2001:db8::1]", 25, 1, 0, nullptr, nullptr));
    EXPECT_NE(WL_ERROR_INVALID_HOSTNAME, SmtpGetLastError());
    EXPECT_EQ(INVALID_CLIENT, SmtpConnectA("[]", 25, 1, 0, nullptr, nullptr));
    EXPECT_EQ(WL_ERROR_INVALID_HOSTNAME, SmtpGetLastError());
    EXPECT_EQ(0, resolver.Lookups());
    EXPECT_TRUE(NoSessionsLeft());
}

// A local name given as an IPv6 address is sent as its literal, in the
// canonical form; a name that only looks like one is sent as it is.
TEST_F(Ipv6Test, LocalNameAsAnIpv6Literal) {
    const struct {
        const char *lpszLocalName;
        const char *lpszSent;
    } kCases[] = {
        {"::1", "HELO [IPv6:::1]\r\n"},
        {"[2001:DB8:0::1]", "HELO [IPv6:2001:db8::1]\r\n"},
        {"[IPv6:2001:db8::1]", "HELO [IPv6:2001:db8::1]\r\n"},
        {"2001:db8::1::2", "HELO 2001:db8::1::2\r\n"},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.lpszLocalName);
        Serve({smtptest::Greet("220 hi\r\n"), smtptest::Reply("250 hello\r\n"),
               smtptest::Reply("221 bye\r\n")});
        HCLIENT hClient = Connect(0, c.lpszLocalName);
        ASSERT_NE(INVALID_CLIENT, hClient) << std::hex << SmtpGetLastError();
        SmtpDisconnect(hClient);
        EXPECT_EQ(std::string(c.lpszSent) + "QUIT\r\n", Sent());
    }
}

// A name with an IPv6 and an IPv4 address, in either order, and a server
// on only one of them: the other refuses, the connect moves on at once and
// reaches the server; the name was looked up once and its list given back.
// A reset during message data reconnects to the address that answered.
TEST_F(Ipv6Test, NameWithBothFamiliesReachesTheOneThatListens) {
    const struct {
        std::vector<Family> order;
        Family listening;
    } kCases[] = {
        {{Family::Ipv6, Family::Ipv4}, Family::Ipv4},
        {{Family::Ipv6, Family::Ipv4}, Family::Ipv6},
        {{Family::Ipv4, Family::Ipv6}, Family::Ipv4},
        {{Family::Ipv4, Family::Ipv6}, Family::Ipv6},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(std::string(FamilyName(c.order[0])) + " first, " +
                     FamilyName(c.listening) + " listening");
        FakeResolver resolver(c.order);
        if (!ServeOn(c.listening,
                     {smtptest::Greet("220 first\r\n"),
                      smtptest::Reply("250 hello\r\n"), smtptest::Hold(),
                      smtptest::Greet("220 second\r\n"),
                      smtptest::Reply("250 hello\r\n"),
                      smtptest::ReplyTo("RSET", "250 reset\r\n"),
                      smtptest::ReplyTo("QUIT", "221 bye\r\n")}))
            SKIP_WITHOUT_IPV6();
        auto start = std::chrono::steady_clock::now();
        HCLIENT hClient = SmtpConnectA(kBothFamiliesName, server_->Port(), 30,
                                       0, "client", nullptr);
        ASSERT_NE(INVALID_CLIENT, hClient) << std::hex << SmtpGetLastError();
        EXPECT_LT(std::chrono::steady_clock::now() - start,
                  std::chrono::seconds(5));
        EXPECT_EQ(c.listening, FamilyOf(hClient));
        EXPECT_STREQ(kBothFamiliesName,
                     FindSessionByHandle(hClient)->szHostName);

        FindSessionByHandle(hClient)->bDataMode = TRUE;
        EXPECT_EQ(250, SmtpReset(hClient)) << std::hex << SmtpGetLastError();
        EXPECT_EQ(c.listening, FamilyOf(hClient));
        SmtpDisconnect(hClient);
        EXPECT_EQ("HELO client\r\n", Sent(0));
        EXPECT_EQ("HELO client\r\nRSET\r\nQUIT\r\n", Sent(1));
        EXPECT_EQ(1, resolver.Lookups());
        EXPECT_EQ(1, resolver.ListsReturned());
    }
}

// With no server on either address the connect fails at once with the
// refusal of the last address, and leaves no handle.
TEST_F(Ipv6Test, NameWhoseAddressesAllRefuse) {
    unsigned short nPort = Serve({smtptest::Close()}).Port();
    server_.reset(); // the port is free again: both addresses refuse
    FakeResolver resolver({Family::Ipv6, Family::Ipv4});
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(INVALID_CLIENT,
              SmtpConnectA(kBothFamiliesName, nPort, 30, 0, "client", nullptr));
    EXPECT_EQ(WL_ERROR_CONNECTION_REFUSED, SmtpGetLastError());
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              std::chrono::seconds(5));
    EXPECT_TRUE(NoSessionsLeft());
}

// An address that never answers (a full backlog on 127.0.0.1) gets half the
// time limit when one address follows; the server on ::1 with the same port
// then still gets its connection.
TEST_F(Ipv6Test, SilentAddressLeavesTheNextItsShare) {
    FullBacklog silent;
    ASSERT_TRUE(silent.IsListening());
    if (!ServeOn(Family::Ipv6,
                 {smtptest::Greet("220 hi\r\n"),
                  smtptest::Reply("250 hello\r\n"),
                  smtptest::Reply("221 bye\r\n")},
                 silent.Port()))
        SKIP_WITHOUT_IPV6();
    FakeResolver resolver({Family::Ipv4, Family::Ipv6});
    auto start = std::chrono::steady_clock::now();
    HCLIENT hClient =
        SmtpConnectA(kBothFamiliesName, silent.Port(), 4, 0, "client", nullptr);
    auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_NE(INVALID_CLIENT, hClient) << std::hex << SmtpGetLastError();
    EXPECT_GE(elapsed, std::chrono::milliseconds(1800));
    EXPECT_LT(elapsed, std::chrono::milliseconds(3500));
    EXPECT_EQ(Family::Ipv6, FamilyOf(hClient));
    SmtpDisconnect(hClient);
    EXPECT_EQ("HELO client\r\nQUIT\r\n", Sent());
}

} // namespace
} // namespace sessiontest
