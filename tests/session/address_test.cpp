// address_test.cpp - the library's own dotted-address parser, its IPv6
// text parser and formatter, the address text and byte-order fallbacks,
// and the wrappers' results while no socket library is bound.
#include <gtest/gtest.h>

#include <string.h>

#include "net/socketlib.h"
#include "net/wrappers.h"

namespace {

// Host-order value of a.b.c.d.
DWORD Address(DWORD a, DWORD b, DWORD c, DWORD d) {
    return (a << 24) | (b << 16) | (c << 8) | d;
}

// The parser's result in host order, or INADDR_NONE.
DWORD Parse(const char *lpszText) {
    u_long ulAddress = SockInetAddr(lpszText);
    if (ulAddress == INADDR_NONE)
        return INADDR_NONE;
    const BYTE *b = reinterpret_cast<const BYTE *>(&ulAddress);
    return Address(b[0], b[1], b[2], b[3]);
}

TEST(DottedAddress, Parser) {
    const struct {
        const char *lpszText;
        DWORD dwAddress;
    } kCases[] = {
        // Forms and separators.
        {"10.1.2.3", Address(10, 1, 2, 3)},
        {"0x0A.1.2.3", Address(10, 1, 2, 3)},
        {"0X0a.1.2.3", Address(10, 1, 2, 3)},
        {"10:1:2:3", Address(10, 1, 2, 3)},
        {"012.1.2.3", Address(12, 1, 2, 3)},
        {"08.09.1.2", Address(8, 9, 1, 2)},
        {"0.0.0.0", 0},
        {"0", 0},
        {"00", 0},
        {"127.1", Address(127, 0, 0, 1)},
        {"0x7f.1", Address(127, 0, 0, 1)},
        {"127.0.1", Address(127, 0, 0, 1)},
        {"2130706433", Address(127, 0, 0, 1)},
        {"0x7F000001", Address(127, 0, 0, 1)},
        {"167772163", Address(10, 0, 0, 3)},
        {"10.65536", Address(10, 1, 0, 0)},
        // A leading zero is decimal, so this is over 32 bits.
        {"017700000001", INADDR_NONE},
        // The all-ones address is the failure value itself.
        {"255.255.255.255", INADDR_NONE},
        {"0xffffffff", INADDR_NONE},

        // What may follow the last part.
        {"10.1.2.3:25", INADDR_NONE},
        {"10.1.2:25", Address(10, 1, 2, 25)},
        {"10.1.2.3 and more", Address(10, 1, 2, 3)},
        {"10.1.2.3\tx", Address(10, 1, 2, 3)},
        {"10.1.2.3\r\n", Address(10, 1, 2, 3)},
        {"10.1.2.3x", INADDR_NONE},
        {"0x1g", INADDR_NONE},
        {"1.2.3.4.5", INADDR_NONE},
        {"mail.example", INADDR_NONE},
        {"123abc.example", INADDR_NONE},

        // Each part's range, both sides of its edge.
        {"4294967294", Address(255, 255, 255, 254)},
        {"4294967296", INADDR_NONE},
        {"4294967297", INADDR_NONE},
        {"0xfffffffe", Address(255, 255, 255, 254)},
        {"0x100000000", INADDR_NONE},
        {"1.16777215", Address(1, 255, 255, 255)},
        {"1.16777216", INADDR_NONE},
        {"10.16777216", INADDR_NONE},
        {"1.0xffffff", Address(1, 255, 255, 255)},
        {"1.0x1000000", INADDR_NONE},
        {"1.1.65535", Address(1, 1, 255, 255)},
        {"1.1.65536", INADDR_NONE},
        {"1.2.3.255", Address(1, 2, 3, 255)},
        {"1.2.3.256", INADDR_NONE},
        {"255.1.1.1", Address(255, 1, 1, 1)},
        {"256.1.1.1", INADDR_NONE},
        {"1.256.1", INADDR_NONE},
        {"1.1.256.1", INADDR_NONE},
        {"0x100.1", INADDR_NONE},

        // Numbers that wrap back into range when counted in 32 or 64 bits.
        {"6425673729", INADDR_NONE},
        {"4294967423.0.0.1", INADDR_NONE},
        {"1.4294967297", INADDR_NONE},
        {"1.1.4294967297", INADDR_NONE},
        {"100000000000", INADDR_NONE},
        {"999999999999", INADDR_NONE},
        {"18446744075840258049", INADDR_NONE},
        {"0x1000000007f000001", INADDR_NONE},
        {"79228162514264337595674656769", INADDR_NONE},
        {"0x100000000000000000000007f000001", INADDR_NONE},
        // Leading zeros add no value however many there are.
        {"00000000000000000000000000000000002130706433", Address(127, 0, 0, 1)},
        {"0x000000000000000000000000000000007f000001", Address(127, 0, 0, 1)},
        {"0000000000000000000000127.1", Address(127, 0, 0, 1)},

        // Parts without digits.
        {"", INADDR_NONE},
        {" ", INADDR_NONE},
        {"\t\r\n", INADDR_NONE},
        {" 10.1.2.3", INADDR_NONE},
        {"1..1", INADDR_NONE},
        {"10..3", INADDR_NONE},
        {".1", INADDR_NONE},
        {"1.", INADDR_NONE},
        {"1.2.3.", INADDR_NONE},
        {"1. 2", INADDR_NONE},
        {".", INADDR_NONE},
        {"0x", INADDR_NONE},
        {"0X", INADDR_NONE},
        {"1.0x", INADDR_NONE},
        {"0x.1", INADDR_NONE},
        {nullptr, INADDR_NONE},
    };
    for (const auto &c : kCases)
        EXPECT_EQ(c.dwAddress, Parse(c.lpszText))
            << (c.lpszText ? c.lpszText : "(null)");
}

// Each text is parsed and, when it is an address, written back in the
// canonical form: the parser's forms and refusals, and the formatter's
// choice of the run of zero groups it shortens.
TEST(Ipv6Address, ParserAndCanonicalText) {
    const struct {
        const char *lpszText;
        const char *lpszCanonical; // null: not an IPv6 address
    } kCases[] = {
        {"::1", "::1"},
        {"::", "::"},
        {"2001:db8::1", "2001:db8::1"},
        {"2001:DB8:0:0:0:0:0:1", "2001:db8::1"},
        {"0001:0db8::", "1:db8::"},
        {"1::", "1::"},
        {"1:2:3:4:5:6:7::", "1:2:3:4:5:6:7:0"},
        {"::2:3:4:5:6:7:8", "0:2:3:4:5:6:7:8"},
        {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8"},
        {"FFFF:ffff:ffff:ffff:ffff:ffff:ffff:ffff",
         "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
        // The longest run of zero groups, the first of equal ones, never
        // a single group.
        {"1:0:0:1:0:0:0:1", "1:0:0:1::1"},
        {"1:0:0:1:1:0:0:1", "1::1:1:0:0:1"},
        {"1:0:1:1:1:1:1:1", "1:0:1:1:1:1:1:1"},
        // A dotted tail: strict decimal parts, two groups' worth.
        {"::ffff:192.0.2.1", "::ffff:192.0.2.1"},
        {"::FFFF:c000:0201", "::ffff:192.0.2.1"},
        {"::192.0.2.1", "::c000:201"},
        {"1:2:3:4:5:6:1.2.3.4", "1:2:3:4:5:6:102:304"},
        {"1:2:3:4:5:6:7:1.2.3.4", nullptr},
        {"::1.2.3", nullptr},
        {"::1.2.3.256", nullptr},
        {"::01.2.3.4", nullptr},
        {"::1.2.3.4:5", nullptr},
        {"1.2.3.4", nullptr},
        // Groups and gaps.
        {"", nullptr},
        {":", nullptr},
        {":::", nullptr},
        {":1", nullptr},
        {"1:", nullptr},
        {"1::2::3", nullptr},
        {"12345::", nullptr},
        {"g::1", nullptr},
        {"1:2:3:4:5:6:7", nullptr},
        {"1:2:3:4:5:6:7:8:9", nullptr},
        {"1:2:3:4:5:6:7:8::", nullptr},
        {"::1:2:3:4:5:6:7:8", nullptr},
        {"10:1:2:3", nullptr},
        // Nothing around the address: no zone, brackets or white space.
        {"fe80::1%eth0", nullptr},
        {"[::1]", nullptr},
        {" ::1", nullptr},
        {"::1 ", nullptr},
        {"mail.example", nullptr},
        {nullptr, nullptr},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.lpszText != nullptr ? c.lpszText : "(null)");
        BYTE abAddress[INET6_ADDRESS_SIZE];
        BOOL bParsed = SockInet6Addr(c.lpszText, abAddress);
        EXPECT_EQ(c.lpszCanonical != nullptr, bParsed != FALSE);
        if (bParsed && c.lpszCanonical != nullptr) {
            char szText[INET6_TEXT_SIZE];
            SockInet6Ntoa(abAddress, szText, sizeof(szText));
            EXPECT_STREQ(c.lpszCanonical, szText);
        }
    }
}

// With the socket library's entries empty, the wrappers compute the answers
// themselves or fail plainly.
TEST(DottedAddress, FallbacksWithoutTheSocketLibrary) {
    SOCKETTABLE saved = g_Sockets;
    memset(&g_Sockets, 0, sizeof(g_Sockets));

    struct in_addr in;
    const BYTE abAddress[4] = {192, 168, 0, 1};
    memcpy(&in, abAddress, 4);
    EXPECT_STREQ("192.168.0.1", SockInetNtoa(in));
    EXPECT_EQ(0x3412, SockHtons(0x1234));
    EXPECT_EQ(0x78563412u, (DWORD)SockHtonl(0x12345678));
    EXPECT_EQ(Address(10, 1, 2, 3), Parse("10.1.2.3"));

    fd_set set;
    FD_ZERO(&set);
    EXPECT_EQ(SOCKET_ERROR, SockSelect(1, &set, nullptr, nullptr, nullptr));
    EXPECT_EQ(WSANOTINITIALISED, SockGetLastError());
    EXPECT_EQ(INVALID_SOCKET, SockSocket(AF_INET, SOCK_STREAM, 0));
    EXPECT_EQ(SOCKET_ERROR, SockCloseSocket((SOCKET)5));
    EXPECT_EQ(nullptr, SockGetHostByName("localhost"));
    EXPECT_FALSE(SockCanResolveNames());
    ADDRESSINFO *lpList = nullptr;
    EXPECT_EQ(WSANOTINITIALISED,
              SockGetAddrInfo("localhost", nullptr, nullptr, &lpList));
    EXPECT_EQ(nullptr, lpList);
    SockFreeAddrInfo(nullptr);
    EXPECT_FALSE(SockIsBlocking());
    EXPECT_EQ(SOCKET_ERROR, SockCancelBlockingCall());
    g_Sockets = saved;
}

} // namespace
