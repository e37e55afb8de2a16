// data_test.cpp - the message data stream: the line transformation byte for
// byte (whole, one byte per call, across the 4096-byte chunks), DATA and the
// end-of-data marker on the wire, short and refused sends, waits that time
// out or are cancelled, disconnect and reset during message data, and the
// status and transfer statistics.
#include "session/session_fixture.h"

#include "message/message.h"
#include "net/socketlib.h"
#include "net/tracehooks.h"

#include <chrono>
#include <functional>
#include <string.h>
#include <thread>

namespace sessiontest {
namespace {

const std::string kHelo = "250 mx.example\r\n";
const std::string kEnvelopeSent = "HELO client\r\nRSET\r\n"
                                  "MAIL FROM:<s@x.example>\r\n"
                                  "RCPT TO:<r@x.example>\r\n";

// The greeting, the introduction and an envelope of one recipient, then the
// rest of the script.
std::vector<Step> WithEnvelope(std::vector<Step> rest) {
    std::vector<Step> script = {smtptest::Greet("220 hi\r\n"),
                                smtptest::Reply(kHelo),
                                smtptest::ReplyTo("RSET", "250 reset\r\n"),
                                smtptest::ReplyTo("MAIL", "250 ok\r\n"),
                                smtptest::ReplyTo("RCPT", "250 ok\r\n")};
    script.insert(script.end(), rest.begin(), rest.end());
    return script;
}

// What the socket sends put on the wire, seen through the trace hook.
std::string g_Captured;
std::vector<int> g_SendSizes;
int WINAPI CaptureSend(int nResult, SOCKET, const char *lpBuffer, int, int) {
    if (nResult > 0) {
        g_Captured.append(lpBuffer, (size_t)nResult);
        g_SendSizes.push_back(nResult);
    }
    return nResult;
}

// Decides the result of every wait for writability (the real wait has run).
std::function<int(int nResult, const struct timeval *lpTimeout)> g_WriteWait;
// Runs at every wait for a reply.
std::function<void()> g_ReadWait;
int WINAPI HookSelect(int nResult, int, fd_set *lpRead, fd_set *lpWrite,
                      fd_set *, const struct timeval *lpTimeout) {
    if (lpWrite != nullptr && g_WriteWait)
        return g_WriteWait(nResult, lpTimeout);
    if (lpRead != nullptr && g_ReadWait)
        g_ReadWait();
    return nResult;
}

BOOL WINAPI ReportBlocking(BOOL) {
    return TRUE;
}

// A socket send that can be cut short or fail before it reaches the real
// one.
int(WINAPI *g_pfnRealSend)(SOCKET, const char *, int, int);
std::function<int(SOCKET, const char *, int)> g_Send;
int WINAPI FakeSend(SOCKET s, const char *lpBuffer, int cbBuffer, int) {
    return g_Send(s, lpBuffer, cbBuffer);
}

class DataTest : public SessionTest {
  protected:
    void SetUp() override {
        SessionTest::SetUp();
        g_Captured.clear();
        g_SendSizes.clear();
        g_TraceHooks.pfn_TX_send = CaptureSend;
        g_TraceHooks.pfn_TX_select = HookSelect;
        g_pfnRealSend = g_Sockets.pfn_send;
    }
    void TearDown() override {
        g_TraceHooks.pfn_TX_send = nullptr;
        g_TraceHooks.pfn_TX_select = nullptr;
        g_TraceHooks.pfn_TX_WSAIsBlocking = nullptr;
        g_WriteWait = nullptr;
        g_ReadWait = nullptr;
        g_Send = nullptr;
        g_Sockets.pfn_send = g_pfnRealSend;
        SessionTest::TearDown();
    }

    // Connects and opens a transaction with one accepted recipient.
    HCLIENT Open(INT nTimeout = 5) {
        HCLIENT hClient = Connect(0, "client", nTimeout);
        if (hClient == INVALID_CLIENT ||
            SmtpCreateMessageA(hClient, "s@x.example", 0, 0) != 250 ||
            SmtpAddRecipientA(hClient, "r@x.example") != 250)
            return INVALID_CLIENT;
        return hClient;
    }

    // Everything sent from now on, for a later Captured().
    size_t Mark() const {
        return g_Captured.size();
    }
    std::string Captured(size_t mark) const {
        return g_Captured.substr(mark);
    }
};

struct TextCase {
    const char *lpszName;
    std::string input;
    std::string wire;
};

const TextCase kTexts[] = {
    {"LoneLf", "a\nb", "a\r\nb"},
    {"CrLfUnchanged", "a\r\nb\r\n", "a\r\nb\r\n"},
    {"LoneCr", "a\rb", "a\r\nb"},
    {"LfCr", "\n\r", "\r\n\r"},
    {"CrCr", "\r\r", "\r\n\r"},
    {"EmptyLines", "\n\n", "\r\n\r\n"},
    {"LeadingPeriod", ".a", "..a"},
    {"TwoLeadingPeriods", "..\n", "...\r\n"},
    {"PeriodLineAfterLf", "a\n.\nb", "a\r\n..\r\nb"},
    {"PeriodLineAfterLfCrLf", "a\n.\r\nb", "a\r\n..\r\nb"},
    {"PeriodLineAfterCr", "a\r.\rb", "a\r\n..\r\nb"},
    {"PeriodAfterCrLf", "\r\n.", "\r\n.."},
    {"PeriodsInsideLines", "a.b..c.", "a.b..c."},
    {"FinalLoneCr", "a\r", "a\r"},
    {"OtherBytesUnchanged", std::string("\0\x80\xff\t\x7f", 5),
     std::string("\0\x80\xff\t\x7f", 5)},
};

void PrintTo(const TextCase &c, std::ostream *os) {
    *os << c.lpszName;
}

class Texts : public DataTest, public testing::WithParamInterface<TextCase> {};

// Each text starts a message (a new go-ahead puts the state at the start of
// a line) and is written whole, one byte per call, and behind a filler that
// puts the 4096-byte chunk boundary at every position of its output.
TEST_P(Texts, Transformation) {
    const TextCase &c = GetParam();
    Serve({smtptest::Greet("220 hi\r\n"), smtptest::Reply(kHelo),
           smtptest::Hold()});
    HCLIENT hClient = Connect();
    ASSERT_NE(INVALID_CLIENT, hClient);
    LPSMTPSESSION lpSession = FindSessionByHandle(hClient);
    lpSession->bMessageCreated = TRUE;
    lpSession->nRecipients = 1;
    lpSession->bDataMode = TRUE; // as after the server's go-ahead
    const INT cbInput = (INT)c.input.size();
    const INT cbWire = (INT)c.wire.size();

    lpSession->nLineState = LINE_START;
    size_t mark = Mark();
    EXPECT_EQ(cbWire, SmtpWrite(hClient, c.input.data(), cbInput));
    EXPECT_EQ(Printable(c.wire), Printable(Captured(mark)));

    lpSession->nLineState = LINE_START;
    mark = Mark();
    INT nTotal = 0;
    for (char b : c.input) {
        INT nResult = SmtpWrite(hClient, &b, 1);
        ASSERT_GE(nResult, 0);
        nTotal += nResult;
    }
    EXPECT_EQ(cbWire, nTotal);
    EXPECT_EQ(Printable(c.wire), Printable(Captured(mark))) << "byte by byte";

    for (INT nAt = 0; nAt <= cbWire; nAt++) {
        // The filler ends with a line ending, so the text starts a line.
        std::string filler(SESSION_TEXT_SIZE - nAt - 2, 'x');
        filler += "\r\n";
        std::string input = filler + c.input;
        lpSession->nLineState = LINE_START;
        mark = Mark();
        EXPECT_EQ((INT)filler.size() + cbWire,
                  SmtpWrite(hClient, input.data(), (INT)input.size()));
        EXPECT_EQ(Printable(filler + c.wire), Printable(Captured(mark)))
            << "after " << nAt << " bytes of the text";
    }

    lpSession->bCanceled = TRUE; // closes without marker or QUIT
    EXPECT_EQ(0, SmtpDisconnect(hClient));
    EXPECT_EQ(Printable(g_Captured), Printable(Sent())); // HELO included
}

INSTANTIATE_TEST_SUITE_P(Table, Texts, testing::ValuesIn(kTexts),
                         [](const testing::TestParamInfo<TextCase> &info) {
                             return std::string(info.param.lpszName);
                         });

// DATA goes once, before the first text; the line state carries over from
// one call to the next; the marker gets the server's verdict.
TEST_F(DataTest, MessageOnTheWire) {
    Serve(WithEnvelope({smtptest::ReplyTo("DATA", "354 go ahead\r\n"),
                        smtptest::ReadUntil("\r\n.\r\n"),
                        smtptest::Send("250 queued\r\n"),
                        smtptest::ReplyTo("QUIT", "221 bye\r\n")}));
    HCLIENT hClient = Open();
    ASSERT_NE(INVALID_CLIENT, hClient);
    EXPECT_EQ(4, SmtpWrite(hClient, "a\nb", 3));
    EXPECT_EQ(3, SmtpWrite(hClient, "\r\r", 2));   // CR LF CR, LF owed
    EXPECT_EQ(5, SmtpWrite(hClient, "\n.x\r", 4)); // the owed LF, "..x" CR
    EXPECT_EQ(2, SmtpWrite(hClient, "\ny", 2));
    LPSMTPSESSION lpSession = FindSessionByHandle(hClient);
    EXPECT_TRUE(lpSession->bDataMode);
    EXPECT_EQ(250, SmtpCloseMessage(hClient));
    EXPECT_FALSE(lpSession->bDataMode);
    EXPECT_LT(lpSession->dwEndTime - lpSession->dwStartTime, 5000u);
    EXPECT_EQ(0, SmtpDisconnect(hClient));
    EXPECT_EQ(Printable(kEnvelopeSent +
                        "DATA\r\na\r\nb\r\n\r\n..x\r\ny\r\n.\r\nQUIT\r\n"),
              Printable(Sent()));
}

struct CloseCase {
    const char *lpszName;
    std::string text;
    INT nWritten;     // what the write returns
    std::string wire; // from DATA's line on
};

// A text that ends with a line ending gains an empty line; a lone CR gets
// its LF before the marker, never a bare CR on the wire.
const CloseCase kCloses[] = {
    {"AfterText", "a", 1, "a\r\n.\r\n"},
    {"AfterCrLf", "a\r\n", 3, "a\r\n\r\n.\r\n"},
    {"AfterLf", "a\n", 3, "a\r\n\r\n.\r\n"},
    {"AfterLoneCr", "a\r", 2, "a\r\n\r\n.\r\n"},
};

void PrintTo(const CloseCase &c, std::ostream *os) {
    *os << c.lpszName;
}

class Closes : public DataTest,
               public testing::WithParamInterface<CloseCase> {};

TEST_P(Closes, EndOfData) {
    const CloseCase &c = GetParam();
    Serve(WithEnvelope({smtptest::ReplyTo("DATA", "354 go ahead\r\n"),
                        smtptest::ReadUntil("\r\n.\r\n"),
                        smtptest::Send("250 queued\r\n"),
                        smtptest::ReplyTo("QUIT", "221 bye\r\n")}));
    HCLIENT hClient = Open();
    ASSERT_NE(INVALID_CLIENT, hClient);
    ASSERT_EQ(c.nWritten,
              SmtpWrite(hClient, c.text.data(), (INT)c.text.size()));
    EXPECT_EQ(250, SmtpCloseMessage(hClient));
    EXPECT_EQ(0, SmtpDisconnect(hClient));
    EXPECT_EQ(Printable(kEnvelopeSent + "DATA\r\n" + c.wire + "QUIT\r\n"),
              Printable(Sent()));
}

INSTANTIATE_TEST_SUITE_P(Table, Closes, testing::ValuesIn(kCloses),
                         [](const testing::TestParamInfo<CloseCase> &info) {
                             return std::string(info.param.lpszName);
                         });

// The preconditions, checked in order; nothing reaches the server.
TEST_F(DataTest, WriteRefusedBeforeData) {
    Serve({smtptest::Greet("220 hi\r\n"), smtptest::Reply(kHelo),
           smtptest::ReplyTo("RSET", "250 reset\r\n"),
           smtptest::ReplyTo("MAIL", "250 ok\r\n"),
           smtptest::ReplyTo("RCPT", "550 unknown\r\n"),
           smtptest::ReplyTo("QUIT", "221 bye\r\n")});
    HCLIENT hClient = Connect();
    ASSERT_NE(INVALID_CLIENT, hClient);
    EXPECT_EQ(SMTP_ERROR, SmtpWrite(hClient, "a", 1));
    EXPECT_EQ(WL_ERROR_NO_RETURN_ADDRESS, SmtpGetLastError());
    ASSERT_EQ(250, SmtpCreateMessageA(hClient, "s@x.example", 0, 0));
    EXPECT_EQ(SMTP_ERROR, SmtpAddRecipientA(hClient, "r@x.example"));
    EXPECT_EQ(SMTP_ERROR, SmtpWrite(hClient, "a", 1));
    EXPECT_EQ(WL_ERROR_NO_VALID_RECIPIENTS, SmtpGetLastError());

    EXPECT_EQ(SMTP_ERROR, SmtpWrite(hClient, nullptr, 1));
    EXPECT_EQ(WL_ERROR_INVALID_PARAMETER, SmtpGetLastError());
    EXPECT_EQ(SMTP_ERROR, SmtpWrite(hClient, "a", 0));
    EXPECT_EQ(WL_ERROR_INVALID_PARAMETER, SmtpGetLastError());
    EXPECT_EQ(SMTP_ERROR, SmtpWrite(hClient + 1, "a", 1));
    EXPECT_EQ(WL_ERROR_INVALID_HANDLE, SmtpGetLastError());

    g_TraceHooks.pfn_TX_WSAIsBlocking = ReportBlocking;
    EXPECT_EQ(SMTP_ERROR, SmtpWrite(hClient, "a", 1));
    EXPECT_EQ(WL_ERROR_OPERATION_IN_PROGRESS, SmtpGetLastError());
    g_TraceHooks.pfn_TX_WSAIsBlocking = nullptr;

    LPSMTPSESSION lpSession = FindSessionByHandle(hClient);
    SOCKET hSocket = lpSession->hSocket;
    lpSession->hSocket = INVALID_SOCKET;
    EXPECT_EQ(SMTP_ERROR, SmtpWrite(hClient, "a", 1));
    EXPECT_EQ(WL_ERROR_CONNECTION_CLOSED, SmtpGetLastError());
    lpSession->hSocket = hSocket;

    EXPECT_EQ(0, SmtpDisconnect(hClient));
    EXPECT_EQ("HELO client\r\nRSET\r\nMAIL FROM:<s@x.example>\r\n"
              "RCPT TO:<r@x.example>\r\nQUIT\r\n",
              Sent());
}

// A refused DATA leaves the phase closed, so the next write asks again.
TEST_F(DataTest, RefusedDataIsAskedForAgain) {
    Serve(WithEnvelope({smtptest::ReplyTo("DATA", "554 no data\r\n"),
                        smtptest::ReplyTo("DATA", "250 odd\r\n"),
                        smtptest::ReplyTo("DATA", "354 go ahead\r\n"),
                        smtptest::ReadUntil("\r\n.\r\n"),
                        smtptest::Send("250 queued\r\n"),
                        smtptest::ReplyTo("QUIT", "221 bye\r\n")}));
    HCLIENT hClient = Open();
    ASSERT_NE(INVALID_CLIENT, hClient);
    EXPECT_EQ(SMTP_ERROR, SmtpWrite(hClient, "a", 1));
    EXPECT_EQ(WL_ERROR_UNEXPECTED_SERVER_RESPONSE, SmtpGetLastError());
    EXPECT_FALSE(FindSessionByHandle(hClient)->bDataMode);
    EXPECT_EQ(SMTP_ERROR, SmtpWrite(hClient, "a", 1));
    EXPECT_EQ(WL_ERROR_UNEXPECTED_SERVER_RESPONSE, SmtpGetLastError());
    EXPECT_EQ(1, SmtpWrite(hClient, "b", 1));
    EXPECT_EQ(250, SmtpCloseMessage(hClient));
    EXPECT_EQ(0, SmtpDisconnect(hClient));
    EXPECT_EQ(kEnvelopeSent + "DATA\r\nDATA\r\nDATA\r\nb\r\n.\r\nQUIT\r\n",
              Sent());
}

// Closing without DATA still sends the marker; the server's refusal is the
// result.
TEST_F(DataTest, CloseWithoutData) {
    Serve(WithEnvelope({smtptest::ReadUntil("\r\n.\r\n"),
                        smtptest::Send("503 need DATA first\r\n"),
                        smtptest::ReplyTo("QUIT", "221 bye\r\n")}));
    HCLIENT hClient = Open();
    ASSERT_NE(INVALID_CLIENT, hClient);
    EXPECT_EQ(SMTP_ERROR, SmtpCloseMessage(hClient));
    EXPECT_EQ(WL_ERROR_INVALID_COMMAND_SEQUENCE, SmtpGetLastError());
    EXPECT_NE(0u, FindSessionByHandle(hClient)->dwEndTime);
    EXPECT_EQ(SMTP_ERROR, SmtpCloseMessage(hClient + 1));
    EXPECT_EQ(WL_ERROR_INVALID_HANDLE, SmtpGetLastError());
    EXPECT_EQ(0, SmtpDisconnect(hClient));
    EXPECT_EQ(kEnvelopeSent + "\r\n.\r\nQUIT\r\n", Sent());
}

// A write goes out in one send when the socket takes it; a short send is
// followed by the rest, and a send that would block waits again.
TEST_F(DataTest, ChunksAndShortSends) {
    Serve(WithEnvelope({smtptest::ReplyTo("DATA", "354 go ahead\r\n"),
                        smtptest::ReadUntil("\r\n.\r\n"),
                        smtptest::Send("250 queued\r\n"),
                        smtptest::ReplyTo("QUIT", "221 bye\r\n")}));
    HCLIENT hClient = Open();
    ASSERT_NE(INVALID_CLIENT, hClient);
    std::string letters(5000, 'q');
    EXPECT_EQ(5000, SmtpWrite(hClient, letters.data(), 5000));
    EXPECT_EQ(5000, g_SendSizes.back());

    int nWaits = 0;
    g_WriteWait = [&](int nResult, const struct timeval *) {
        nWaits++;
        return nResult;
    };
    int nCalls = 0;
    g_Send = [&](SOCKET s, const char *lpBuffer, int cbBuffer) {
        if (nCalls++ == 1) {
            g_Sockets.pfn_WSASetLastError(WSAEWOULDBLOCK);
            return SOCKET_ERROR;
        }
        return g_pfnRealSend(s, lpBuffer, cbBuffer < 1000 ? cbBuffer : 1000, 0);
    };
    g_Sockets.pfn_send = FakeSend;
    g_SendSizes.clear();
    EXPECT_EQ(5000, SmtpWrite(hClient, letters.data(), 5000));
    g_Sockets.pfn_send = g_pfnRealSend;
    EXPECT_EQ((std::vector<int>{1000, 1000, 1000, 1000, 1000}), g_SendSizes);
    EXPECT_EQ(6, nWaits); // one before every send, the refused one too
    EXPECT_EQ(250, SmtpCloseMessage(hClient));
    EXPECT_EQ(0, SmtpDisconnect(hClient));
    EXPECT_EQ(kEnvelopeSent + "DATA\r\n" + letters + letters +
                  "\r\n.\r\nQUIT\r\n",
              Sent());
}

// A handler run while a write waits for room cannot start more text, a
// whole message, a command or a reset: they would change the buffer, the
// mode or the connection under the waiting write.
TEST_F(DataTest, NothingStartsWhileAWriteWaits) {
    Serve(WithEnvelope({smtptest::ReplyTo("DATA", "354 go ahead\r\n"),
                        smtptest::ReadUntil("\r\n.\r\n"),
                        smtptest::Send("250 queued\r\n"),
                        smtptest::ReplyTo("QUIT", "221 bye\r\n")}));
    HCLIENT hClient = Open();
    ASSERT_NE(INVALID_CLIENT, hClient);
    ASSERT_EQ(5, SmtpWrite(hClient, "first", 5));
    std::vector<DWORD> errors;
    g_WriteWait = [&](int nResult, const struct timeval *) {
        if (errors.empty()) {
            std::string big(100000, 'n');
            EXPECT_EQ(SMTP_ERROR, SmtpAppendMessageA(hClient, big.data(),
                                                     (DWORD)big.size(), 0));
            errors.push_back(SmtpGetLastError());
            EXPECT_EQ(SMTP_ERROR, SmtpWrite(hClient, "x", 1));
            errors.push_back(SmtpGetLastError());
            EXPECT_EQ(SMTP_ERROR, SmtpCommandA(hClient, "NOOP", nullptr));
            errors.push_back(SmtpGetLastError());
            EXPECT_EQ(SMTP_ERROR, SmtpReset(hClient));
            errors.push_back(SmtpGetLastError());
            EXPECT_EQ(SMTP_ERROR, SmtpCloseMessage(hClient));
            errors.push_back(SmtpGetLastError());
        }
        return nResult;
    };
    EXPECT_EQ(6, SmtpWrite(hClient, "second", 6));
    // A command meets the open message text first.
    EXPECT_EQ((std::vector<DWORD>{WL_ERROR_OPERATION_IN_PROGRESS,
                                  WL_ERROR_OPERATION_IN_PROGRESS,
                                  WL_ERROR_ALREADY_IN_PROGRESS,
                                  WL_ERROR_OPERATION_IN_PROGRESS,
                                  WL_ERROR_OPERATION_IN_PROGRESS}),
              errors);
    EXPECT_EQ(250, SmtpCloseMessage(hClient));
    EXPECT_EQ(0, SmtpDisconnect(hClient));
    EXPECT_EQ(kEnvelopeSent + "DATA\r\nfirstsecond\r\n.\r\nQUIT\r\n", Sent());
}

// A send that fails ends the DATA phase with the socket's error.
TEST_F(DataTest, FailedSendEndsTheData) {
    Serve(WithEnvelope(
        {smtptest::ReplyTo("DATA", "354 go ahead\r\n"), smtptest::Hold()}));
    HCLIENT hClient = Open();
    ASSERT_NE(INVALID_CLIENT, hClient);
    ASSERT_EQ(1, SmtpWrite(hClient, "x", 1));
    g_Send = [](SOCKET, const char *, int) {
        g_Sockets.pfn_WSASetLastError(WSAECONNRESET);
        return SOCKET_ERROR;
    };
    g_Sockets.pfn_send = FakeSend;
    EXPECT_EQ(SMTP_ERROR, SmtpWrite(hClient, "abc", 3));
    g_Sockets.pfn_send = g_pfnRealSend;
    EXPECT_EQ(WL_ERROR_CONNECTION_RESET, SmtpGetLastError());
    LPSMTPSESSION lpSession = FindSessionByHandle(hClient);
    EXPECT_FALSE(lpSession->bDataMode);
    lpSession->bCanceled = TRUE; // nothing more for this server
    EXPECT_EQ(0, SmtpDisconnect(hClient));
    EXPECT_EQ(kEnvelopeSent + "DATA\r\nx", Sent());
}

// A whole message whose gathered text fails to go out part way: what went
// out stays out, nothing goes again, no marker and no QUIT follow, and the
// error is the socket's.
TEST_F(DataTest, GatheredTextFailingPartWay) {
    Serve({smtptest::Greet("220 hi\r\n"), smtptest::Reply(kHelo),
           smtptest::ReplyTo("RSET", "250 reset\r\n"),
           smtptest::ReplyTo("MAIL", "250 ok\r\n"),
           smtptest::ReplyTo("RCPT", "250 ok\r\n"),
           smtptest::ReplyTo("DATA", "354 go ahead\r\n"), smtptest::Hold()});
    HCLIENT hClient = Connect();
    ASSERT_NE(INVALID_CLIENT, hClient);
    // More than one buffer of gathered text, which needs no change.
    const std::string message(300000, 'g');
    int nTextSends = 0;
    size_t cbFirst = 0;
    g_Send = [&](SOCKET s, const char *lpBuffer, int cbBuffer) {
        if (cbBuffer < 100000)
            return g_pfnRealSend(s, lpBuffer, cbBuffer, 0);
        if (nTextSends++ == 0) {
            cbFirst = (size_t)cbBuffer / 2;
            return g_pfnRealSend(s, lpBuffer, (int)cbFirst, 0);
        }
        g_Sockets.pfn_WSASetLastError(WSAECONNRESET);
        return SOCKET_ERROR;
    };
    g_Sockets.pfn_send = FakeSend;
    EXPECT_EQ(SMTP_ERROR,
              SmtpSendMessageA(hClient, "s@x.example", "r@x.example",
                               message.data(), (DWORD)message.size(), 0));
    g_Sockets.pfn_send = g_pfnRealSend;
    EXPECT_EQ(WL_ERROR_CONNECTION_RESET, SmtpGetLastError());
    EXPECT_EQ(2, nTextSends);
    EXPECT_FALSE(FindSessionByHandle(hClient)->bDataMode);
    EXPECT_EQ(0, SmtpDisconnect(hClient));
    EXPECT_EQ(kEnvelopeSent + "DATA\r\n" + message.substr(0, cbFirst), Sent());
}

UINT g_nTimeoutEvents;
DWORD g_dwTimeoutError;
VOID CALLBACK OnTimeout(HCLIENT, UINT nEventId, DWORD dwError, DWORD_PTR) {
    if (nEventId == SMTP_EVENT_TIMEOUT)
        g_nTimeoutEvents++;
    g_dwTimeoutError = dwError;
}

// The wait has the session's time limit, none when it is 0; a wait that
// runs out ends the data and leaves the session only to be disconnected.
TEST_F(DataTest, WriteWaitTimesOut) {
    Serve(WithEnvelope(
        {smtptest::ReplyTo("DATA", "354 go ahead\r\n"), smtptest::Hold()}));
    HCLIENT hClient = Open(7);
    ASSERT_NE(INVALID_CLIENT, hClient);
    g_nTimeoutEvents = 0;
    ASSERT_EQ(0, SmtpRegisterEvent(hClient, SMTP_EVENT_TIMEOUT, OnTimeout, 0));
    std::vector<long> slices; // milliseconds; -1: no limit
    INT nStatusInWait = -1;
    BOOL bBlockingInWait = FALSE;
    BOOL bTimeOut = FALSE;
    g_WriteWait = [&](int nResult, const struct timeval *lpTimeout) {
        slices.push_back(
            lpTimeout != nullptr
                ? (long)(lpTimeout->tv_sec * 1000 + lpTimeout->tv_usec / 1000)
                : -1);
        nStatusInWait = SmtpGetStatus(hClient);
        bBlockingInWait = SmtpIsBlocking(hClient);
        return bTimeOut ? 0 : nResult;
    };
    EXPECT_EQ(1, SmtpWrite(hClient, "a", 1));
    EXPECT_EQ(SMTP_STATUS_WRITE, nStatusInWait);
    EXPECT_TRUE(bBlockingInWait);
    EXPECT_EQ(SMTP_STATUS_IDLE, SmtpGetStatus(hClient));
    ASSERT_EQ(0, SmtpSetTimeout(hClient, 0));
    EXPECT_EQ(1, SmtpWrite(hClient, "b", 1));
    // Every wait is a short slice, with a limit or without one, so that a
    // cancel from another thread is seen soon.
    ASSERT_EQ(2u, slices.size());
    for (long nMs : slices) {
        EXPECT_GE(nMs, 0);
        EXPECT_LE(nMs, 50);
    }

    // A socket that never takes the text: the time limit ends the write.
    ASSERT_EQ(0, SmtpSetTimeout(hClient, 1));
    bTimeOut = TRUE;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(SMTP_ERROR, SmtpWrite(hClient, "c", 1));
    auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, std::chrono::milliseconds(900));
    EXPECT_LT(elapsed, std::chrono::seconds(5));
    EXPECT_EQ(WL_ERROR_OPERATION_TIMEOUT, SmtpGetLastError());
    EXPECT_EQ(1u, g_nTimeoutEvents);
    EXPECT_EQ(WL_ERROR_OPERATION_TIMEOUT, g_dwTimeoutError);
    LPSMTPSESSION lpSession = FindSessionByHandle(hClient);
    EXPECT_FALSE(lpSession->bDataMode);
    EXPECT_TRUE(lpSession->bTimedOut);
    EXPECT_FALSE(lpSession->bBlocking);
    EXPECT_EQ(SMTP_STATUS_IDLE, SmtpGetStatus(hClient));
    EXPECT_EQ(SMTP_ERROR, SmtpReset(hClient));
    EXPECT_EQ(0, SmtpDisconnect(hClient)); // no marker, no QUIT
    EXPECT_EQ(kEnvelopeSent + "DATA\r\nab", Sent());
}

UINT g_nCancelEvents;
DWORD g_dwCancelError;
VOID CALLBACK OnCancel(HCLIENT, UINT nEventId, DWORD dwError, DWORD_PTR) {
    if (nEventId == SMTP_EVENT_CANCEL)
        g_nCancelEvents++;
    g_dwCancelError = dwError;
}

// A cancel during the wait (as from a message handler that the wait runs)
// is seen before the wait's own outcome: the session is reset on a new
// connection, the write fails as cancelled and the cancel event goes out.
TEST_F(DataTest, CancelDuringTheWaitResetsTheSession) {
    Serve(WithEnvelope({smtptest::ReplyTo("DATA", "354 go ahead\r\n"),
                        smtptest::Hold(), smtptest::Greet("220 again\r\n"),
                        smtptest::ReplyTo("HELO", kHelo),
                        smtptest::ReplyTo("RSET", "250 reset\r\n"),
                        smtptest::ReplyTo("QUIT", "221 bye\r\n")}));
    HCLIENT hClient = Open();
    ASSERT_NE(INVALID_CLIENT, hClient);
    ASSERT_EQ(3, SmtpWrite(hClient, "abc", 3));
    g_nCancelEvents = 0;
    BOOL bCancelled = FALSE;
    g_WriteWait = [&](int nResult, const struct timeval *) {
        if (bCancelled)
            return nResult; // the reconnect's own wait
        bCancelled = TRUE;
        SmtpCancel(hClient);
        return SOCKET_ERROR;
    };
    // A blocking session's reconnect switches its events off; registering
    // again while the reset waits for its replies stands for an application
    // that does so after the reset.
    g_ReadWait = [&] {
        if (bCancelled)
            SmtpRegisterEvent(hClient, SMTP_EVENT_CANCEL, OnCancel, 0);
    };
    EXPECT_EQ(SMTP_ERROR, SmtpWrite(hClient, "def", 3));
    EXPECT_EQ(WL_ERROR_OPERATION_CANCELED, SmtpGetLastError());
    EXPECT_EQ(1u, g_nCancelEvents);
    EXPECT_EQ(WL_ERROR_OPERATION_CANCELED, g_dwCancelError);
    LPSMTPSESSION lpSession = FindSessionByHandle(hClient);
    ASSERT_NE(nullptr, lpSession);
    EXPECT_FALSE(lpSession->bDataMode);
    EXPECT_FALSE(lpSession->bCanceled);

    EXPECT_EQ(0, SmtpDisconnect(hClient));
    EXPECT_EQ(kEnvelopeSent + "DATA\r\nabc", Sent(0));
    EXPECT_EQ("HELO client\r\nRSET\r\nQUIT\r\n", Sent(1));
}

// Disconnecting during message data ends the message, then quits.
TEST_F(DataTest, DisconnectDuringDataEndsTheMessage) {
    Serve(WithEnvelope({smtptest::ReplyTo("DATA", "354 go ahead\r\n"),
                        smtptest::ReadUntil("\r\n.\r\n"),
                        smtptest::Send("250 queued\r\n"),
                        smtptest::ReplyTo("QUIT", "221 bye\r\n")}));
    HCLIENT hClient = Open();
    ASSERT_NE(INVALID_CLIENT, hClient);
    ASSERT_EQ(3, SmtpWrite(hClient, "abc", 3));
    EXPECT_EQ(0, SmtpDisconnect(hClient));
    EXPECT_EQ(nullptr, FindSessionOfAnyThread(hClient));
    EXPECT_EQ(kEnvelopeSent + "DATA\r\nabc\r\n.\r\nQUIT\r\n", Sent());
}

// A reset during message data gives up the message on a new connection, on
// which the next transaction starts from the envelope.
TEST_F(DataTest, ResetDuringDataAndStartAgain) {
    Serve(WithEnvelope(
        {smtptest::ReplyTo("DATA", "354 go ahead\r\n"), smtptest::Hold(),
         smtptest::Greet("220 again\r\n"), smtptest::ReplyTo("HELO", kHelo),
         smtptest::ReplyTo("RSET", "250 reset\r\n"),
         smtptest::ReplyTo("RSET", "250 reset\r\n"),
         smtptest::ReplyTo("MAIL", "250 ok\r\n"),
         smtptest::ReplyTo("RCPT", "250 ok\r\n"),
         smtptest::ReplyTo("DATA", "354 go ahead\r\n"),
         smtptest::ReadUntil("\r\n.\r\n"), smtptest::Send("250 queued\r\n"),
         smtptest::ReplyTo("QUIT", "221 bye\r\n")}));
    HCLIENT hClient = Open();
    ASSERT_NE(INVALID_CLIENT, hClient);
    ASSERT_EQ(8, SmtpWrite(hClient, "partial\r", 8));
    EXPECT_EQ(250, SmtpReset(hClient));
    EXPECT_FALSE(FindSessionByHandle(hClient)->bDataMode);

    ASSERT_EQ(250, SmtpCreateMessageA(hClient, "s@x.example", 0, 0));
    ASSERT_EQ(250, SmtpAddRecipientA(hClient, "r@x.example"));
    EXPECT_EQ(5, SmtpWrite(hClient, ".new", 4)); // a new message starts a line
    EXPECT_EQ(250, SmtpCloseMessage(hClient));
    EXPECT_EQ(0, SmtpDisconnect(hClient));
    EXPECT_EQ(kEnvelopeSent + "DATA\r\npartial\r", Sent(0));
    EXPECT_EQ("HELO client\r\nRSET\r\nRSET\r\nMAIL FROM:<s@x.example>\r\n"
              "RCPT TO:<r@x.example>\r\nDATA\r\n..new\r\n.\r\nQUIT\r\n",
              Sent(1));
}

struct TransferCase {
    const char *lpszName;
    DWORD dwTotal, dwCopied, dwStart, dwEnd; // dwEnd 0: still running
    DWORD dwAgo;                             // running: ms since the start
    SMTPTRANSFERSTATUS expected;
};

const TransferCase kTransfers[] = {
    {"NotTimed", 10, 4, 0, 0, 0, {10, 4, 0, 0, 0}},
    {"CopiedAboveTotal", 3, 8, 0, 0, 0, {8, 8, 0, 0, 0}},
    {"WithinTheFirstSecond", 100, 50, 1000, 1999, 0, {100, 50, 0, 0, 0}},
    {"NothingCopied", 1000, 0, 1000, 5000, 0, {1000, 0, 0, 4, 3600}},
    {"RateAndEstimate", 1000, 400, 1000, 5999, 0, {1000, 400, 100, 4, 6}},
    {"RateBelowOne", 1000, 3, 1000, 5000, 0, {1000, 3, 0, 4, 3600}},
    {"TickWrap", 1600, 800, 0xFFFFF000u, 0x1000, 0, {1600, 800, 100, 8, 8}},
    {"Finished", 500, 500, 7, 10007, 0, {500, 500, 50, 10, 0}},
    {"LargeCounts",
     0xFFFFFFFFu,
     0xFFFFFFF0u,
     1,
     1001,
     0,
     {0xFFFFFFFFu, 0xFFFFFFF0u, 0xFFFFFFF0u, 1, 0}},
    {"Running", 1000, 200, 0, 0, 2500, {1000, 200, 100, 2, 8}},
};

void PrintTo(const TransferCase &c, std::ostream *os) {
    *os << c.lpszName;
}

class Transfers : public SessionTest,
                  public testing::WithParamInterface<TransferCase> {};

TEST_P(Transfers, Statistics) {
    const TransferCase &c = GetParam();
    HCLIENT hClient = AllocateSession();
    ASSERT_NE(INVALID_CLIENT, hClient);
    LPSMTPSESSION lpSession = FindSessionByHandle(hClient);
    lpSession->dwBytesTotal = c.dwTotal;
    lpSession->dwBytesCopied = c.dwCopied;
    lpSession->dwStartTime =
        c.dwAgo != 0 ? GetTickCount() - c.dwAgo : c.dwStart;
    lpSession->dwEndTime = c.dwEnd;
    SMTPTRANSFERSTATUS status;
    memset(&status, 0xA5, sizeof(status));
    EXPECT_EQ(0, SmtpGetTransferStatus(hClient, &status));
    EXPECT_EQ(c.expected.dwBytesTotal, status.dwBytesTotal);
    EXPECT_EQ(c.expected.dwBytesCopied, status.dwBytesCopied);
    EXPECT_EQ(c.expected.dwBytesPerSecond, status.dwBytesPerSecond);
    EXPECT_EQ(c.expected.dwTimeElapsed, status.dwTimeElapsed);
    EXPECT_EQ(c.expected.dwTimeEstimated, status.dwTimeEstimated);
    ReleaseSession(hClient);
}

INSTANTIATE_TEST_SUITE_P(Table, Transfers, testing::ValuesIn(kTransfers),
                         [](const testing::TestParamInfo<TransferCase> &info) {
                             return std::string(info.param.lpszName);
                         });

// Both queries answer any thread; a bad handle or record is refused.
TEST_F(SessionTest, StatusQueriesFromAnyThread) {
    HCLIENT hClient = AllocateSession();
    ASSERT_NE(INVALID_CLIENT, hClient);
    FindSessionByHandle(hClient)->nStatus = SMTP_STATUS_WRITE;
    FindSessionByHandle(hClient)->dwBytesCopied = 12;
    INT nStatus = -2, nResult = -2;
    SMTPTRANSFERSTATUS status = {};
    std::thread([&] {
        nStatus = SmtpGetStatus(hClient);
        nResult = SmtpGetTransferStatus(hClient, &status);
    }).join();
    EXPECT_EQ(SMTP_STATUS_WRITE, nStatus);
    EXPECT_EQ(0, nResult);
    EXPECT_EQ(12u, status.dwBytesCopied);

    EXPECT_EQ(SMTP_ERROR, SmtpGetTransferStatus(hClient, nullptr));
    EXPECT_EQ(WL_ERROR_INVALID_PARAMETER, SmtpGetLastError());
    ReleaseSession(hClient);
    EXPECT_EQ(SMTP_ERROR, SmtpGetStatus(hClient));
    EXPECT_EQ(WL_ERROR_INVALID_HANDLE, SmtpGetLastError());
    EXPECT_EQ(SMTP_ERROR, SmtpGetTransferStatus(hClient, &status));
    EXPECT_EQ(WL_ERROR_INVALID_HANDLE, SmtpGetLastError());
}

} // namespace
} // namespace sessiontest
