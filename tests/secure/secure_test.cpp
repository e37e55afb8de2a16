// secure_test.cpp - the secure channel against the scripted server: implicit
// TLS and STARTTLS with the exact plaintext on the wire, records split and
// joined every way the stream allows, the server certificate's check, the
// client certificate, the close notification, security information, the
// failures of the handshake, and the reset of a secure session.
//
// The TLS side of the scripted server exists on Linux only; there the
// library's own security module is the provider, and the test CA becomes
// the only trusted root through SSL_CERT_FILE. On Windows the same paths
// run against real servers (the peer tests).
#include "session/session_fixture.h"

#include "security/secure.h"
#include "session/session.h"

#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace sessiontest;
using namespace smtptest;
using smtptest::ClientCertificate;
using smtptest::ServerCertificate;
using smtptest::ServerOptions;
using smtptest::TlsProtocol;

const DWORD kImplicit = SMTP_OPTION_SECURE | SMTP_OPTION_SECURE_NOEXT;
const DWORD kStartTls = SMTP_OPTION_EXTENDED | SMTP_OPTION_SECURE;

// The opening of a STARTTLS session up to the handshake.
std::vector<Step> StartTlsOpening(const std::string &tlsReply = "220 go\r\n") {
    return {
        Greet("220 plain\r\n"),
        ReplyTo("EHLO", Crlf({"250-plain", "250-SIZE 100", "250 STARTTLS"})),
        ReplyTo("STARTTLS", tlsReply)};
}

// Appends steps to a script.
std::vector<Step> Then(std::vector<Step> script, std::vector<Step> more) {
    for (Step &step : more)
        script.push_back(std::move(step));
    return script;
}

// Whether any session is left in the handle table.
bool AnySessionLeft() {
    LockLibrary();
    bool bAny = false;
    for (UINT i = 0; i < g_Library.nSessions; i++)
        bAny = bAny || g_Library.lpSessions[i] != nullptr;
    UnlockLibrary();
    return bAny;
}

#ifndef _WIN32

class SecureTest : public SessionTest {
  protected:
    void SetUp() override {
        if (!smtptest::kTlsAvailable)
            GTEST_SKIP() << "the scripted server has no TLS in this build";
#ifndef _WIN32
        std::string ca = smtptest::TestCaPath();
        ASSERT_FALSE(ca.empty());
        // Read when the first secure connect builds a chain.
        setenv("SSL_CERT_FILE", ca.c_str(), 1);
#endif
        SessionTest::SetUp();
    }
    void TearDown() override {
        SmtpDeleteSecurityCredentialsA(&lpCredentials_);
        SessionTest::TearDown();
    }
    ScriptServer &ServeTls(std::vector<Step> script,
                           const ServerOptions &options) {
        server_ = std::make_unique<ScriptServer>(std::move(script), options);
        return *server_;
    }
    HCLIENT ConnectAs(const char *lpszHost, DWORD dwOptions, INT nTimeout = 5) {
        return SmtpConnectA(lpszHost, server_->Port(), nTimeout, dwOptions,
                            "client", lpCredentials_);
    }
    LPSECURITYCREDENTIALSA lpCredentials_ = nullptr;
};

// ---------------------------------------------------------------------------
// Dialogues
// ---------------------------------------------------------------------------

struct STREAMCASE {
    const char *lpszName;
    Chunking chunking;
    TlsProtocol protocol;
};

class SecureStream : public SecureTest,
                     public testing::WithParamInterface<STREAMCASE> {};

// Implicit TLS: the greeting and every reply come encrypted, however the
// records are cut into segments; the client's plaintext is exactly the
// plain dialogue, and the release sends the close notification.
TEST_P(SecureStream, ImplicitTlsDialogue) {
    ServerOptions options;
    options.implicitTls = true;
    options.chunking = GetParam().chunking;
    options.protocol = GetParam().protocol;
    ServeTls(
        {Greet("220 secure greeting\r\n"),
         ReplyTo("EHLO", Crlf({"250-secure", "250-SIZE 1000", "250 8BITMIME"})),
         ReplyTo("NOOP", "250 fine\r\n"), ReplyTo("QUIT", "221 bye\r\n")},
        options);
    HCLIENT hClient = ConnectAs("localhost", kImplicit | SMTP_OPTION_EXTENDED);
    ASSERT_NE(INVALID_CLIENT, hClient) << std::hex << SmtpGetLastError();
    DWORD dwBits = 0;
    ASSERT_TRUE(SmtpGetExtendedOptions(hClient, &dwBits));
    EXPECT_EQ((DWORD)(SMTP_EXTOPT_SIZE | SMTP_EXTOPT_8BITMIME), dwBits);
    EXPECT_EQ(250, SmtpCommandA(hClient, "NOOP", nullptr));
    EXPECT_EQ(0, SmtpDisconnect(hClient));
    EXPECT_EQ("EHLO client\r\nNOOP\r\nQUIT\r\n", Sent());
    EXPECT_TRUE(server_->ReceivedCloseNotify(0));
}

// STARTTLS: the second EHLO's extensions replace the first's.
TEST_P(SecureStream, StartTlsDialogue) {
    ServerOptions options;
    options.chunking = GetParam().chunking;
    options.protocol = GetParam().protocol;
    ServeTls(Then(StartTlsOpening(),
                  {StartTls(),
                   ReplyTo("EHLO", Crlf({"250-secure", "250 AUTH LOGIN"})),
                   ReplyTo("QUIT", "221 bye\r\n")}),
             options);
    HCLIENT hClient = ConnectAs("localhost", kStartTls);
    ASSERT_NE(INVALID_CLIENT, hClient) << std::hex << SmtpGetLastError();
    DWORD dwBits = 0;
    ASSERT_TRUE(SmtpGetExtendedOptions(hClient, &dwBits));
    EXPECT_EQ((DWORD)SMTP_EXTOPT_AUTHLOGIN, dwBits);
    EXPECT_EQ(0, SmtpDisconnect(hClient));
    EXPECT_EQ("EHLO client\r\nSTARTTLS\r\nEHLO client\r\nQUIT\r\n", Sent());
}

const STREAMCASE kStreamCases[] = {
    {"Whole", Chunking::Whole, TlsProtocol::Any},
    {"RecordPerSend", Chunking::Lines, TlsProtocol::Any},
    {"BytePerSend", Chunking::Bytes, TlsProtocol::Any},
    {"Tls12BytePerSend", Chunking::Bytes, TlsProtocol::Tls12},
    {"Tls13RecordPerSend", Chunking::Lines, TlsProtocol::Tls13},
};
INSTANTIATE_TEST_SUITE_P(Segments, SecureStream,
                         testing::ValuesIn(kStreamCases),
                         [](const testing::TestParamInfo<STREAMCASE> &info) {
                             return std::string(info.param.lpszName);
                         });

// Replies in records of their own but one segment: a reply split over
// several records is read whole, and a record behind the current reply is
// kept and read by the next command without waiting for the socket.
TEST_F(SecureTest, SeveralRecordsInOneSegment) {
    ServerOptions options;
    options.implicitTls = true;
    ServeTls({Greet("220 hi\r\n"), Read(),
              Records({"250-one\r\n", "250-two\r\n", "250 three\r\n"}), Read(),
              Records({"250 first\r\n", "250 second\r\n"}), Read(),
              ReplyTo("QUIT", "221 bye\r\n")},
             options);
    HCLIENT hClient = ConnectAs("localhost", kImplicit | SMTP_OPTION_EXTENDED);
    ASSERT_NE(INVALID_CLIENT, hClient) << std::hex << SmtpGetLastError();
    char szText[256];
    ASSERT_GT(SmtpGetResultStringA(hClient, szText, sizeof(szText)), 0);
    EXPECT_STREQ("one  two  three ", szText);
    EXPECT_EQ(250, SmtpCommandA(hClient, "NOOP", nullptr));
    ASSERT_GT(SmtpGetResultStringA(hClient, szText, sizeof(szText)), 0);
    EXPECT_STREQ("first ", szText);
    // The server reads this NOOP and answers nothing: the kept record is
    // the answer.
    EXPECT_EQ(250, SmtpCommandA(hClient, "NOOP", nullptr));
    ASSERT_GT(SmtpGetResultStringA(hClient, szText, sizeof(szText)), 0);
    EXPECT_STREQ("second ", szText);
    EXPECT_EQ(0, SmtpDisconnect(hClient));
    EXPECT_EQ("EHLO client\r\nNOOP\r\nNOOP\r\nQUIT\r\n", Sent());
}

// The greeting in the same segment as the handshake's last flight, and
// session tickets (TLS 1.3 records without data) before it.
TEST_F(SecureTest, GreetingWithTheLastHandshakeFlight) {
    for (TlsProtocol protocol : {TlsProtocol::Tls12, TlsProtocol::Tls13}) {
        for (int nTickets : {0, 2}) {
            SCOPED_TRACE(testing::Message()
                         << "TLS 1." << (protocol == TlsProtocol::Tls12 ? 2 : 3)
                         << ", " << nTickets << " tickets");
            ServerOptions options;
            options.implicitTls = true;
            options.protocol = protocol;
            options.sessionTickets = nTickets;
            ServeTls({WithHandshake(Greet("220 early\r\n")),
                      ReplyTo("HELO", "250 hi\r\n"),
                      ReplyTo("QUIT", "221 bye\r\n")},
                     options);
            HCLIENT hClient = ConnectAs("localhost", kImplicit);
            ASSERT_NE(INVALID_CLIENT, hClient)
                << std::hex << SmtpGetLastError();
            EXPECT_EQ(0, SmtpDisconnect(hClient));
            EXPECT_EQ("HELO client\r\nQUIT\r\n", Sent());
            server_.reset();
        }
    }
}

// The server's close notification with nothing pending ends the stream:
// the next reply finds the connection closed.
TEST_F(SecureTest, CloseNotificationEndsTheStream) {
    ServerOptions options;
    options.implicitTls = true;
    ServeTls({Greet("220 hi\r\n"), ReplyTo("HELO", "250 hi\r\n"),
              ReplyTo("NOOP", ""), CloseTls(), Hold()},
             options);
    HCLIENT hClient = ConnectAs("localhost", kImplicit);
    ASSERT_NE(INVALID_CLIENT, hClient) << std::hex << SmtpGetLastError();
    EXPECT_EQ(SMTP_ERROR, SmtpCommandA(hClient, "NOOP", nullptr));
    EXPECT_EQ(WL_ERROR_CONNECTION_CLOSED, SmtpGetLastError());
    SmtpDisconnect(hClient);
}

// A TLS 1.3 key update that asks for one back, in front of a reply: the
// client answers it before its next command, which the server can then
// read with the client's new keys.
TEST_F(SecureTest, KeyUpdateIsAnsweredBeforeTheNextCommand) {
    ServerOptions options;
    options.implicitTls = true;
    options.protocol = TlsProtocol::Tls13;
    ServeTls({Greet("220 hi\r\n"), Read(), KeyUpdate(), Send("250 hi\r\n"),
              ReplyTo("NOOP", "250 still here\r\n"),
              ReplyTo("QUIT", "221 bye\r\n")},
             options);
    HCLIENT hClient = ConnectAs("localhost", kImplicit);
    ASSERT_NE(INVALID_CLIENT, hClient) << std::hex << SmtpGetLastError();
    EXPECT_EQ(250, SmtpCommandA(hClient, "NOOP", nullptr))
        << std::hex << SmtpGetLastError();
    EXPECT_EQ(0, SmtpDisconnect(hClient));
    EXPECT_EQ("HELO client\r\nNOOP\r\nQUIT\r\n", Sent());
}

// AUTH LOGIN over the channel: the exact plaintext of the exchange.
TEST_F(SecureTest, AuthLoginOverTls) {
    ServeTls(Then(StartTlsOpening(),
                  {StartTls(),
                   ReplyTo("EHLO", Crlf({"250-secure", "250 AUTH LOGIN"})),
                   ReplyTo("AUTH LOGIN", "334 VXNlcm5hbWU6\r\n"),
                   Reply("334 UGFzc3dvcmQ6\r\n"), Reply("235 welcome\r\n"),
                   ReplyTo("QUIT", "221 bye\r\n")}),
             ServerOptions());
    HCLIENT hClient = ConnectAs("localhost", kStartTls);
    ASSERT_NE(INVALID_CLIENT, hClient) << std::hex << SmtpGetLastError();
    EXPECT_EQ(235, SmtpAuthenticateA(hClient, SMTP_AUTH_LOGIN, "user", "pass"));
    EXPECT_EQ(0, SmtpDisconnect(hClient));
    EXPECT_EQ("EHLO client\r\nSTARTTLS\r\nEHLO client\r\nAUTH LOGIN\r\n"
              "dXNlcg==\r\ncGFzcw==\r\nQUIT\r\n",
              Sent());
}

// A message of many records through the channel, and the reset in its
// middle, which reconnects and runs the handshake again.
TEST_F(SecureTest, MessageAndResetReconnectSecurely) {
    ServerOptions options;
    options.implicitTls = true;
    std::string body(100000, 'x');
    for (size_t i = 70; i < body.size(); i += 71)
        body[i] = '\n';
    ServeTls({Greet("220 hi\r\n"), ReplyTo("HELO", "250 hi\r\n"),
              ReplyTo("RSET", "250 ok\r\n"), ReplyTo("MAIL", "250 ok\r\n"),
              ReplyTo("RCPT", "250 ok\r\n"), ReplyTo("DATA", "354 go\r\n"),
              ReadUntil("\r\n.\r\n"), Send("250 stored\r\n"),
              ReplyTo("RSET", "250 ok\r\n"), ReplyTo("MAIL", "250 ok\r\n"),
              ReplyTo("RCPT", "250 ok\r\n"), ReplyTo("DATA", "354 go\r\n"),
              Hold(), Greet("220 again\r\n"), ReplyTo("HELO", "250 hi\r\n"),
              ReplyTo("RSET", "250 reset\r\n"), ReplyTo("QUIT", "221 bye\r\n")},
             options);
    HCLIENT hClient = ConnectAs("localhost", kImplicit);
    ASSERT_NE(INVALID_CLIENT, hClient) << std::hex << SmtpGetLastError();
    ASSERT_EQ(0, SmtpSendMessageA(hClient, "a@b.c", "d@e.f", body.data(),
                                  (DWORD)body.size(), SMTP_MESSAGE_MEMORY))
        << std::hex << SmtpGetLastError();
    ASSERT_EQ(250, SmtpCreateMessageA(hClient, "a@b.c", 0, 0));
    ASSERT_EQ(250, SmtpAddRecipientA(hClient, "d@e.f"));
    ASSERT_GT(SmtpWrite(hClient, "half", 4), 0);
    EXPECT_EQ(250, SmtpReset(hClient)) << std::hex << SmtpGetLastError();
    EXPECT_EQ(0, SmtpDisconnect(hClient));
    std::string first = Sent(0);
    EXPECT_NE(std::string::npos, first.find(body.substr(0, 70) + "\r\n"));
    EXPECT_EQ("HELO client\r\nRSET\r\nQUIT\r\n", Sent(1));
    EXPECT_TRUE(server_->ReceivedCloseNotify(1));
}

// The encrypted stream directly: one write is one record whose plaintext
// the server reads whole, and small reads are served from the decrypted
// bytes already pending, down to one byte.
TEST_F(SecureTest, SmallReadsAreServedFromPendingPlaintext) {
    ServerOptions options;
    options.implicitTls = true;
    const std::string reply = std::string(98, 'x') + "\r\n";
    ServeTls({Greet("220 hi\r\n"), ReplyTo("HELO", "250 hi\r\n"),
              ReplyTo("PING", reply), ReplyTo("QUIT", "221 bye\r\n")},
             options);
    HCLIENT hClient = ConnectAs("localhost", kImplicit);
    ASSERT_NE(INVALID_CLIENT, hClient) << std::hex << SmtpGetLastError();
    EXPECT_EQ(6, WriteEncrypted(hClient, "PING\r\n", 6));
    char abBuffer[256];
    ASSERT_EQ(1, ReadDecrypted(hClient, abBuffer, 1));
    EXPECT_EQ('x', abBuffer[0]);
    LPSMTPSESSION lpSession = FindSessionByHandle(hClient);
    ASSERT_NE(nullptr, lpSession);
    EXPECT_EQ(99u, lpSession->cbPlainBuffer);
    ASSERT_EQ(99, ReadDecrypted(hClient, abBuffer, sizeof(abBuffer)));
    EXPECT_EQ(reply.substr(1), std::string(abBuffer, 99));
    EXPECT_EQ(0u, lpSession->cbPlainBuffer);
    EXPECT_EQ(0, SmtpDisconnect(hClient));
    EXPECT_EQ("HELO client\r\nPING\r\nQUIT\r\n", Sent());
}

// The shutdown sends the close notification and releases the context and
// credentials; a second one fails at its first provider call and changes
// nothing.
TEST_F(SecureTest, SecondShutdownChangesNothing) {
    ServerOptions options;
    options.implicitTls = true;
    ServeTls({Greet("220 hi\r\n"), ReplyTo("HELO", "250 hi\r\n"), Hold()},
             options);
    HCLIENT hClient = ConnectAs("localhost", kImplicit);
    ASSERT_NE(INVALID_CLIENT, hClient) << std::hex << SmtpGetLastError();
    EXPECT_TRUE(ShutdownSecureChannel(hClient));
    LPSMTPSESSION lpSession = FindSessionByHandle(hClient);
    ASSERT_NE(nullptr, lpSession);
    EXPECT_FALSE(lpSession->bHasContext);
    EXPECT_FALSE(lpSession->bHasCredentials);
    EXPECT_FALSE(ShutdownSecureChannel(hClient));
    EXPECT_GT(0, lpSession->nSecurityStatus);
    SmtpDisconnect(hClient);
    EXPECT_EQ("HELO client\r\n", Sent());
    EXPECT_TRUE(server_->ReceivedCloseNotify(0));
}

// A cancel from a handler that the blocking hook dispatches while a secure
// read waits ends the read with the cancel's error and event.
const UINT kCancelMessage = WM_USER + 11;
HCLIENT g_hCancelClient = INVALID_CLIENT;
int g_nCancelEvents = 0;

LRESULT CALLBACK CancelWindowProc(HWND hWnd, UINT uMsg, WPARAM wParam,
                                  LPARAM lParam) {
    if (uMsg == kCancelMessage) {
        SmtpCancel(g_hCancelClient);
        return 0;
    }
    return DefWindowProcA(hWnd, uMsg, wParam, lParam);
}

VOID CALLBACK CountCancel(HCLIENT, UINT nEventId, DWORD dwError, DWORD_PTR) {
    if (nEventId == SMTP_EVENT_CANCEL && dwError == WL_ERROR_OPERATION_CANCELED)
        g_nCancelEvents++;
}

TEST_F(SecureTest, CancelEndsASecureRead) {
    WNDCLASSA wc = {};
    wc.lpfnWndProc = CancelWindowProc;
    wc.lpszClassName = "SmtpSecureCancelTest";
    RegisterClassA(&wc);
    HWND hWnd = CreateWindowExA(0, wc.lpszClassName, "", 0, 0, 0, 0, 0,
                                HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, hWnd);
    ServerOptions options;
    options.implicitTls = true;
    ServeTls({Greet("220 hi\r\n"), ReplyTo("HELO", "250 hi\r\n"), Hold()},
             options);
    g_hCancelClient = ConnectAs("localhost", kImplicit, 30);
    ASSERT_NE(INVALID_CLIENT, g_hCancelClient)
        << std::hex << SmtpGetLastError();
    g_nCancelEvents = 0;
    ASSERT_EQ(0, SmtpRegisterEvent(g_hCancelClient, SMTP_EVENT_CANCEL,
                                   CountCancel, 0));
    std::thread poster([hWnd] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        PostMessageA(hWnd, kCancelMessage, 0, 0);
    });
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(SMTP_ERROR, SmtpCommandA(g_hCancelClient, "NOOP", nullptr));
    EXPECT_EQ(WL_ERROR_OPERATION_CANCELED, SmtpGetLastError());
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              std::chrono::seconds(5));
    poster.join();
    EXPECT_EQ(1, g_nCancelEvents);
    SmtpDisconnect(g_hCancelClient);
    EXPECT_EQ("HELO client\r\nNOOP\r\n", Sent());
    DestroyWindow(hWnd);
}

// ---------------------------------------------------------------------------
// Certificates
// ---------------------------------------------------------------------------

// A server certificate that fails the check fails the connect before any
// command goes over the channel, and leaves no session behind.
TEST_F(SecureTest, BadServerCertificateFailsTheConnect) {
    struct CASE {
        const char *lpszWhat;
        ServerCertificate certificate;
        const char *lpszHost;
    };
    const CASE kCases[] = {
        {"expired", ServerCertificate::Expired, "localhost"},
        {"another name", ServerCertificate::WrongName, "localhost"},
        {"self-signed", ServerCertificate::SelfSigned, "localhost"},
    };
    for (const CASE &c : kCases) {
        SCOPED_TRACE(c.lpszWhat);
        ServerOptions options;
        options.certificate = c.certificate;
        ServeTls(Then(StartTlsOpening(), {StartTlsExpectingFailure()}),
                 options);
        EXPECT_EQ(INVALID_CLIENT, ConnectAs(c.lpszHost, kStartTls));
        EXPECT_EQ(WL_ERROR_SECURITY_CERTIFICATE, SmtpGetLastError());
        EXPECT_EQ("EHLO client\r\nSTARTTLS\r\n", Sent());
        EXPECT_FALSE(AnySessionLeft());
        server_.reset();
    }
}

// An IPv6 literal, bare or in brackets, is checked as an address against
// the certificate's IP addresses (the good certificate names ::1, the one
// for another name none), after implicit TLS and after STARTTLS alike.
TEST_F(SecureTest, Ipv6LiteralIsCheckedAgainstTheCertificatesAddresses) {
    struct CASE {
        const char *lpszHost;
        bool bImplicit;
        ServerCertificate certificate;
        const char *lpszSent; // null: the check fails
    };
    const CASE kCases[] = {
        {"::1", true, ServerCertificate::Good, "EHLO client\r\nQUIT\r\n"},
        {"[::1]", false, ServerCertificate::Good,
         "EHLO client\r\nSTARTTLS\r\nEHLO client\r\nQUIT\r\n"},
        {"::1", true, ServerCertificate::WrongName, nullptr},
        {"[::1]", false, ServerCertificate::WrongName, nullptr},
    };
    for (const CASE &c : kCases) {
        SCOPED_TRACE(std::string(c.lpszHost) +
                     (c.bImplicit ? " implicit TLS" : " STARTTLS") +
                     (c.lpszSent != nullptr ? "" : ", another name"));
        std::vector<Step> opening =
            c.bImplicit ? std::vector<Step>{} : StartTlsOpening();
        std::vector<Step> secured = c.bImplicit
                                        ? std::vector<Step>{Greet("220 hi\r\n")}
                                        : std::vector<Step>{StartTls()};
        std::vector<Step> script =
            c.lpszSent == nullptr ? Then(opening, {StartTlsExpectingFailure()})
                                  : Then(Then(opening, secured),
                                         {ReplyTo("EHLO", "250 hi\r\n"),
                                          ReplyTo("QUIT", "221 bye\r\n")});
        ServerOptions options;
        options.ipv6 = true;
        options.implicitTls = c.bImplicit;
        options.certificate = c.certificate;
        if (ServeTls(script, options).Port() == 0) {
            std::string failure = server_->Failure();
            server_.reset();
            GTEST_SKIP() << "no IPv6 loopback on this system (" << failure
                         << ")";
        }
        HCLIENT hClient =
            ConnectAs(c.lpszHost, c.bImplicit ? kImplicit | SMTP_OPTION_EXTENDED
                                              : kStartTls);
        if (c.lpszSent != nullptr) {
            ASSERT_NE(INVALID_CLIENT, hClient)
                << std::hex << SmtpGetLastError();
            EXPECT_EQ(0, SmtpDisconnect(hClient));
            EXPECT_EQ(c.lpszSent, Sent());
        } else {
            EXPECT_EQ(INVALID_CLIENT, hClient);
            EXPECT_EQ(WL_ERROR_SECURITY_CERTIFICATE, SmtpGetLastError());
            EXPECT_EQ(c.bImplicit ? "" : "EHLO client\r\nSTARTTLS\r\n", Sent());
        }
        EXPECT_EQ("", server_->Failure());
        server_.reset();
    }
    EXPECT_FALSE(AnySessionLeft());
}

// The client certificate from a PFX file, found by its friendly name in
// any letter case or by text of its subject, reaches the server; a server
// that only asks gets none when the caller named none.
TEST_F(SecureTest, ClientCertificate) {
    std::string pfx = smtptest::ClientPkcs12Path();
    ASSERT_FALSE(pfx.empty());
    for (const char *lpszName : {"SMTPCLIENT TEST CLIENT", "test client"}) {
        SCOPED_TRACE(lpszName);
        ServerOptions options;
        options.implicitTls = true;
        options.clientCertificate = ClientCertificate::Require;
        ServeTls({Greet("220 hi\r\n"), ReplyTo("HELO", "250 hi\r\n"),
                  ReplyTo("QUIT", "221 bye\r\n")},
                 options);
        ASSERT_TRUE(SmtpCreateSecurityCredentialsA(
            0, SECURITY_CERTSTORE_PFXFILE, nullptr, smtptest::kClientPassword,
            pfx.c_str(), lpszName, nullptr, &lpCredentials_));
        HCLIENT hClient = ConnectAs("localhost", kImplicit);
        ASSERT_NE(INVALID_CLIENT, hClient) << std::hex << SmtpGetLastError();
        EXPECT_EQ(0, SmtpDisconnect(hClient));
        Sent();
        EXPECT_EQ(smtptest::kClientSubject,
                  server_->ClientCertificateSubject(0));
        server_.reset();
    }

    SmtpDeleteSecurityCredentialsA(&lpCredentials_);
    ServerOptions options;
    options.implicitTls = true;
    options.clientCertificate = ClientCertificate::Request;
    ServeTls({Greet("220 hi\r\n"), ReplyTo("HELO", "250 hi\r\n"),
              ReplyTo("QUIT", "221 bye\r\n")},
             options);
    HCLIENT hClient = ConnectAs("localhost", kImplicit);
    ASSERT_NE(INVALID_CLIENT, hClient) << std::hex << SmtpGetLastError();
    EXPECT_EQ(0, SmtpDisconnect(hClient));
    Sent();
    EXPECT_EQ("", server_->ClientCertificateSubject(0));
}

// The system stores: dwOptions 0 means the current user's store ("MY" when
// none is named), the machine's store is tried first and the user's after
// it, and a PFX file is the only source when its bit is set. The user's
// store is a folder under XDG_CONFIG_HOME; the machine has none here.
TEST_F(SecureTest, ClientCertificateFromTheStores) {
    namespace fs = std::filesystem;
    char szHome[] = "/tmp/smtpclient-xdg-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(szHome));
    fs::path store = fs::path(szHome) / "smtpclient" / "certstore" / "my";
    fs::create_directories(store);
    fs::copy_file(smtptest::ClientPemPath(), store / "mail-client.pem");
    setenv("XDG_CONFIG_HOME", szHome, 1);

    struct CASE {
        const char *lpszWhat;
        DWORD dwOptions;
        const char *lpszStore;
        const char *lpszName;
        DWORD dwError; // 0: the server gets the certificate
    };
    const CASE kCases[] = {
        {"user's default store, by subject", 0, nullptr, "test client", 0},
        {"machine, then user, by friendly name",
         SECURITY_CERTSTORE_MACHINE | SECURITY_CERTSTORE_USER, "MY",
         "MAIL-CLIENT", 0},
        {"machine only", SECURITY_CERTSTORE_MACHINE, "MY", "test client",
         WL_ERROR_SECURITY_CREDENTIALS},
        {"no such store", SECURITY_CERTSTORE_USER, "Other", "test client",
         WL_ERROR_SECURITY_CREDENTIALS},
        {"PFX file only", SECURITY_CERTSTORE_PFXFILE | SECURITY_CERTSTORE_USER,
         "/nonexistent/client.p12", "test client", WL_ERROR_FILE_NOT_FOUND},
    };
    for (const CASE &c : kCases) {
        SCOPED_TRACE(c.lpszWhat);
        ServerOptions options;
        options.implicitTls = true;
        options.clientCertificate = ClientCertificate::Require;
        if (c.dwError == 0)
            ServeTls({Greet("220 hi\r\n"), ReplyTo("HELO", "250 hi\r\n"),
                      ReplyTo("QUIT", "221 bye\r\n")},
                     options);
        else
            ServeTls({Hold()}, options);
        ASSERT_TRUE(SmtpCreateSecurityCredentialsA(
            0, c.dwOptions, nullptr, nullptr, c.lpszStore, c.lpszName, nullptr,
            &lpCredentials_));
        HCLIENT hClient = ConnectAs("localhost", kImplicit);
        if (c.dwError == 0) {
            ASSERT_NE(INVALID_CLIENT, hClient)
                << std::hex << SmtpGetLastError();
            EXPECT_EQ(0, SmtpDisconnect(hClient));
            Sent();
            EXPECT_EQ(smtptest::kClientSubject,
                      server_->ClientCertificateSubject(0));
        } else {
            EXPECT_EQ(INVALID_CLIENT, hClient);
            EXPECT_EQ(c.dwError, SmtpGetLastError());
            // Nothing was even connected.
            EXPECT_EQ(0u, server_->Connections());
        }
        server_.reset();
    }
    unsetenv("XDG_CONFIG_HOME");
    fs::remove_all(szHome);
}

// ---------------------------------------------------------------------------
// Failures of the negotiation and the handshake
// ---------------------------------------------------------------------------

// What ends a STARTTLS negotiation before the channel stands, and the
// error each gives. No session is left and nothing follows on the wire.
TEST_F(SecureTest, NegotiationFailures) {
    struct CASE {
        const char *lpszWhat;
        std::vector<Step> script;
        DWORD dwError;
        const char *lpszSent;
    };
    std::vector<CASE> cases;
    cases.push_back({"connection closed instead of the handshake",
                     Then(StartTlsOpening(), {Close()}),
                     WL_ERROR_SECURITY_CONTEXT, "EHLO client\r\nSTARTTLS\r\n"});
    // A reply forged behind the 220 in a segment of its own is taken as
    // handshake data, which it is not.
    cases.push_back(
        {"forged reply after the 220",
         Then(StartTlsOpening(), {Delay(300), Send("250 forged\r\n"), Hold()}),
         WL_ERROR_SECURITY_CONTEXT, "EHLO client\r\nSTARTTLS\r\n"});
    for (CASE &c : cases) {
        SCOPED_TRACE(c.lpszWhat);
        ServeTls(std::move(c.script), ServerOptions());
        EXPECT_EQ(INVALID_CLIENT, ConnectAs("localhost", kStartTls));
        EXPECT_EQ(c.dwError, SmtpGetLastError())
            << std::hex << SmtpGetLastError();
        // The plain dialogue, then only the client's handshake bytes (this
        // server never answers them), and no command after them.
        std::string sent = Sent();
        EXPECT_EQ(c.lpszSent, sent.substr(0, strlen(c.lpszSent)));
        EXPECT_EQ(std::string::npos, sent.find("EHLO", strlen(c.lpszSent)));
        EXPECT_EQ(std::string::npos, sent.find("QUIT"));
        EXPECT_FALSE(AnySessionLeft());
        server_.reset();
    }
}

// A reply forged behind the 220 in the same segment is dropped with the
// rest of that read: the EHLO on the secure channel gets the real answer.
TEST_F(SecureTest, ForgedReplyInTheSameSegmentIsNeverRead) {
    ServeTls(Then(StartTlsOpening("220 go\r\n250 AUTH LOGIN\r\n"),
                  {StartTls(), ReplyTo("EHLO", "250 8BITMIME\r\n"),
                   ReplyTo("QUIT", "221 bye\r\n")}),
             ServerOptions());
    HCLIENT hClient = ConnectAs("localhost", kStartTls);
    ASSERT_NE(INVALID_CLIENT, hClient) << std::hex << SmtpGetLastError();
    DWORD dwBits = 0;
    ASSERT_TRUE(SmtpGetExtendedOptions(hClient, &dwBits));
    EXPECT_EQ((DWORD)SMTP_EXTOPT_8BITMIME, dwBits);
    EXPECT_EQ(0, SmtpDisconnect(hClient));
    EXPECT_EQ("EHLO client\r\nSTARTTLS\r\nEHLO client\r\nQUIT\r\n", Sent());
}

// No handshake data within the time limit.
TEST_F(SecureTest, HandshakeTimesOut) {
    ServeTls(Then(StartTlsOpening(), {Hold()}), ServerOptions());
    EXPECT_EQ(INVALID_CLIENT, ConnectAs("localhost", kStartTls, 1));
    EXPECT_EQ(WL_ERROR_OPERATION_TIMEOUT, SmtpGetLastError());
    EXPECT_FALSE(AnySessionLeft());
}

// ---------------------------------------------------------------------------
// Security information
// ---------------------------------------------------------------------------

// A secure session reports its protocol, algorithms, the check's outcome
// and the server certificate; the names are the session's own strings.
TEST_F(SecureTest, SecurityInformation) {
    ServerOptions options;
    options.implicitTls = true;
    options.protocol = TlsProtocol::Tls12;
    ServeTls({Greet("220 hi\r\n"), ReplyTo("HELO", "250 hi\r\n"),
              ReplyTo("QUIT", "221 bye\r\n")},
             options);
    HCLIENT hClient = ConnectAs("localhost", kImplicit);
    ASSERT_NE(INVALID_CLIENT, hClient) << std::hex << SmtpGetLastError();
    SECURITYINFOA info;
    memset(&info, 0xA5, sizeof(info));
    info.dwSize = sizeof(info);
    ASSERT_TRUE(SmtpGetSecurityInformationA(hClient, &info));
    EXPECT_EQ((DWORD)SECURITY_PROTOCOL_UNKNOWN, info.dwProtocol);
    EXPECT_EQ((DWORD)SECURITY_CIPHER_UNKNOWN, info.dwCipher); // AES
    EXPECT_GE(info.dwCipherStrength, 128u);
    EXPECT_EQ((DWORD)SECURITY_CERTIFICATE_VALID, info.dwCertStatus);
    ASSERT_NE(nullptr, info.lpszCertIssuer);
    ASSERT_NE(nullptr, info.lpszCertSubject);
    EXPECT_NE(nullptr, strstr(info.lpszCertIssuer, "CN=smtpclient test CA"))
        << info.lpszCertIssuer;
    EXPECT_NE(nullptr, strstr(info.lpszCertSubject, "CN=localhost"))
        << info.lpszCertSubject;
    LPSMTPSESSION lpSession = FindSessionOfAnyThread(hClient);
    ASSERT_NE(nullptr, lpSession);
    EXPECT_EQ(lpSession->lpszIssuerName, info.lpszCertIssuer);
    // The test server's certificate was made moments ago, valid from a day
    // before to 365 days after; the dates come in UTC with their weekday.
    time_t now = time(nullptr);
    auto seconds = [](const SYSTEMTIME &st) {
        struct tm tm;
        memset(&tm, 0, sizeof(tm));
        tm.tm_year = st.wYear - 1900;
        tm.tm_mon = st.wMonth - 1;
        tm.tm_mday = st.wDay;
        tm.tm_hour = st.wHour;
        tm.tm_min = st.wMinute;
        tm.tm_sec = st.wSecond;
        return timegm(&tm);
    };
    time_t issued = seconds(info.stCertIssued);
    time_t expires = seconds(info.stCertExpires);
    EXPECT_LT(labs((long)(issued - (now - 86400))), 300L);
    EXPECT_LT(labs((long)(expires - (now + 365L * 86400))), 300L);
    struct tm issuedTm;
    gmtime_r(&issued, &issuedTm);
    EXPECT_EQ(issuedTm.tm_wday, info.stCertIssued.wDayOfWeek);
    EXPECT_EQ(0, SmtpDisconnect(hClient));
}

#endif // _WIN32

// STARTTLS refused before any handshake: the server does not offer it, or
// answers it with 454. Only the provider's binding is needed, so this runs
// against the plain scripted server everywhere.
TEST_F(SessionTest, StartTlsRefusedBeforeTheHandshake) {
#ifndef _WIN32
    std::string ca = smtptest::TestCaPath();
    setenv("SSL_CERT_FILE", ca.c_str(), 1);
#endif
    struct CASE {
        const char *lpszWhat;
        std::vector<Step> script;
        DWORD dwError;
        const char *lpszSent;
    };
    std::vector<CASE> cases;
    cases.push_back(
        {"not offered",
         {Greet("220 plain\r\n"),
          ReplyTo("EHLO", Crlf({"250-plain", "250 SIZE 10"})), Hold()},
         WL_ERROR_OPTION_NOT_SUPPORTED,
         "EHLO client\r\n"});
    cases.push_back(
        {"refused with 454", Then(StartTlsOpening("454 not now\r\n"), {Hold()}),
         WL_ERROR_UNEXPECTED_SERVER_RESPONSE, "EHLO client\r\nSTARTTLS\r\n"});
    for (CASE &c : cases) {
        SCOPED_TRACE(c.lpszWhat);
        Serve(std::move(c.script));
        EXPECT_EQ(INVALID_CLIENT, SmtpConnectA("localhost", server_->Port(), 5,
                                               kStartTls, "client", nullptr));
        EXPECT_EQ(c.dwError, SmtpGetLastError())
            << std::hex << SmtpGetLastError();
        EXPECT_EQ(c.lpszSent, Sent());
        EXPECT_FALSE(AnySessionLeft());
        server_.reset();
    }
}

// A plain session in a process that never bound the provider: the query
// succeeds with a zeroed record of the library's size.
TEST_F(SessionTest, SecurityInformationOfAPlainSession) {
    Serve({Greet("220 hi\r\n"), ReplyTo("HELO", "250 hi\r\n"),
           ReplyTo("QUIT", "221 bye\r\n")});
    HCLIENT hClient = Connect();
    ASSERT_NE(INVALID_CLIENT, hClient);
    struct {
        SECURITYINFOA info;
        char abTail[16]; // declared by the caller as part of its record
    } record;
    memset(&record, 0xA5, sizeof(record));
    record.info.dwSize = sizeof(record);
    ASSERT_TRUE(SmtpGetSecurityInformationA(hClient, &record.info));
    EXPECT_EQ(sizeof(SECURITYINFOA), record.info.dwSize);
    EXPECT_EQ(0u, record.info.dwProtocol);
    EXPECT_EQ(0u, record.info.dwCertStatus);
    EXPECT_EQ(nullptr, record.info.lpszCertIssuer);
    EXPECT_EQ(nullptr, record.info.lpszCertSubject);
    EXPECT_EQ(0, record.info.stCertExpires.wYear);
    EXPECT_EQ(0, record.abTail[15]);
    record.info.dwSize = sizeof(SECURITYINFOA) - 1;
    EXPECT_FALSE(SmtpGetSecurityInformationA(hClient, &record.info));
    EXPECT_EQ(WL_ERROR_INVALID_PARAMETER, SmtpGetLastError());
    EXPECT_EQ(0, SmtpDisconnect(hClient));
}

} // namespace
