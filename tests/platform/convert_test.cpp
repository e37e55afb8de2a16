// convert_test.cpp - MultiByteToWideChar and WideCharToMultiByte: round
// trips, replacement and strict modes, and the Windows size rules.
#include <windows.h>

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

// The sizes of narrow and wide are also the counts the calls must return, so the terminator has to
// be a counted element of each string. pszName becomes part of the gtest name and so must consist
// of letters, digits or underscores.
struct ROUND_TRIP {
    const char *pszName;
    std::string narrow;  // with its terminator
    std::u16string wide; // with its terminator
};

// Test names show the case's name, not its bytes.
void PrintTo(const ROUND_TRIP &trip, std::ostream *os) {
    *os << trip.pszName;
}

class RoundTrip : public ::testing::TestWithParam<ROUND_TRIP> {};

TEST_P(RoundTrip, BothDirectionsCountTheTerminator) {
    const ROUND_TRIP &trip = GetParam();
    // The same bytes and units are expected for both code pages, so the test holds only if the
    // ANSI code page is UTF-8 too: under CP_ACP, C3 A9 must also become the single unit 00E9.
    for (UINT codePage :
         {static_cast<UINT>(CP_ACP), static_cast<UINT>(CP_UTF8)}) {
        SCOPED_TRACE(codePage);
        WCHAR wide[16];
        // The flags the library's wide entry points pass for the ANSI code
        // page; UTF-8 takes none.
        DWORD dwToWide = codePage == CP_ACP ? MB_PRECOMPOSED : 0;
        DWORD dwToNarrow = codePage == CP_ACP ? WC_COMPOSITECHECK : 0;
        // A length of -1 reads up to the terminator and converts it as well. For "accented", 5
        // bytes plus the terminator become 4 units plus the terminator, so cch is 5.
        int cch = MultiByteToWideChar(codePage, dwToWide, trip.narrow.c_str(),
                                      -1, wide, 16);
        // This must be an ASSERT, because the next line uses cch as the number of units to read
        // from wide.
        ASSERT_EQ(static_cast<int>(trip.wide.size()), cch);
        EXPECT_EQ(trip.wide, std::u16string(wide, static_cast<size_t>(cch)));

        char narrow[32];
        // The input is the output of the first call rather than trip.wide, so the two directions
        // are checked as a chain. The -1 relies on the terminator that the first call wrote.
        int cb = WideCharToMultiByte(codePage, dwToNarrow, wide, -1, narrow, 32,
                                     NULL, NULL);
        ASSERT_EQ(static_cast<int>(trip.narrow.size()), cb);
        EXPECT_EQ(trip.narrow, std::string(narrow, static_cast<size_t>(cb)));
    }
}

// The explicit lengths make the string constructors keep the terminator, which they would drop
// without one. "nonBmp" shows how the counts differ: 4 bytes plus terminator give 5, while a
// surrogate pair plus terminator gives 3.
INSTANTIATE_TEST_SUITE_P(
    Texts, RoundTrip,
    ::testing::Values(ROUND_TRIP{"ascii", std::string("hello", 6),
                                 std::u16string(u"hello", 6)},
                      ROUND_TRIP{"accented", std::string("caf\xC3\xA9", 6),
                                 std::u16string(u"caf\u00E9", 5)},
                      ROUND_TRIP{"nonBmp", std::string("\xF0\x9F\x98\x80", 5),
                                 std::u16string(u"\U0001F600", 3)},
                      ROUND_TRIP{"empty", std::string("", 1),
                                 std::u16string(u"", 1)}),
    [](const ::testing::TestParamInfo<ROUND_TRIP> &info) {
        return std::string(info.param.pszName);
    });

TEST(MultiByteToWideChar, ExplicitLengthHasNoTerminator) {
    // The x in wide[3] is a sentinel: it lies just behind the three converted units and would be
    // overwritten if a terminator were added.
    WCHAR wide[8] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(3, MultiByteToWideChar(CP_ACP, 0, "abcdef", 3, wide, 8));
    EXPECT_EQ(std::u16string(u"abcx"), std::u16string(wide, 4));
}

TEST(MultiByteToWideChar, SizeQueryAndBufferTooSmall) {
    const char *pszText = "caf\xC3\xA9";
    // A buffer size of 0 asks for the needed size without writing: 4 units plus the terminator.
    EXPECT_EQ(5, MultiByteToWideChar(CP_ACP, 0, pszText, -1, NULL, 0));

    // One unit short on purpose. The four characters would fit, but the terminator would not, and
    // that alone must make the call fail.
    WCHAR wide[4];
    SetLastError(0);
    EXPECT_EQ(0, MultiByteToWideChar(CP_ACP, 0, pszText, -1, wide, 4));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), GetLastError());
}

TEST(MultiByteToWideChar, InvalidInputIsReplacedUnlessStrict) {
    // The literal is split because a hex escape takes all hex digits that follow it; written in
    // one piece, the b would become part of the escape.
    const char *pszText = "a\xFF"
                          "b";
    WCHAR wide[8];
    // The stray byte becomes one U+FFFD and the text after it is kept: a, U+FFFD, b and the
    // terminator make 4.
    ASSERT_EQ(4, MultiByteToWideChar(CP_UTF8, 0, pszText, -1, wide, 8));
    EXPECT_EQ(std::u16string(u"a\uFFFDb", 4), std::u16string(wide, 4));

    SetLastError(0);
    EXPECT_EQ(0, MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, pszText, -1,
                                     wide, 8));
    EXPECT_EQ(static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION), GetLastError());

    // A sequence cut off by the end of the input is invalid too.
    EXPECT_EQ(0, MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "\xE2\x82",
                                     2, wide, 8));
    // The two bytes begin a three-byte sequence. How many replacement units they yield is left
    // open; the test asks for success and for U+FFFD in front.
    EXPECT_GT(MultiByteToWideChar(CP_UTF8, 0, "\xE2\x82", 2, wide, 8), 0);
    EXPECT_EQ(0xFFFD, wide[0]);
}

TEST(MultiByteToWideChar, RefusesBadArguments) {
    WCHAR wide[4];
    // Each row breaks one rule and is valid otherwise, so the error code can be traced to a single
    // argument: the code page, the length, the text pointer or the flags. The last row shows that
    // a flag can be refused because of the code page it comes with.
    struct {
        UINT codePage;
        DWORD dwFlags;
        const char *pszText;
        int cbText;
        DWORD dwError;
    } cases[] = {
        {1252, 0, "a", -1, ERROR_INVALID_PARAMETER},
        {CP_ACP, 0, "a", 0, ERROR_INVALID_PARAMETER},
        {CP_ACP, 0, "a", -2, ERROR_INVALID_PARAMETER},
        {CP_ACP, 0, NULL, -1, ERROR_INVALID_PARAMETER},
        {CP_ACP, 0x100, "a", -1, ERROR_INVALID_FLAGS},
        {CP_UTF8, MB_PRECOMPOSED, "a", -1, ERROR_INVALID_FLAGS},
    };
    for (const auto &c : cases) {
        SetLastError(0);
        EXPECT_EQ(0, MultiByteToWideChar(c.codePage, c.dwFlags, c.pszText,
                                         c.cbText, wide, 4));
        EXPECT_EQ(c.dwError, GetLastError());
    }
}

TEST(WideCharToMultiByte, LoneSurrogateBecomesDefaultCharOrFails) {
    // 0xD800 is the first half of a surrogate pair, but y follows instead of a second half, so the
    // unit has no valid translation.
    const WCHAR wide[] = {'x', 0xD800, 'y', 0};
    char narrow[16];
    BOOL bUsedDefault = FALSE;
    // With no default character given, the ANSI code page uses a question mark and reports this
    // through bUsedDefault: x, ?, y and the terminator make 4 bytes.
    ASSERT_EQ(4, WideCharToMultiByte(CP_ACP, WC_COMPOSITECHECK, wide, -1,
                                     narrow, 16, NULL, &bUsedDefault));
    EXPECT_STREQ("x?y", narrow);
    EXPECT_TRUE(bUsedDefault);

    // UTF-8 writes U+FFFD as the three bytes EF BF BD instead, so the count is 1 + 3 + 1 + 1 = 6.
    ASSERT_EQ(
        6, WideCharToMultiByte(CP_UTF8, 0, wide, -1, narrow, 16, NULL, NULL));
    EXPECT_STREQ("x\xEF\xBF\xBDy", narrow);

    SetLastError(0);
    EXPECT_EQ(0, WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, -1,
                                     narrow, 16, NULL, NULL));
    EXPECT_EQ(static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION), GetLastError());
}

TEST(WideCharToMultiByte, SizeQueryAndBufferTooSmall) {
    const WCHAR *pszText = u"caf\u00E9";
    ASSERT_EQ(6,
              WideCharToMultiByte(CP_ACP, 0, pszText, -1, NULL, 0, NULL, NULL));
    char narrow[6] = "zzzzz";
    SetLastError(0);
    // 5 bytes hold the text (3 letters and 2 bytes for the accented one) but not its terminator,
    // so the call fails. The same call with 6 below is the exact fit, which pins the limit from
    // both sides.
    EXPECT_EQ(
        0, WideCharToMultiByte(CP_ACP, 0, pszText, -1, narrow, 5, NULL, NULL));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), GetLastError());
    EXPECT_EQ(
        6, WideCharToMultiByte(CP_ACP, 0, pszText, -1, narrow, 6, NULL, NULL));
    EXPECT_STREQ("caf\xC3\xA9", narrow);
}

TEST(WideCharToMultiByte, Utf8RefusesDefaultCharArguments) {
    // The text needs no replacement; passing the pointer is enough for CP_UTF8 to refuse the call.
    // The variable is never read, so it needs no initial value.
    BOOL bUsedDefault;
    char narrow[4];
    SetLastError(0);
    EXPECT_EQ(0, WideCharToMultiByte(CP_UTF8, 0, u"a", -1, narrow, 4, NULL,
                                     &bUsedDefault));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
}

} // namespace
