// address_test.cpp - the library's own dotted-address parser, the address
// text and byte-order fallbacks, and the wrappers' results while no socket
// library is bound.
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
        {"10.1.2.3", Address(10, 1, 2, 3)},
        {"0x0A.1.2.3", Address(10, 1, 2, 3)},
        {"0X0a.1.2.3", Address(10, 1, 2, 3)},
        {"10:1:2:3", Address(10, 1, 2, 3)},
        {"012.1.2.3", Address(12, 1, 2, 3)},
        {"10.1.2.3:25", INADDR_NONE},
        {"10.1.2:25", Address(10, 1, 2, 25)},
        {"10.1.2.3 and more", Address(10, 1, 2, 3)},
        {"10.1.2.3\tx", Address(10, 1, 2, 3)},
        {"10.1.2.3\r\n", Address(10, 1, 2, 3)},
        {"10.1.2.3x", INADDR_NONE},
        {"167772163", Address(10, 0, 0, 3)},
        {"10.65536", Address(10, 1, 0, 0)},
        {"10.16777216", INADDR_NONE},
        {"10..3", Address(10, 0, 0, 3)},
        {"256.1.2.3", INADDR_NONE},
        {"1.2.3.256", INADDR_NONE},
        {"1.2.65535", Address(1, 2, 255, 255)},
        {"1.2.65536", INADDR_NONE},
        {"mail.example", INADDR_NONE},
        {"123abc.example", INADDR_NONE},
        {"", 0},
        {nullptr, INADDR_NONE},
        {"0", 0},
        {"0x", 0},
        {"1.2.3.4.5", INADDR_NONE},
    };
    for (const auto &c : kCases)
        EXPECT_EQ(c.dwAddress, Parse(c.lpszText))
            << (c.lpszText ? c.lpszText : "(null)");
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
    EXPECT_FALSE(SockIsBlocking());
    EXPECT_EQ(SOCKET_ERROR, SockCancelBlockingCall());
    g_Sockets = saved;
}

} // namespace
