// textbuilder_test.cpp - the bounded text builder at its edges: exact fit,
// one byte over, a format that overflows, appends after an overflow, the
// smallest buffers, and counted text with NULs. Every case checks the
// terminator and that no byte past the buffer was written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame/textbuilder.h"

namespace {

// One append of a case.
struct Piece {
    enum Kind { Text, Count, Number } kind;
    const char *lpText; // Text, Count; the format of Number
    size_t n;           // Count: the byte count; Number: the value
};

Piece T(const char *lpszText) {
    return {Piece::Text, lpszText, 0};
}
Piece C(const char *lpText, size_t n) {
    return {Piece::Count, lpText, n};
}
Piece F(const char *lpszFormat, unsigned long ul) {
    return {Piece::Number, lpszFormat, ul};
}

struct BuilderCase {
    const char *lpszName;
    size_t cbBuffer;
    std::vector<Piece> pieces;
    std::string expected; // the text before the terminator
    bool bOverflowed;
};

const BuilderCase kCases[] = {
    {"ExactFit", 6, {T("ab"), C("cdXX", 2), F("%lu", 5)}, "abcd5", false},
    {"OneByteOver", 6, {T("abc"), T("def")}, "abcde", true},
    {"CountOneByteOver", 6, {C("abcdef", 6)}, "abcde", true},
    {"FormatExactFit", 11, {T("SIZE="), F("%05lu", 42)}, "SIZE=00042", false},
    {"FormatOverflowIsCut",
     10,
     {T("SIZE="), F("%lu", 4294967295ul)},
     "SIZE=4294",
     true},
    // The buffer is full after the overflow; later appends, even empty
    // ones, neither write nor clear the overflow.
    {"AppendsAfterOverflow",
     5,
     {T("abcdef"), T(""), C("x", 0), F("%lu", 1), T("y")},
     "abcd",
     true},
    {"EmptyTextsFit", 1, {T(""), C("", 0), F("%.0lu", 0)}, "", false},
    {"OneByteBufferHoldsNoText", 1, {T("a")}, "", true},
    {"EmptyBufferHasNoRoom", 0, {}, "", true},
    {"EmptyBufferTakesNothing", 0, {T(""), F("%lu", 7)}, "", true},
    {"CountedNulsAreText",
     5,
     {C("a\0b", 3), T("c")},
     std::string("a\0bc", 4),
     false},
};

void PrintTo(const BuilderCase &c, std::ostream *os) {
    *os << c.lpszName;
}

class TextBuilder : public testing::TestWithParam<BuilderCase> {};

TEST_P(TextBuilder, Edges) {
    const BuilderCase &c = GetParam();
    // The buffer with guard bytes behind it that must stay untouched.
    const size_t cbGuard = 8;
    std::vector<char> buffer(c.cbBuffer + cbGuard, '#');
    TEXTBUILDER text(buffer.data(), c.cbBuffer);
    for (const Piece &p : c.pieces) {
        if (p.kind == Piece::Text)
            text.Append(p.lpText);
        else if (p.kind == Piece::Count)
            text.AppendCount(p.lpText, p.n);
        else
            text.AppendFormat(p.lpText, (unsigned long)p.n);
        // Terminated after every append.
        if (c.cbBuffer > 0) {
            ASSERT_EQ('\0', buffer[text.Length()]);
        }
    }
    EXPECT_EQ(c.bOverflowed, bool(text.Overflowed()));
    EXPECT_EQ(c.expected.size(), text.Length());
    EXPECT_EQ(c.expected, std::string(buffer.data(), text.Length()));
    EXPECT_EQ(std::string(cbGuard, '#'),
              std::string(buffer.data() + c.cbBuffer, cbGuard));
}

INSTANTIATE_TEST_SUITE_P(Table, TextBuilder, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<BuilderCase> &info) {
                             return std::string(info.param.lpszName);
                         });

} // namespace
