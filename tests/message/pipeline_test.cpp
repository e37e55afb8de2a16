// pipeline_test.cpp - whole messages to a server that announces PIPELINING:
// the envelope and DATA in one write, the replies read in order and mapped
// as in lock-step, partial and total refusals, the lone end-of-data line
// after a go-ahead that has nothing to follow, recipient lists longer than
// one group, a connection lost in the middle of the replies, the events of
// every reply, the message text and the marker in one send, and the plain
// lock-step sequence for a server without the extension.
#include "session/session_fixture.h"

#include "net/socketlib.h"
#include "net/tracehooks.h"

namespace sessiontest {
namespace {

const std::string kPipelining =
    Crlf({"250-mx.example", "250-PIPELINING", "250 SIZE 100000"});
const std::string kEhlo = "EHLO client\r\n";

// Every send of the client, one string each, seen through the trace hook.
std::vector<std::string> g_Sends;
int WINAPI CaptureSend(int nResult, SOCKET, const char *lpBuffer, int, int) {
    if (nResult > 0)
        g_Sends.emplace_back(lpBuffer, (size_t)nResult);
    return nResult;
}

// The replies' command events, in order, with their errors.
std::vector<DWORD> g_CommandErrors;
VOID CALLBACK OnCommand(HCLIENT, UINT, DWORD dwError, DWORD_PTR) {
    g_CommandErrors.push_back(dwError);
}

class PipelineTest : public SessionTest {
  protected:
    void SetUp() override {
        SessionTest::SetUp();
        g_Sends.clear();
        g_CommandErrors.clear();
        g_TraceHooks.pfn_TX_send = CaptureSend;
    }
    void TearDown() override {
        g_TraceHooks.pfn_TX_send = nullptr;
        SessionTest::TearDown();
    }
    HCLIENT Open() {
        HCLIENT hClient = Connect(SMTP_OPTION_EXTENDED);
        if (hClient != INVALID_CLIENT)
            SmtpRegisterEvent(hClient, SMTP_EVENT_COMMAND, OnCommand, 0);
        return hClient;
    }
    bool SentInOneSend(const std::string &bytes) {
        for (const std::string &s : g_Sends)
            if (s == bytes)
                return true;
        return false;
    }
};

std::vector<Step> Session(const std::string &ehlo, std::vector<Step> rest) {
    std::vector<Step> script = {smtptest::Greet("220 hi\r\n"),
                                smtptest::ReplyTo("EHLO", ehlo)};
    script.insert(script.end(), rest.begin(), rest.end());
    script.push_back(smtptest::ReplyTo("QUIT", "221 bye\r\n"));
    return script;
}

struct PipelineCase {
    const char *lpszName;
    std::vector<std::string> replies; // RSET, MAIL, each RCPT, DATA
    std::string afterData;            // the server's side after DATA's reply
    std::string wireAfterGroup;       // what the client sends next
    INT nResult;
    DWORD dwError;
    std::vector<DWORD> events; // the command events' errors
};

const std::string kGroup = "RSET\r\nMAIL FROM:<s@x.example> SIZE=5\r\n"
                           "RCPT TO:<a@x.example>\r\nRCPT TO:<b@x.example>\r\n"
                           "DATA\r\n";

const PipelineCase kCases[] = {
    {"AllAccepted",
     {"250 reset\r\n", "250 ok\r\n", "250 ok\r\n", "251 later\r\n",
      "354 go\r\n"},
     "250 queued\r\n",
     "hello\r\n.\r\n",
     0,
     0,
     {0, 0, 0, 0, 0, 0}},
    // A refused recipient leaves the other one; its error is the event's.
    {"OneRecipientRefused",
     {"250 reset\r\n", "250 ok\r\n", "550 no such user\r\n", "250 ok\r\n",
      "354 go\r\n"},
     "250 queued\r\n",
     "hello\r\n.\r\n",
     0,
     0,
     {0, 0, WL_ERROR_INVALID_SENDER, 0, 0, 0}},
    // The sender's refusal is the result; nothing of the text goes out.
    {"SenderRefused",
     {"250 reset\r\n", "553 bad sender\r\n", "503 no sender\r\n",
      "503 no sender\r\n", "503 no recipients\r\n"},
     "",
     "",
     SMTP_ERROR,
     WL_ERROR_INVALID_DOMAIN,
     {0, WL_ERROR_INVALID_DOMAIN, WL_ERROR_INVALID_COMMAND_SEQUENCE,
      WL_ERROR_INVALID_COMMAND_SEQUENCE, WL_ERROR_INVALID_COMMAND_SEQUENCE}},
    {"NoRecipientAccepted",
     {"250 reset\r\n", "250 ok\r\n", "550 no\r\n", "550 no\r\n",
      "554 no valid recipients\r\n"},
     "",
     "",
     SMTP_ERROR,
     WL_ERROR_NO_VALID_RECIPIENTS,
     {0, 0, WL_ERROR_INVALID_SENDER, WL_ERROR_INVALID_SENDER,
      WL_ERROR_SERVER_TRANSACTION_FAILED}},
    // A go-ahead with nothing to send gets the lone end of data, and its
    // reply is read before the failure is reported.
    {"GoAheadWithoutRecipients",
     {"250 reset\r\n", "250 ok\r\n", "550 no\r\n", "550 no\r\n", "354 go\r\n"},
     "554 no valid recipients\r\n",
     ".\r\n",
     SMTP_ERROR,
     WL_ERROR_NO_VALID_RECIPIENTS,
     {0, 0, WL_ERROR_INVALID_SENDER, WL_ERROR_INVALID_SENDER, 0,
      WL_ERROR_SERVER_TRANSACTION_FAILED}},
    // DATA refused although a recipient was accepted.
    {"DataRefused",
     {"250 reset\r\n", "250 ok\r\n", "250 ok\r\n", "250 ok\r\n",
      "451 try later\r\n"},
     "",
     "",
     SMTP_ERROR,
     WL_ERROR_UNEXPECTED_SERVER_RESPONSE,
     {0, 0, 0, 0, WL_ERROR_COMMAND_ABORTED}},
};

void PrintTo(const PipelineCase &c, std::ostream *os) {
    *os << c.lpszName;
}

class Pipelined : public PipelineTest,
                  public testing::WithParamInterface<PipelineCase> {};

TEST_P(Pipelined, EnvelopeInOneWrite) {
    const PipelineCase &c = GetParam();
    std::vector<Step> rest;
    // The server reads the group line by line and answers each line, as a
    // server that takes pipelined commands does.
    for (const std::string &reply : c.replies)
        rest.push_back(smtptest::Reply(reply));
    if (!c.wireAfterGroup.empty()) {
        rest.push_back(smtptest::ReadUntil(c.wireAfterGroup == ".\r\n"
                                               ? std::string(".\r\n")
                                               : std::string("\r\n.\r\n")));
        rest.push_back(smtptest::Send(c.afterData));
    }
    Serve(Session(kPipelining, rest));
    HCLIENT hClient = Open();
    ASSERT_NE(INVALID_CLIENT, hClient);
    DWORD dwOptions = 0;
    ASSERT_TRUE(SmtpGetExtendedOptions(hClient, &dwOptions));
    EXPECT_EQ((DWORD)(SMTP_EXTOPT_PIPELINING | SMTP_EXTOPT_SIZE), dwOptions);

    EXPECT_EQ(c.nResult,
              SmtpSendMessageA(hClient, "s@x.example",
                               "a@x.example, b@x.example", "hello", 0, 0));
    if (c.nResult == SMTP_ERROR) {
        EXPECT_EQ(c.dwError, SmtpGetLastError());
    }
    EXPECT_EQ(c.events, g_CommandErrors);
    EXPECT_TRUE(SentInOneSend(kGroup)) << "the envelope in one write";
    if (c.wireAfterGroup == "hello\r\n.\r\n") {
        EXPECT_TRUE(SentInOneSend(c.wireAfterGroup))
            << "the text and the marker in one send";
    }
    LPSMTPSESSION lpSession = FindSessionByHandle(hClient);
    ASSERT_NE(nullptr, lpSession);
    EXPECT_FALSE(lpSession->bDataMode);
    EXPECT_EQ(0, SmtpDisconnect(hClient));
    EXPECT_EQ(kEhlo + kGroup + c.wireAfterGroup + "QUIT\r\n", Sent());
}

INSTANTIATE_TEST_SUITE_P(Table, Pipelined, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<PipelineCase> &info) {
                             return std::string(info.param.lpszName);
                         });

// A handler of a reply's event inside the group finds the session busy: a
// command of its own would take a reply of the group.
int g_nHandlerCommands;
std::vector<DWORD> g_HandlerErrors;
VOID CALLBACK CommandFromHandler(HCLIENT hClient, UINT, DWORD, DWORD_PTR) {
    if (g_nHandlerCommands++ >= 4) // RSET, MAIL, RCPT, DATA
        return;
    if (SmtpCommandA(hClient, "NOOP", nullptr) == SMTP_ERROR)
        g_HandlerErrors.push_back(SmtpGetLastError());
}

TEST_F(PipelineTest, HandlersCannotCommandInsideTheGroup) {
    Serve(Session(
        kPipelining,
        {smtptest::Reply("250 reset\r\n"), smtptest::Reply("250 ok\r\n"),
         smtptest::Reply("250 ok\r\n"), smtptest::Reply("354 go\r\n"),
         smtptest::ReadUntil("\r\n.\r\n"), smtptest::Send("250 queued\r\n")}));
    HCLIENT hClient = Connect(SMTP_OPTION_EXTENDED);
    ASSERT_NE(INVALID_CLIENT, hClient);
    g_nHandlerCommands = 0;
    g_HandlerErrors.clear();
    ASSERT_EQ(0, SmtpRegisterEvent(hClient, SMTP_EVENT_COMMAND,
                                   CommandFromHandler, 0));
    EXPECT_EQ(0, SmtpSendMessageA(hClient, "s@x.example", "a@x.example",
                                  "hello", 0, 0));
    EXPECT_EQ(std::vector<DWORD>(4, WL_ERROR_OPERATION_IN_PROGRESS),
              g_HandlerErrors);
    EXPECT_EQ(0, SmtpDisconnect(hClient));
    EXPECT_EQ(kEhlo + "RSET\r\nMAIL FROM:<s@x.example> SIZE=5\r\n"
                      "RCPT TO:<a@x.example>\r\nDATA\r\nhello\r\n.\r\nQUIT\r\n",
              Sent());
}

// A recipient list longer than one group goes in several writes, DATA with
// the last one; every recipient counts.
TEST_F(PipelineTest, LongRecipientListInGroups) {
    const int kRecipients = 700; // more than one group of 16 KiB holds
    std::vector<Step> rest = {smtptest::Reply("250 reset\r\n"),
                              smtptest::Reply("250 ok\r\n")};
    std::string list, wire = "RSET\r\nMAIL FROM:<s@x.example> SIZE=5\r\n";
    for (int i = 0; i < kRecipients; i++) {
        std::string address = "r" + std::to_string(i) + "@x.example";
        list += (i > 0 ? "," : "") + address;
        wire += "RCPT TO:<" + address + ">\r\n";
        rest.push_back(smtptest::Reply("250 ok\r\n"));
    }
    wire += "DATA\r\n";
    rest.push_back(smtptest::Reply("354 go\r\n"));
    rest.push_back(smtptest::ReadUntil("\r\n.\r\n"));
    rest.push_back(smtptest::Send("250 queued\r\n"));
    Serve(Session(kPipelining, rest));
    HCLIENT hClient = Open();
    ASSERT_NE(INVALID_CLIENT, hClient);
    EXPECT_EQ(0, SmtpSendMessageA(hClient, "s@x.example", list.c_str(), "hello",
                                  0, 0));
    EXPECT_EQ((UINT)kRecipients, FindSessionByHandle(hClient)->nRecipients);
    EXPECT_EQ(0, SmtpDisconnect(hClient));
    EXPECT_EQ(kEhlo + wire + "hello\r\n.\r\nQUIT\r\n", Sent());
    // More than one write for the envelope, fewer than one per command.
    size_t nEnvelopeSends = 0;
    for (const std::string &s : g_Sends)
        if (s.find("RCPT") != std::string::npos)
            nEnvelopeSends++;
    EXPECT_LT(1u, nEnvelopeSends);
    EXPECT_GT(10u, nEnvelopeSends);
}

// The connection closes in the middle of the replies: that is the error,
// and nothing more goes out.
TEST_F(PipelineTest, ConnectionLostAmongTheReplies) {
    Serve({smtptest::Greet("220 hi\r\n"),
           smtptest::ReplyTo("EHLO", kPipelining),
           smtptest::Reply("250 reset\r\n"), smtptest::Reply("250 ok\r\n"),
           smtptest::Read(), smtptest::Close()});
    HCLIENT hClient = Open();
    ASSERT_NE(INVALID_CLIENT, hClient);
    EXPECT_EQ(SMTP_ERROR,
              SmtpSendMessageA(hClient, "s@x.example",
                               "a@x.example, b@x.example", "hello", 0, 0));
    EXPECT_EQ(WL_ERROR_CONNECTION_CLOSED, SmtpGetLastError());
    EXPECT_EQ(0, SmtpDisconnect(hClient));
    EXPECT_EQ(kEhlo + kGroup, Sent());
}

// Without PIPELINING the same call goes in lock-step, one command per send.
TEST_F(PipelineTest, LockStepWithoutTheExtension) {
    const std::string kPlain = Crlf({"250-mx.example", "250 SIZE 100000"});
    Serve(Session(kPlain, {smtptest::ReplyTo("RSET", "250 reset\r\n"),
                           smtptest::ReplyTo("MAIL", "250 ok\r\n"),
                           smtptest::ReplyTo("RCPT", "250 ok\r\n"),
                           smtptest::ReplyTo("RCPT", "250 ok\r\n"),
                           smtptest::ReplyTo("DATA", "354 go\r\n"),
                           smtptest::ReadUntil("\r\n.\r\n"),
                           smtptest::Send("250 queued\r\n")}));
    HCLIENT hClient = Open();
    ASSERT_NE(INVALID_CLIENT, hClient);
    EXPECT_EQ(0, SmtpSendMessageA(hClient, "s@x.example",
                                  "a@x.example, b@x.example", "hello", 0, 0));
    EXPECT_EQ(6u, g_CommandErrors.size());
    EXPECT_EQ(0, SmtpDisconnect(hClient));
    EXPECT_EQ(kEhlo + kGroup + "hello\r\n.\r\nQUIT\r\n", Sent());
    EXPECT_EQ((std::vector<std::string>{
                  kEhlo, "RSET\r\n", "MAIL FROM:<s@x.example> SIZE=5\r\n",
                  "RCPT TO:<a@x.example>\r\n", "RCPT TO:<b@x.example>\r\n",
                  "DATA\r\n", "hello\r\n.\r\n", "QUIT\r\n"}),
              g_Sends);
}

// The keyword counts as a word of its own in any letter case, never inside
// another word.
TEST_F(PipelineTest, KeywordIsAWord) {
    const struct {
        std::string ehlo;
        bool bPipelining;
    } kReplies[] = {
        {Crlf({"250-mx.example", "250 pipelining"}), true},
        {Crlf({"250-mx.example", "250-PIPELINING 1", "250 X"}), true},
        {Crlf({"250-mx.example", "250 XPIPELINING"}), false},
        {Crlf({"250-mx.example", "250 PIPELININGS"}), false},
    };
    for (const auto &r : kReplies) {
        Serve({smtptest::Greet("220 hi\r\n"), smtptest::ReplyTo("EHLO", r.ehlo),
               smtptest::ReplyTo("QUIT", "221 bye\r\n")});
        HCLIENT hClient = Open();
        ASSERT_NE(INVALID_CLIENT, hClient);
        DWORD dwOptions = 0;
        ASSERT_TRUE(SmtpGetExtendedOptions(hClient, &dwOptions));
        EXPECT_EQ(r.bPipelining, (dwOptions & SMTP_EXTOPT_PIPELINING) != 0)
            << Printable(r.ehlo);
        EXPECT_EQ(0, SmtpDisconnect(hClient));
    }
}

} // namespace
} // namespace sessiontest
