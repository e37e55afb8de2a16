// transform_test.cpp - the line transformation of the message text: tricky
// inputs whole, byte by byte and split at every position, output that fills
// inside a line ending or a doubled period, and random text in random pieces
// against a byte-by-byte model.
#include "message/transform.h"

#include <gtest/gtest.h>

#include <random>
#include <string.h>
#include <string>
#include <vector>

namespace transformtest {
namespace {

// The transformation one byte per step, as a model of the run-based one.
INT ModelTransform(const BYTE *lpInput, INT cbInput, INT *lpnTaken,
                   UINT *lpnLineState, char *lpOut, INT cbOut) {
    INT nTaken = *lpnTaken;
    UINT nState = *lpnLineState;
    INT n = 0;
    while (nTaken < cbInput && n < cbOut) {
        BYTE c = lpInput[nTaken];
        if (nState == LINE_AFTER_CR) {
            lpOut[n++] = '\n';
            if (c == '\n')
                nTaken++;
            nState = LINE_START;
        } else if (c == '\n') {
            lpOut[n++] = '\r';
            nState = LINE_AFTER_CR;
        } else if (c == '\r') {
            lpOut[n++] = '\r';
            nTaken++;
            nState = LINE_AFTER_CR;
        } else if (c == '.' && nState == LINE_START) {
            lpOut[n++] = '.';
            nState = LINE_MIDDLE;
        } else {
            lpOut[n++] = (char)c;
            nTaken++;
            nState = LINE_MIDDLE;
        }
    }
    *lpnTaken = nTaken;
    *lpnLineState = nState;
    return n;
}

const BYTE *Bytes(const std::string &s) {
    return reinterpret_cast<const BYTE *>(s.data());
}

// Transforms input[0, cbInput) from *lpnTaken on, with output room of
// cbOut per call, until all of it is taken; appends the output to *lpOut.
// Fails the test when a call makes no progress.
void Feed(const std::string &input, INT cbInput, INT cbOut, INT *lpnTaken,
          UINT *lpnState, std::string *lpOut) {
    std::vector<char> buffer((size_t)cbOut);
    while (*lpnTaken < cbInput) {
        INT n = TransformText(Bytes(input), cbInput, lpnTaken, lpnState,
                              buffer.data(), cbOut);
        ASSERT_GT(n, 0) << "no progress at input byte " << *lpnTaken;
        lpOut->append(buffer.data(), (size_t)n);
    }
}

struct TextCase {
    const char *lpszName;
    UINT nStateIn;
    std::string input;
    std::string output;
    UINT nStateOut;
};

const TextCase kTexts[] = {
    {"Empty", LINE_MIDDLE, "", "", LINE_MIDDLE},
    {"EmptyKeepsOwedLf", LINE_AFTER_CR, "", "", LINE_AFTER_CR},
    {"LoneCr", LINE_MIDDLE, "a\rb", "a\r\nb", LINE_MIDDLE},
    {"LoneLf", LINE_MIDDLE, "a\nb", "a\r\nb", LINE_MIDDLE},
    {"CrLfUnchanged", LINE_MIDDLE, "a\r\nb\r\n", "a\r\nb\r\n", LINE_START},
    {"LfCr", LINE_MIDDLE, "\n\r", "\r\n\r", LINE_AFTER_CR},
    {"CrCrLf", LINE_MIDDLE, "a\r\r\nb", "a\r\n\r\nb", LINE_MIDDLE},
    {"EmptyLines", LINE_MIDDLE, "\n\n", "\r\n\r\n", LINE_START},
    {"FinalLoneCr", LINE_MIDDLE, "a\r", "a\r", LINE_AFTER_CR},
    {"LeadingPeriod", LINE_START, ".a", "..a", LINE_MIDDLE},
    {"OnlyPeriod", LINE_START, ".", "..", LINE_MIDDLE},
    {"TwoLeadingPeriods", LINE_START, "..a", "...a", LINE_MIDDLE},
    {"PeriodAfterCrLf", LINE_MIDDLE, "a\r\n.b", "a\r\n..b", LINE_MIDDLE},
    {"PeriodLineAfterLf", LINE_MIDDLE, "a\n.\nb", "a\r\n..\r\nb", LINE_MIDDLE},
    {"PeriodLineAfterCr", LINE_MIDDLE, "a\r.\rb", "a\r\n..\r\nb", LINE_MIDDLE},
    {"EndOfDataLookalike", LINE_START, "\r\n.\r\n", "\r\n..\r\n", LINE_START},
    {"PeriodsInsideLines", LINE_START, "a.b..c.", "a.b..c.", LINE_MIDDLE},
    {"PeriodInMiddleState", LINE_MIDDLE, ".a", ".a", LINE_MIDDLE},
    {"OtherBytesUnchanged", LINE_START, std::string("\0\x80\xff\t\x7f.", 6),
     std::string("\0\x80\xff\t\x7f.", 6), LINE_MIDDLE},
    {"ZeroBytesAroundLineEnds", LINE_MIDDLE, std::string("\0\n\0\r\0", 5),
     std::string("\0\r\n\0\r\n\0", 7), LINE_MIDDLE},
    {"OwedLfIsTheInputLf", LINE_AFTER_CR, "\nx", "\nx", LINE_MIDDLE},
    {"OwedLfBeforeText", LINE_AFTER_CR, "x", "\nx", LINE_MIDDLE},
    {"OwedLfBeforePeriod", LINE_AFTER_CR, ".x", "\n..x", LINE_MIDDLE},
    {"OwedLfBeforeCr", LINE_AFTER_CR, "\r", "\n\r", LINE_AFTER_CR},
    {"OwedLfBeforeLfLf", LINE_AFTER_CR, "\n\n", "\n\r\n", LINE_START},
    {"StartBeforeCrLf", LINE_START, "\r\n", "\r\n", LINE_START},
    {"MiddleBeforeLf", LINE_MIDDLE, "\n", "\r\n", LINE_START},
    {"LongRunsBetweenEnds", LINE_START,
     std::string(300, 'x') + "\r" + std::string(300, '.') + "\n.",
     std::string(300, 'x') + "\r\n." + std::string(300, '.') + "\r\n..",
     LINE_MIDDLE},
};

void PrintTo(const TextCase &c, std::ostream *os) {
    *os << c.lpszName;
}

class TransformTexts : public testing::TestWithParam<TextCase> {};

// Each text transforms the same whole, one byte of input per call, with one
// byte of output room per call, and split into two pieces at every
// position.
TEST_P(TransformTexts, Transformation) {
    const TextCase &c = GetParam();
    const INT cbInput = (INT)c.input.size();
    const INT cbRoom = 2 * cbInput + 1;

    INT nTaken = 0;
    UINT nState = c.nStateIn;
    std::string out;
    Feed(c.input, cbInput, cbRoom, &nTaken, &nState, &out);
    EXPECT_EQ(c.output, out) << "whole";
    EXPECT_EQ(c.nStateOut, nState) << "whole";

    nTaken = 0;
    nState = c.nStateIn;
    out.clear();
    for (INT i = 1; i <= cbInput; i++)
        Feed(c.input, i, cbRoom, &nTaken, &nState, &out);
    EXPECT_EQ(c.output, out) << "one input byte per call";
    EXPECT_EQ(c.nStateOut, nState) << "one input byte per call";

    nTaken = 0;
    nState = c.nStateIn;
    out.clear();
    Feed(c.input, cbInput, 1, &nTaken, &nState, &out);
    EXPECT_EQ(c.output, out) << "one output byte per call";
    EXPECT_EQ(c.nStateOut, nState) << "one output byte per call";

    for (INT nAt = 0; nAt <= cbInput; nAt++) {
        nTaken = 0;
        nState = c.nStateIn;
        out.clear();
        Feed(c.input, nAt, cbRoom, &nTaken, &nState, &out);
        Feed(c.input, cbInput, cbRoom, &nTaken, &nState, &out);
        EXPECT_EQ(c.output, out) << "split after " << nAt;
        EXPECT_EQ(c.nStateOut, nState) << "split after " << nAt;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, TransformTexts, testing::ValuesIn(kTexts),
                         [](const testing::TestParamInfo<TextCase> &info) {
                             return std::string(info.param.lpszName);
                         });

// One call with little output room, and what it leaves for the next.
struct StepCase {
    const char *lpszName;
    std::string input;
    UINT nStateIn;
    INT nTakenIn;
    INT cbOut;
    std::string output;
    INT nTakenOut;
    UINT nStateOut;
};

const StepCase kSteps[] = {
    // Full after the CR of an input CR LF: its LF is owed and not taken.
    {"CrLfFullAfterCr", "a\r\nb", LINE_MIDDLE, 0, 2, "a\r", 2, LINE_AFTER_CR},
    {"CrLfOwedLfTakesInputLf", "a\r\nb", LINE_AFTER_CR, 2, 1, "\n", 3,
     LINE_START},
    {"CrLfWholeInTwo", "a\r\nb", LINE_MIDDLE, 1, 2, "\r\n", 3, LINE_START},
    // A lone LF: its CR goes out first and the LF stays in the input.
    {"LoneLfFullAfterCr", "a\nb", LINE_MIDDLE, 1, 1, "\r", 1, LINE_AFTER_CR},
    {"LoneLfOwedLf", "a\nb", LINE_AFTER_CR, 1, 2, "\nb", 3, LINE_MIDDLE},
    {"LoneCrOwedLfLeavesText", "a\rb", LINE_AFTER_CR, 2, 1, "\n", 2,
     LINE_START},
    // A leading period: the first copy leaves the period in the input.
    {"PeriodFirstCopy", ".x", LINE_START, 0, 1, ".", 0, LINE_MIDDLE},
    {"PeriodSecondCopy", ".x", LINE_MIDDLE, 0, 1, ".", 1, LINE_MIDDLE},
    {"PeriodBothCopies", ".x", LINE_START, 0, 2, "..", 1, LINE_MIDDLE},
    {"PeriodAfterOwedLf", "\n.x", LINE_AFTER_CR, 0, 2, "\n.", 1, LINE_MIDDLE},
    {"RunStopsAtRoom", "abcdef\r\n", LINE_MIDDLE, 1, 3, "bcd", 4, LINE_MIDDLE},
    {"NoRoom", "a\r\n", LINE_AFTER_CR, 0, 0, "", 0, LINE_AFTER_CR},
};

void PrintTo(const StepCase &c, std::ostream *os) {
    *os << c.lpszName;
}

class TransformSteps : public testing::TestWithParam<StepCase> {};

TEST_P(TransformSteps, OutputFull) {
    const StepCase &c = GetParam();
    char buffer[8];
    memset(buffer, '#', sizeof buffer);
    INT nTaken = c.nTakenIn;
    UINT nState = c.nStateIn;
    INT n = TransformText(Bytes(c.input), (INT)c.input.size(), &nTaken, &nState,
                          buffer, c.cbOut);
    ASSERT_EQ((INT)c.output.size(), n);
    EXPECT_EQ(c.output, std::string(buffer, (size_t)n));
    EXPECT_EQ('#', buffer[n]) << "written beyond the result";
    EXPECT_EQ(c.nTakenOut, nTaken);
    EXPECT_EQ(c.nStateOut, nState);
}

INSTANTIATE_TEST_SUITE_P(Table, TransformSteps, testing::ValuesIn(kSteps),
                         [](const testing::TestParamInfo<StepCase> &info) {
                             return std::string(info.param.lpszName);
                         });

// Random text, rich in line-ending bytes and periods, fed in random pieces
// with random output room: every call matches the model in its output, the
// input it takes and the state it leaves, and writes nothing beyond its
// result.
TEST(TransformRandom, MatchesByteModel) {
    std::mt19937 rng(20240611);
    const BYTE kSpecial[] = {'\r', '\n', '.'};
    const BYTE kOrdinary[] = {'a', '\0', 0xFF, '.', 'z'};
    const UINT kStates[] = {LINE_MIDDLE, LINE_START, LINE_AFTER_CR};
    const char kUnwritten = '#';
    int nCalls = 0;

    for (int nCase = 0; nCase < 4000; nCase++) {
        // Some texts are mostly line-ending bytes, some have long runs.
        const double kDensity[] = {0.6, 0.2, 0.03, 0.002};
        std::bernoulli_distribution special(kDensity[nCase % 4]);
        size_t cbText = std::uniform_int_distribution<size_t>(0, 3000)(rng);
        std::string text(cbText, '\0');
        for (char &b : text)
            b = special(rng) ? (char)kSpecial[rng() % 3]
                             : (char)kOrdinary[rng() % 5];

        const INT cbText32 = (INT)cbText;
        INT nTaken = 0, nModelTaken = 0;
        UINT nState = kStates[rng() % 3], nModelState = nState;
        INT cbInput = 0;
        // Each piece in a buffer of its own size, so that a read beyond
        // the input is one beyond the buffer.
        std::vector<BYTE> piece;
        while (nTaken < cbText32) {
            if (nTaken == cbInput) {
                cbInput = std::uniform_int_distribution<INT>(nTaken + 1,
                                                             cbText32)(rng);
                piece.assign(text.begin(), text.begin() + cbInput);
            }
            // Mostly small room, so that it fills inside runs and pairs.
            INT cbOut = rng() % 2
                            ? std::uniform_int_distribution<INT>(1, 8)(rng)
                            : std::uniform_int_distribution<INT>(1, 4000)(rng);
            std::vector<char> buffer((size_t)cbOut + 1, kUnwritten);
            std::vector<char> model((size_t)cbOut);
            INT n = TransformText(piece.data(), cbInput, &nTaken, &nState,
                                  buffer.data(), cbOut);
            INT nModel = ModelTransform(piece.data(), cbInput, &nModelTaken,
                                        &nModelState, model.data(), cbOut);
            nCalls++;
            ASSERT_EQ(nModel, n) << "case " << nCase << " call " << nCalls;
            ASSERT_EQ(std::string(model.data(), (size_t)nModel),
                      std::string(buffer.data(), (size_t)n))
                << "case " << nCase;
            ASSERT_EQ(nModelTaken, nTaken) << "case " << nCase;
            ASSERT_EQ(nModelState, nState) << "case " << nCase;
            ASSERT_EQ(std::string((size_t)(cbOut + 1 - n), kUnwritten),
                      std::string(buffer.data() + n, (size_t)(cbOut + 1 - n)))
                << "written beyond the result, case " << nCase;
            ASSERT_GT(n, 0) << "case " << nCase;
        }
    }
    EXPECT_GT(nCalls, 4000);
}

} // namespace
} // namespace transformtest
