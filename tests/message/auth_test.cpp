// auth_test.cpp - AUTH LOGIN: the Base64 encoder, the exchange on the wire,
// the checks made before anything is sent, the server's refusals at each
// step, the length limit of a login line, the stored credentials, and the
// login again after a reconnecting reset.
#include "session/session_fixture.h"

#include "common/wide.h"
#include "message/auth.h"
#include "net/trace.h"
#include "net/tracehooks.h"

#include <string.h>

namespace sessiontest {
namespace {

// The tests run the client against a scripted server and check three things: the call's result and
// last error, the fields of the session, and the bytes the server received. Most scripts are built
// from the inside out: LoginScript supplies the replies of one login, and Script puts the
// greeting, the EHLO answer and the QUIT answer around it. Serve has to come before Connect, and
// the sent bytes are compared after the session has ended, so that they include or rule out a
// QUIT. The encoder tests need no server, and their numbers explain the limits that the login
// tests meet later.
const std::string kAuthEhlo = Crlf({"250-mx.example", "250 AUTH LOGIN PLAIN"});
const std::string kUserPrompt = "334 VXNlcm5hbWU6\r\n";
const std::string kPasswordPrompt = "334 UGFzc3dvcmQ6\r\n";

// A password long enough that the reply read after its line does not
// overwrite the whole line in the session's buffer.
const char kPassword[] = "secretpassword";
const std::string kPasswordLine = "c2VjcmV0cGFzc3dvcmQ=\r\n";
// The last 12 of those 20 characters. The reply can overwrite the start of the line, so a search
// for the whole line could miss a remainder that is still there.
const std::string kPasswordTail = "cGFzc3dvcmQ=";

// Builds the expected encoding of long runs of one letter, where each three-byte group encodes to
// the same four characters.
std::string Repeat(const std::string &text, size_t n) {
    std::string result;
    for (size_t i = 0; i < n; i++)
        result += text;
    return result;
}

// Copies the whole array by its size instead of stopping at the first NUL, so text left behind a
// shorter reply is still found by a search.
std::string IoBuffer(LPSMTPSESSION lpSession) {
    return std::string(lpSession->szIoBuffer, sizeof(lpSession->szIoBuffer));
}

// --- the encoder ---------------------------------------------------------

struct EncodeCase {
    // A std::string with its own length, because one of the sources contains a zero byte that
    // would end a C string.
    std::string source;
    const char *lpszText;
};

// One, two and three bytes give two, one and no padding signs; a fourth byte starts a new group.
// The bytes FF FE FD split into the six-bit values 63, 63, 59 and 61, which covers the slash and
// bytes above 7F. 00 10 83 splits into 0, 1, 2 and 3, hence "ABCD".
const EncodeCase kEncodings[] = {
    {"M", "TQ=="},
    {"Ma", "TWE="},
    {"Man", "TWFu"},
    {"Many", "TWFueQ=="},
    {"\xff\xfe\xfd", "//79"},
    {std::string("\0\x10\x83", 3), "ABCD"},
    {"user\r\n", "dXNlcg0K"},
};

TEST(EncodeBase64Test, EncodesGroupsAndPadding) {
    for (const EncodeCase &c : kEncodings) {
        SCOPED_TRACE(c.lpszText);
        char szText[32];
        // With the buffer full of 'x', a missing terminator would make the string comparison below
        // fail.
        memset(szText, 'x', sizeof(szText));
        // The returned count leaves out the terminator: "TQ==" gives 4.
        EXPECT_EQ((INT)strlen(c.lpszText),
                  EncodeBase64(reinterpret_cast<const BYTE *>(c.source.data()),
                               (INT)c.source.size(), szText, sizeof(szText)));
        EXPECT_STREQ(c.lpszText, szText);
    }
    char szText[4] = "abc";
    // An empty source succeeds with 0, the same value a failure returns, so only the last error
    // tells them apart. It is set to an error first to prove that the call clears it. One
    // character of room is enough here, for the terminator alone.
    SmtpSetLastError(WL_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(0,
              EncodeBase64(reinterpret_cast<const BYTE *>("M"), 0, szText, 1));
    EXPECT_STREQ("", szText);
    EXPECT_EQ(0u, SmtpGetLastError());
}

// The capacity rule is stricter than the encoding needs for long sources and too lax for very
// short ones, so both sides are tested. 170 bytes ask for 170 + 85 + 1 = 256 characters, one more
// than 255, though they would encode to 228. One byte asks for only 2 by the rule but needs 5. The
// count 0x7FFFFFFF would overflow a 32-bit signed sum and must still be refused.
TEST(EncodeBase64Test, RefusesBadArgumentsAndSmallBuffers) {
    const BYTE abSource[170] = {};
    char szText[256];
    struct Case {
        const BYTE *lpSource;
        INT cbSource;
        LPSTR lpszOutput;
        INT cchOutput;
        DWORD dwError;
    } cases[] = {
        {nullptr, 1, szText, 255, WL_ERROR_INVALID_PARAMETER},
        {abSource, 1, nullptr, 255, WL_ERROR_INVALID_PARAMETER},
        {abSource, -1, szText, 255, WL_ERROR_INVALID_PARAMETER},
        {abSource, 1, szText, 0, WL_ERROR_INVALID_PARAMETER},
        // The capacity rule: count + count / 2 + 1.
        {abSource, 170, szText, 255, WL_ERROR_BUFFER_TOO_SMALL},
        {abSource, 0x7FFFFFFF, szText, 255, WL_ERROR_BUFFER_TOO_SMALL},
        // Small sources need their four characters and the terminator,
        // more than the rule asks.
        {abSource, 1, szText, 4, WL_ERROR_BUFFER_TOO_SMALL},
        {abSource, 2, szText, 4, WL_ERROR_BUFFER_TOO_SMALL},
        {abSource, 4, szText, 8, WL_ERROR_BUFFER_TOO_SMALL},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cbSource);
        // Cleared before each call, so an error left by the previous row cannot satisfy the check.
        SmtpSetLastError(0);
        EXPECT_EQ(
            0, EncodeBase64(c.lpSource, c.cbSource, c.lpszOutput, c.cchOutput));
        EXPECT_EQ(c.dwError, SmtpGetLastError());
    }
    // The largest source that fits 255: the rule asks for 169 + 84 + 1 = 254, and the 57 groups,
    // the last one padded, give 228 characters.
    EXPECT_EQ(228, EncodeBase64(abSource, 169, szText, 255));
    EXPECT_EQ(228u, strlen(szText));
    // The smallest buffer for one byte: four characters and the terminator.
    EXPECT_EQ(4, EncodeBase64(abSource, 1, szText, 5));
    EXPECT_STREQ("AA==", szText);
}

// --- the exchange --------------------------------------------------------

std::vector<Step> LoginScript(const std::string &finalReply = "235 ok\r\n") {
    // Only the first step names the text it expects. The user name and password lines are checked
    // by the tests through Sent(), which is why the same steps serve any credentials.
    return {smtptest::ReplyTo("AUTH LOGIN", kUserPrompt),
            smtptest::Reply(kPasswordPrompt), smtptest::Reply(finalReply)};
}

// The middle steps run between the EHLO answer and the QUIT answer, so a test that uses this
// script has to end with SmtpDisconnect. An empty middle describes a session in which no command
// is expected between the two.
std::vector<Step> Script(std::vector<Step> middle) {
    std::vector<Step> script = {smtptest::Greet("220 hi\r\n"),
                                smtptest::ReplyTo("EHLO", kAuthEhlo)};
    script.insert(script.end(), middle.begin(), middle.end());
    script.push_back(smtptest::ReplyTo("QUIT", "221 bye\r\n"));
    return script;
}

TEST_F(SessionTest, AuthenticateSendsLoginLines) {
    Serve(Script(LoginScript()));
    HCLIENT hClient = Connect(SMTP_OPTION_EXTENDED);
    ASSERT_NE(INVALID_CLIENT, hClient);
    EXPECT_EQ(235,
              SmtpAuthenticateA(hClient, SMTP_AUTH_LOGIN, "abc", kPassword));
    LPSMTPSESSION lpSession = FindSessionByHandle(hClient);
    EXPECT_TRUE(lpSession->bAuthenticated);
    EXPECT_EQ(0, lpSession->nAuthType);
    EXPECT_STREQ("abc", lpSession->lpszAuthUser);
    EXPECT_STREQ(kPassword, lpSession->lpszAuthSecret);
    // The password's line does not stay behind in the session's buffer.
    EXPECT_EQ(std::string::npos, IoBuffer(lpSession).find(kPasswordTail));
    SmtpDisconnect(hClient);
    EXPECT_EQ("EHLO client\r\nAUTH LOGIN\r\nYWJj\r\n" + kPasswordLine +
                  "QUIT\r\n",
              Sent());
}

// What a trace library's send hook was handed.
std::string g_traced;

// Returns the send's result unchanged, so recording does not alter what the session sees. The
// buffer comes with a length, and that length is what gets appended.
int WINAPI RecordSend(int nResult, SOCKET, const char *lpBuffer, int cbBuffer,
                      int) {
    g_traced.append(lpBuffer, (size_t)cbBuffer);
    return nResult;
}

// Neither the user name nor the password reaches the trace's send hook, in
// the clear or encoded; the server gets both.
TEST_F(SessionTest, AuthenticateHidesTheCredentialsFromTheTrace) {
    Serve(Script(LoginScript()));
    HCLIENT hClient = Connect(SMTP_OPTION_EXTENDED);
    ASSERT_NE(INVALID_CLIENT, hClient);
    // The hook is installed after Connect and put back before SmtpDisconnect, so the recording
    // holds the login alone, without EHLO and QUIT.
    auto lpfnSaved = g_TraceHooks.pfn_TX_send;
    g_TraceHooks.pfn_TX_send = RecordSend;
    g_traced.clear();
    EXPECT_EQ(235, SmtpAuthenticateA(hClient, 0, "abc", kPassword));
    g_TraceHooks.pfn_TX_send = lpfnSaved;
    // The command itself stays readable; each of the two credential lines is replaced by one
    // hidden text. The flag checked next must be off again, or later sends would be hidden too.
    EXPECT_EQ("AUTH LOGIN\r\n" TRACE_HIDDEN_TEXT TRACE_HIDDEN_TEXT, g_traced);
    EXPECT_FALSE(TraceIsSecret());
    SmtpDisconnect(hClient);
    EXPECT_EQ("EHLO client\r\nAUTH LOGIN\r\nYWJj\r\n" + kPasswordLine +
                  "QUIT\r\n",
              Sent());
}

// A line break in a credential is encoded like any other byte, so it
// cannot reach the command channel as a line of its own.
TEST_F(SessionTest, AuthenticateWideFormAndLineBreaksInCredentials) {
    Serve(Script(LoginScript()));
    HCLIENT hClient = Connect(SMTP_OPTION_EXTENDED);
    ASSERT_NE(INVALID_CLIENT, hClient);
    EXPECT_EQ(235, SmtpAuthenticateW(hClient, SMTP_AUTH_DEFAULT, W("user\r\n"),
                                     W("Man")));
    EXPECT_STREQ("user\r\n", FindSessionByHandle(hClient)->lpszAuthUser);
    EXPECT_EQ(SMTP_ERROR,
              SmtpAuthenticateW(hClient, SMTP_AUTH_LOGIN, nullptr, W("x")));
    EXPECT_EQ(WL_ERROR_INVALID_USERNAME, SmtpGetLastError());
    EXPECT_EQ(SMTP_ERROR,
              SmtpAuthenticateW(hClient, SMTP_AUTH_LOGIN, W("u"), W("")));
    EXPECT_EQ(WL_ERROR_INVALID_PASSWORD, SmtpGetLastError());
    SmtpDisconnect(hClient);
    EXPECT_EQ("EHLO client\r\nAUTH LOGIN\r\ndXNlcg0K\r\nTWFu\r\nQUIT\r\n",
              Sent());
}

// Every check is made before anything is sent, in the order listed.
TEST_F(SessionTest, AuthenticateRefusesBeforeSending) {
    Serve(Script({}));
    HCLIENT hClient = Connect(SMTP_OPTION_EXTENDED);
    ASSERT_NE(INVALID_CLIENT, hClient);
    // Rows with several faults at once prove the order of the checks. The first has a wrong type,
    // no user name, no password and an open data phase, and the type's error must win; the last
    // has only the data phase wrong.
    struct Case {
        INT nAuthType;
        const char *lpszUserName;
        const char *lpszPassword;
        BOOL bDataMode;
        DWORD dwError;
    } cases[] = {
        {1, nullptr, nullptr, TRUE, WL_ERROR_INVALID_AUTHENTICATION_TYPE},
        {-1, "u", "p", FALSE, WL_ERROR_INVALID_AUTHENTICATION_TYPE},
        {0, nullptr, nullptr, TRUE, WL_ERROR_INVALID_USERNAME},
        {0, "", "p", FALSE, WL_ERROR_INVALID_USERNAME},
        {0, "u", nullptr, TRUE, WL_ERROR_INVALID_PASSWORD},
        {0, "u", "", FALSE, WL_ERROR_INVALID_PASSWORD},
        {0, "u", "p", TRUE, WL_ERROR_ALREADY_IN_PROGRESS},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dwError);
        FindSessionByHandle(hClient)->bDataMode = c.bDataMode;
        EXPECT_EQ(SMTP_ERROR,
                  SmtpAuthenticateA(hClient, c.nAuthType, c.lpszUserName,
                                    c.lpszPassword));
        EXPECT_EQ(c.dwError, SmtpGetLastError());
    }
    LPSMTPSESSION lpSession = FindSessionByHandle(hClient);
    // The last row leaves the flag set. Disconnecting in that state would end a message that was
    // never begun, with a marker on the wire before QUIT.
    lpSession->bDataMode = FALSE;
    EXPECT_FALSE(lpSession->bAuthenticated);
    EXPECT_EQ(SMTP_ERROR, SmtpAuthenticateA(INVALID_CLIENT, 0, "u", "p"));
    EXPECT_EQ(WL_ERROR_INVALID_HANDLE, SmtpGetLastError());
    SmtpDisconnect(hClient);
    EXPECT_EQ("EHLO client\r\nQUIT\r\n", Sent());
}

// The two failures differ: a server that lists AUTH without LOGIN gives the authentication error,
// while a session introduced with HELO has no extensions and gives the unsupported-option error.
// In both cases no AUTH command goes out.
TEST_F(SessionTest, AuthenticateNeedsTheLoginMechanism) {
    struct Case {
        DWORD dwOptions;
        std::string ehlo;
        std::string introduction;
        DWORD dwError;
    } cases[] = {
        {SMTP_OPTION_EXTENDED, Crlf({"250-mx", "250 AUTH PLAIN CRAM-MD5"}),
         "EHLO client\r\n", WL_ERROR_AUTHENTICATION_FAILED},
        {0, "250 hello\r\n", "HELO client\r\n", WL_ERROR_OPTION_NOT_SUPPORTED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.introduction);
        // The introduction's answer uses Reply, because one row sends EHLO and the other HELO; the
        // text sent is checked at the end of the round.
        Serve({smtptest::Greet("220 hi\r\n"), smtptest::Reply(c.ehlo),
               smtptest::ReplyTo("QUIT", "221 bye\r\n")});
        HCLIENT hClient = Connect(c.dwOptions);
        ASSERT_NE(INVALID_CLIENT, hClient);
        EXPECT_EQ(SMTP_ERROR, SmtpAuthenticateA(hClient, 0, "u", "p"));
        EXPECT_EQ(c.dwError, SmtpGetLastError());
        SmtpDisconnect(hClient);
        EXPECT_EQ(c.introduction + "QUIT\r\n", Sent());
        EXPECT_EQ("", server_->Failure());
    }
}

// The server's answer at each step of the exchange. A refusal (4xx, 5xx)
// is the command channel's error; a code of the wrong class is the
// exchange's own.
TEST_F(SessionTest, AuthenticateServerRefusals) {
    struct Case {
        const char *lpszName;
        std::vector<Step> steps;
        std::string sent;
        DWORD dwError;
    } cases[] = {
        {"AuthAccepted",
         {smtptest::ReplyTo("AUTH", "250 fine\r\n")},
         "AUTH LOGIN\r\n",
         WL_ERROR_UNEXPECTED_SERVER_RESPONSE},
        {"AuthRefused",
         {smtptest::ReplyTo("AUTH", "504 no such\r\n")},
         "AUTH LOGIN\r\n",
         WL_ERROR_INVALID_COMMAND},
        {"UserAccepted",
         {smtptest::ReplyTo("AUTH", kUserPrompt), smtptest::Reply("235 x\r\n")},
         "AUTH LOGIN\r\nYWJj\r\n",
         WL_ERROR_UNEXPECTED_SERVER_RESPONSE},
        {"UserRefused",
         {smtptest::ReplyTo("AUTH", kUserPrompt), smtptest::Reply("535 x\r\n")},
         "AUTH LOGIN\r\nYWJj\r\n",
         WL_ERROR_AUTHENTICATION_FAILED},
        {"PasswordRefused", LoginScript("535 bad credentials\r\n"),
         "AUTH LOGIN\r\nYWJj\r\n" + kPasswordLine,
         WL_ERROR_AUTHENTICATION_FAILED},
        // A prompt after the password is cancelled, so that no exchange
        // stays open.
        {"PasswordPromptAgain",
         {smtptest::ReplyTo("AUTH LOGIN", kUserPrompt),
          smtptest::Reply(kPasswordPrompt), smtptest::Reply(kPasswordPrompt),
          smtptest::ReplyTo("*", "501 cancelled\r\n")},
         "AUTH LOGIN\r\nYWJj\r\n" + kPasswordLine + "*\r\n",
         WL_ERROR_AUTHENTICATION_FAILED},
        {"PasswordUnlistedCode", LoginScript("454 try later\r\n"),
         "AUTH LOGIN\r\nYWJj\r\n" + kPasswordLine,
         WL_ERROR_UNEXPECTED_SERVER_RESPONSE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.lpszName);
        Serve(Script(c.steps));
        HCLIENT hClient = Connect(SMTP_OPTION_EXTENDED);
        ASSERT_NE(INVALID_CLIENT, hClient);
        EXPECT_EQ(SMTP_ERROR, SmtpAuthenticateA(hClient, 0, "abc", kPassword));
        EXPECT_EQ(c.dwError, SmtpGetLastError());
        LPSMTPSESSION lpSession = FindSessionByHandle(hClient);
        EXPECT_FALSE(lpSession->bAuthenticated);
        EXPECT_EQ(nullptr, lpSession->lpszAuthSecret);
        EXPECT_EQ(std::string::npos, IoBuffer(lpSession).find(kPasswordTail));
        SmtpDisconnect(hClient);
        EXPECT_EQ("EHLO client\r\n" + c.sent + "QUIT\r\n", Sent());
        EXPECT_EQ("", server_->Failure());
    }
}

// A login line holds 255 characters: credentials of 169 bytes pass, one
// more byte fails before AUTH is sent, so no exchange is left open. The
// stored copies are whole.
TEST_F(SessionTest, AuthenticateLengthLimits) {
    const std::string user169(169, 'a'), user170(170, 'a');
    const std::string encoded169 = Repeat("YWFh", 56) + "YQ==";
    Serve(Script({smtptest::ReplyTo("AUTH", kUserPrompt),
                  smtptest::Reply(kPasswordPrompt),
                  smtptest::Reply("235 ok\r\n")}));
    HCLIENT hClient = Connect(SMTP_OPTION_EXTENDED);
    ASSERT_NE(INVALID_CLIENT, hClient);
    EXPECT_EQ(235,
              SmtpAuthenticateA(hClient, 0, user169.c_str(), user169.c_str()));
    LPSMTPSESSION lpSession = FindSessionByHandle(hClient);
    EXPECT_EQ(user169, lpSession->lpszAuthUser);
    EXPECT_EQ(user169, lpSession->lpszAuthSecret);

    EXPECT_EQ(SMTP_ERROR, SmtpAuthenticateA(hClient, 0, user170.c_str(), "p"));
    EXPECT_EQ(WL_ERROR_BUFFER_TOO_SMALL, SmtpGetLastError());
    EXPECT_EQ(SMTP_ERROR, SmtpAuthenticateA(hClient, 0, "u", user170.c_str()));
    EXPECT_EQ(WL_ERROR_BUFFER_TOO_SMALL, SmtpGetLastError());
    SmtpDisconnect(hClient);
    EXPECT_EQ("EHLO client\r\nAUTH LOGIN\r\n" + encoded169 + "\r\n" +
                  encoded169 + "\r\nQUIT\r\n",
              Sent());
}

// Each success replaces the stored credentials, a failure keeps them.
TEST_F(SessionTest, AuthenticateStoresTheLastSuccess) {
    std::vector<Step> steps = LoginScript();
    for (const Step &step : LoginScript("535 no\r\n"))
        steps.push_back(step);
    for (const Step &step : LoginScript())
        steps.push_back(step);
    Serve(Script(steps));
    HCLIENT hClient = Connect(SMTP_OPTION_EXTENDED);
    ASSERT_NE(INVALID_CLIENT, hClient);
    EXPECT_EQ(235, SmtpAuthenticateA(hClient, 0, "first", "longsecret"));
    EXPECT_EQ(SMTP_ERROR, SmtpAuthenticateA(hClient, 0, "second", "other"));
    LPSMTPSESSION lpSession = FindSessionByHandle(hClient);
    EXPECT_TRUE(lpSession->bAuthenticated);
    EXPECT_STREQ("first", lpSession->lpszAuthUser);
    EXPECT_STREQ("longsecret", lpSession->lpszAuthSecret);
    EXPECT_EQ(235, SmtpAuthenticateA(hClient, 0, "third", "pw"));
    EXPECT_STREQ("third", lpSession->lpszAuthUser);
    EXPECT_STREQ("pw", lpSession->lpszAuthSecret);
    SmtpDisconnect(hClient);
}

// --- the login again after a reconnect -----------------------------------

TEST_F(SessionTest, ResetDuringMessageDataLogsInAgain) {
    std::vector<Step> script = {smtptest::Greet("220 first\r\n"),
                                smtptest::ReplyTo("EHLO", kAuthEhlo)};
    for (const Step &step : LoginScript())
        script.push_back(step);
    script.push_back(smtptest::Hold());
    script.push_back(smtptest::Greet("220 second\r\n"));
    script.push_back(smtptest::ReplyTo("EHLO", kAuthEhlo));
    for (const Step &step : LoginScript())
        script.push_back(step);
    script.push_back(smtptest::ReplyTo("RSET", "250 reset\r\n"));
    script.push_back(smtptest::ReplyTo("QUIT", "221 bye\r\n"));
    Serve(script);
    HCLIENT hClient = Connect(SMTP_OPTION_EXTENDED);
    ASSERT_NE(INVALID_CLIENT, hClient);
    ASSERT_EQ(235, SmtpAuthenticateA(hClient, 0, "abc", "pw"));
    FindSessionByHandle(hClient)->bDataMode = TRUE;

    EXPECT_EQ(250, SmtpReset(hClient));
    LPSMTPSESSION lpSession = FindSessionByHandle(hClient);
    ASSERT_NE(nullptr, lpSession);
    EXPECT_TRUE(lpSession->bAuthenticated);
    EXPECT_STREQ("abc", lpSession->lpszAuthUser);
    EXPECT_STREQ("pw", lpSession->lpszAuthSecret);
    SmtpDisconnect(hClient);
    const std::string login = "EHLO client\r\nAUTH LOGIN\r\nYWJj\r\ncHc=\r\n";
    EXPECT_EQ(login, Sent(0));
    EXPECT_EQ(login + "RSET\r\nQUIT\r\n", Sent(1));
}

// The login after a reconnect offers the whole stored password; the
// server's refusal fails the reset and releases the session.
TEST_F(SessionTest, ResetFailsWhenTheLoginAgainIsRefused) {
    const std::string password(150, 'p');
    std::vector<Step> script = {smtptest::Greet("220 first\r\n"),
                                smtptest::ReplyTo("EHLO", kAuthEhlo)};
    for (const Step &step : LoginScript())
        script.push_back(step);
    script.push_back(smtptest::Hold());
    script.push_back(smtptest::Greet("220 second\r\n"));
    script.push_back(smtptest::ReplyTo("EHLO", kAuthEhlo));
    for (const Step &step : LoginScript("535 bad credentials\r\n"))
        script.push_back(step);
    script.push_back(smtptest::Hold());
    Serve(script);
    HCLIENT hClient = Connect(SMTP_OPTION_EXTENDED);
    ASSERT_NE(INVALID_CLIENT, hClient);
    ASSERT_EQ(235, SmtpAuthenticateA(hClient, 0, "abc", password.c_str()));
    FindSessionByHandle(hClient)->bDataMode = TRUE;

    EXPECT_EQ(SMTP_ERROR, SmtpReset(hClient));
    EXPECT_EQ(WL_ERROR_AUTHENTICATION_FAILED, SmtpGetLastError());
    EXPECT_EQ(nullptr, FindSessionOfAnyThread(hClient));
    EXPECT_EQ("EHLO client\r\nAUTH LOGIN\r\nYWJj\r\n" + Repeat("cHBw", 50) +
                  "\r\n",
              Sent(0));
    EXPECT_EQ("EHLO client\r\nAUTH LOGIN\r\nYWJj\r\n" + Repeat("cHBw", 50) +
                  "\r\n",
              Sent(1));
}

} // namespace
} // namespace sessiontest
