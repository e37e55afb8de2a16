// peers_test.cpp - the public interface against two real SMTP servers: the
// aiosmtpd server of tests/support/smtp-server and Nodemailer's smtp-server
// (nodemailer-server.js beside this file). The test command starts both on
// free loopback ports and names them in the environment:
//   SMTP_TEST_SERVER, SMTP_TEST_MAILDIR              aiosmtpd: host:port and
//                                                    the folder of its mail
//   SMTP_TEST_NODEMAILER, SMTP_TEST_NODEMAILER_DIR   the same for Nodemailer
//   SMTP_TEST_SIZE_LIMIT   the SIZE limit both announce (default 10485760)
//   SMTP_TEST_PASSWORD     the password of the user "tester" (default
//                          "secret")
// A test whose server is not named is skipped. Each message goes to an
// address of its own, by which the test finds what the server stored.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <time.h>
#include <thread>
#include <vector>

#include "smtpwin.h"
#include "smtpclient.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;

struct PEER {
    const char *lpszName;
    const char *lpszServerVariable;
    const char *lpszMailVariable;
};

const PEER kAiosmtpd = {"aiosmtpd", "SMTP_TEST_SERVER", "SMTP_TEST_MAILDIR"};
const PEER kNodemailer = {"Nodemailer", "SMTP_TEST_NODEMAILER",
                          "SMTP_TEST_NODEMAILER_DIR"};

std::string Environment(const char *lpszName, const char *lpszDefault) {
    const char *lpszValue = getenv(lpszName);
    return lpszValue != nullptr && *lpszValue != '\0' ? lpszValue : lpszDefault;
}

// The secure servers, all with certificates of the test command's test CA
// (folder SMTP_TEST_CERTS), which the Linux runs trust through
// SSL_CERT_FILE and the Wine runs through the prefix's root store:
//   SMTP_TEST_TLS_SERVER, SMTP_TEST_TLS_MAILDIR            implicit TLS
//   SMTP_TEST_STARTTLS_SERVER, SMTP_TEST_STARTTLS_MAILDIR  STARTTLS, AUTH
//                                                          only after it
//   SMTP_TEST_TLS_CLIENTCERT_SERVER, ..._MAILDIR           implicit TLS that
//                                                          requires a client
//                                                          certificate
//   SMTP_TEST_TLS_EXPIRED, _WRONGNAME, _SELFSIGNED         bad certificates
const PEER kTls = {"TLS", "SMTP_TEST_TLS_SERVER", "SMTP_TEST_TLS_MAILDIR"};
const PEER kStartTls = {"STARTTLS", "SMTP_TEST_STARTTLS_SERVER",
                        "SMTP_TEST_STARTTLS_MAILDIR"};
const PEER kClientCert = {"client certificate",
                          "SMTP_TEST_TLS_CLIENTCERT_SERVER",
                          "SMTP_TEST_TLS_CLIENTCERT_MAILDIR"};

// A folder named by the test command, as this program sees it: a Windows
// program under Wine reaches the Linux file system through drive Z:.
fs::path HostPath(const std::string &path) {
#ifdef _WIN32
    if (!path.empty() && path[0] == '/')
        return fs::path("Z:" + path);
#endif
    return fs::path(path);
}

unsigned long ProcessId() {
#ifdef _WIN32
    return (unsigned long)GetCurrentProcessId();
#else
    return (unsigned long)getpid();
#endif
}

// An address no other test, run or build uses.
std::string UniqueAddress(const char *lpszTag) {
    static int nCount = 0;
    unsigned long long ullTicks =
        (unsigned long long)std::chrono::steady_clock::now()
            .time_since_epoch()
            .count();
    std::ostringstream out;
    out << lpszTag << "-" << ProcessId() << "-" << ++nCount << "-"
        << (ullTicks % 1000000007ull) << "@peers.test";
    return out.str();
}

bool ReadWholeFile(const fs::path &path, std::string *lpData) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream out;
    out << in.rdbuf();
    *lpData = out.str();
    return true;
}

// What a server stores for a message text written to the library: every
// line ending as CR LF (a lone CR or LF becomes CR LF, LF CR two endings),
// and the line ending of the end-of-data marker. The doubled leading
// periods on the wire are removed again by the server.
std::string Stored(const std::string &text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16 + 2);
    for (size_t i = 0; i < text.size(); i++) {
        char c = text[i];
        if (c == '\r') {
            out += "\r\n";
            if (i + 1 < text.size() && text[i + 1] == '\n')
                i++;
        } else if (c == '\n') {
            out += "\r\n";
        } else {
            out += c;
        }
    }
    out += "\r\n";
    return out;
}

// Compares two large byte strings without printing them whole.
testing::AssertionResult SameBytes(const std::string &expected,
                                   const std::string &actual) {
    if (expected == actual)
        return testing::AssertionSuccess();
    size_t n = 0;
    while (n < expected.size() && n < actual.size() && expected[n] == actual[n])
        n++;
    auto show = [](const std::string &s, size_t at) {
        std::string part = s.substr(at, 24);
        std::string shown;
        for (unsigned char c : part) {
            char szByte[8]; // "\xNN" and its terminator
            if (c >= 32 && c < 127)
                shown += (char)c;
            else {
                snprintf(szByte, sizeof(szByte), "\\x%02X", c);
                shown += szByte;
            }
        }
        return shown;
    };
    return testing::AssertionFailure()
           << "expected " << expected.size() << " bytes, stored "
           << actual.size() << "; first difference at byte " << n
           << ": expected \"" << show(expected, n) << "\", stored \""
           << show(actual, n) << "\"";
}

// Bytes 0 to 255 from a fixed seed, with a line feed at least every 700
// bytes (servers refuse lines of more than 1000 bytes).
std::string BinaryBody(size_t cbSize, unsigned uSeed) {
    std::string body;
    body.reserve(cbSize);
    unsigned uState = uSeed;
    size_t nLine = 0;
    while (body.size() < cbSize) {
        uState = uState * 1103515245u + 12345u;
        char c = (char)(uState >> 16);
        if (++nLine >= 700)
            c = '\n';
        if (c == '\n' || c == '\r')
            nLine = 0;
        body += c;
    }
    return body;
}

class PeerTest : public testing::Test {
  protected:
    // Reads where the peer is; false when the test command did not name it.
    bool FindPeer(const PEER &peer) {
        peer_ = &peer;
        std::string server = Environment(peer.lpszServerVariable, "");
        mailDir_ = Environment(peer.lpszMailVariable, "");
        size_t colon = server.rfind(':');
        if (server.empty() || mailDir_.empty() || colon == std::string::npos)
            return false;
        host_ = server.substr(0, colon);
        port_ = atoi(server.c_str() + colon + 1);
        sizeLimit_ =
            strtoul(Environment("SMTP_TEST_SIZE_LIMIT", "10485760").c_str(),
                    nullptr, 10);
        password_ = Environment("SMTP_TEST_PASSWORD", "secret");
        if (!SmtpInitializeA(0))
            return false;
        initialised_ = true;
        return true;
    }
    void TearDown() override {
        if (hClient_ != INVALID_CLIENT)
            SmtpDisconnect(hClient_);
        if (initialised_)
            SmtpUninitialize();
    }

    HCLIENT Connect() {
        hClient_ = SmtpConnectA(
            connectHost_.empty() ? host_.c_str() : connectHost_.c_str(), port_,
            60, dwOptions_, "client.peers.test", lpCredentials_);
        EXPECT_NE(INVALID_CLIENT, hClient_)
            << peer_->lpszName << ": " << std::hex << SmtpGetLastError();
        return hClient_;
    }
    void Disconnect() {
        EXPECT_EQ(0, SmtpDisconnect(hClient_));
        hClient_ = INVALID_CLIENT;
    }

    // The stored message whose envelope names the recipient, and that
    // envelope; the files are removed once read.
    bool TakeStored(const std::string &recipient, std::string *lpEnvelope,
                    std::string *lpData) {
        fs::path dir = HostPath(mailDir_);
        std::string line = "to: " + recipient + "\n";
        auto deadline =
            std::chrono::steady_clock::now() + std::chrono::seconds(20);
        do {
            std::error_code ec;
            for (const auto &entry : fs::directory_iterator(dir, ec)) {
                if (entry.path().extension() != ".envelope")
                    continue;
                std::string envelope;
                if (!ReadWholeFile(entry.path(), &envelope) ||
                    envelope.find(line) == std::string::npos)
                    continue;
                fs::path eml = entry.path();
                eml.replace_extension(".eml");
                if (!ReadWholeFile(eml, lpData))
                    break; // not complete yet
                *lpEnvelope = envelope;
                fs::remove(eml, ec);
                fs::remove(entry.path(), ec);
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        } while (std::chrono::steady_clock::now() < deadline);
        return false;
    }
    // Whether any stored message names the recipient (without taking it).
    bool AnyStored(const std::string &recipient) {
        std::error_code ec;
        std::string line = "to: " + recipient + "\n";
        for (const auto &entry :
             fs::directory_iterator(HostPath(mailDir_), ec)) {
            std::string envelope;
            if (entry.path().extension() == ".envelope" &&
                ReadWholeFile(entry.path(), &envelope) &&
                envelope.find(line) != std::string::npos)
                return true;
        }
        return false;
    }

    // One transaction with the text written in pieces of cbPiece bytes.
    void SendInPieces(const std::string &recipient, const std::string &text,
                      size_t cbPiece) {
        ASSERT_EQ(250, SmtpCreateMessageA(hClient_, "sender@peers.test",
                                          (DWORD)text.size(), 0))
            << std::hex << SmtpGetLastError();
        ASSERT_EQ(250, SmtpAddRecipientA(hClient_, recipient.c_str()))
            << std::hex << SmtpGetLastError();
        for (size_t at = 0; at < text.size(); at += cbPiece) {
            INT cb = (INT)std::min(cbPiece, text.size() - at);
            ASSERT_GE(SmtpWrite(hClient_, text.data() + at, cb), cb)
                << "at byte " << at << ": " << std::hex << SmtpGetLastError();
        }
        ASSERT_EQ(250, SmtpCloseMessage(hClient_))
            << std::hex << SmtpGetLastError();
    }

    // Sends bodies of every kind and checks what the server stored.
    void CheckBodies() {
        struct BODY {
            const char *lpszName;
            std::string text;
            size_t cbPiece;
        };
        const BODY kBodies[] = {
            {"plain text",
             "Subject: peer test\r\n\r\nHello,\r\nthis is "
             "a test.\r\n",
             4096},
            {"bare line ends and periods",
             "Subject: periods\n\n.leading period\n..two\n.\nmiddle\rlone "
             "CR\n\rLF CR\r\n.\r\nend without line end",
             5},
            {"one byte", "x", 1},
            {"binary", BinaryBody(70000, 7), 4096 + 7},
            {"binary in small pieces", BinaryBody(9000, 11), 3},
        };
        ASSERT_NE(INVALID_CLIENT, Connect());
        for (const BODY &body : kBodies) {
            SCOPED_TRACE(body.lpszName);
            std::string recipient = UniqueAddress("body");
            SendInPieces(recipient, body.text, body.cbPiece);
            std::string envelope, stored;
            ASSERT_TRUE(TakeStored(recipient, &envelope, &stored));
            EXPECT_TRUE(SameBytes(Stored(body.text), stored));
        }
        Disconnect();
    }

    // A message of more than 50 MB, text lines mixed with binary runs,
    // through the whole-message call.
    void CheckLargeBody() {
        const size_t cbSize = 50 * 1024 * 1024 + 12345;
        std::string text = "Subject: large\r\n\r\n";
        text.reserve(cbSize);
        std::string binary = BinaryBody(64 * 1024, 3);
        for (int nLine = 0; text.size() < cbSize; nLine++) {
            if (nLine % 1000 == 999) {
                text += binary;
                text += "\n";
            } else {
                text += nLine % 40 == 0 ? "." : "";
                text += "line " + std::to_string(nLine) +
                        " of the large message, with some more text to "
                        "make it longer\n";
            }
        }
        // The line endings add about one byte in 70.
        if (sizeLimit_ < text.size() + text.size() / 32)
            GTEST_SKIP() << "SMTP_TEST_SIZE_LIMIT " << sizeLimit_
                         << " is too small for " << text.size() << " bytes";

        ASSERT_NE(INVALID_CLIENT, Connect());
        std::string recipient = UniqueAddress("large");
        ASSERT_EQ(0, SmtpSendMessageA(hClient_, "sender@peers.test",
                                      recipient.c_str(), text.data(),
                                      (DWORD)text.size(), SMTP_MESSAGE_MEMORY))
            << std::hex << SmtpGetLastError();
        SMTPTRANSFERSTATUS status;
        ASSERT_EQ(0, SmtpGetTransferStatus(hClient_, &status));
        EXPECT_EQ((DWORD)text.size(), status.dwBytesTotal);
        EXPECT_EQ((DWORD)text.size(), status.dwBytesCopied);
        Disconnect();

        std::string envelope, stored;
        ASSERT_TRUE(TakeStored(recipient, &envelope, &stored));
        EXPECT_NE(std::string::npos,
                  envelope.find("SIZE=" + std::to_string(text.size())))
            << envelope;
        EXPECT_TRUE(SameBytes(Stored(text), stored));
    }

    // Each mechanism against the peer: a wrong secret is refused with the
    // server's final 535 (after XOAUTH2's error report), the right one logs
    // in, and the message is stored as sent by the user.
    void CheckMechanisms(std::initializer_list<INT> mechanisms) {
        for (INT nMechanism : mechanisms) {
            SCOPED_TRACE(nMechanism);
            ASSERT_NE(INVALID_CLIENT, Connect());
            EXPECT_EQ(SMTP_ERROR,
                      SmtpAuthenticateA(hClient_, nMechanism, "tester",
                                        (password_ + "-wrong").c_str()));
            EXPECT_EQ(WL_ERROR_AUTHENTICATION_FAILED, SmtpGetLastError());
            EXPECT_EQ(535, SmtpGetResultCode(hClient_));
            ASSERT_EQ(235, SmtpAuthenticateA(hClient_, nMechanism, "tester",
                                             password_.c_str()))
                << std::hex << SmtpGetLastError();
            std::string recipient = UniqueAddress("mechanism");
            ASSERT_EQ(0, SmtpSendMessageA(hClient_, "sender@peers.test",
                                          recipient.c_str(),
                                          "Subject: mechanism\r\n\r\nx", 0,
                                          SMTP_MESSAGE_MEMORY))
                << std::hex << SmtpGetLastError();
            Disconnect();
            std::string envelope, stored;
            ASSERT_TRUE(TakeStored(recipient, &envelope, &stored));
            EXPECT_NE(std::string::npos, envelope.find("auth: tester\n"))
                << envelope;
        }
    }

    // A SIZE within the limit reaches the server; one above it is refused
    // before any recipient.
    void CheckSize() {
        ASSERT_NE(INVALID_CLIENT, Connect());
        DWORD dwBits = 0;
        ASSERT_TRUE(SmtpGetExtendedOptions(hClient_, &dwBits));
        EXPECT_TRUE(dwBits & SMTP_EXTOPT_SIZE);

        std::string recipient = UniqueAddress("size");
        std::string text = "Subject: size\r\n\r\nsized\r\n";
        ASSERT_EQ(0, SmtpSendMessageA(hClient_, "sender@peers.test",
                                      recipient.c_str(), text.c_str(), 0,
                                      SMTP_MESSAGE_MEMORY))
            << std::hex << SmtpGetLastError();
        std::string envelope, stored;
        ASSERT_TRUE(TakeStored(recipient, &envelope, &stored));
        EXPECT_NE(std::string::npos,
                  envelope.find("options: SIZE=" + std::to_string(text.size()) +
                                "\n"))
            << envelope;

        EXPECT_EQ(SMTP_ERROR, SmtpCreateMessageA(hClient_, "sender@peers.test",
                                                 (DWORD)(sizeLimit_ + 1), 0));
        EXPECT_EQ(WL_ERROR_INSUFFICIENT_STORAGE, SmtpGetLastError());
        EXPECT_EQ(552, SmtpGetResultCode(hClient_));
        Disconnect();
    }

    const PEER *peer_ = nullptr;
    DWORD dwOptions_ = SMTP_OPTION_EXTENDED;
    std::string connectHost_; // the name to connect to, when not host_
    LPSECURITYCREDENTIALSA lpCredentials_ = nullptr;
    std::string host_;
    int port_ = 0;
    std::string mailDir_;
    unsigned long sizeLimit_ = 0;
    std::string password_;
    bool initialised_ = false;
    HCLIENT hClient_ = INVALID_CLIENT;
};

class AiosmtpdPeer : public PeerTest {
  protected:
    void SetUp() override {
        if (!FindPeer(kAiosmtpd))
            GTEST_SKIP() << "SMTP_TEST_SERVER and SMTP_TEST_MAILDIR are not "
                            "set (scripts/test sets them)";
    }
};

class NodemailerPeer : public PeerTest {
  protected:
    void SetUp() override {
        if (!FindPeer(kNodemailer))
            GTEST_SKIP() << "SMTP_TEST_NODEMAILER and SMTP_TEST_NODEMAILER_DIR "
                            "are not set (scripts/test sets them)";
    }
};

TEST_F(AiosmtpdPeer, PlainAndTheAutomaticChoice) {
    CheckMechanisms({SMTP_AUTH_PLAIN, SMTP_AUTH_AUTO});
}

TEST_F(AiosmtpdPeer, BodiesAreStoredAsWritten) {
    CheckBodies();
}

TEST_F(AiosmtpdPeer, LargeBodyIsStoredAsWritten) {
    CheckLargeBody();
}

TEST_F(AiosmtpdPeer, SizeParameterAndRefusal) {
    CheckSize();
}

// AUTH LOGIN: a wrong password is refused with the server's 535; the right
// one logs in, and the message is stored as sent by the user.
TEST_F(AiosmtpdPeer, AuthLogin) {
    ASSERT_NE(INVALID_CLIENT, Connect());
    DWORD dwBits = 0;
    ASSERT_TRUE(SmtpGetExtendedOptions(hClient_, &dwBits));
    EXPECT_TRUE(dwBits & SMTP_EXTOPT_AUTHLOGIN);

    EXPECT_EQ(SMTP_ERROR, SmtpAuthenticateA(hClient_, SMTP_AUTH_LOGIN, "tester",
                                            (password_ + "-wrong").c_str()));
    EXPECT_EQ(WL_ERROR_AUTHENTICATION_FAILED, SmtpGetLastError());
    EXPECT_EQ(535, SmtpGetResultCode(hClient_));

    EXPECT_EQ(235, SmtpAuthenticateA(hClient_, SMTP_AUTH_LOGIN, "tester",
                                     password_.c_str()))
        << std::hex << SmtpGetLastError();
    std::string recipient = UniqueAddress("auth");
    ASSERT_EQ(0, SmtpSendMessageA(hClient_, "sender@peers.test",
                                  recipient.c_str(), "Subject: auth\r\n\r\n.",
                                  0, SMTP_MESSAGE_MEMORY))
        << std::hex << SmtpGetLastError();
    Disconnect();

    std::string envelope, stored;
    ASSERT_TRUE(TakeStored(recipient, &envelope, &stored));
    EXPECT_NE(std::string::npos, envelope.find("auth: tester\n")) << envelope;
    EXPECT_EQ("Subject: auth\r\n\r\n.\r\n", stored);
}

// A reset in the middle of the message data replaces the connection: the
// partial message never arrives, and the new connection is logged in again
// by itself, as the next message's envelope shows.
TEST_F(AiosmtpdPeer, ResetDuringDataReconnectsAndLogsInAgain) {
    ASSERT_NE(INVALID_CLIENT, Connect());
    ASSERT_EQ(235, SmtpAuthenticateA(hClient_, SMTP_AUTH_LOGIN, "tester",
                                     password_.c_str()))
        << std::hex << SmtpGetLastError();
    std::string abandoned = UniqueAddress("abandoned");
    ASSERT_EQ(250, SmtpCreateMessageA(hClient_, "sender@peers.test", 0, 0));
    ASSERT_EQ(250, SmtpAddRecipientA(hClient_, abandoned.c_str()));
    std::string partial = "Subject: partial\r\n\r\nhalf";
    ASSERT_GT(SmtpWrite(hClient_, partial.data(), (INT)partial.size()), 0);

    EXPECT_EQ(250, SmtpReset(hClient_)) << std::hex << SmtpGetLastError();

    std::string recipient = UniqueAddress("after-reset");
    ASSERT_EQ(0, SmtpSendMessageA(hClient_, "sender@peers.test",
                                  recipient.c_str(), "Subject: whole\r\n\r\n",
                                  0, SMTP_MESSAGE_MEMORY))
        << std::hex << SmtpGetLastError();
    Disconnect();

    std::string envelope, stored;
    ASSERT_TRUE(TakeStored(recipient, &envelope, &stored));
    EXPECT_NE(std::string::npos, envelope.find("auth: tester\n")) << envelope;
    EXPECT_FALSE(AnyStored(abandoned));
}

// aiosmtpd announces no DSN, so delivery options are refused and no DSN
// parameter is ever sent.
TEST_F(AiosmtpdPeer, NoDsnWithoutTheExtension) {
    ASSERT_NE(INVALID_CLIENT, Connect());
    EXPECT_FALSE(SmtpSetDeliveryOptions(hClient_, SMTP_NOTIFY_SUCCESS |
                                                      SMTP_RETURN_MESSAGE));
    EXPECT_EQ(WL_ERROR_OPTION_NOT_SUPPORTED, SmtpGetLastError());
    std::string recipient = UniqueAddress("nodsn");
    ASSERT_EQ(0,
              SmtpSendMessageA(hClient_, "sender@peers.test", recipient.c_str(),
                               "Subject: x\r\n\r\nx", 0, SMTP_MESSAGE_MEMORY));
    Disconnect();
    std::string envelope, stored;
    ASSERT_TRUE(TakeStored(recipient, &envelope, &stored));
    EXPECT_EQ(std::string::npos, envelope.find("RET=")) << envelope;
}

TEST_F(NodemailerPeer, PlainXoauth2AndTheAutomaticChoice) {
    CheckMechanisms({SMTP_AUTH_PLAIN, SMTP_AUTH_XOAUTH2, SMTP_AUTH_AUTO});
}

TEST_F(NodemailerPeer, BodiesAreStoredAsWritten) {
    CheckBodies();
}

TEST_F(NodemailerPeer, LargeBodyIsStoredAsWritten) {
    CheckLargeBody();
}

TEST_F(NodemailerPeer, SizeParameterAndRefusal) {
    CheckSize();
}

// The delivery options reach the server as NOTIFY, ORCPT and RET, and the
// server takes them as DSN requests.
TEST_F(NodemailerPeer, DsnParametersReachTheServer) {
    struct CASE {
        DWORD dwOptions;
        const char *lpszMail; // the MAIL parameters after SIZE
        const char *lpszRet;  // the server's RET line, or null for none
        const char *lpszNotify;
        bool bOrcpt;
    };
    const CASE kCases[] = {
        {SMTP_NOTIFY_SUCCESS | SMTP_NOTIFY_FAILURE | SMTP_RETURN_HEADERS,
         " RET=HDRS", "HDRS", "SUCCESS,FAILURE", true},
        {SMTP_NOTIFY_DELAY | SMTP_RETURN_MESSAGE | SMTP_RETURN_HEADERS,
         " RET=FULL", "FULL", "DELAY", true},
        {SMTP_NOTIFY_NEVER, "", nullptr, "NEVER", false},
        {SMTP_RETURN_MESSAGE, " RET=FULL", "FULL", nullptr, false},
    };
    ASSERT_NE(INVALID_CLIENT, Connect());
    DWORD dwBits = 0;
    ASSERT_TRUE(SmtpGetExtendedOptions(hClient_, &dwBits));
    ASSERT_TRUE(dwBits & SMTP_EXTOPT_DSN);
    for (const CASE &c : kCases) {
        SCOPED_TRACE(c.dwOptions);
        ASSERT_TRUE(SmtpSetDeliveryOptions(hClient_, c.dwOptions))
            << std::hex << SmtpGetLastError();
        // A "+" in the address goes into ORCPT as xtext ("+2B"), which the
        // server reads back to the address.
        std::string recipient = UniqueAddress("dsn+tag");
        std::string text = "Subject: dsn\r\n\r\nnotify me\r\n";
        ASSERT_EQ(0,
                  SmtpSendMessageA(hClient_, "sender@peers.test",
                                   ("\"Dee Es\" <" + recipient + ">").c_str(),
                                   text.c_str(), 0, SMTP_MESSAGE_MEMORY))
            << std::hex << SmtpGetLastError();
        std::string envelope, stored;
        ASSERT_TRUE(TakeStored(recipient, &envelope, &stored));
        std::string expected = "from: sender@peers.test\noptions: SIZE=" +
                               std::to_string(text.size()) + c.lpszMail + "\n";
        if (c.lpszRet != nullptr)
            expected += std::string("ret: ") + c.lpszRet + "\n";
        expected += "to: " + recipient + "\n";
        if (c.lpszNotify != nullptr)
            expected += std::string("notify: ") + c.lpszNotify + "\n";
        if (c.bOrcpt)
            expected += "orcpt: rfc822;" + recipient + "\n";
        EXPECT_EQ(expected, envelope);
        EXPECT_TRUE(SameBytes(Stored(text), stored));
    }
    Disconnect();
}

// Refusals from the server's callbacks arrive as the library's errors for
// their reply codes: a refused sender stops the transaction, refused
// recipients are skipped, and a refused message fails its end of data.
TEST_F(NodemailerPeer, RefusalsFromTheServer) {
    ASSERT_NE(INVALID_CLIENT, Connect());

    EXPECT_EQ(SMTP_ERROR,
              SmtpCreateMessageA(hClient_, "reject@peers.test", 0, 0));
    EXPECT_EQ(WL_ERROR_INVALID_DOMAIN, SmtpGetLastError());
    EXPECT_EQ(553, SmtpGetResultCode(hClient_));

    struct CASE {
        const char *lpszLocal;
        INT nCode;
        DWORD dwError;
    };
    const CASE kRecipients[] = {
        {"refuse", 550, WL_ERROR_INVALID_SENDER},
        {"busy", 450, WL_ERROR_MAILBOX_UNAVAILABLE},
        {"full", 552, WL_ERROR_INSUFFICIENT_STORAGE},
    };
    ASSERT_EQ(250, SmtpCreateMessageA(hClient_, "sender@peers.test", 0, 0));
    for (const CASE &c : kRecipients) {
        SCOPED_TRACE(c.lpszLocal);
        std::string address = std::string(c.lpszLocal) + "@peers.test";
        EXPECT_EQ(SMTP_ERROR, SmtpAddRecipientA(hClient_, address.c_str()));
        EXPECT_EQ(WL_ERROR_NO_VALID_RECIPIENTS, SmtpGetLastError());
        EXPECT_EQ(c.nCode, SmtpGetResultCode(hClient_));
    }

    // Of three recipients one is refused; the message reaches the others.
    std::string first = UniqueAddress("first");
    std::string last = UniqueAddress("last");
    std::string list = "\"First, Peer\" <" + first +
                       ">, refuse@peers.test; Last <" + last + ">";
    ASSERT_EQ(0, SmtpSendMessageA(hClient_, "sender@peers.test", list.c_str(),
                                  "Subject: some\r\n\r\nto two", 0,
                                  SMTP_MESSAGE_MEMORY))
        << std::hex << SmtpGetLastError();
    std::string envelope, stored;
    ASSERT_TRUE(TakeStored(first, &envelope, &stored));
    EXPECT_NE(std::string::npos, envelope.find("to: " + last + "\n"));
    EXPECT_EQ(std::string::npos, envelope.find("refuse@")) << envelope;

    // The message itself refused after its data.
    std::string refused = UniqueAddress("refused");
    ASSERT_EQ(250, SmtpCreateMessageA(hClient_, "sender@peers.test", 0, 0));
    ASSERT_EQ(250, SmtpAddRecipientA(
                       hClient_, (refused + ", nodata@peers.test").c_str()));
    std::string text = "Subject: no\r\n\r\nno";
    ASSERT_GT(SmtpWrite(hClient_, text.data(), (INT)text.size()), 0);
    EXPECT_EQ(SMTP_ERROR, SmtpCloseMessage(hClient_));
    EXPECT_EQ(WL_ERROR_SERVER_TRANSACTION_FAILED, SmtpGetLastError());
    EXPECT_EQ(554, SmtpGetResultCode(hClient_));
    EXPECT_FALSE(AnyStored(refused));

    // The session goes on.
    EXPECT_EQ(250, SmtpCommandA(hClient_, "NOOP", nullptr));
    Disconnect();
}

} // namespace

// ---------------------------------------------------------------------------
// Secure servers
// ---------------------------------------------------------------------------

class SecurePeer : public PeerTest {
  protected:
    void Use(const PEER &peer, DWORD dwOptions) {
        if (!FindPeer(peer))
            GTEST_SKIP() << peer.lpszServerVariable
                         << " is not set (scripts/test sets it)";
        dwOptions_ = dwOptions;
        // The certificates name localhost and 127.0.0.1.
        connectHost_ = "localhost";
        certs_ = Environment("SMTP_TEST_CERTS", "");
    }
    void TearDown() override {
        SmtpDeleteSecurityCredentialsA(&lpCredentials_);
        PeerTest::TearDown();
    }
    // Sends one short message and gives the envelope the server stored.
    std::string SendOne(const char *lpszTag) {
        std::string recipient = UniqueAddress(lpszTag);
        std::string text = std::string("Subject: ") + lpszTag + "\r\n\r\n" +
                           BinaryBody(20000, 5) + "\r\n.\r\nend";
        EXPECT_EQ(0, SmtpSendMessageA(hClient_, "sender@peers.test",
                                      recipient.c_str(), text.data(),
                                      (DWORD)text.size(), SMTP_MESSAGE_MEMORY))
            << std::hex << SmtpGetLastError();
        std::string envelope, stored;
        EXPECT_TRUE(TakeStored(recipient, &envelope, &stored));
        EXPECT_TRUE(SameBytes(Stored(text), stored));
        return envelope;
    }
    std::string certs_;
};

const DWORD kImplicitTls =
    SMTP_OPTION_EXTENDED | SMTP_OPTION_SECURE | SMTP_OPTION_SECURE_NOEXT;
const DWORD kStartTlsOptions = SMTP_OPTION_EXTENDED | SMTP_OPTION_SECURE;

// Implicit TLS: the message arrives whole, and the security information
// names a TLS connection with the server certificate's check passed, its
// validity around now, its issuer (the test CA, whose multi-valued name
// part is joined by a space) and its subject.
TEST_F(SecurePeer, ImplicitTlsSendsAndReportsTheConnection) {
    Use(kTls, kImplicitTls);
    if (IsSkipped())
        return;
    ASSERT_NE(INVALID_CLIENT, Connect());
    SendOne("implicit");

    SECURITYINFOA info;
    memset(&info, 0xA5, sizeof(info));
    info.dwSize = sizeof(info);
    ASSERT_TRUE(SmtpGetSecurityInformationA(hClient_, &info))
        << std::hex << SmtpGetLastError();
    EXPECT_EQ(sizeof(info), info.dwSize);
    // TLS 1.2 and 1.3 have no value of their own.
    EXPECT_EQ((DWORD)SECURITY_PROTOCOL_UNKNOWN, info.dwProtocol);
    EXPECT_GE(info.dwCipherStrength, 128u);
    EXPECT_EQ((DWORD)SECURITY_CERTIFICATE_VALID, info.dwCertStatus);
    time_t now = time(nullptr);
    int nYear = gmtime(&now)->tm_year + 1900;
    EXPECT_LE(info.stCertIssued.wYear, nYear);
    EXPECT_GE(info.stCertExpires.wYear, nYear);
    EXPECT_GE(info.stCertIssued.wMonth, 1);
    ASSERT_NE(nullptr, info.lpszCertIssuer);
    ASSERT_NE(nullptr, info.lpszCertSubject);
    std::string issuer = info.lpszCertIssuer;
    EXPECT_NE(std::string::npos, issuer.find("CN=smtpclient Test CA"))
        << issuer;
    EXPECT_NE(std::string::npos, issuer.find("O=smtpclient tests")) << issuer;
    EXPECT_EQ(std::string::npos, issuer.find('+')) << issuer;
    EXPECT_NE(std::string::npos,
              std::string(info.lpszCertSubject).find("CN=localhost"))
        << info.lpszCertSubject;

    SECURITYINFOW wide;
    memset(&wide, 0, sizeof(wide));
    wide.dwSize = sizeof(wide);
    ASSERT_TRUE(SmtpGetSecurityInformationW(hClient_, &wide));
    EXPECT_EQ(info.dwCipherStrength, wide.dwCipherStrength);
    ASSERT_NE(nullptr, wide.lpszCertIssuer);
    std::string narrowed;
    for (const WCHAR *p = wide.lpszCertIssuer; *p != 0; p++)
        narrowed += (char)*p;
    EXPECT_EQ(issuer, narrowed);

    info.dwSize = sizeof(info) - 1;
    EXPECT_FALSE(SmtpGetSecurityInformationA(hClient_, &info));
    EXPECT_EQ(WL_ERROR_INVALID_PARAMETER, SmtpGetLastError());
    Disconnect();
}

// The certificate names 127.0.0.1 too, so an address literal passes the
// name check.
TEST_F(SecurePeer, AddressLiteralMatchesTheCertificate) {
#ifdef _WIN32
    GTEST_SKIP() << "Wine's certificate check compares a host name only with "
                    "DNS names, never with the certificate's IP addresses";
#endif
    Use(kTls, kImplicitTls);
    if (IsSkipped())
        return;
    connectHost_ = "127.0.0.1";
    ASSERT_NE(INVALID_CLIENT, Connect());
    Disconnect();
}

// STARTTLS: the server offers AUTH only on the secured connection, so the
// extensions of the second EHLO replace the first's; logging in and
// sending go through the secure channel.
TEST_F(SecurePeer, StartTlsThenAuthAndSend) {
    Use(kStartTls, kStartTlsOptions);
    if (IsSkipped())
        return;
    ASSERT_NE(INVALID_CLIENT, Connect());
    DWORD dwBits = 0;
    ASSERT_TRUE(SmtpGetExtendedOptions(hClient_, &dwBits));
    EXPECT_TRUE(dwBits & SMTP_EXTOPT_AUTHLOGIN);
    EXPECT_FALSE(dwBits & SMTP_EXTOPT_STARTTLS);
    ASSERT_EQ(235, SmtpAuthenticateA(hClient_, SMTP_AUTH_LOGIN, "tester",
                                     password_.c_str()))
        << std::hex << SmtpGetLastError();
    std::string envelope = SendOne("starttls");
    EXPECT_NE(std::string::npos, envelope.find("auth: tester\n")) << envelope;
    Disconnect();
}

// A reset in the middle of the data reconnects, secures the new connection
// again and logs in again.
TEST_F(SecurePeer, ResetDuringDataReconnectsSecurely) {
    Use(kStartTls, kStartTlsOptions);
    if (IsSkipped())
        return;
    ASSERT_NE(INVALID_CLIENT, Connect());
    ASSERT_EQ(235, SmtpAuthenticateA(hClient_, SMTP_AUTH_LOGIN, "tester",
                                     password_.c_str()));
    std::string abandoned = UniqueAddress("abandoned");
    ASSERT_EQ(250, SmtpCreateMessageA(hClient_, "sender@peers.test", 0, 0));
    ASSERT_EQ(250, SmtpAddRecipientA(hClient_, abandoned.c_str()));
    ASSERT_GT(SmtpWrite(hClient_, "Subject: half\r\n\r\nhalf", 22), 0);
    EXPECT_EQ(250, SmtpReset(hClient_)) << std::hex << SmtpGetLastError();
    std::string envelope = SendOne("after-secure-reset");
    EXPECT_NE(std::string::npos, envelope.find("auth: tester\n")) << envelope;
    EXPECT_FALSE(AnyStored(abandoned));
    Disconnect();
}

// The client certificate, from the PFX file by its friendly name (letter
// case aside) and from the user's store by text of its subject, reaches the
// server, which names it in the envelope.
TEST_F(SecurePeer, ClientCertificateFromFileAndStore) {
    Use(kClientCert, kImplicitTls);
    if (IsSkipped())
        return;
    std::string pfx = HostPath(certs_ + "/client.p12").string();
    ASSERT_TRUE(SmtpCreateSecurityCredentialsA(
        0, SECURITY_CERTSTORE_PFXFILE | SECURITY_CERTSTORE_USER, nullptr,
        "clientpass", pfx.c_str(), "SMTPCLIENT Test Client", nullptr,
        &lpCredentials_));
    ASSERT_NE(INVALID_CLIENT, Connect()) << pfx;
    std::string envelope = SendOne("client-pfx");
    EXPECT_NE(std::string::npos, envelope.find("client: ")) << envelope;
    EXPECT_NE(std::string::npos, envelope.find("smtpclient test client"))
        << envelope;
    Disconnect();

    ASSERT_TRUE(SmtpCreateSecurityCredentialsA(
        0, 0, nullptr, nullptr, "MY", "test client", nullptr, &lpCredentials_));
    ASSERT_NE(INVALID_CLIENT, Connect());
    envelope = SendOne("client-store");
    EXPECT_NE(std::string::npos, envelope.find("smtpclient test client"))
        << envelope;
    Disconnect();
}

// A wrong PFX password, a certificate name that nothing matches, and a
// missing PFX file fail the connect before any byte goes to the server.
TEST_F(SecurePeer, ClientCertificateThatCannotBeHad) {
    Use(kClientCert, kImplicitTls);
    if (IsSkipped())
        return;
    std::string pfx = HostPath(certs_ + "/client.p12").string();
    struct CASE {
        const char *lpszWhat;
        DWORD dwOptions;
        const char *lpszPassword;
        std::string store;
        const char *lpszName;
        DWORD dwError;
    };
    const CASE kCases[] = {
        {"wrong password", SECURITY_CERTSTORE_PFXFILE, "wrong", pfx,
         "smtpclient test client", WL_ERROR_SECURITY_CREDENTIALS},
        {"no such certificate", SECURITY_CERTSTORE_PFXFILE, "clientpass", pfx,
         "nobody at all", WL_ERROR_SECURITY_CREDENTIALS},
        {"no such file", SECURITY_CERTSTORE_PFXFILE, "clientpass",
         pfx + ".missing", "smtpclient test client", WL_ERROR_FILE_NOT_FOUND},
        {"no file name", SECURITY_CERTSTORE_PFXFILE, "clientpass", "",
         "smtpclient test client", WL_ERROR_INVALID_FILE_NAME},
        {"no such store", SECURITY_CERTSTORE_USER, nullptr,
         "NoSuchStoreAnywhere", "smtpclient test client",
         WL_ERROR_SECURITY_CREDENTIALS},
    };
    for (const CASE &c : kCases) {
        SCOPED_TRACE(c.lpszWhat);
        ASSERT_TRUE(SmtpCreateSecurityCredentialsA(
            0, c.dwOptions, nullptr, c.lpszPassword, c.store.c_str(),
            c.lpszName, nullptr, &lpCredentials_));
        hClient_ = SmtpConnectA(connectHost_.c_str(), port_, 30, dwOptions_,
                                nullptr, lpCredentials_);
        EXPECT_EQ(INVALID_CLIENT, hClient_);
        EXPECT_EQ(c.dwError, SmtpGetLastError());
    }
}

// Without a client certificate the server ends the handshake.
TEST_F(SecurePeer, ServerThatRequiresACertificateRefusesNone) {
    Use(kClientCert, kImplicitTls);
    if (IsSkipped())
        return;
    hClient_ = SmtpConnectA(connectHost_.c_str(), port_, 30, dwOptions_,
                            nullptr, nullptr);
    EXPECT_EQ(INVALID_CLIENT, hClient_);
    DWORD dwError = SmtpGetLastError();
    // The refusal comes as an alert during the handshake, or, with TLS 1.3,
    // once the client reads the greeting.
    EXPECT_TRUE(dwError == WL_ERROR_SECURITY_CONTEXT ||
                dwError == WL_ERROR_SECURITY_DECRYPTION ||
                dwError == WL_ERROR_CONNECTION_CLOSED)
        << std::hex << dwError;
}

// An expired certificate, one for another name and a self-signed one each
// fail the connect with the certificate error, and no session is left.
TEST(BadCertificate, FailsTheConnect) {
    const char *kServers[] = {"SMTP_TEST_TLS_EXPIRED",
                              "SMTP_TEST_TLS_WRONGNAME",
                              "SMTP_TEST_TLS_SELFSIGNED"};
    ASSERT_TRUE(SmtpInitializeA(0));
    int nTried = 0;
    for (const char *lpszVariable : kServers) {
        SCOPED_TRACE(lpszVariable);
        std::string server = Environment(lpszVariable, "");
        size_t colon = server.rfind(':');
        if (colon == std::string::npos)
            continue;
        nTried++;
        int nPort = atoi(server.c_str() + colon + 1);
        HCLIENT hClient = SmtpConnectA(
            "localhost", nPort, 30,
            SMTP_OPTION_SECURE | SMTP_OPTION_SECURE_NOEXT, nullptr, nullptr);
        EXPECT_EQ(INVALID_CLIENT, hClient);
        EXPECT_EQ(WL_ERROR_SECURITY_CERTIFICATE, SmtpGetLastError());
    }
    SmtpUninitialize();
    if (nTried == 0)
        GTEST_SKIP() << "the bad-certificate servers are not set "
                        "(scripts/test sets them)";
}

// A process that only ever connects in the clear never loads the security
// provider or the certificate library; the first secure connect does.
TEST_F(SecurePeer, ProviderIsLoadedOnlyForASecureConnect) {
    auto loaded = [](const char *lpszName) {
#ifdef _WIN32
        return GetModuleHandleA(lpszName) != nullptr;
#else
        std::string maps;
        ReadWholeFile("/proc/self/maps", &maps);
        return maps.find(lpszName) != std::string::npos;
#endif
    };
#ifdef _WIN32
    const char *kModules[] = {"schannel.dll", "secur32.dll", "security.dll"};
#else
    const char *kModules[] = {"libsmtpclient-security.so", "libssl.so"};
#endif
    std::string tls = Environment(kTls.lpszServerVariable, "");
    if (tls.rfind(':') == std::string::npos)
        GTEST_SKIP() << "SMTP_TEST_TLS_SERVER is not set";
    if (!FindPeer(kAiosmtpd))
        GTEST_SKIP() << "SMTP_TEST_SERVER is not set";
    ASSERT_NE(INVALID_CLIENT, Connect());
    Disconnect();
    for (const char *lpszModule : kModules)
        EXPECT_FALSE(loaded(lpszModule)) << lpszModule;

    hClient_ = SmtpConnectA("localhost", atoi(tls.c_str() + tls.rfind(':') + 1),
                            60, kImplicitTls, nullptr, nullptr);
    ASSERT_NE(INVALID_CLIENT, hClient_) << std::hex << SmtpGetLastError();
    Disconnect();
    EXPECT_TRUE(loaded(kModules[0])) << kModules[0];
}
