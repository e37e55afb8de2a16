// convert_test.cpp - MultiByteToWideChar and WideCharToMultiByte: round
// trips, replacement and strict modes, and the Windows size rules; and the
// layer's UTF-8/UTF-16 converter under them (also the security module's).
#include <platform_utf.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

// One text in both encodings. The lengths include the terminating zero, so size() can be compared
// directly with the count a converter returns when given a length of -1. A row must therefore be
// built with an explicit count; a literal alone would lose its terminator.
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

// Converts narrow to wide, then feeds that wide result, not the expected text, back through the
// other converter. One expected pair serves both code pages, so CP_ACP is held to UTF-8 here.
TEST_P(RoundTrip, BothDirectionsCountTheTerminator) {
    const ROUND_TRIP &trip = GetParam();
    for (UINT codePage :
         {static_cast<UINT>(CP_ACP), static_cast<UINT>(CP_UTF8)}) {
        SCOPED_TRACE(codePage);
        // A new row must fit, terminator included, in 16 units here and in 32 bytes on the way
        // back.
        WCHAR wide[16];
        // The flags the library's wide entry points pass for the ANSI code
        // page; UTF-8 takes none.
        DWORD dwToWide = codePage == CP_ACP ? MB_PRECOMPOSED : 0;
        DWORD dwToNarrow = codePage == CP_ACP ? WC_COMPOSITECHECK : 0;
        int cch = MultiByteToWideChar(codePage, dwToWide, trip.narrow.c_str(),
                                      -1, wide, 16);
        // Stops the test on a wrong count, because the next line uses cch as a string length and a
        // negative one would become huge.
        ASSERT_EQ(static_cast<int>(trip.wide.size()), cch);
        EXPECT_EQ(trip.wide, std::u16string(wide, static_cast<size_t>(cch)));

        char narrow[32];
        int cb = WideCharToMultiByte(codePage, dwToNarrow, wide, -1, narrow, 32,
                                     NULL, NULL);
        ASSERT_EQ(static_cast<int>(trip.narrow.size()), cb);
        EXPECT_EQ(trip.narrow, std::string(narrow, static_cast<size_t>(cb)));
    }
}

// The counts differ by encoding: the accented letter takes two bytes but one unit, giving 6
// against 5, and U+1F600 takes four bytes but a surrogate pair, giving 5 against 3. The empty text
// still counts 1, for its terminator.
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
        // The name becomes part of the test's name, so it must be unique among the rows and hold
        // only letters, digits or underscores.
        return std::string(info.param.pszName);
    });

TEST(MultiByteToWideChar, ExplicitLengthHasNoTerminator) {
    // The filler shows where writing stops: after three converted units the fourth must still be
    // 'x', not zero.
    WCHAR wide[8] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(3, MultiByteToWideChar(CP_ACP, 0, "abcdef", 3, wide, 8));
    EXPECT_EQ(std::u16string(u"abcx"), std::u16string(wide, 4));
}

TEST(MultiByteToWideChar, SizeQueryAndBufferTooSmall) {
    const char *pszText = "caf\xC3\xA9";
    EXPECT_EQ(5, MultiByteToWideChar(CP_ACP, 0, pszText, -1, NULL, 0));

    // Four units hold the letters but not the terminator, so the call must fail rather than return
    // an unterminated text.
    WCHAR wide[4];
    SetLastError(0);
    EXPECT_EQ(0, MultiByteToWideChar(CP_ACP, 0, pszText, -1, wide, 4));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), GetLastError());
}

TEST(MultiByteToWideChar, InvalidInputIsReplacedUnlessStrict) {
    // The literal is split because a hex escape takes in every hex digit after it, and 'b' is one.
    const char *pszText = "a\xFF"
                          "b";
    WCHAR wide[8];
    ASSERT_EQ(4, MultiByteToWideChar(CP_UTF8, 0, pszText, -1, wide, 8));
    EXPECT_EQ(std::u16string(u"a\uFFFDb", 4), std::u16string(wide, 4));

    // Clears the error first, so that a value left by an earlier call cannot satisfy the check
    // below.
    SetLastError(0);
    EXPECT_EQ(0, MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, pszText, -1,
                                     wide, 8));
    EXPECT_EQ(static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION), GetLastError());

    // A sequence cut off by the end of the input is invalid too.
    EXPECT_EQ(0, MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "\xE2\x82",
                                     2, wide, 8));
    // Only the first replacement is pinned here; the "cut off" row of the PlatformUtf8ToUtf16 test
    // fixes the number at one per byte.
    EXPECT_GT(MultiByteToWideChar(CP_UTF8, 0, "\xE2\x82", 2, wide, 8), 0);
    EXPECT_EQ(0xFFFD, wide[0]);
}

TEST(MultiByteToWideChar, RefusesBadArguments) {
    WCHAR wide[4];
    // Each row spoils a single argument and keeps the others valid, so the error can be traced to
    // it. MB_PRECOMPOSED is refused only with CP_UTF8; the round trips pass it with CP_ACP.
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
    // 0xD800 opens a pair that 'y' cannot complete, so it stands alone.
    const WCHAR wide[] = {'x', 0xD800, 'y', 0};
    char narrow[16];
    BOOL bUsedDefault = FALSE;
    ASSERT_EQ(4, WideCharToMultiByte(CP_ACP, WC_COMPOSITECHECK, wide, -1,
                                     narrow, 16, NULL, &bUsedDefault));
    EXPECT_STREQ("x?y", narrow);
    EXPECT_TRUE(bUsedDefault);

    // UTF-8 writes U+FFFD, three bytes, where the ANSI code page wrote '?': 1 + 3 + 1 and the
    // terminator make 6.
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
    // Five bytes would hold the text without its terminator and must be refused; six fit exactly.
    // The filler keeps the final comparison from passing unless the last call writes.
    char narrow[6] = "zzzzz";
    SetLastError(0);
    EXPECT_EQ(
        0, WideCharToMultiByte(CP_ACP, 0, pszText, -1, narrow, 5, NULL, NULL));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), GetLastError());
    EXPECT_EQ(
        6, WideCharToMultiByte(CP_ACP, 0, pszText, -1, narrow, 6, NULL, NULL));
    EXPECT_STREQ("caf\xC3\xA9", narrow);
}

// The pointer alone causes the refusal, although 'a' needs no default character. The variable can
// stay unset because its value is never read.
TEST(WideCharToMultiByte, Utf8RefusesDefaultCharArguments) {
    BOOL bUsedDefault;
    char narrow[4];
    SetLastError(0);
    EXPECT_EQ(0, WideCharToMultiByte(CP_UTF8, 0, u"a", -1, narrow, 4, NULL,
                                     &bUsedDefault));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
}

// The converter's reading of UTF-8: each byte of an ill-formed sequence is
// one U+FFFD; a well-formed U+FFFD is no replacement.
TEST(PlatformUtf8ToUtf16, IllFormedSequencesAreReplacedByteByByte) {
    // The strings carry no terminator and the converter gets explicit lengths, so a zero byte is
    // ordinary data and the counts cover the text alone.
    struct {
        const char *pszName;
        std::string utf8;
        std::u16string wide;
        BOOL bReplaced;
    } cases[] = {
        {"four-byte character", "\xF0\x9F\x98\x80", u"\U0001F600", FALSE},
        {"well-formed U+FFFD", "\xEF\xBF\xBD", u"\uFFFD", FALSE},
        {"zero byte", std::string("a\0b", 3), std::u16string(u"a\0b", 3),
         FALSE},
        {"overlong slash", "\xC0\xAF", u"\uFFFD\uFFFD", TRUE},
        {"surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD", TRUE},
        {"past U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD",
         TRUE},
        {"cut off", "x\xE2\x82", u"x\uFFFD\uFFFD", TRUE},
        {"stray trail byte", "\x80y", u"\uFFFDy", TRUE},
    };
    for (const auto &c : cases) {
        // Starts as the opposite of the expected value, so the converter has to store FALSE as
        // well as TRUE to pass.
        BOOL bReplaced = !c.bReplaced;
        // The first pass has no output buffer and only counts; the second writes into a string of
        // exactly that size, so both passes must agree on the length.
        size_t cch = PlatformUtf8ToUtf16(c.utf8.data(), c.utf8.size(), nullptr,
                                         &bReplaced);
        ASSERT_EQ(c.wide.size(), cch) << c.pszName;
        std::u16string wide(cch, u'\0');
        PlatformUtf8ToUtf16(c.utf8.data(), c.utf8.size(),
                            reinterpret_cast<WCHAR *>(&wide[0]), &bReplaced);
        EXPECT_EQ(c.wide, wide) << c.pszName;
        EXPECT_EQ(c.bReplaced, bReplaced) << c.pszName;
    }
}

// And of UTF-16: pairs join, every unpaired surrogate is one replacement.
TEST(PlatformUtf16ToUtf8, UnpairedSurrogatesAreReplaced) {
    struct {
        const char *pszName;
        std::u16string wide;
        std::string utf8;
        BOOL bReplaced;
    } cases[] = {
        {"pair", u"\U0001F600", "\xF0\x9F\x98\x80", FALSE},
        {"two and three bytes", u"\u00E9\u20AC", "\xC3\xA9\xE2\x82\xAC", FALSE},
        {"lone low", std::u16string(1, u'\xDC00') + u"a", "?a", TRUE},
        {"high at the end", u"a" + std::u16string(1, u'\xD800'), "a?", TRUE},
        {"two highs", std::u16string(2, u'\xD800'), "??", TRUE},
    };
    for (const auto &c : cases) {
        BOOL bReplaced = !c.bReplaced;
        const WCHAR *pw = reinterpret_cast<const WCHAR *>(c.wide.data());
        // Counts bytes first, as in the test above, then fills a string of that size.
        size_t cb =
            PlatformUtf16ToUtf8(pw, c.wide.size(), nullptr, "?", 1, &bReplaced);
        ASSERT_EQ(c.utf8.size(), cb) << c.pszName;
        std::string utf8(cb, '\0');
        PlatformUtf16ToUtf8(pw, c.wide.size(), &utf8[0], "?", 1, &bReplaced);
        EXPECT_EQ(c.utf8, utf8) << c.pszName;
        EXPECT_EQ(c.bReplaced, bReplaced) << c.pszName;
    }
}

} // namespace
