// reply_test.cpp - the reply reader and the command channel: replies and
// their texts, the codes mapped to results and errors, each case read whole,
// line by line and byte by byte; waits that run out; a connection closed in
// the middle of a reply; the command lines on the wire.
#include "session_fixture.h"

#include "session/connection.h"

#include <string.h>

namespace sessiontest {
namespace {

struct ReplyCase {
    const char *lpszName;
    std::string reply;
    INT nResult;
    DWORD dwError; // 0: the last error is left as it was
    const char *lpszText;
};

const ReplyCase kReplies[] = {
    {"Greeting", "220 mail.example ESMTP ready\r\n", 220, 0,
     "mail.example ESMTP ready "},
    {"MultiLine",
     Crlf(
         {"250-mx.example Hello", "250-SIZE 1000", "250-8BITMIME", "250 HELP"}),
     250, 0, "mx.example Hello  SIZE 1000  8BITMIME  HELP "},
    {"StartMailInput", "354 Start mail input\r\n", 354, 0, "Start mail input "},
    {"MappedError", "550 No such user\r\n", SMTP_ERROR, WL_ERROR_INVALID_SENDER,
     "No such user "},
    {"UnlistedError", "530 Authentication required\r\n", SMTP_ERROR,
     WL_ERROR_UNEXPECTED_SERVER_RESPONSE, "Authentication required "},
    {"ServiceUnavailable", "421 closing\r\n", SMTP_ERROR,
     WL_ERROR_SERVICE_UNAVAILABLE, "closing "},
    {"CodeOnly", "250\r\n", 250, 0, " "},
    {"SpacesShrink", "250  two  spaces\r\n", 250, 0, "two spaces "},
    {"TabsAreSpaces", "250 a\t\tb\r\n", 250, 0, "a b "},
    {"OtherCodeInside", Crlf({"250-a", "251 b", "250 c"}), 250, 0,
     "a 251 b  c "},
    // The digits of a foreign code count as text: the space after them is
    // kept even when the line before ended in a space.
    {"OtherCodeAfterASpace", Crlf({"250-a ", "251 b", "250 c"}), 250, 0,
     "a  251 b  c "},
    {"BareLineFeeds", "250-a\n250 b\n", 250, 0, "a  b "},
    {"HighBytesAreText", "250 caf\xc3\xa9\r\n", 250, 0, "caf\xc3\xa9 "},
};

void PrintTo(const ReplyCase &c, std::ostream *os) {
    *os << c.lpszName;
}

class Replies
    : public SessionTest,
      public testing::WithParamInterface<std::tuple<ReplyCase, Chunking>> {};

TEST_P(Replies, CodeErrorAndText) {
    const ReplyCase &c = std::get<0>(GetParam());
    Serve({smtptest::Greet("220 hi\r\n"), smtptest::Reply("250 hello\r\n"),
           smtptest::ReplyTo("NOOP", c.reply),
           smtptest::ReplyTo("QUIT", "221 bye\r\n")},
          std::get<1>(GetParam()));
    HCLIENT hClient = Connect();
    ASSERT_NE(INVALID_CLIENT, hClient) << std::hex << SmtpGetLastError();

    SmtpSetLastError(WL_ERROR_ACCESS_DENIED);
    EXPECT_EQ(c.nResult, SmtpCommandA(hClient, "NOOP", nullptr));
    EXPECT_EQ(c.dwError ? c.dwError : WL_ERROR_ACCESS_DENIED,
              SmtpGetLastError());

    // The code is kept: asking again reads nothing and changes nothing.
    INT nCode = atoi(c.reply.substr(0, 3).c_str());
    EXPECT_EQ(nCode, SmtpGetResultCode(hClient));
    char szText[256];
    EXPECT_EQ((INT)strlen(c.lpszText),
              SmtpGetResultStringA(hClient, szText, sizeof(szText)));
    EXPECT_STREQ(c.lpszText, szText);
    EXPECT_EQ(0, SmtpDisconnect(hClient));
}

std::string
ReplyName(const testing::TestParamInfo<std::tuple<ReplyCase, Chunking>> &info) {
    static const char *const kChunking[] = {"Whole", "Lines", "Bytes"};
    return std::string(std::get<0>(info.param).lpszName) +
           kChunking[(int)std::get<1>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Reader, Replies,
                         testing::Combine(testing::ValuesIn(kReplies),
                                          testing::Values(Chunking::Whole,
                                                          Chunking::Lines,
                                                          Chunking::Bytes)),
                         ReplyName);

// Replies that arrive together in one segment: each command gets its own,
// in order; bytes behind a reply wait for the next one.
TEST_F(SessionTest, BytesAfterTheReplyAreKeptForTheNext) {
    Serve({smtptest::Greet("220 hi\r\n"), smtptest::Reply("250 hello\r\n"),
           smtptest::Reply("250 first\r\n252-second\r\n252 part\r\n"),
           smtptest::Reply("221 bye\r\n")});
    HCLIENT hClient = Connect();
    ASSERT_NE(INVALID_CLIENT, hClient);
    EXPECT_EQ(250, SmtpCommandA(hClient, "NOOP", nullptr));
    // The kept bytes count as readable, though the socket holds none.
    DWORD dwAvail = 0;
    EXPECT_TRUE(SmtpIsReadable(hClient, 0, &dwAvail));
    EXPECT_EQ(22u, dwAvail);
    EXPECT_EQ(252, SmtpCommandA(hClient, "NOOP", nullptr));
    char szText[64];
    SmtpGetResultStringA(hClient, szText, sizeof(szText));
    EXPECT_STREQ("second  part ", szText);
    EXPECT_EQ(0, SmtpDisconnect(hClient));
}

TEST_F(SessionTest, LettersInsteadOfACode) {
    Serve({smtptest::Greet("220 hi\r\n"), smtptest::Reply("250 hello\r\n"),
           smtptest::Reply("abc def\r\n")});
    HCLIENT hClient = Connect();
    ASSERT_NE(INVALID_CLIENT, hClient);
    EXPECT_EQ(SMTP_ERROR, SmtpCommandA(hClient, "NOOP", nullptr));
    EXPECT_EQ(WL_ERROR_INVALID_SERVER_RESPONSE, SmtpGetLastError());
    SmtpDisconnect(hClient);
}

// Waits that run out: a line feed without CR after the code is not the end
// of a reply, and a multi-line reply whose last line never comes.
TEST_F(SessionTest, IncompleteRepliesTimeOut) {
    const std::string kCases[] = {"250\n", "250-first\r\n250-second\r\n"};
    for (const std::string &reply : kCases) {
        SCOPED_TRACE(Printable(reply));
        Serve({smtptest::Greet("220 hi\r\n"), smtptest::Reply("250 hello\r\n"),
               smtptest::Reply(reply), smtptest::Hold()});
        HCLIENT hClient = Connect();
        ASSERT_NE(INVALID_CLIENT, hClient);
        ASSERT_EQ(0, SmtpSetTimeout(hClient, 1));
        EXPECT_EQ(SMTP_ERROR, SmtpCommandA(hClient, "NOOP", nullptr));
        EXPECT_EQ(WL_ERROR_OPERATION_TIMEOUT, SmtpGetLastError());
        LPSMTPSESSION lpSession = FindSessionByHandle(hClient);
        ASSERT_NE(nullptr, lpSession);
        EXPECT_TRUE(lpSession->bTimedOut);
        EXPECT_FALSE(SmtpIsBlocking(hClient));
        EXPECT_EQ((UINT)SESSION_STATUS_IDLE, lpSession->nStatus);

        // A timed-out session only disconnects: no QUIT, no reset.
        EXPECT_EQ(SMTP_ERROR, SmtpReset(hClient));
        EXPECT_EQ(WL_ERROR_OPERATION_TIMEOUT, SmtpGetLastError());
        EXPECT_EQ(0, SmtpDisconnect(hClient));
        EXPECT_EQ("HELO client\r\nNOOP\r\n", Sent());
    }
}

TEST_F(SessionTest, ConnectionClosedInTheMiddleOfAReply) {
    Serve({smtptest::Greet("220 hi\r\n"), smtptest::Reply("250 hello\r\n"),
           smtptest::Reply("250-partial text\r\n250-more"), smtptest::Close()});
    HCLIENT hClient = Connect();
    ASSERT_NE(INVALID_CLIENT, hClient);
    EXPECT_EQ(SMTP_ERROR, SmtpCommandA(hClient, "NOOP", nullptr));
    EXPECT_EQ(WL_ERROR_CONNECTION_CLOSED, SmtpGetLastError());
    char szText[64];
    SmtpGetResultStringA(hClient, szText, sizeof(szText));
    EXPECT_STREQ("partial text  more", szText);
    EXPECT_TRUE(SmtpIsConnected(hClient)); // stays set until the release
    SmtpDisconnect(hClient);
}

TEST_F(SessionTest, CommandLinesOnTheWire) {
    Serve({smtptest::Greet("220 hi\r\n"), smtptest::Reply("250 hello\r\n"),
           smtptest::Reply("250 ok\r\n"), smtptest::Reply("250 ok\r\n"),
           smtptest::Reply("252 maybe\r\n"), smtptest::Reply("250 ok\r\n"),
           smtptest::Reply("221 bye\r\n")});
    HCLIENT hClient = Connect();
    ASSERT_NE(INVALID_CLIENT, hClient);
    EXPECT_EQ(250, SmtpCommandA(hClient, "NOOP", nullptr));
    EXPECT_EQ(250, SmtpCommandA(hClient, "NOOP", ""));
    EXPECT_EQ(252, SmtpCommandA(hClient, "VRFY", "postmaster"));

    std::string longest(4093, 'X');
    EXPECT_EQ(250, SmtpCommandA(hClient, longest.c_str(), nullptr));
    std::string tooLong(4094, 'X');
    EXPECT_EQ(SMTP_ERROR, SmtpCommandA(hClient, tooLong.c_str(), nullptr));
    EXPECT_EQ(WL_ERROR_INVALID_PARAMETER, SmtpGetLastError());
    // Command plus space plus parameter plus CR LF counts the same way.
    std::string command(2000, 'C'), param(2093, 'P');
    EXPECT_EQ(SMTP_ERROR,
              SmtpCommandA(hClient, command.c_str(), param.c_str()));
    EXPECT_EQ(0, SmtpDisconnect(hClient));
    EXPECT_EQ("HELO client\r\nNOOP\r\nNOOP\r\nVRFY postmaster\r\n" + longest +
                  "\r\nQUIT\r\n",
              Sent());
    EXPECT_EQ(SMTP_ERROR, SmtpDisconnect(hClient));
    EXPECT_EQ(WL_ERROR_INVALID_HANDLE, SmtpGetLastError());
}

// The formatter within a caller's buffer, as a group of pipelined lines
// gives it: a line that fits with its terminator, one byte less refused
// with nothing of the line left behind (it may carry a login's secret), and
// the line limit also when the buffer is larger.
TEST_F(SessionTest, FormattedLineFitsTheBufferOrLeavesNothing) {
    const std::string line = "VRFY postmaster\r\n";
    const std::string longest(4093, 'X'), tooLong(4094, 'X');
    const struct {
        const char *lpszCommand;
        const char *lpszParam;
        size_t cbBuffer;
        INT nResult;
    } kCases[] = {
        {"VRFY", "postmaster", line.size() + 1, (INT)line.size()},
        {"VRFY", "postmaster", line.size(), -1},
        {"VRFY", "postmaster", 1, -1},
        {"VRFY", "postmaster", 0, -1},
        {longest.c_str(), nullptr, 8192, 4095},
        {tooLong.c_str(), nullptr, 8192, -1},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(std::to_string(strlen(c.lpszCommand)) + " in " +
                     std::to_string(c.cbBuffer));
        std::vector<char> buffer(c.cbBuffer + 8, '#');
        SmtpSetLastError(0);
        INT nResult = FormatCommandLine(c.lpszCommand, c.lpszParam,
                                        buffer.data(), c.cbBuffer);
        EXPECT_EQ(c.nResult, nResult);
        if (nResult >= 0) {
            EXPECT_EQ(std::string(c.lpszCommand) +
                          (c.lpszParam ? std::string(" ") + c.lpszParam : "") +
                          "\r\n",
                      std::string(buffer.data(), (size_t)nResult));
            EXPECT_EQ('\0', buffer[(size_t)nResult]);
        } else {
            EXPECT_EQ(WL_ERROR_INVALID_PARAMETER, SmtpGetLastError());
            for (size_t i = 0; i < c.cbBuffer; i++)
                ASSERT_TRUE(buffer[i] == '\0' || buffer[i] == '#') << i;
        }
        EXPECT_EQ(std::string(8, '#'),
                  std::string(buffer.data() + c.cbBuffer, 8));
    }
}

// Text that would end the command line early is refused before anything is
// sent, so the server never sees a second command the caller did not mean.
TEST_F(SessionTest, LineBreaksInsideACommandAreRefused) {
    Serve({smtptest::Greet("220 hi\r\n"), smtptest::Reply("250 hello\r\n"),
           smtptest::Reply("250 ok\r\n"), smtptest::Reply("221 bye\r\n")});
    HCLIENT hClient = Connect();
    ASSERT_NE(INVALID_CLIENT, hClient);
    const struct {
        const char *lpszCommand;
        const char *lpszParam;
    } kCases[] = {
        {"NOOP\r\nRSET", nullptr}, {"VRFY", "a\r\nRSET"}, {"VRFY", "a\nb"},
        {"NO\rOP", nullptr},       {"", nullptr},         {nullptr, nullptr}};
    for (const auto &c : kCases) {
        EXPECT_EQ(SMTP_ERROR,
                  SmtpCommandA(hClient, c.lpszCommand, c.lpszParam));
        EXPECT_EQ(WL_ERROR_INVALID_PARAMETER, SmtpGetLastError());
    }
    EXPECT_EQ(250, SmtpCommandA(hClient, "NOOP", nullptr));
    SmtpDisconnect(hClient);
    EXPECT_EQ("HELO client\r\nNOOP\r\nQUIT\r\n", Sent());
}

TEST_F(SessionTest, CommandsRefusedWhileAReplyIsOwedOrDataIsOpen) {
    Serve({smtptest::Greet("220 hi\r\n"), smtptest::Reply("250 hello\r\n")});
    HCLIENT hClient = Connect();
    ASSERT_NE(INVALID_CLIENT, hClient);
    LPSMTPSESSION lpSession = FindSessionByHandle(hClient);
    lpSession->bDataMode = TRUE;
    EXPECT_EQ(SMTP_ERROR, SmtpCommandA(hClient, "NOOP", nullptr));
    EXPECT_EQ(WL_ERROR_ALREADY_IN_PROGRESS, SmtpGetLastError());
    lpSession->bDataMode = FALSE;
    lpSession->bReplyPending = TRUE;
    EXPECT_EQ(SMTP_ERROR, SmtpCommandA(hClient, "NOOP", nullptr));
    EXPECT_EQ(WL_ERROR_INVALID_PARAMETER, SmtpGetLastError());
    lpSession->bReplyPending = FALSE;
    lpSession->bCanceled = TRUE; // disconnect without QUIT
    SmtpDisconnect(hClient);
    EXPECT_EQ("HELO client\r\n", Sent());
}

TEST_F(SessionTest, ResultStringBuffers) {
    Serve({smtptest::Greet("220 hi\r\n"), smtptest::Reply("250 OK\r\n"),
           smtptest::Reply("221 bye\r\n")});
    HCLIENT hClient = Connect();
    ASSERT_NE(INVALID_CLIENT, hClient);
    char szSmall[3];
    EXPECT_EQ(2, SmtpGetResultStringA(hClient, szSmall, sizeof(szSmall)));
    EXPECT_STREQ("OK", szSmall);
    EXPECT_EQ(0, SmtpGetResultStringA(hClient, nullptr, 10));
    EXPECT_EQ(WL_ERROR_INVALID_PARAMETER, SmtpGetLastError());
    EXPECT_EQ(0, SmtpGetResultStringA(hClient, szSmall, 0));
    WCHAR szWide[16];
    EXPECT_EQ(3, SmtpGetResultStringW(hClient, szWide, 16));
    EXPECT_EQ(u"OK ", std::u16string((const char16_t *)szWide));
    SmtpDisconnect(hClient);
}

struct EVENTRECORD {
    UINT nEventId;
    DWORD dwError;
    DWORD_PTR dwParam;
};
std::vector<EVENTRECORD> g_Events;

VOID CALLBACK RecordEvent(HCLIENT, UINT nEventId, DWORD dwError,
                          DWORD_PTR dwParam) {
    g_Events.push_back({nEventId, dwError, dwParam});
}

// Every reply raises the command event, with error 0 for an accepted code.
TEST_F(SessionTest, EveryReplyRaisesTheCommandEvent) {
    Serve({smtptest::Greet("220 hi\r\n"), smtptest::Reply("250 hello\r\n"),
           smtptest::Reply("550 no\r\n"), smtptest::Reply("221 bye\r\n")});
    HCLIENT hClient = Connect();
    ASSERT_NE(INVALID_CLIENT, hClient);
    g_Events.clear();
    ASSERT_EQ(0,
              SmtpRegisterEvent(hClient, SMTP_EVENT_COMMAND, RecordEvent, 7));
    EXPECT_EQ(SMTP_ERROR, SmtpCommandA(hClient, "NOOP", nullptr));
    EXPECT_EQ(WL_ERROR_INVALID_SENDER, SmtpGetLastError());
    SmtpDisconnect(hClient);
    ASSERT_EQ(2u, g_Events.size()); // the NOOP reply and the QUIT reply
    EXPECT_EQ((UINT)SMTP_EVENT_COMMAND, g_Events[0].nEventId);
    EXPECT_EQ((DWORD)WL_ERROR_INVALID_SENDER, g_Events[0].dwError);
    EXPECT_EQ(7u, g_Events[0].dwParam);
    EXPECT_EQ(0u, g_Events[1].dwError);
}

} // namespace
} // namespace sessiontest
