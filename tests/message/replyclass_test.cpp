// replyclass_test.cpp - replies whose class the protocol fixes: the greeting
// must be 220, HELO, MAIL, RCPT and the end of data need a 2xx reply and
// DATA its 354; any other code fails the step (with the reply table's error
// for a refusal, WL_ERROR_UNEXPECTED_SERVER_RESPONSE for another class) and
// nothing that depends on it is sent. A raw command keeps every code.
#include "session/session_fixture.h"

namespace sessiontest {
namespace {

const std::string kHelo = "250 mx.example\r\n";

// The step whose reply is odd.
enum class At { Greeting, Helo, Mail, Rcpt, Data, EndOfData };

struct ClassCase {
    const char *lpszName;
    At at;
    std::string reply;
    DWORD dwError;
};

const ClassCase kCases[] = {
    {"GreetingGoAhead", At::Greeting, "354 go\r\n",
     WL_ERROR_UNEXPECTED_SERVER_RESPONSE},
    {"GreetingNot220", At::Greeting, "250 hi\r\n",
     WL_ERROR_UNEXPECTED_SERVER_RESPONSE},
    {"GreetingPreliminary", At::Greeting, "120 wait\r\n",
     WL_ERROR_UNEXPECTED_SERVER_RESPONSE},
    {"GreetingRefusal", At::Greeting, "554 no service\r\n",
     WL_ERROR_SERVER_TRANSACTION_FAILED},
    {"HeloGoAhead", At::Helo, "354 odd\r\n",
     WL_ERROR_UNEXPECTED_SERVER_RESPONSE},
    {"MailGoAhead", At::Mail, "354 odd\r\n",
     WL_ERROR_UNEXPECTED_SERVER_RESPONSE},
    {"RcptGoAhead", At::Rcpt, "354 odd\r\n", WL_ERROR_NO_VALID_RECIPIENTS},
    {"DataNot354", At::Data, "350 odd\r\n",
     WL_ERROR_UNEXPECTED_SERVER_RESPONSE},
    {"EndOfDataGoAhead", At::EndOfData, "354 again\r\n",
     WL_ERROR_UNEXPECTED_SERVER_RESPONSE},
    {"EndOfDataPreliminary", At::EndOfData, "199 hmm\r\n",
     WL_ERROR_UNEXPECTED_SERVER_RESPONSE},
    {"EndOfDataChallenge", At::EndOfData, "334 VXNlcm5hbWU6\r\n",
     WL_ERROR_UNEXPECTED_SERVER_RESPONSE},
};

void PrintTo(const ClassCase &c, std::ostream *os) {
    *os << c.lpszName;
}

class ReplyClass : public SessionTest,
                   public testing::WithParamInterface<ClassCase> {};

// The script answers every step before c.at as a server that accepts, and
// c.at with the odd reply; the wire holds what went out up to that step.
TEST_P(ReplyClass, FailsTheStep) {
    const ClassCase &c = GetParam();
    const std::string steps[] = {"",
                                 "HELO client\r\n",
                                 "RSET\r\n",
                                 "MAIL FROM:<s@x.example>\r\n",
                                 "RCPT TO:<r@x.example>\r\n",
                                 "DATA\r\n",
                                 "hi\r\n.\r\n"};
    const std::string replies[] = {
        "220 hi\r\n", kHelo,        "250 reset\r\n", "250 ok\r\n",
        "250 ok\r\n", "354 go\r\n", "250 queued\r\n"};
    // The index of the odd reply among the replies above.
    const int kIndexOf[] = {0, 1, 3, 4, 5, 6};
    int nOdd = kIndexOf[(int)c.at];
    std::vector<Step> script = {
        smtptest::Greet(nOdd == 0 ? c.reply : replies[0])};
    std::string wire;
    for (int i = 1; i <= nOdd; i++) {
        if (i == 6)
            script.push_back(smtptest::ReadUntil("\r\n.\r\n"));
        else
            script.push_back(smtptest::Read());
        script.push_back(smtptest::Send(i == nOdd ? c.reply : replies[i]));
        wire += steps[i];
    }
    script.push_back(smtptest::Hold());
    Serve(script);

    HCLIENT hClient = Connect();
    if (c.at == At::Greeting || c.at == At::Helo) {
        EXPECT_EQ(INVALID_CLIENT, hClient);
        EXPECT_EQ(c.dwError, SmtpGetLastError());
        EXPECT_EQ(wire, Sent());
        return;
    }
    ASSERT_NE(INVALID_CLIENT, hClient);
    EXPECT_EQ(SMTP_ERROR, SmtpSendMessageA(hClient, "s@x.example",
                                           "r@x.example", "hi", 0, 0));
    EXPECT_EQ(c.dwError, SmtpGetLastError());
    EXPECT_FALSE(FindSessionByHandle(hClient)->bDataMode);
    LPSMTPSESSION lpSession = FindSessionByHandle(hClient);
    lpSession->bCanceled = TRUE; // closes without QUIT
    EXPECT_EQ(0, SmtpDisconnect(hClient));
    EXPECT_EQ(wire, Sent());
}

INSTANTIATE_TEST_SUITE_P(Table, ReplyClass, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<ClassCase> &info) {
                             return std::string(info.param.lpszName);
                         });

// The caller's own commands keep every code the reply table lets through.
TEST_F(SessionTest, RawCommandKeepsTheCode) {
    Serve({smtptest::Greet("220 hi\r\n"), smtptest::Reply(kHelo),
           smtptest::Reply("354 odd but yours\r\n"),
           smtptest::ReplyTo("QUIT", "221 bye\r\n")});
    HCLIENT hClient = Connect();
    ASSERT_NE(INVALID_CLIENT, hClient);
    EXPECT_EQ(354, SmtpCommandA(hClient, "NOOP", nullptr));
    EXPECT_EQ(0, SmtpDisconnect(hClient));
    EXPECT_EQ("HELO client\r\nNOOP\r\nQUIT\r\n", Sent());
}

} // namespace
} // namespace sessiontest
