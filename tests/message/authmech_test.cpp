// authmech_test.cpp - AUTH PLAIN, AUTH XOAUTH2 and the automatic choice:
// the mechanisms read from the EHLO reply's AUTH line, the response on the
// AUTH line or after the server's challenge, long tokens, the error report
// of XOAUTH2, the cancel of an exchange the client cannot go on with, the
// trace, and the login again after a reconnecting reset.
#include "session/session_fixture.h"

#include "net/trace.h"
#include "net/tracehooks.h"

#include <string.h>

namespace sessiontest {
namespace {

using smtptest::Reply;
using smtptest::ReplyTo;

// Base64 written out here, apart from the library's encoder.
std::string Base64(const std::string &bytes) {
    // The standard alphabet in value order, so a six-bit value from 0 to 63 serves directly as the
    // index of its character.
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        // Up to three bytes fill 24 bits from the top, and missing ones stay zero. The cast
        // through unsigned char keeps bytes from 0x80 up from being sign-extended over the whole
        // group.
        unsigned n = (unsigned char)bytes[i] << 16;
        if (i + 1 < bytes.size())
            n |= (unsigned char)bytes[i + 1] << 8;
        if (i + 2 < bytes.size())
            n |= (unsigned char)bytes[i + 2];
        text += kAlphabet[(n >> 18) & 63];
        text += kAlphabet[(n >> 12) & 63];
        // The third character needs a second input byte and the fourth a third one; otherwise
        // padding takes the place. "user" gives "dXNl" for "use", then "cg==" for the lone "r":
        // 0x720000 yields the indexes 28 and 32.
        text += i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=';
        text += i + 2 < bytes.size() ? kAlphabet[n & 63] : '=';
    }
    return text;
}

// The PLAIN response: an empty authorization identity, NUL, the user, NUL, the password. The NULs
// are built with a count, since a "\0" literal would convert to an empty std::string.
std::string Plain(const std::string &user, const std::string &password) {
    return Base64(std::string(1, '\0') + user + std::string(1, '\0') +
                  password);
}

std::string OAuth(const std::string &user, const std::string &token) {
    // "\1" is an octal escape for the separator byte 0x01. It ends at the "a" of "auth", which is
    // no octal digit. Two separators close the response.
    return Base64("user=" + user + "\1auth=Bearer " + token + "\1\1");
}

// Puts the login steps between the greeting with the EHLO reply and the final QUIT. An empty
// middle makes a server that expects no AUTH command at all.
std::vector<Step> Script(const std::string &ehlo, std::vector<Step> middle) {
    std::vector<Step> script = {smtptest::Greet("220 hi\r\n"),
                                ReplyTo("EHLO", ehlo)};
    script.insert(script.end(), middle.begin(), middle.end());
    script.push_back(ReplyTo("QUIT", "221 bye\r\n"));
    return script;
}

// The hyphen after 250 marks a line with more to follow, the space marks the last one. The AUTH
// line stands in the middle, so the whole reply has to be searched.
const std::string kEhlo =
    Crlf({"250-mx.example", "250-AUTH LOGIN PLAIN XOAUTH2", "250 SIZE 100"});

// Which mechanisms the words of the AUTH line name; the looser rule of
// LOGIN stays as it was.
TEST_F(SessionTest, MechanismsAreTheWordsOfTheAuthLine) {
    const DWORD kBoth = SMTP_EXTOPT_AUTHPLAIN | SMTP_EXTOPT_XOAUTH2;
    struct {
        const char *lpszName;
        std::string ehlo;
        DWORD dwBits; // of kBoth and SMTP_EXTOPT_AUTHLOGIN
    } cases[] = {
        {"both and login", kEhlo, kBoth | SMTP_EXTOPT_AUTHLOGIN},
        {"lower case", Crlf({"250-mx", "250 auth xoauth2 plain"}), kBoth},
        {"equals form", Crlf({"250-mx", "250 AUTH=PLAIN"}),
         SMTP_EXTOPT_AUTHPLAIN},
        {"words of other lines", Crlf({"250-PLAIN XOAUTH2", "250 AUTH LOGIN"}),
         SMTP_EXTOPT_AUTHLOGIN},
        {"longer words", Crlf({"250-mx", "250 AUTH PLAINX XOAUTH2-X"}), 0},
        {"glued to AUTH", Crlf({"250-mx", "250 AUTHPLAIN"}), 0},
        {"no mechanism", Crlf({"250-mx", "250 AUTH"}), 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.lpszName);
        Serve(Script(c.ehlo, {}));
        HCLIENT hClient = Connect(SMTP_OPTION_EXTENDED);
        ASSERT_NE(INVALID_CLIENT, hClient);
        DWORD dwOptions = 0;
        ASSERT_TRUE(SmtpGetExtendedOptions(hClient, &dwOptions));
        // The mask leaves out the bits of other extensions, as kEhlo also announces SIZE. LOGIN is
        // part of it, so a row also fails when LOGIN is reported without being expected.
        EXPECT_EQ(c.dwBits, dwOptions & (kBoth | SMTP_EXTOPT_AUTHLOGIN));
        SmtpDisconnect(hClient);
        server_.reset();
    }
}

// The exchanges on the wire, byte for byte.
TEST_F(SessionTest, SingleResponseMechanisms) {
    // With the user name and the fixed parts this makes 16408 bytes, which is 21880 characters of
    // Base64.
    const std::string token(16384, 't');
    // The PLAIN response becomes 606 bytes or 808 characters, and is expected on a line of its own
    // after the 334. With "pass" it is 10 bytes or 16 characters and goes on the AUTH line.
    const std::string longPassword(600, 'p');
    // The steps are the server's side of the login, and sent is what the client writes between
    // EHLO and QUIT. Where both are empty, the login must fail before anything goes out. An
    // unexpected 334 is answered with "*" for PLAIN, but with an empty line for XOAUTH2, whose 334
    // then carries the error report.
    struct {
        const char *lpszName;
        INT nAuthType;
        std::string ehlo;
        std::string password;
        std::vector<Step> steps;
        INT nResult;
        DWORD dwError;
        std::string sent;
    } cases[] = {
        {"PLAIN on the AUTH line",
         SMTP_AUTH_PLAIN,
         kEhlo,
         "pass",
         {ReplyTo("AUTH PLAIN", "235 ok\r\n")},
         235,
         0,
         "AUTH PLAIN " + Plain("user", "pass") + "\r\n"},
        {"PLAIN after the challenge",
         SMTP_AUTH_PLAIN,
         kEhlo,
         longPassword,
         {ReplyTo("AUTH PLAIN", "334 \r\n"), Reply("235 ok\r\n")},
         235,
         0,
         "AUTH PLAIN\r\n" + Plain("user", longPassword) + "\r\n"},
        {"PLAIN challenged again is cancelled",
         SMTP_AUTH_PLAIN,
         kEhlo,
         "pass",
         {ReplyTo("AUTH PLAIN", "334 more?\r\n"), ReplyTo("*", "501 gone\r\n")},
         SMTP_ERROR,
         WL_ERROR_AUTHENTICATION_FAILED,
         "AUTH PLAIN " + Plain("user", "pass") + "\r\n*\r\n"},
        {"PLAIN refused",
         SMTP_AUTH_PLAIN,
         kEhlo,
         "pass",
         {ReplyTo("AUTH PLAIN", "535 no\r\n")},
         SMTP_ERROR,
         WL_ERROR_AUTHENTICATION_FAILED,
         "AUTH PLAIN " + Plain("user", "pass") + "\r\n"},
        {"XOAUTH2 on the AUTH line",
         SMTP_AUTH_XOAUTH2,
         kEhlo,
         "ya29.tok",
         {ReplyTo("AUTH XOAUTH2", "235 ok\r\n")},
         235,
         0,
         "AUTH XOAUTH2 " + OAuth("user", "ya29.tok") + "\r\n"},
        {"XOAUTH2 16 KiB token",
         SMTP_AUTH_XOAUTH2,
         kEhlo,
         token,
         {ReplyTo("AUTH XOAUTH2", "334 \r\n"), Reply("235 ok\r\n")},
         235,
         0,
         "AUTH XOAUTH2\r\n" + OAuth("user", token) + "\r\n"},
        {"XOAUTH2 error report",
         SMTP_AUTH_XOAUTH2,
         kEhlo,
         "expired",
         {ReplyTo("AUTH XOAUTH2",
                  "334 " + Base64("{\"status\":\"401\"}") + "\r\n"),
          Reply("535 5.7.8 bad token\r\n")},
         SMTP_ERROR,
         WL_ERROR_AUTHENTICATION_FAILED,
         "AUTH XOAUTH2 " + OAuth("user", "expired") + "\r\n\r\n"},
        {"automatic takes PLAIN",
         SMTP_AUTH_AUTO,
         kEhlo,
         "pass",
         {ReplyTo("AUTH PLAIN", "235 ok\r\n")},
         235,
         0,
         "AUTH PLAIN " + Plain("user", "pass") + "\r\n"},
        {"automatic falls back to LOGIN",
         SMTP_AUTH_AUTO,
         Crlf({"250-mx", "250 AUTH LOGIN"}),
         "pass",
         {ReplyTo("AUTH LOGIN", "334 VXNlcm5hbWU6\r\n"),
          Reply("334 UGFzc3dvcmQ6\r\n"), Reply("235 ok\r\n")},
         235,
         0,
         "AUTH LOGIN\r\ndXNlcg==\r\ncGFzcw==\r\n"},
        {"XOAUTH2 not offered",
         SMTP_AUTH_XOAUTH2,
         Crlf({"250-mx", "250 AUTH LOGIN PLAIN"}),
         "tok",
         {},
         SMTP_ERROR,
         WL_ERROR_AUTHENTICATION_FAILED,
         ""},
        {"unknown mechanism",
         5,
         kEhlo,
         "pass",
         {},
         SMTP_ERROR,
         WL_ERROR_INVALID_AUTHENTICATION_TYPE,
         ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.lpszName);
        Serve(Script(c.ehlo, c.steps));
        HCLIENT hClient = Connect(SMTP_OPTION_EXTENDED);
        ASSERT_NE(INVALID_CLIENT, hClient);
        EXPECT_EQ(c.nResult, SmtpAuthenticateA(hClient, c.nAuthType, "user",
                                               c.password.c_str()));
        // Successful rows hold 0 only as a filler; the last error is compared after a failure
        // alone.
        if (c.nResult == SMTP_ERROR) {
            EXPECT_EQ(c.dwError, SmtpGetLastError());
        }
        // The session has to be looked up before the disconnect, while the handle is still valid.
        LPSMTPSESSION lpSession = FindSessionByHandle(hClient);
        EXPECT_EQ(c.nResult != SMTP_ERROR, !!lpSession->bAuthenticated);
        if (c.nResult != SMTP_ERROR) {
            // The secret must be kept whole, the 16384-byte token included, because a reconnecting
            // reset logs in with it again.
            EXPECT_EQ(c.password, lpSession->lpszAuthSecret);
        }
        SmtpDisconnect(hClient);
        // The comparison covers the entire stream, so a stray byte fails the row. It comes after
        // the disconnect, as QUIT belongs to the expected text, and before the server is dropped.
        // A failed login still ends with an ordinary QUIT.
        EXPECT_EQ("EHLO client\r\n" + c.sent + "QUIT\r\n", Sent());
        server_.reset();
    }
}

// Global because the trace hook is a plain function pointer and can carry no state of its own.
std::string g_traced;

int WINAPI RecordSend(int nResult, SOCKET, const char *lpBuffer, int cbBuffer,
                      int) {
    // Takes the full length handed to the hook, whatever the send's result was; that result is
    // passed on unchanged.
    g_traced.append(lpBuffer, (size_t)cbBuffer);
    return nResult;
}

// The response lines reach the trace as placeholders, the token's length
// included; the empty answer to an error report too.
TEST_F(SessionTest, TokensNeverReachTheTrace) {
    Serve(Script(
        kEhlo, {ReplyTo("AUTH XOAUTH2", "334 e30=\r\n"), Reply("535 no\r\n")}));
    HCLIENT hClient = Connect(SMTP_OPTION_EXTENDED);
    ASSERT_NE(INVALID_CLIENT, hClient);
    // Hooked only after connecting and unhooked before the disconnect, so that EHLO and QUIT stay
    // out of the recording.
    auto lpfnSaved = g_TraceHooks.pfn_TX_send;
    g_TraceHooks.pfn_TX_send = RecordSend;
    g_traced.clear();
    // EXPECT rather than ASSERT, so that a mismatch does not leave the test before the hook is
    // restored.
    EXPECT_EQ(SMTP_ERROR,
              SmtpAuthenticateA(hClient, SMTP_AUTH_XOAUTH2, "u", "sekrit"));
    g_TraceHooks.pfn_TX_send = lpfnSaved;
    // One placeholder for the AUTH line with the token and one for the empty answer, joined as
    // adjacent literals. Equality means that no other traced text is accepted.
    EXPECT_EQ(TRACE_HIDDEN_TEXT TRACE_HIDDEN_TEXT, g_traced);
    SmtpDisconnect(hClient);
}

// A reset during message data reconnects and logs in again with the
// mechanism and the whole secret of the last login.
TEST_F(SessionTest, ResetLogsInAgainWithTheSameMechanism) {
    // Long enough to make both mechanisms wait for the 334: 4008 characters of Base64 for PLAIN
    // and 4032 for XOAUTH2.
    const std::string token(3000, 'k');
    struct {
        INT nAuthType;
        std::string command;
        std::vector<Step> login;
        std::string sent;
    } cases[] = {
        {SMTP_AUTH_PLAIN,
         "AUTH PLAIN",
         {ReplyTo("AUTH PLAIN", "334 \r\n"), Reply("235 ok\r\n")},
         "AUTH PLAIN\r\n" + Plain("user", token) + "\r\n"},
        {SMTP_AUTH_XOAUTH2,
         "AUTH XOAUTH2",
         {ReplyTo("AUTH XOAUTH2", "334 \r\n"), Reply("235 ok\r\n")},
         "AUTH XOAUTH2\r\n" + OAuth("user", token) + "\r\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.command);
        std::vector<Step> script = {smtptest::Greet("220 first\r\n"),
                                    ReplyTo("EHLO", kEhlo)};
        script.insert(script.end(), c.login.begin(), c.login.end());
        // The first connection has no further replies to give. The greeting after this step
        // belongs to the second connection, where the same login steps must come again before
        // RSET.
        script.push_back(smtptest::Hold());
        script.push_back(smtptest::Greet("220 second\r\n"));
        script.push_back(ReplyTo("EHLO", kEhlo));
        script.insert(script.end(), c.login.begin(), c.login.end());
        script.push_back(ReplyTo("RSET", "250 reset\r\n"));
        script.push_back(ReplyTo("QUIT", "221 bye\r\n"));
        Serve(script);
        HCLIENT hClient = Connect(SMTP_OPTION_EXTENDED);
        ASSERT_NE(INVALID_CLIENT, hClient);
        ASSERT_EQ(235, SmtpAuthenticateA(hClient, c.nAuthType, "user",
                                         token.c_str()));
        // Set by hand, so the reset finds a session in message data without an envelope and DATA
        // having been sent.
        FindSessionByHandle(hClient)->bDataMode = TRUE;
        // The 250 is the reply to RSET on the second connection, so it also shows that the new
        // login went through.
        EXPECT_EQ(250, SmtpReset(hClient)) << std::hex << SmtpGetLastError();
        // The handle outlives the reconnect, and the session behind it must still hold the
        // mechanism for a further reset.
        EXPECT_EQ(c.nAuthType, FindSessionByHandle(hClient)->nAuthType);
        SmtpDisconnect(hClient);
        // No RSET or QUIT may appear on the first connection: during message data a server would
        // take them as text of the message.
        EXPECT_EQ("EHLO client\r\n" + c.sent, Sent(0));
        EXPECT_EQ("EHLO client\r\n" + c.sent + "RSET\r\nQUIT\r\n", Sent(1));
        server_.reset();
    }
}

} // namespace
} // namespace sessiontest
