// ws2_test.cpp - the socket module under its Winsock 2 name "WS2_32.DLL":
// every call of "WSOCK32.DLL" and the name resolution with getaddrinfo and
// freeaddrinfo, and the IPv6 sockets both names share, with Winsock's
// address lengths and family rules.
#include <windows.h>
#include <winsock.h>
#include <ws2tcpip.h>

#include "platform_module.h"
#include "wsock_internal.h"
#include "wsock_table.h"

#include <gtest/gtest.h>

#include <string.h>

namespace {

TEST(Ws2Module, HasTheWsock32CallsAndTheNameResolution) {
    HMODULE hWsock = LoadLibraryA("WSOCK32.DLL");
    HMODULE hWinsock2 = LoadLibraryA("ws2_32");
    ASSERT_NE(nullptr, hWsock);
    ASSERT_NE(nullptr, hWinsock2);
    // The two names are separate modules with handles of their own, yet each shared call must
    // resolve to the same address in both, which the loop checks by walking the WSOCK32 export
    // table.
    EXPECT_NE(hWsock, hWinsock2);
    const PLATFORM_MODULE *lpWsock = PlatformWsockModule();
    for (DWORD i = 0; i < lpWsock->nExports; i++) {
        const char *pszName = lpWsock->lpExports[i].pszName;
        EXPECT_EQ(GetProcAddress(hWsock, pszName),
                  GetProcAddress(hWinsock2, pszName))
            << pszName;
    }
    // The two names spelled out: what "WS2_32.DLL" adds, checked apart from
    // the list the export table is made from.
    for (const char *pszName : {"getaddrinfo", "freeaddrinfo"}) {
        EXPECT_EQ(nullptr, GetProcAddress(hWsock, pszName)) << pszName;
        EXPECT_NE(nullptr, GetProcAddress(hWinsock2, pszName)) << pszName;
    }
}

// The module's name resolution, bound by name, with the sockets started.
class Ws2Calls : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fatal failure inside a helper only leaves the helper. The wrapper makes it end SetUp
        // too, so WSAStartup is not called through a table that failed to bind.
        ASSERT_NO_FATAL_FAILURE(BindWsock(&ws, "WS2_32.DLL", true));
        WSADATA data;
        ASSERT_EQ(0, ws.WSAStartup(MAKEWORD(2, 2), &data));
        bStarted_ = true;
    }
    // Google Test runs TearDown even after a fatal failure in SetUp, and a test may already have
    // called Cleanup itself; the flag keeps WSACleanup paired with one successful WSAStartup.
    void TearDown() override {
        if (bStarted_)
            Cleanup();
    }
    void Cleanup() {
        ws.WSACleanup();
        bStarted_ = false;
    }

    WSOCK ws = {};
    bool bStarted_ = false;
};

// Numeric hosts of both families with a numeric service: one stream entry
// each, in Winsock's layout, with the address and the port in network
// order.
TEST_F(Ws2Calls, LookupOfAddressesOfBothFamilies) {
    ADDRESSINFO hints;
    // The zeroed family means AF_UNSPEC, so the same hints serve the IPv6 and the IPv4 case.
    // Naming the stream type matters: without it a lookup may return one entry for each socket
    // type, and the check that ai_next is null would fail.
    memset(&hints, 0, sizeof(hints));
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST;
    const struct {
        const char *pszNode;
        int nFamily;
        size_t cbAddress;
    } kCases[] = {{"::1", AF_INET6, sizeof(SOCKADDR_IN6)},
                  {"127.0.0.1", AF_INET, sizeof(SOCKADDR_IN)}};
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.pszNode);
        ADDRESSINFO *lpList = nullptr;
        ASSERT_EQ(0, ws.getaddrinfo(c.pszNode, "25", &hints, &lpList));
        ASSERT_NE(nullptr, lpList);
        EXPECT_EQ(nullptr, lpList->ai_next);
        EXPECT_EQ(c.nFamily, lpList->ai_family);
        EXPECT_EQ(SOCK_STREAM, lpList->ai_socktype);
        EXPECT_EQ(IPPROTO_TCP, lpList->ai_protocol);
        EXPECT_EQ(c.cbAddress, lpList->ai_addrlen);
        ASSERT_NE(nullptr, lpList->ai_addr);
        EXPECT_EQ(c.nFamily, lpList->ai_addr->sa_family);
        if (c.nFamily == AF_INET6) {
            const SOCKADDR_IN6 *lpIn6 =
                reinterpret_cast<const SOCKADDR_IN6 *>(lpList->ai_addr);
            const u_char abLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0,
                                           0, 0, 0, 0, 0, 0, 0, 1};
            EXPECT_EQ(0, memcmp(abLoopback, lpIn6->sin6_addr.s6_addr, 16));
            // Port 25 in network order is the bytes 00 19, which a little-endian machine reads as
            // 0x1900, or 6400; comparing with a plain 25 would fail there.
            EXPECT_EQ(WsHtons(25), lpIn6->sin6_port);
        } else {
            const SOCKADDR_IN *lpIn =
                reinterpret_cast<const SOCKADDR_IN *>(lpList->ai_addr);
            EXPECT_EQ(WsHtonl(INADDR_LOOPBACK), lpIn->sin_addr.s_addr);
            EXPECT_EQ(WsHtons(25), lpIn->sin_port);
        }
        // The list belongs to the module that made it, so it goes back through the same table,
        // once for each lookup.
        ws.freeaddrinfo(lpList);
    }
}

// Refusals come back as the result and as the thread's last error.
TEST_F(Ws2Calls, LookupRefusals) {
    ADDRESSINFO numeric;
    memset(&numeric, 0, sizeof(numeric));
    numeric.ai_flags = AI_NUMERICHOST;
    ADDRESSINFO badFamily;
    memset(&badFamily, 0, sizeof(badFamily));
    badFamily.ai_family = 99;
    ADDRESSINFO badType;
    memset(&badType, 0, sizeof(badType));
    badType.ai_socktype = 99;
    // In turn: a host name where only a numeric address is allowed, neither a node nor a service,
    // an unknown family and an unknown socket type.
    const struct {
        const char *pszNode;
        const ADDRESSINFO *lpHints;
        int nError;
    } kCases[] = {
        {"mail.example", &numeric, EAI_NONAME},
        {nullptr, nullptr, EAI_NONAME},
        {"::1", &badFamily, EAI_FAMILY},
        {"::1", &badType, EAI_SOCKTYPE},
    };
    for (const auto &c : kCases) {
        // Starts as a non-null pointer, so the null check below proves that a refused lookup
        // clears the result and does not merely leave it alone.
        ADDRESSINFO *lpList = &numeric;
        EXPECT_EQ(c.nError,
                  ws.getaddrinfo(c.pszNode, nullptr, c.lpHints, &lpList));
        EXPECT_EQ(c.nError, (int)GetLastError());
        EXPECT_EQ(nullptr, lpList);
    }
    // Ends the sockets early to test a lookup after WSACleanup. It goes through the fixture's
    // helper so that TearDown does not clean up a second time.
    Cleanup();
    ADDRESSINFO *lpList = nullptr;
    EXPECT_EQ(WSANOTINITIALISED,
              ws.getaddrinfo("::1", nullptr, nullptr, &lpList));
}

// An IPv6 loopback pair: 28-byte names both ways, and the rules a socket's
// family sets for address arguments.
TEST_F(Ws2Calls, Ipv6LoopbackPair) {
    SOCKET listener = WsSocket(AF_INET6, SOCK_STREAM, 0);
    ASSERT_NE(INVALID_SOCKET, listener);
    SOCKADDR_IN6 address;
    // The port stays zero, so the bind picks a free one; the second WsGetSockName call below reads
    // it back into this structure, and the client later connects to it.
    memset(&address, 0, sizeof(address));
    address.sin6_family = AF_INET6;
    address.sin6_addr.s6_addr[15] = 1;
    if (WsBind(listener, reinterpret_cast<struct sockaddr *>(&address),
               sizeof(address)) != 0) {
        // Saved before the close, which may change the thread's last error, so that the skip
        // message reports why the bind failed.
        int nError = (int)GetLastError();
        WsCloseSocket(listener);
        GTEST_SKIP() << "no IPv6 loopback on this system (" << nError << ")";
    }
    ASSERT_EQ(0, WsListen(listener, 5));
    // Claims 16 bytes where an IPv6 name needs 28. The length is both input and output, so it is
    // set again to the full size before the call that should succeed.
    int cbAddress = sizeof(SOCKADDR_IN);
    EXPECT_EQ(SOCKET_ERROR,
              WsGetSockName(listener,
                            reinterpret_cast<struct sockaddr *>(&address),
                            &cbAddress))
        << "a sockaddr_in cannot hold the name";
    EXPECT_EQ(WSAEFAULT, (int)GetLastError());
    cbAddress = sizeof(address);
    ASSERT_EQ(0, WsGetSockName(listener,
                               reinterpret_cast<struct sockaddr *>(&address),
                               &cbAddress));
    EXPECT_EQ((int)sizeof(SOCKADDR_IN6), cbAddress);
    EXPECT_EQ(AF_INET6, address.sin6_family);
    EXPECT_NE(0, address.sin6_port);

    SOCKET client = WsSocket(AF_INET6, SOCK_STREAM, 0);
    ASSERT_NE(INVALID_SOCKET, client);
    // The port is the listener's real one, so the refusal comes from the 16-byte length given to
    // an IPv6 socket and not from a port nobody listens on.
    SOCKADDR_IN ipv4;
    memset(&ipv4, 0, sizeof(ipv4));
    ipv4.sin_family = AF_INET;
    ipv4.sin_port = address.sin6_port;
    ipv4.sin_addr.s_addr = WsHtonl(INADDR_LOOPBACK);
    EXPECT_EQ(SOCKET_ERROR,
              WsConnect(client, reinterpret_cast<struct sockaddr *>(&ipv4),
                        sizeof(ipv4)));
    EXPECT_EQ(WSAEFAULT, (int)GetLastError()) << "16 bytes are too short";
    // Copies the listener's address and clears only the host, giving "::" with a valid port. Linux
    // itself would take that as the loopback and connect, while Winsock refuses it, so the layer
    // has to catch the case.
    SOCKADDR_IN6 unspecified = address;
    memset(&unspecified.sin6_addr, 0, sizeof(unspecified.sin6_addr));
    EXPECT_EQ(SOCKET_ERROR,
              WsConnect(client,
                        reinterpret_cast<struct sockaddr *>(&unspecified),
                        sizeof(unspecified)));
    EXPECT_EQ(WSAEADDRNOTAVAIL, (int)GetLastError());
    // The same socket is used again on purpose: the two refused attempts must leave it able to
    // connect.
    ASSERT_EQ(0,
              WsConnect(client, reinterpret_cast<struct sockaddr *>(&address),
                        sizeof(address)));

    SOCKADDR_IN6 peer;
    int cbPeer = sizeof(peer);
    // One thread can connect first and accept afterwards, because the system completes the
    // connection in the listener's backlog.
    SOCKET server =
        WsAccept(listener, reinterpret_cast<struct sockaddr *>(&peer), &cbPeer);
    ASSERT_NE(INVALID_SOCKET, server);
    EXPECT_EQ((int)sizeof(SOCKADDR_IN6), cbPeer);
    EXPECT_EQ(AF_INET6, peer.sin6_family);
    EXPECT_EQ(1, peer.sin6_addr.s6_addr[15]);
    EXPECT_EQ(5, WsSend(client, "hello", 5, 0));
    // Zeroed and larger than the five bytes sent, so the received text ends in a null for the
    // string comparison.
    char buffer[8] = {};
    EXPECT_EQ(5, WsRecv(server, buffer, sizeof(buffer), 0));
    EXPECT_STREQ("hello", buffer);
    WsCloseSocket(server);
    WsCloseSocket(client);
    WsCloseSocket(listener);
}

} // namespace
