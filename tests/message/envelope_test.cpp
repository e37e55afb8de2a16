// envelope_test.cpp - the sender and recipient commands on the wire with the
// SIZE, RET, NOTIFY and ORCPT parameters; the transaction state; recipient
// lists with empty items and refusals; the refused and invalid arguments.
#include "session/session_fixture.h"

#include "common/wide.h"
#include "message/message.h"

namespace sessiontest {
namespace {

// Which of SIZE and DSN the EHLO reply lists decides the parameters the MAIL and RCPT lines may
// carry, so these replies offer both, DSN alone and SIZE alone. The SIZE of kSizeOnly has no limit
// after it and still counts as announced.
const std::string kSizeDsn =
    Crlf({"250-mx.example", "250-SIZE 100000", "250 DSN"});
const std::string kDsnOnly = Crlf({"250-mx.example", "250 DSN"});
const std::string kSizeOnly = Crlf({"250-mx.example", "250 SIZE"});
const std::string kHelo = "250 mx.example\r\n";

// One row sets up a session and gives the exact lines it must produce. The connect options and the
// hello reply belong together: a row without SMTP_OPTION_EXTENDED greets with HELO and takes the
// one-line reply.
struct EnvelopeCase {
    const char *lpszName;
    DWORD dwConnectOptions;
    std::string hello; // the reply to EHLO or HELO
    DWORD dwDelivery;  // stored in the session as the setter would
    // Zero means no size is known: the NoOptions row gets no SIZE parameter although the server
    // announces it.
    DWORD dwSize;
    const char *lpszMail; // the MAIL line without CR LF
    const char *lpszRcpt; // the RCPT line without CR LF
};

// Each parameter needs both a request and an announcement. FullWinsOverHeaders asks for both
// return forms with size 77 and gets SIZE=77 RET=FULL; NoDsnAnnounced keeps SIZE=10 but drops RET
// and NOTIFY; the HELO rows drop everything. NOTIFY values go out in the fixed order SUCCESS,
// FAILURE, DELAY, and NEVER stands alone without ORCPT.
const EnvelopeCase kEnvelopes[] = {
    {"NoOptions", SMTP_OPTION_EXTENDED, kSizeDsn, 0, 0,
     "MAIL FROM:<a@b.example>", "RCPT TO:<c@d.example>"},
    {"SizeAnnounced", SMTP_OPTION_EXTENDED, kSizeDsn, 0, 1234,
     "MAIL FROM:<a@b.example> SIZE=1234", "RCPT TO:<c@d.example>"},
    {"SizeIsUnsigned", SMTP_OPTION_EXTENDED, kSizeOnly, 0, 0xFFFFFFFFu,
     "MAIL FROM:<a@b.example> SIZE=4294967295", "RCPT TO:<c@d.example>"},
    {"SizeNotAnnounced", SMTP_OPTION_EXTENDED, kDsnOnly, 0, 1234,
     "MAIL FROM:<a@b.example>", "RCPT TO:<c@d.example>"},
    {"ReturnHeaders", SMTP_OPTION_EXTENDED, kDsnOnly, SMTP_RETURN_HEADERS, 0,
     "MAIL FROM:<a@b.example> RET=HDRS", "RCPT TO:<c@d.example>"},
    {"FullWinsOverHeaders", SMTP_OPTION_EXTENDED, kSizeDsn,
     SMTP_RETURN_HEADERS | SMTP_RETURN_MESSAGE, 77,
     "MAIL FROM:<a@b.example> SIZE=77 RET=FULL", "RCPT TO:<c@d.example>"},
    {"NotifyList", SMTP_OPTION_EXTENDED, kDsnOnly,
     SMTP_NOTIFY_SUCCESS | SMTP_NOTIFY_FAILURE, 0, "MAIL FROM:<a@b.example>",
     "RCPT TO:<c@d.example> NOTIFY=SUCCESS,FAILURE ORCPT=rfc822;c@d.example"},
    {"NotifyAll", SMTP_OPTION_EXTENDED, kDsnOnly,
     SMTP_NOTIFY_DELAY | SMTP_NOTIFY_FAILURE | SMTP_NOTIFY_SUCCESS |
         SMTP_RETURN_MESSAGE,
     0, "MAIL FROM:<a@b.example> RET=FULL",
     "RCPT TO:<c@d.example> NOTIFY=SUCCESS,FAILURE,DELAY "
     "ORCPT=rfc822;c@d.example"},
    {"NotifyDelay", SMTP_OPTION_EXTENDED, kDsnOnly, SMTP_NOTIFY_DELAY, 0,
     "MAIL FROM:<a@b.example>",
     "RCPT TO:<c@d.example> NOTIFY=DELAY ORCPT=rfc822;c@d.example"},
    {"NeverHasNoOrcpt", SMTP_OPTION_EXTENDED, kDsnOnly, SMTP_NOTIFY_NEVER, 0,
     "MAIL FROM:<a@b.example>", "RCPT TO:<c@d.example> NOTIFY=NEVER"},
    {"NoDsnAnnounced", SMTP_OPTION_EXTENDED, kSizeOnly,
     SMTP_NOTIFY_SUCCESS | SMTP_RETURN_MESSAGE, 10,
     "MAIL FROM:<a@b.example> SIZE=10", "RCPT TO:<c@d.example>"},
    {"HeloSession", 0, kHelo,
     SMTP_NOTIFY_SUCCESS | SMTP_NOTIFY_FAILURE | SMTP_RETURN_MESSAGE, 500,
     "MAIL FROM:<a@b.example>", "RCPT TO:<c@d.example>"},
    {"HeloSessionNever", 0, kHelo, SMTP_NOTIFY_NEVER, 500,
     "MAIL FROM:<a@b.example>", "RCPT TO:<c@d.example>"},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// EnvelopeCase. Without it a failing row would be printed as raw bytes.
void PrintTo(const EnvelopeCase &c, std::ostream *os) {
    *os << c.lpszName;
}

// SessionTest also serves plain TEST_F tests, so the parameter interface is mixed in here instead
// of in the fixture.
class Envelopes : public SessionTest,
                  public testing::WithParamInterface<EnvelopeCase> {};

// The addresses are given as users write them; the lines carry the bare
// addresses.
TEST_P(Envelopes, LinesOnTheWire) {
    const EnvelopeCase &c = GetParam();
    // The hello step names no verb, because the row decides whether EHLO or HELO arrives. RSET
    // comes before MAIL, as every new message starts by clearing the server's transaction.
    Serve({smtptest::Greet("220 hi\r\n"), smtptest::Reply(c.hello),
           smtptest::ReplyTo("RSET", "250 reset\r\n"),
           smtptest::ReplyTo("MAIL", "250 sender ok\r\n"),
           smtptest::ReplyTo("RCPT", "250 recipient ok\r\n"),
           smtptest::ReplyTo("QUIT", "221 bye\r\n")});
    HCLIENT hClient = Connect(c.dwConnectOptions);
    ASSERT_NE(INVALID_CLIENT, hClient) << std::hex << SmtpGetLastError();
    // The options must be in the session before the next two calls, which build their lines from
    // them.
    FindSessionByHandle(hClient)->dwDeliveryOptions = c.dwDelivery;

    EXPECT_EQ(250,
              SmtpCreateMessageA(hClient, "Alice <a@b.example>", c.dwSize, 0));
    EXPECT_EQ(250, SmtpAddRecipientA(hClient, "\"Carol\" <c@d.example>"));
    EXPECT_EQ(0, SmtpDisconnect(hClient));
    // The & binds tighter than the conditional, so this tests the option bit and needs no
    // parentheses.
    std::string hello = c.dwConnectOptions & SMTP_OPTION_EXTENDED
                            ? "EHLO client\r\n"
                            : "HELO client\r\n";
    // Comparing the whole conversation also catches an extra command or a stray parameter, which
    // checks on return values would miss.
    EXPECT_EQ(hello + "RSET\r\n" + c.lpszMail + "\r\n" + c.lpszRcpt +
                  "\r\nQUIT\r\n",
              Sent());
}

// The row names become part of the test names, as in Table/Envelopes.LinesOnTheWire/NotifyAll.
// GoogleTest needs them unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, Envelopes, testing::ValuesIn(kEnvelopes),
                         [](const testing::TestParamInfo<EnvelopeCase> &info) {
                             return std::string(info.param.lpszName);
                         });

// The sender's state: counters reset first, the clock started by an accepted
// sender, a refused RSET ignored, a refused sender opening nothing.
TEST_F(SessionTest, CreateMessageOpensTheTransaction) {
    // Three attempts share one connection: MAIL is answered with 550, then 354, then 251. RSET is
    // refused in the first and the third, which shows that its reply does not decide the outcome.
    Serve({smtptest::Greet("220 hi\r\n"), smtptest::Reply(kHelo),
           smtptest::ReplyTo("RSET", "502 no reset here\r\n"),
           smtptest::ReplyTo("MAIL", "550 go away\r\n"),
           smtptest::ReplyTo("RSET", "250 reset\r\n"),
           smtptest::ReplyTo("MAIL", "354 odd\r\n"),
           smtptest::ReplyTo("RSET", "502 no reset here\r\n"),
           smtptest::ReplyTo("MAIL", "251 sender ok\r\n"),
           smtptest::ReplyTo("QUIT", "221 bye\r\n")});
    HCLIENT hClient = Connect();
    ASSERT_NE(INVALID_CLIENT, hClient);
    LPSMTPSESSION lpSession = FindSessionByHandle(hClient);
    // Nonzero leftovers, so that the zeros expected below can only come from a reset.
    lpSession->nRecipients = 3;
    lpSession->dwBytesTotal = 10;
    lpSession->dwBytesCopied = 5;

    // The 550 reply is reported as an invalid sender.
    EXPECT_EQ(SMTP_ERROR, SmtpCreateMessageA(hClient, "a@b.example", 0, 0));
    EXPECT_EQ(WL_ERROR_INVALID_SENDER, SmtpGetLastError());
    EXPECT_FALSE(lpSession->bMessageCreated);
    EXPECT_EQ(0u, lpSession->nRecipients);
    EXPECT_EQ(0u, lpSession->dwBytesTotal);
    EXPECT_EQ(0u, lpSession->dwBytesCopied);
    EXPECT_EQ(0u, lpSession->dwStartTime);
    // Without an accepted sender the recipient is refused locally; the wire below holds no RCPT
    // line.
    EXPECT_EQ(SMTP_ERROR, SmtpAddRecipientA(hClient, "c@d.example"));
    EXPECT_EQ(WL_ERROR_NO_RETURN_ADDRESS, SmtpGetLastError());

    // A reply of another class than 2xx accepts no sender.
    SmtpSetLastError(0);
    EXPECT_EQ(SMTP_ERROR, SmtpCreateMessageA(hClient, "a@b.example", 0, 0));
    EXPECT_EQ(WL_ERROR_UNEXPECTED_SERVER_RESPONSE, SmtpGetLastError());
    EXPECT_FALSE(lpSession->bMessageCreated);

    // A stale end time, which the accepted sender must clear.
    lpSession->dwEndTime = 99;
    DWORD dwBefore = GetTickCount();
    // The server's own code is returned, not a uniform 250.
    EXPECT_EQ(251, SmtpCreateMessageA(hClient, "a@b.example", 0, 0));
    DWORD dwAfter = GetTickCount();
    EXPECT_TRUE(lpSession->bMessageCreated);
    // Unsigned differences stay right when the tick count wraps: with before 0xFFFFFFF0, start 0x5
    // and after 0x10 this compares 21 with 32. A start earlier than dwBefore would wrap to a huge
    // number and fail.
    EXPECT_LE(lpSession->dwStartTime - dwBefore, dwAfter - dwBefore);
    EXPECT_EQ(0u, lpSession->dwEndTime);
    EXPECT_EQ(0, SmtpDisconnect(hClient));
    EXPECT_EQ("HELO client\r\n"
              "RSET\r\nMAIL FROM:<a@b.example>\r\n"
              "RSET\r\nMAIL FROM:<a@b.example>\r\n"
              "RSET\r\nMAIL FROM:<a@b.example>\r\n"
              "QUIT\r\n",
              Sent());
}

// Arguments refused before any command reaches the server.
TEST_F(SessionTest, InvalidSendersAndRecipientTexts) {
    // The script has a single RSET and MAIL, for the one sender that passes the argument checks.
    Serve({smtptest::Greet("220 hi\r\n"), smtptest::Reply(kHelo),
           smtptest::ReplyTo("RSET", "250 reset\r\n"),
           smtptest::ReplyTo("MAIL", "250 sender ok\r\n"),
           smtptest::ReplyTo("QUIT", "221 bye\r\n")});
    HCLIENT hClient = Connect();
    ASSERT_NE(INVALID_CLIENT, hClient);
    // The suffix has 6 characters, so 115 + 6 = 121 is one too many and 114 + 6 = 120 is the
    // longest sender accepted. Both are named variables because the table below keeps a pointer
    // into s121.
    const std::string s121 = std::string(115, 's') + "@b.com";
    const std::string s120 = std::string(114, 's') + "@b.com";
    // A null or overlong text is a bad parameter, while a text of acceptable length that yields no
    // usable address is an invalid recipient, even though it names the sender.
    const struct {
        const char *lpszSender;
        DWORD dwError;
    } kRefused[] = {
        {nullptr, WL_ERROR_INVALID_PARAMETER},
        {"", WL_ERROR_INVALID_RECIPIENT},
        {"<>", WL_ERROR_INVALID_RECIPIENT},
        {"a@b@c", WL_ERROR_INVALID_RECIPIENT},
        {s121.c_str(), WL_ERROR_INVALID_PARAMETER},
    };
    for (const auto &c : kRefused) {
        SCOPED_TRACE(c.lpszSender != nullptr ? c.lpszSender : "(null)");
        EXPECT_EQ(SMTP_ERROR, SmtpCreateMessageA(hClient, c.lpszSender, 0, 0));
        EXPECT_EQ(c.dwError, SmtpGetLastError());
    }
    // The longest sender passes on the same session, so the refusals before it left the session
    // usable.
    EXPECT_EQ(250, SmtpCreateMessageA(hClient, s120.c_str(), 0, 0));

    // A null or empty list is a bad parameter; a list that has text but no usable item gets a
    // different error below.
    EXPECT_EQ(SMTP_ERROR, SmtpAddRecipientA(hClient, nullptr));
    EXPECT_EQ(WL_ERROR_INVALID_PARAMETER, SmtpGetLastError());
    EXPECT_EQ(SMTP_ERROR, SmtpAddRecipientA(hClient, ""));
    EXPECT_EQ(WL_ERROR_INVALID_PARAMETER, SmtpGetLastError());
    // Only empty and invalid items, and one too long for an item: no
    // command, no recipient.
    std::string list = " , ;a@.b;" + std::string(130, 'r') + "@b.com";
    // The list splits into two blank items, a@.b with a domain that starts with a dot, and an
    // address of 130 + 6 = 136 characters.
    EXPECT_EQ(SMTP_ERROR, SmtpAddRecipientA(hClient, list.c_str()));
    EXPECT_EQ(WL_ERROR_NO_VALID_RECIPIENTS, SmtpGetLastError());
    EXPECT_EQ(SMTP_ERROR, SmtpCreateMessageA(hClient + 1, "a@b", 0, 0));
    EXPECT_EQ(WL_ERROR_INVALID_HANDLE, SmtpGetLastError());
    EXPECT_EQ(0, SmtpDisconnect(hClient));
    EXPECT_EQ("HELO client\r\nRSET\r\nMAIL FROM:<" + s120 + ">\r\nQUIT\r\n",
              Sent());
}

// The original recipient goes out as xtext: "+", "=" and bytes outside
// "!".."~" as "+" and two hex digits; the forward path stays as it is. An
// address of nothing but "+" still fits its line.
TEST_F(SessionTest, OriginalRecipientIsXtext) {
    const std::string pluses = std::string(120, '+') + "@d.com";
    std::string plusesXtext;
    for (int i = 0; i < 120; i++)
        plusesXtext += "+2B";
    plusesXtext += "@d.com";
    const struct {
        std::string address;
        std::string orcpt;
    } kCases[] = {
        {"user+tag@d.example", "user+2Btag@d.example"},
        {"a=b@d.example", "a+3Db@d.example"},
        {"j\xC3\xB6rg@d.example", "j+C3+B6rg@d.example"},
        {"plain.name@d.example", "plain.name@d.example"},
        {pluses, plusesXtext},
    };
    std::vector<smtptest::Step> steps = {
        smtptest::Greet("220 hi\r\n"), smtptest::Reply(kDsnOnly),
        smtptest::ReplyTo("RSET", "250 reset\r\n"),
        smtptest::ReplyTo("MAIL", "250 sender ok\r\n")};
    std::string expected = "EHLO client\r\nRSET\r\nMAIL FROM:<a@b.example>\r\n";
    for (const auto &c : kCases) {
        steps.push_back(smtptest::ReplyTo("RCPT", "250 recipient ok\r\n"));
        expected += "RCPT TO:<" + c.address + "> NOTIFY=FAILURE ORCPT=rfc822;" +
                    c.orcpt + "\r\n";
    }
    steps.push_back(smtptest::ReplyTo("QUIT", "221 bye\r\n"));
    Serve(steps);
    HCLIENT hClient = Connect(SMTP_OPTION_EXTENDED);
    ASSERT_NE(INVALID_CLIENT, hClient) << std::hex << SmtpGetLastError();
    FindSessionByHandle(hClient)->dwDeliveryOptions = SMTP_NOTIFY_FAILURE;
    ASSERT_EQ(250, SmtpCreateMessageA(hClient, "a@b.example", 0, 0));
    for (const auto &c : kCases)
        EXPECT_EQ(250, SmtpAddRecipientA(hClient, c.address.c_str()))
            << c.address;
    EXPECT_EQ(0, SmtpDisconnect(hClient));
    EXPECT_EQ(expected + "QUIT\r\n", Sent());
}

// The longest sender and recipient, with every parameter at its longest,
// go out whole; one character more is refused before anything is sent.
// Below the address limits the parameter buffer is the edge: a buffer of
// the longest parameter's size takes it, one byte less refuses it with
// WL_ERROR_INVALID_PARAMETER (the recipient item is skipped), never cut.
TEST_F(SessionTest, LongestEnvelopeLines) {
    Serve({smtptest::Greet("220 hi\r\n"), smtptest::Reply(kSizeDsn),
           smtptest::ReplyTo("RSET", "250 reset\r\n"),
           smtptest::ReplyTo("MAIL", "250 sender ok\r\n"),
           smtptest::ReplyTo("RCPT", "250 recipient ok\r\n"),
           smtptest::ReplyTo("QUIT", "221 bye\r\n")});
    HCLIENT hClient = Connect(SMTP_OPTION_EXTENDED);
    ASSERT_NE(INVALID_CLIENT, hClient) << std::hex << SmtpGetLastError();
    LPSMTPSESSION lpSession = FindSessionByHandle(hClient);
    lpSession->dwDeliveryOptions = SMTP_NOTIFY_SUCCESS | SMTP_NOTIFY_FAILURE |
                                   SMTP_NOTIFY_DELAY | SMTP_RETURN_HEADERS;
    const std::string sender = std::string(114, 's') + "@b.com";    // 120
    const std::string recipient = std::string(120, 'r') + "@d.com"; // 126
    const std::string mail = "FROM:<" + sender + "> SIZE=4294967295 RET=HDRS";
    const std::string rcpt = "TO:<" + recipient +
                             "> NOTIFY=SUCCESS,FAILURE,DELAY ORCPT=rfc822;" +
                             recipient;

    EXPECT_EQ(SMTP_ERROR, SmtpCreateMessageA(hClient, ("s" + sender).c_str(),
                                             0xFFFFFFFFu, 0));
    EXPECT_EQ(WL_ERROR_INVALID_PARAMETER, SmtpGetLastError());
    ASSERT_EQ(250, SmtpCreateMessageA(hClient, sender.c_str(), 0xFFFFFFFFu, 0));
    EXPECT_EQ(SMTP_ERROR,
              SmtpAddRecipientA(hClient, ("r" + recipient).c_str()));
    EXPECT_EQ(WL_ERROR_NO_VALID_RECIPIENTS, SmtpGetLastError());
    EXPECT_EQ(250, SmtpAddRecipientA(hClient, recipient.c_str()));

    const struct {
        size_t cbShort; // bytes less than the parameter and its terminator
        bool bFits;
    } kEdges[] = {{0, true}, {1, false}};
    for (const auto &e : kEdges) {
        SCOPED_TRACE(e.bFits ? "exact fit" : "one byte short");
        std::vector<char> param(mail.size() + 1 - e.cbShort);
        SmtpSetLastError(0);
        EXPECT_EQ(e.bFits ? TRUE : FALSE,
                  PrepareSender(lpSession, sender.c_str(), 0xFFFFFFFFu,
                                param.data(), (INT)param.size()));
        if (e.bFits)
            EXPECT_EQ(mail, param.data());
        else
            EXPECT_EQ(WL_ERROR_INVALID_PARAMETER, SmtpGetLastError());

        param.assign(rcpt.size() + 1 - e.cbShort, '\0');
        SmtpSetLastError(0);
        LPCSTR lpszRest = NextRecipient(lpSession, recipient.c_str(),
                                        param.data(), (INT)param.size());
        if (e.bFits) {
            ASSERT_NE(nullptr, lpszRest);
            EXPECT_EQ(rcpt, param.data());
        } else {
            EXPECT_EQ(nullptr, lpszRest);
            EXPECT_EQ(WL_ERROR_INVALID_PARAMETER, SmtpGetLastError());
        }
    }
    EXPECT_EQ(0, SmtpDisconnect(hClient));
    EXPECT_EQ("EHLO client\r\nRSET\r\nMAIL " + mail + "\r\nRCPT " + rcpt +
                  "\r\nQUIT\r\n",
              Sent());
}

// Items split at commas and semicolons outside quotes; empty items send
// nothing; refusals skip their item without ending the call.
TEST_F(SessionTest, RecipientListsWithEmptyItemsAndRefusals) {
    // Each RCPT step names its full address, which ties every refusal to one item and fixes the
    // order of the items.
    Serve({smtptest::Greet("220 hi\r\n"), smtptest::Reply(kHelo),
           smtptest::ReplyTo("RSET", "250 reset\r\n"),
           smtptest::ReplyTo("MAIL", "250 sender ok\r\n"),
           smtptest::ReplyTo("RCPT TO:<a@x.example>", "250 ok\r\n"),
           smtptest::ReplyTo("RCPT TO:<j@x.example>", "550 unknown\r\n"),
           smtptest::ReplyTo("RCPT TO:<b@x.example>", "251 forwarded\r\n"),
           smtptest::ReplyTo("RCPT TO:<q@x.example>", "550 unknown\r\n"),
           smtptest::ReplyTo("RCPT TO:<c@x.example>", "250 ok\r\n"),
           smtptest::ReplyTo("RCPT TO:<d@x.example>", "553 no\r\n"),
           smtptest::ReplyTo("RCPT TO:<e@x.example>", "452 full\r\n"),
           smtptest::ReplyTo("RSET", "250 reset\r\n"),
           smtptest::ReplyTo("MAIL", "250 sender ok\r\n"),
           smtptest::ReplyTo("QUIT", "221 bye\r\n")});
    HCLIENT hClient = Connect();
    ASSERT_NE(INVALID_CLIENT, hClient);
    ASSERT_EQ(250, SmtpCreateMessageA(hClient, "s@x.example", 0, 0));
    LPSMTPSESSION lpSession = FindSessionByHandle(hClient);

    SmtpSetLastError(0);
    // Six items: a is accepted, an empty one, Jane is refused with 550, another empty one, b is
    // accepted with 251, and the empty one after the last semicolon. The result is the code of the
    // last accepted recipient. The comma and semicolon in Jane's quoted name split nothing.
    EXPECT_EQ(251, SmtpAddRecipientA(hClient, "a@x.example,, \"Doe, Jane; Dr\" "
                                              "<j@x.example>;;b@x.example;"));
    EXPECT_EQ(2u, lpSession->nRecipients);
    // The success leaves the error of the last skipped item: the empty one.
    EXPECT_EQ(WL_ERROR_INVALID_RECIPIENT, SmtpGetLastError());

    SmtpSetLastError(0);

    // The refusal comes first here and the later success decides the result, yet the error of the
    // refusal stays set.
    EXPECT_EQ(250, SmtpAddRecipientA(hClient, "q@x.example, c@x.example"));
    EXPECT_EQ(3u, lpSession->nRecipients);
    EXPECT_EQ(WL_ERROR_INVALID_SENDER, SmtpGetLastError()); // q's refusal
    // When every item is refused, one common error replaces those of the 553 and 452 replies.
    // Recipients accepted by earlier calls stay counted.
    EXPECT_EQ(SMTP_ERROR,
              SmtpAddRecipientA(hClient, "d@x.example;e@x.example"));
    EXPECT_EQ(WL_ERROR_NO_VALID_RECIPIENTS, SmtpGetLastError());
    EXPECT_EQ(3u, lpSession->nRecipients);

    // A new message starts its recipient count at zero.
    EXPECT_EQ(250, SmtpCreateMessageA(hClient, "s@x.example", 0, 0));
    EXPECT_EQ(0u, lpSession->nRecipients);
    EXPECT_EQ(0, SmtpDisconnect(hClient));
    EXPECT_EQ("HELO client\r\nRSET\r\nMAIL FROM:<s@x.example>\r\n"
              "RCPT TO:<a@x.example>\r\nRCPT TO:<j@x.example>\r\n"
              "RCPT TO:<b@x.example>\r\nRCPT TO:<q@x.example>\r\n"
              "RCPT TO:<c@x.example>\r\n"
              "RCPT TO:<d@x.example>\r\nRCPT TO:<e@x.example>\r\n"
              "RSET\r\nMAIL FROM:<s@x.example>\r\nQUIT\r\n",
              Sent());
}

// While message data is open the command channel refuses everything: the
// sender fails after resetting the counters, recipients are not sent.
TEST_F(SessionTest, EnvelopeDuringMessageData) {
    // The script expects no RSET or MAIL, since nothing but QUIT may follow the greeting exchange.
    Serve({smtptest::Greet("220 hi\r\n"), smtptest::Reply(kHelo),
           smtptest::ReplyTo("QUIT", "221 bye\r\n")});
    HCLIENT hClient = Connect();
    ASSERT_NE(INVALID_CLIENT, hClient);
    LPSMTPSESSION lpSession = FindSessionByHandle(hClient);
    // The fields are set by hand to imitate a message in progress, without a DATA exchange in the
    // script.
    lpSession->bMessageCreated = TRUE;
    lpSession->nRecipients = 2;
    lpSession->bDataMode = TRUE;
    EXPECT_EQ(SMTP_ERROR, SmtpCreateMessageA(hClient, "a@b.example", 0, 0));
    EXPECT_EQ(WL_ERROR_ALREADY_IN_PROGRESS, SmtpGetLastError());
    // The count is cleared although the call failed, because the reset happens before RSET is
    // tried.
    EXPECT_EQ(0u, lpSession->nRecipients);
    EXPECT_EQ(SMTP_ERROR, SmtpAddRecipientA(hClient, "c@d.example"));
    // The busy channel counts as a refusal of the only item, so the list's error is reported and
    // not WL_ERROR_ALREADY_IN_PROGRESS.
    EXPECT_EQ(WL_ERROR_NO_VALID_RECIPIENTS, SmtpGetLastError());
    // Data mode has to end before the disconnect, because QUIT is a command too and is expected on
    // the wire.
    lpSession->bDataMode = FALSE;
    EXPECT_EQ(0, SmtpDisconnect(hClient));
    EXPECT_EQ("HELO client\r\nQUIT\r\n", Sent());
}

// The wide entry points must give the same wire text as the narrow ones: the display name is
// dropped, and one list makes two RCPT lines without the blank after the semicolon.
TEST_F(SessionTest, WideEnvelope) {
    Serve({smtptest::Greet("220 hi\r\n"), smtptest::Reply(kHelo),
           smtptest::ReplyTo("RSET", "250 reset\r\n"),
           smtptest::ReplyTo("MAIL", "250 sender ok\r\n"),
           smtptest::ReplyTo("RCPT", "250 ok\r\n"),
           smtptest::ReplyTo("RCPT", "250 ok\r\n"),
           smtptest::ReplyTo("QUIT", "221 bye\r\n")});
    HCLIENT hClient = Connect();
    ASSERT_NE(INVALID_CLIENT, hClient);
    EXPECT_EQ(250, SmtpCreateMessageW(hClient, W("Alice <a@b.example>"), 0, 0));
    EXPECT_EQ(250, SmtpAddRecipientW(hClient, W("c@d.example; e@f.example")));
    // A null sender is refused before RSET, so the wire shows only one transaction.
    EXPECT_EQ(SMTP_ERROR, SmtpCreateMessageW(hClient, nullptr, 0, 0));
    EXPECT_EQ(WL_ERROR_INVALID_PARAMETER, SmtpGetLastError());
    EXPECT_EQ(0, SmtpDisconnect(hClient));
    EXPECT_EQ("HELO client\r\nRSET\r\nMAIL FROM:<a@b.example>\r\n"
              "RCPT TO:<c@d.example>\r\nRCPT TO:<e@f.example>\r\nQUIT\r\n",
              Sent());
}

} // namespace
} // namespace sessiontest
