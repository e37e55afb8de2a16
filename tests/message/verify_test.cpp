// verify_test.cpp - VRFY and EXPN: the parsed address on the wire, the
// address taken from the reply (first bracketed one, cut to the buffer),
// the reply codes that give no address or fail, the argument checks, and
// the wide forms.
#include "session/session_fixture.h"

#include "common/wide.h"

#include <string.h>

namespace sessiontest {
namespace {

// The signature that the 8-bit VRFY and EXPN calls share, so one table or loop can drive both.
typedef INT(WINAPI *CHECKPROC)(HCLIENT, LPCSTR, LPSTR, INT);

// Each row is used twice: once to script the server and build the expected transcript, and once to
// make the call and check its result.
struct CheckCase {
    const char *lpszName;
    CHECKPROC lpfnCheck;
    const char *lpszAddress;
    std::string line; // the command the server must see
    std::string reply;
    INT cbBuffer;
    INT nResult;
    // Compared only when nResult is SMTP_ERROR, so the 0 in the other rows is a placeholder and
    // not an expected error.
    DWORD dwError;          // for SMTP_ERROR
    const char *lpszBuffer; // afterwards; "untouched" keeps the filler
};

// Ten bytes with its terminator, which must fit the smallest buffer it is copied into, the 16
// bytes of VerifyRefusesBeforeSending. It tells a buffer that was never written from one set to an
// empty string, as the 252 row expects.
const char kUntouched[] = "untouched";

// The size counts the terminator: 5 leaves room for "john" and 1 for nothing but the terminator.
// Without a closing bracket the address runs to the end of the reply text, and the expected value
// then ends in a space that the reply line itself does not show.
const CheckCase kChecks[] = {
    {"NameAndAddress", SmtpVerifyAddressA, "John Doe <john@example.com>",
     "VRFY john@example.com", "250 John Doe <john@example.com>\r\n", 64, 250, 0,
     "john@example.com"},
    {"WillForward", SmtpVerifyAddressA, "jd@example.com", "VRFY jd@example.com",
     "251 User not local; will forward to <jd@other.example>\r\n", 64, 251, 0,
     "jd@other.example"},
    {"FirstMemberOfList", SmtpExpandAddressA, "<staff>", "EXPN staff",
     Crlf({"250-Alice <alice@example.com>", "250-Bob <bob@example.com>",
           "250 Carol <carol@example.com>"}),
     64, 250, 0, "alice@example.com"},
    {"CannotVerify", SmtpVerifyAddressA, "who@example.com",
     "VRFY who@example.com",
     "252 Cannot VRFY user, but will accept message\r\n", 64, SMTP_ERROR,
     WL_ERROR_FEATURE_NOT_SUPPORTED, ""},
    {"NoClosingBracket", SmtpVerifyAddressA, "a@b", "VRFY a@b",
     "250 Some One <one@example.com\r\n", 64, 250, 0, "one@example.com "},
    {"CutToBuffer", SmtpVerifyAddressA, "a@b", "VRFY a@b",
     "250 <john@example.com>\r\n", 5, 250, 0, "john"},
    {"BufferOfOne", SmtpExpandAddressA, "a@b", "EXPN a@b",
     "250 <john@example.com>\r\n", 1, 250, 0, ""},
    {"IntermediateCode", SmtpVerifyAddressA, "a@b", "VRFY a@b",
     "354 go on <x@y>\r\n", 64, 354, 0, ""},
    // Refusals are the command channel's errors; the buffer is kept.
    {"NoSuchUser", SmtpVerifyAddressA, "nobody@example.com",
     "VRFY nobody@example.com", "550 No such user <nobody@example.com>\r\n", 64,
     SMTP_ERROR, WL_ERROR_INVALID_SENDER, kUntouched},
    {"Ambiguous", SmtpVerifyAddressA, "smith", "VRFY smith",
     "553 User ambiguous\r\n", 64, SMTP_ERROR, WL_ERROR_INVALID_DOMAIN,
     kUntouched},
    // Sent though the server announced neither command.
    {"NotImplemented", SmtpExpandAddressA, "list", "EXPN list",
     "502 Command not implemented\r\n", 64, SMTP_ERROR,
     WL_ERROR_INVALID_COMMAND, kUntouched},
};

TEST_F(SessionTest, VerifyAndExpandTakeTheReplysAddress) {
    std::vector<Step> script = {smtptest::Greet("220 hi\r\n"),
                                smtptest::ReplyTo("EHLO", "250 mx\r\n")};
    // Collects the bytes the client should send, in table order, for the comparison after the
    // disconnect.
    std::string sent = "EHLO client\r\n";
    for (const CheckCase &c : kChecks) {
        script.push_back(smtptest::ReplyTo(c.line + "\r\n", c.reply));
        sent += c.line + "\r\n";
    }
    script.push_back(smtptest::ReplyTo("QUIT", "221 bye\r\n"));
    Serve(script);
    // The extended option makes the client open with EHLO, which the script waits for; the tests
    // that connect without it expect HELO.
    HCLIENT hClient = Connect(SMTP_OPTION_EXTENDED);
    ASSERT_NE(INVALID_CLIENT, hClient);
    for (const CheckCase &c : kChecks) {
        SCOPED_TRACE(c.lpszName);
        // As large as the biggest cbBuffer in kChecks; a row with a larger size needs a larger
        // array here.
        char szBuffer[64];
        // Buffer and last error are both reset for each row, so that a value left by the row
        // before cannot pass for this row's result.
        strcpy(szBuffer, kUntouched);
        SmtpSetLastError(0);
        EXPECT_EQ(c.nResult,
                  c.lpfnCheck(hClient, c.lpszAddress, szBuffer, c.cbBuffer));
        if (c.nResult == SMTP_ERROR) {
            EXPECT_EQ(c.dwError, SmtpGetLastError());
        }
        EXPECT_STREQ(c.lpszBuffer, szBuffer);
    }
    // The disconnect sends the QUIT that the transcript below ends with, so it has to come before
    // Sent() is compared.
    SmtpDisconnect(hClient);
    EXPECT_EQ(sent + "QUIT\r\n", Sent());
}

// Nothing is sent when the arguments, the address or the session's state
// rule the command out; the buffer is then not written.
TEST_F(SessionTest, VerifyRefusesBeforeSending) {
    // The script holds no step for VRFY or EXPN, since every call in this test must fail locally.
    Serve({smtptest::Greet("220 hi\r\n"), smtptest::Reply("250 hello\r\n"),
           smtptest::ReplyTo("QUIT", "221 bye\r\n")});
    HCLIENT hClient = Connect();
    ASSERT_NE(INVALID_CLIENT, hClient);
    char szBuffer[16];
    struct Case {
        const char *lpszAddress;
        LPSTR lpszBuffer;
        INT cbBuffer;
        // Written into the session before the call, not passed to it.
        BOOL bDataMode;
        DWORD dwError;
    } cases[] = {
        {"a@b", nullptr, 16, FALSE, WL_ERROR_INVALID_PARAMETER},
        {"a@b", szBuffer, 0, FALSE, WL_ERROR_INVALID_PARAMETER},
        {nullptr, szBuffer, 16, FALSE, WL_ERROR_INVALID_PARAMETER},
        {"", szBuffer, 16, FALSE, WL_ERROR_INVALID_RECIPIENT},
        {"user@.example", szBuffer, 16, FALSE, WL_ERROR_INVALID_RECIPIENT},
        {"a@b", szBuffer, 16, TRUE, WL_ERROR_ALREADY_IN_PROGRESS},
    };
    for (const Case &c : cases) {
        for (CHECKPROC lpfnCheck : {SmtpVerifyAddressA, SmtpExpandAddressA}) {
            // Setting the flag directly puts the session in the middle of a message without
            // running a transaction. Each row sets it, so the FALSE rows do not depend on their
            // place in the table.
            FindSessionByHandle(hClient)->bDataMode = c.bDataMode;
            strcpy(szBuffer, kUntouched);
            EXPECT_EQ(SMTP_ERROR, lpfnCheck(hClient, c.lpszAddress,
                                            c.lpszBuffer, c.cbBuffer));
            EXPECT_EQ(c.dwError, SmtpGetLastError());
            EXPECT_STREQ(kUntouched, szBuffer);
        }
    }
    // The last row leaves the flag TRUE; it is cleared so that the remaining steps, with the QUIT
    // at the end, run outside data mode.
    FindSessionByHandle(hClient)->bDataMode = FALSE;
    // The other arguments are valid, so only the handle can be the cause of this error.
    EXPECT_EQ(SMTP_ERROR,
              SmtpVerifyAddressA(INVALID_CLIENT, "a@b", szBuffer, 16));
    EXPECT_EQ(WL_ERROR_INVALID_HANDLE, SmtpGetLastError());
    SmtpDisconnect(hClient);
    // Nothing stands between HELO and QUIT, which shows that none of the 13 calls above, two for
    // each of six rows and one with the bad handle, reached the server.
    EXPECT_EQ("HELO client\r\nQUIT\r\n", Sent());
}

TEST_F(SessionTest, VerifyAndExpandWideForms) {
    Serve({smtptest::Greet("220 hi\r\n"), smtptest::Reply("250 hello\r\n"),
           smtptest::ReplyTo("VRFY jo@example.com\r\n",
                             "250 Jo <jo@example.com>\r\n"),
           smtptest::ReplyTo("EXPN list\r\n", "250 <first@example.com>\r\n"),
           smtptest::ReplyTo("VRFY x@y\r\n", "252 cannot say\r\n"),
           smtptest::ReplyTo("VRFY x@y\r\n", "550 unknown\r\n"),
           smtptest::ReplyTo("QUIT", "221 bye\r\n")});
    HCLIENT hClient = Connect();
    ASSERT_NE(INVALID_CLIENT, hClient);
    WCHAR wszBuffer[32];
    EXPECT_EQ(250, SmtpVerifyAddressW(hClient, W("Jo <jo@example.com>"),
                                      wszBuffer, 32));
    EXPECT_EQ(u"jo@example.com", ToU16(wszBuffer));
    // The size counts WCHARs, not bytes: 6 is just enough for the five letters of "first" and the
    // terminator.
    EXPECT_EQ(250, SmtpExpandAddressW(hClient, W("list"), wszBuffer, 6));
    EXPECT_EQ(u"first", ToU16(wszBuffer));

    // A failed 8-bit call leaves the wide buffer as it was.
    struct Case {
        LPCWSTR lpszAddress;
        LPWSTR lpszBuffer;
        INT cbBuffer;
        DWORD dwError;
    } cases[] = {
        {W("x@y"), wszBuffer, 32, WL_ERROR_FEATURE_NOT_SUPPORTED},
        {W("x@y"), wszBuffer, 32, WL_ERROR_INVALID_SENDER},
        {nullptr, wszBuffer, 32, WL_ERROR_INVALID_PARAMETER},
        {W("x@y"), nullptr, 32, WL_ERROR_INVALID_PARAMETER},
        {W("x@y"), wszBuffer, 0, WL_ERROR_INVALID_PARAMETER},
    };
    // Row order matters: the first two calls use up the scripted 252 and 550 replies in that
    // order, while the last three are refused before sending and have no reply in the script.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dwError);
        EXPECT_EQ(SMTP_ERROR, SmtpVerifyAddressW(hClient, c.lpszAddress,
                                                 c.lpszBuffer, c.cbBuffer));
        EXPECT_EQ(c.dwError, SmtpGetLastError());
        // The text is still the one from the EXPN call above, as the loop never refills the
        // buffer. For 252 this differs from the 8-bit form, which empties its buffer.
        EXPECT_EQ(u"first", ToU16(wszBuffer));
    }
    SmtpDisconnect(hClient);
    // Just two "VRFY x@y" lines for five calls confirm that the three with bad arguments sent
    // nothing.
    EXPECT_EQ("HELO client\r\nVRFY jo@example.com\r\nEXPN list\r\n"
              "VRFY x@y\r\nVRFY x@y\r\nQUIT\r\n",
              Sent());
}

} // namespace
} // namespace sessiontest
