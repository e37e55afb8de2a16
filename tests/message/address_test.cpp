// address_test.cpp - the address parser: what it keeps of addresses as users
// write them, the buffer limits, and the forms it refuses.
#include "session/session_fixture.h"

#include "message/message.h"

#include <string.h>

namespace sessiontest {
namespace {

// Feeds text to ParseAddress, which writes the bare address into the caller's buffer and returns
// its length, or returns -1 and sets the last error. Each table row becomes a test of its own, run
// by one parameterised body that branches on whether the row expects an address or a refusal. A
// separate test passes null pointers and small sizes directly, because the table always uses a
// buffer of ADDRESS_BUFFER_SIZE.
struct AddressCase {
    const char *lpszName;
    std::string text;
    const char *lpszAddress; // null: refused with dwError
    // Read only for refused rows; an accepted row must leave the last error at 0.
    DWORD dwError;
};

// Defined ahead of the table, whose rows use it while being built. Adding "@b.com" gives 126
// characters, which fit, and "@bc.com" gives 127, which do not.
const std::string k120(120, 'a');

// A blank drops a word that has no at sign or bang: "John Smith" leaves "Smith", while "postmaster
// " leaves nothing and is refused. Malformed text gives WL_ERROR_INVALID_RECIPIENT and an overlong
// token WL_ERROR_INVALID_PARAMETER, even when that token would have been dropped.
const AddressCase kAddresses[] = {
    {"Bare", "user@example.com", "user@example.com", 0},
    {"BlanksAround", " \t user@example.com \r\n", "user@example.com", 0},
    {"DisplayName", "John Smith <john@example.com>", "john@example.com", 0},
    {"QuotedNameWithComma", "\"Smith, John\" <john@example.com>",
     "john@example.com", 0},
    {"QuotedNameWithBrackets", "\"a <b> c\" <john@example.com>",
     "john@example.com", 0},
    {"TrailingComment", "john@example.com (John Smith)", "john@example.com", 0},
    {"LeadingComment", "(the boss) john@example.com", "john@example.com", 0},
    {"CommentInsideAddress", "jo(x)hn@example.com", "john@example.com", 0},
    {"NameBracketsAndComment", "John <john@example.com> (work)",
     "john@example.com", 0},
    {"TextAfterBrackets", "<john@example.com> trailing", "john@example.com", 0},
    {"LastWordWins", "John Smith", "Smith", 0},
    {"NoAtSign", "postmaster", "postmaster", 0},
    {"BangPath", "host!user and more", "host!user", 0},
    {"DomainLiteral", "[192.0.2.1]", "[192.0.2.1]", 0},
    {"LiteralDropsTextBefore", "user@[192.0.2.1]", "[192.0.2.1]", 0},
    {"LiteralDropsBlanks", "[192.0. 2.1]", "[192.0.2.1]", 0},
    // A quote that opens before an at sign never closes: the rest of the
    // text is one token, blanks and all.
    {"QuoteAroundAtNeverCloses", "\"john@x\" <a@b>", nullptr,
     WL_ERROR_INVALID_RECIPIENT},
    {"Empty", "", nullptr, WL_ERROR_INVALID_RECIPIENT},
    {"EmptyBrackets", "<>", nullptr, WL_ERROR_INVALID_RECIPIENT},
    {"OnlyBlanks", "   ", nullptr, WL_ERROR_INVALID_RECIPIENT},
    {"WordThenBlank", "postmaster ", nullptr, WL_ERROR_INVALID_RECIPIENT},
    {"DotAfterAt", "a@.example.com", nullptr, WL_ERROR_INVALID_RECIPIENT},
    {"TwoAtSigns", "a@b@example.com", nullptr, WL_ERROR_INVALID_RECIPIENT},
    {"OnlyAComment", "(nobody)", nullptr, WL_ERROR_INVALID_RECIPIENT},
    {"Longest126", k120 + "@b.com", "", 0}, // expected: the text itself
    {"Token127", k120 + "@bc.com", nullptr, WL_ERROR_INVALID_PARAMETER},
    {"Token127InBrackets", "Name <" + k120 + "@bc.com>", nullptr,
     WL_ERROR_INVALID_PARAMETER},
    {"DroppedToken127", std::string(127, 'x') + " a@b", nullptr,
     WL_ERROR_INVALID_PARAMETER},
};

// GoogleTest finds this by argument type, so it must stay in the namespace of AddressCase. Without
// it, failures would show the row as raw bytes.
void PrintTo(const AddressCase &c, std::ostream *os) {
    *os << c.lpszName;
}

class Addresses : public SessionTest,
                  public testing::WithParamInterface<AddressCase> {};

TEST_P(Addresses, Parse) {
    const AddressCase &c = GetParam();
    CHAR szAddress[ADDRESS_BUFFER_SIZE];
    // The fill leaves no terminator in the buffer, so the parser has to write its own for the
    // comparison to hold.
    memset(szAddress, '#', sizeof(szAddress));
    SmtpSetLastError(0);
    INT nResult = ParseAddress(c.text.c_str(), szAddress, sizeof(szAddress));
    if (c.lpszAddress == nullptr) {
        EXPECT_EQ(-1, nResult);
        EXPECT_EQ(c.dwError, SmtpGetLastError());
        return;
    }
    // Null has already returned above, so the first character can be read.
    std::string expected = c.lpszAddress[0] != '\0' ? c.lpszAddress : c.text;
    ASSERT_EQ((INT)expected.size(), nResult);
    EXPECT_EQ(expected, szAddress);
    EXPECT_EQ(0u, SmtpGetLastError());
}

INSTANTIATE_TEST_SUITE_P(Table, Addresses, testing::ValuesIn(kAddresses),
                         [](const testing::TestParamInfo<AddressCase> &info) {
                             // The name becomes part of the test's name, so it must be unique in
                             // the table and use only letters, digits and underscores.
                             return std::string(info.param.lpszName);
                         });

// The limit follows the buffer: size - 2 characters fit, and nothing is
// written past the buffer.
TEST_F(SessionTest, ParseAddressArgumentsAndSmallBuffers) {
    CHAR szAddress[8];
    EXPECT_EQ(-1, ParseAddress(nullptr, szAddress, sizeof(szAddress)));
    EXPECT_EQ(WL_ERROR_INVALID_PARAMETER, SmtpGetLastError());
    SmtpSetLastError(0);
    EXPECT_EQ(-1, ParseAddress("a@b", nullptr, 8));
    EXPECT_EQ(WL_ERROR_INVALID_PARAMETER, SmtpGetLastError());
    SmtpSetLastError(0);
    // With two characters of the size held back, sizes 1 and 0 have no room even for a single
    // letter.
    EXPECT_EQ(-1, ParseAddress("a", szAddress, 1));
    EXPECT_EQ(WL_ERROR_INVALID_PARAMETER, SmtpGetLastError());
    SmtpSetLastError(0);
    EXPECT_EQ(-1, ParseAddress("a", szAddress, 0));
    EXPECT_EQ(WL_ERROR_INVALID_PARAMETER, SmtpGetLastError());

    memset(szAddress, '#', sizeof(szAddress));
    // The stated size is 4 although the array holds 8, so szAddress[4] is the first character the
    // parser must not touch.
    EXPECT_EQ(2, ParseAddress("ab", szAddress, 4));
    EXPECT_STREQ("ab", szAddress);
    EXPECT_EQ('#', szAddress[4]);
    SmtpSetLastError(0);
    // Three characters and a terminator would fill the 4 exactly, yet the limit is 4 - 2 = 2, so
    // this is refused.
    EXPECT_EQ(-1, ParseAddress("abc", szAddress, 4));
    EXPECT_EQ(WL_ERROR_INVALID_PARAMETER, SmtpGetLastError());
    EXPECT_EQ('#', szAddress[4]);
    SmtpSetLastError(0);
    // A bracketed literal obeys the same limit: 6 characters against 2.
    EXPECT_EQ(-1, ParseAddress("[a.bc]", szAddress, 4));
    EXPECT_EQ(WL_ERROR_INVALID_PARAMETER, SmtpGetLastError());
}

} // namespace
} // namespace sessiontest
