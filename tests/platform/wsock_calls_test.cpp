// wsock_calls_test.cpp - the socket module's socket and database calls,
// bound by name the way the library binds them: loopback connections in
// blocking and non-blocking mode, select with Winsock's rules (a refused
// connect, time-outs, the end of the stream), the options the library's
// graceful close relies on, the blocking hook during a blocking call, the
// host lookups with their per-thread entries, and the start-up rule.
#include <windows.h>
#include <winsock.h>

#include "../../platform/user/queue.h"
#include "platform_module.h"
#include "wsock_internal.h"
#include "wsock_table.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string.h>
#include <string>
#include <thread>
#include <vector>

namespace {

// The module's functions, bound once; the hooks below call through it.
WSOCK ws;

// Fills ws by name. It has to run before any other helper here, since even Loopback calls through
// the table for htonl.
void BindCalls(void) {
    BindWsock(&ws, "WSOCK32.DLL");
}

typedef std::chrono::steady_clock Clock;

// Uses the steady clock, so a change of the system time cannot upset a measured wait. The result
// is cut to whole milliseconds: 199.9 ms gives 199.
long ElapsedMs(Clock::time_point start) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() -
                                                              start)
            .count());
}

// nPort is stored as it comes, so it must already be in network byte order: either the sin_port
// that getsockname returned or the result of htons. Port 0 is for bind, which then picks a free
// port.
SOCKADDR_IN Loopback(u_short nPort) {
    SOCKADDR_IN address;
    memset(&address, 0, sizeof(address));
    address.sin_family = AF_INET;
    address.sin_port = nPort;
    address.sin_addr.s_addr = ws.htonl(INADDR_LOOPBACK);
    return address;
}

struct sockaddr *AsAddress(SOCKADDR_IN *lpAddress) {
    return reinterpret_cast<struct sockaddr *>(lpAddress);
}

// Splits the time into whole seconds and the rest in microseconds: 1500 becomes tv_sec 1 and
// tv_usec 500000, 200 becomes 0 and 200000.
struct timeval Milliseconds(LONG nMs) {
    struct timeval tv;
    tv.tv_sec = nMs / 1000;
    tv.tv_usec = (nMs % 1000) * 1000;
    return tv;
}

// Returns a fresh set with one socket. select rewrites the sets it is given, so each call needs a
// new one.
fd_set SetOf(SOCKET s) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    return set;
}

// Started sockets for every test; the last clean-up closes whatever a test
// left open.
class WsockCalls : public ::testing::Test {
  protected:
    // The table is bound first because WSAStartup itself is reached through it. The one start-up
    // here is matched by the one clean-up in TearDown.
    void SetUp() override {
        BindCalls();
        WSADATA data;
        ASSERT_EQ(0, ws.WSAStartup(MAKEWORD(1, 1), &data));
    }

    // A single WSACleanup has to bring the module back to the stopped state. The test at the end
    // of the file asserts that state before it starts, so a start-up left over here would make it
    // fail.
    void TearDown() override {
        EXPECT_EQ(0, ws.WSACleanup());
        EXPECT_FALSE(PlatformSocketsStarted());
    }

    // A listening socket on 127.0.0.1 and a port the system chose.
    SOCKET Listen(u_short *lpnPort) {
        // EXPECT is used in place of ASSERT because the ASSERT macros return without a value and
        // so do not fit a function that returns a socket.
        SOCKET s = ws.socket(AF_INET, SOCK_STREAM, 0);
        EXPECT_NE(INVALID_SOCKET, s);
        // Binding to port 0 lets the system choose, so tests do not collide on a fixed number;
        // getsockname below reads the chosen port back.
        SOCKADDR_IN address = Loopback(0);
        EXPECT_EQ(0, ws.bind(s, AsAddress(&address), sizeof(address)));
        EXPECT_EQ(0, ws.listen(s, 5));
        // In and out: the size of the buffer going in, the size of the address coming back.
        int cbAddress = sizeof(address);
        EXPECT_EQ(0, ws.getsockname(s, AsAddress(&address), &cbAddress));
        EXPECT_EQ(static_cast<int>(sizeof(address)), cbAddress);
        *lpnPort = address.sin_port;
        return s;
    }

    // A connected pair made with blocking calls.
    void ConnectPair(SOCKET *lpClient, SOCKET *lpServer) {
        // Everything runs on one thread. The blocking connect can finish before accept is called
        // because the system completes the connection in the listen backlog.
        u_short nPort = 0;
        SOCKET listener = Listen(&nPort);
        *lpClient = ws.socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        SOCKADDR_IN address = Loopback(nPort);
        // A failed ASSERT leaves only this helper, not the test that called it; the test is still
        // marked as failed.
        ASSERT_EQ(0,
                  ws.connect(*lpClient, AsAddress(&address), sizeof(address)));
        *lpServer = ws.accept(listener, NULL, NULL);
        ASSERT_NE(INVALID_SOCKET, *lpServer);
        // The accepted connection does not depend on the listener, so only the pair stays open.
        ws.closesocket(listener);
    }

    // A loopback port with no listener behind it.
    u_short UnusedPort(void) {
        // Listens just long enough to learn a port the system considered free, then closes, so
        // that a connect to it finds nobody and is refused. The port stays in network byte order.
        u_short nPort = 0;
        SOCKET s = Listen(&nPort);
        ws.closesocket(s);
        return nPort;
    }

    // Waits up to nMs for one socket in either the read or the write set. Returns select's own
    // result: 1 when ready, 0 on a time-out, SOCKET_ERROR on failure. The set is local, so the
    // caller sees only that number.
    int SelectOne(SOCKET s, bool bWrite, LONG nMs) {
        fd_set set = SetOf(s);
        struct timeval tv = Milliseconds(nMs);
        return ws.select(1, bWrite ? NULL : &set, bWrite ? &set : NULL, NULL,
                         &tv);
    }
};

TEST_F(WsockCalls, BlockingLoopbackPairTransfersAndSeesTheEnd) {
    u_short nPort = 0;
    SOCKET listener = Listen(&nPort);
    SOCKET client = ws.socket(AF_INET, SOCK_STREAM, 0);
    SOCKADDR_IN address = Loopback(nPort);
    // Finishes before accept is called, since the backlog takes the connection; otherwise this
    // single thread would wait for itself.
    ASSERT_EQ(0, ws.connect(client, AsAddress(&address), sizeof(address)));

    SOCKADDR_IN peer;
    int cbPeer = sizeof(peer);
    SOCKET server = ws.accept(listener, AsAddress(&peer), &cbPeer);
    ASSERT_NE(INVALID_SOCKET, server);
    EXPECT_EQ(static_cast<int>(sizeof(peer)), cbPeer);
    EXPECT_EQ(AF_INET, peer.sin_family);
    EXPECT_EQ(ws.htonl(INADDR_LOOPBACK), peer.sin_addr.s_addr);
    // address already holds the target, so the size is reset and the whole structure is written
    // again by getpeername; the port must come back unchanged in network order.
    int cbName = sizeof(address);
    ASSERT_EQ(0, ws.getpeername(client, AsAddress(&address), &cbName));
    EXPECT_EQ(nPort, address.sin_port);

    EXPECT_EQ(5, ws.send(client, "hello", 5, 0));
    // Zero-filled, so the five received bytes are followed by a terminator and can be compared as
    // a string.
    char buffer[16] = {};
    EXPECT_EQ(5, ws.recv(server, buffer, sizeof(buffer), 0));
    EXPECT_STREQ("hello", buffer);

    EXPECT_EQ(0, ws.closesocket(client));
    // The end of the stream counts as readable: select returns 1 and the recv after it returns 0
    // instead of waiting.
    EXPECT_EQ(1, SelectOne(server, false, 1000)) << "the end is readable";
    EXPECT_EQ(0, ws.recv(server, buffer, sizeof(buffer), 0));
    EXPECT_EQ(0, ws.closesocket(server));
    EXPECT_EQ(0, ws.closesocket(listener));
    // A second close of the same handle must be refused, so the module has to forget a socket when
    // it closes it.
    EXPECT_EQ(SOCKET_ERROR, ws.closesocket(listener));
    EXPECT_EQ(WSAENOTSOCK, ws.WSAGetLastError());
}

TEST_F(WsockCalls, NonBlockingCallsReportWouldBlockAndSelectSeesProgress) {
    u_short nPort = 0;
    SOCKET listener = Listen(&nPort);
    u_long nOn = 1;
    ASSERT_EQ(0, ws.ioctlsocket(listener, FIONBIO, &nOn));
    // Nobody has connected yet, so a non-blocking accept has nothing to return and must not wait.
    EXPECT_EQ(INVALID_SOCKET, ws.accept(listener, NULL, NULL));
    EXPECT_EQ(WSAEWOULDBLOCK, ws.WSAGetLastError());

    SOCKET client = ws.socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(0, ws.ioctlsocket(client, FIONBIO, &nOn));
    SOCKADDR_IN address = Loopback(nPort);
    int nResult = ws.connect(client, AsAddress(&address), sizeof(address));
    // A loopback connect may finish at once or still be under way; both are accepted, but a
    // failure may only be WSAEWOULDBLOCK.
    if (nResult == SOCKET_ERROR) {
        EXPECT_EQ(WSAEWOULDBLOCK, ws.WSAGetLastError());
    }
    fd_set writable = SetOf(client);
    struct timeval tv = Milliseconds(2000);
    // Writable means the connection stands. The first argument is 0 here and 1 elsewhere: Winsock
    // ignores it and takes the sockets from the sets.
    ASSERT_EQ(1, ws.select(0, NULL, &writable, NULL, &tv));
    EXPECT_TRUE(FD_ISSET(client, &writable));
    EXPECT_EQ(1, SelectOne(listener, false, 2000)) << "a connection waits";

    SOCKET server = ws.accept(listener, NULL, NULL);
    ASSERT_NE(INVALID_SOCKET, server);
    // server was never switched to non-blocking itself. Nothing has been sent yet, so this recv
    // would hang if the mode were not taken from the listener.
    char buffer[8];
    EXPECT_EQ(SOCKET_ERROR, ws.recv(server, buffer, sizeof(buffer), 0))
        << "accepted sockets take the listener's mode";
    EXPECT_EQ(WSAEWOULDBLOCK, ws.WSAGetLastError());
    EXPECT_EQ(3, ws.send(client, "abc", 3, 0));
    // server does not block, so the test waits for the bytes to arrive before it reads them.
    ASSERT_EQ(1, SelectOne(server, false, 2000));
    EXPECT_EQ(3, ws.recv(server, buffer, sizeof(buffer), 0));
}

TEST_F(WsockCalls, RefusedConnectIsReportedAsRefused) {
    // One unused port serves the blocking connect and both non-blocking rounds.
    SOCKADDR_IN address = Loopback(UnusedPort());
    SOCKET blocking = ws.socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(SOCKET_ERROR,
              ws.connect(blocking, AsAddress(&address), sizeof(address)));
    EXPECT_EQ(WSAECONNREFUSED, ws.WSAGetLastError());

    // Non-blocking: the refusal ends the select at once, long before its
    // time limit, with the connect's own error.
    for (bool bExceptSet : {false, true}) {
        SCOPED_TRACE(bExceptSet ? "with an except set" : "write set only");
        SOCKET s = ws.socket(AF_INET, SOCK_STREAM, 0);
        u_long nOn = 1;
        ASSERT_EQ(0, ws.ioctlsocket(s, FIONBIO, &nOn));
        if (ws.connect(s, AsAddress(&address), sizeof(address)) !=
            SOCKET_ERROR) {
            ADD_FAILURE() << "connected to an unused port";
            continue;
        }
        int nError = ws.WSAGetLastError();
        // The refusal may already be known when connect returns. Then no connect is pending and
        // there is nothing left for select to report in this round.
        if (nError == WSAECONNREFUSED) {
            continue; // refused before connect returned
        }
        ASSERT_EQ(WSAEWOULDBLOCK, nError);
        fd_set writable = SetOf(s);
        // Filled in both rounds but handed to select only when bExceptSet is true.
        fd_set failed = SetOf(s);
        struct timeval tv = Milliseconds(5000);
        // The limit is 5000 ms and the check allows 1000, so a select that merely ran into its
        // limit would fail here.
        Clock::time_point start = Clock::now();
        int nResult =
            ws.select(1, NULL, &writable, bExceptSet ? &failed : NULL, &tv);
        EXPECT_LT(ElapsedMs(start), 1000);
        // With an except set the failed socket is reported there and taken out of the write set,
        // so the count is 1 and not 2.
        if (bExceptSet) {
            EXPECT_EQ(1, nResult);
            EXPECT_EQ(0u, writable.fd_count);
            EXPECT_TRUE(FD_ISSET(s, &failed));
        } else {
            // Without an except set the failure has no set to appear in, so select itself fails
            // and carries the error of the connect.
            EXPECT_EQ(SOCKET_ERROR, nResult);
            EXPECT_EQ(WSAECONNREFUSED, ws.WSAGetLastError());
            // It stays refused for later selects.
            EXPECT_EQ(SOCKET_ERROR, SelectOne(s, true, 0));
            EXPECT_EQ(WSAECONNREFUSED, ws.WSAGetLastError());
        }
    }
}

TEST_F(WsockCalls, SelectTimesOutWithEmptySets) {
    SOCKET client, server;
    ConnectPair(&client, &server);
    fd_set readable = SetOf(client);
    // Nothing is sent, so the wait has to run its full 200 ms. The lower bound of 190 leaves room
    // for rounding, the upper one of 1000 for a busy machine.
    struct timeval tv = Milliseconds(200);
    Clock::time_point start = Clock::now();
    EXPECT_EQ(0, ws.select(1, &readable, NULL, NULL, &tv));
    long nElapsed = ElapsedMs(start);
    EXPECT_GE(nElapsed, 190);
    EXPECT_LT(nElapsed, 1000);
    // A time-out also empties the set; a caller that tests FD_ISSET afterwards must not find the
    // socket still in it.
    EXPECT_EQ(0u, readable.fd_count);

    start = Clock::now();
    EXPECT_EQ(0, SelectOne(client, false, 0));
    EXPECT_LT(ElapsedMs(start), 50) << "a zero time only looks";

    // A socket in two sets counts twice.
    EXPECT_EQ(1, ws.send(server, "x", 1, 0));
    fd_set both[2] = {SetOf(client), SetOf(client)};
    tv = Milliseconds(1000);
    EXPECT_EQ(2, ws.select(1, &both[0], &both[1], NULL, &tv));
}

TEST_F(WsockCalls, SelectRefusesBadArguments) {
    SOCKET s = ws.socket(AF_INET, SOCK_STREAM, 0);
    struct timeval tv = Milliseconds(0);
    fd_set empty;
    FD_ZERO(&empty);
    // A set that is given but holds no socket is an error, not a plain wait for the time limit.
    EXPECT_EQ(SOCKET_ERROR, ws.select(0, &empty, NULL, NULL, &tv));
    EXPECT_EQ(WSAEINVAL, ws.WSAGetLastError());
    fd_set foreign = SetOf(1); // standard output: no socket of the module
    EXPECT_EQ(SOCKET_ERROR, ws.select(0, &foreign, NULL, NULL, &tv));
    EXPECT_EQ(WSAENOTSOCK, ws.WSAGetLastError());
    // The set below holds a good socket, so the negative time is the only thing wrong with the
    // call.
    tv.tv_sec = -1;
    fd_set set = SetOf(s);
    EXPECT_EQ(SOCKET_ERROR, ws.select(0, &set, NULL, NULL, &tv));
    EXPECT_EQ(WSAEINVAL, ws.WSAGetLastError());
}

TEST_F(WsockCalls, FionreadCountsWaitingBytes) {
    SOCKET client, server;
    ConnectPair(&client, &server);
    // Starts at 99 so that the 0 checked below proves the call wrote its result.
    u_long nAvailable = 99;
    EXPECT_EQ(0, ws.ioctlsocket(server, FIONREAD, &nAvailable));
    EXPECT_EQ(0u, nAvailable);
    EXPECT_EQ(7, ws.send(client, "1234567", 7, 0));
    // Waits until the bytes have reached server; counting straight after send could be too early.
    ASSERT_EQ(1, SelectOne(server, false, 1000));
    EXPECT_EQ(0, ws.ioctlsocket(server, FIONREAD, &nAvailable));
    EXPECT_EQ(7u, nAvailable);
    // A command the module does not take is refused with WSAEINVAL, while a known command without
    // a place for its result gives WSAEFAULT.
    EXPECT_EQ(SOCKET_ERROR, ws.ioctlsocket(server, FIOASYNC, &nAvailable));
    EXPECT_EQ(WSAEINVAL, ws.WSAGetLastError());
    EXPECT_EQ(SOCKET_ERROR, ws.ioctlsocket(server, FIONREAD, NULL));
    EXPECT_EQ(WSAEFAULT, ws.WSAGetLastError());
}

TEST_F(WsockCalls, GracefulCloseEndsThePeersStream) {
    u_short nPort = 0;
    SOCKET listener = Listen(&nPort);
    SOCKET client = ws.socket(AF_INET, SOCK_STREAM, 0);
    SOCKADDR_IN address = Loopback(nPort);
    ASSERT_EQ(0, ws.connect(client, AsAddress(&address), sizeof(address)));
    SOCKET server = ws.accept(listener, NULL, NULL);

    // The library's close: SO_ACCEPTCONN first, SD_SEND for a socket that
    // does not listen.
    struct {
        SOCKET s;
        int bListening;
    } cases[] = {{listener, 1}, {client, 0}, {server, 0}};
    for (const auto &c : cases) {
        // Starts at -1, which is neither of the expected values, so an option call that wrote
        // nothing would be noticed.
        int nValue = -1;
        int cbValue = sizeof(nValue);
        ASSERT_EQ(0,
                  ws.getsockopt(c.s, SOL_SOCKET, SO_ACCEPTCONN,
                                reinterpret_cast<char *>(&nValue), &cbValue));
        EXPECT_EQ(c.bListening, nValue);
        EXPECT_EQ(4, cbValue);
    }
    // Closes only the sending direction of client. server reads the end of the stream, yet its own
    // two bytes still reach client.
    EXPECT_EQ(0, ws.shutdown(client, SD_SEND));
    char buffer[8];
    EXPECT_EQ(0, ws.recv(server, buffer, sizeof(buffer), 0));
    EXPECT_EQ(2, ws.send(server, "ok", 2, 0)) << "the other way stays open";
    EXPECT_EQ(2, ws.recv(client, buffer, sizeof(buffer), 0));
    // The valid values run from 0 to 2 (receive, send, both), so 3 is the first one out of range.
    EXPECT_EQ(SOCKET_ERROR, ws.shutdown(client, 3));
    EXPECT_EQ(WSAEINVAL, ws.WSAGetLastError());
}

TEST_F(WsockCalls, OptionsUseWinsockNumbersAndSizes) {
    SOCKET s = ws.socket(AF_INET, SOCK_STREAM, 0);
    struct {
        int nLevel;
        int nName;
        int nSet;
        int nExpected;
    } flags[] = {
        {SOL_SOCKET, SO_KEEPALIVE, 1, 1},
        {SOL_SOCKET, SO_REUSEADDR, 1, 1},
        {IPPROTO_TCP, TCP_NODELAY, 5, 1},
        {IPPROTO_TCP, TCP_NODELAY, 0, 0},
    };
    // The rows run in order on one socket. TCP_NODELAY set to 5 must read back as 1, since a flag
    // is reported as on or off, and the next row then shows that it can be switched off.
    for (const auto &f : flags) {
        SCOPED_TRACE(f.nName);
        ASSERT_EQ(0, ws.setsockopt(s, f.nLevel, f.nName,
                                   reinterpret_cast<const char *>(&f.nSet),
                                   sizeof(int)));
        int nValue = -1;
        int cbValue = sizeof(nValue);
        ASSERT_EQ(0,
                  ws.getsockopt(s, f.nLevel, f.nName,
                                reinterpret_cast<char *>(&nValue), &cbValue));
        EXPECT_EQ(f.nExpected, nValue);
    }

    int nValue = -1;
    int cbValue = sizeof(nValue);
    ASSERT_EQ(0, ws.getsockopt(s, SOL_SOCKET, SO_TYPE,
                               reinterpret_cast<char *>(&nValue), &cbValue));
    EXPECT_EQ(SOCK_STREAM, nValue);
    ASSERT_EQ(0, ws.getsockopt(s, SOL_SOCKET, SO_ERROR,
                               reinterpret_cast<char *>(&nValue), &cbValue));
    EXPECT_EQ(0, nValue);

    // On, with a time of 7 seconds. Both members are read back into a zeroed structure, so neither
    // can match by accident.
    LINGER linger = {1, 7};
    ASSERT_EQ(0, ws.setsockopt(s, SOL_SOCKET, SO_LINGER,
                               reinterpret_cast<const char *>(&linger),
                               sizeof(linger)));
    LINGER read = {0, 0};
    int cbLinger = sizeof(read);
    ASSERT_EQ(0, ws.getsockopt(s, SOL_SOCKET, SO_LINGER,
                               reinterpret_cast<char *>(&read), &cbLinger));
    EXPECT_EQ(1, read.l_onoff);
    EXPECT_EQ(7, read.l_linger);
    EXPECT_EQ(static_cast<int>(sizeof(LINGER)), cbLinger);
    // Only the switch changes; the time stays 7. The socket then goes into the clean-up without
    // lingering.
    linger.l_onoff = 0;
    ASSERT_EQ(0, ws.setsockopt(s, SOL_SOCKET, SO_LINGER,
                               reinterpret_cast<const char *>(&linger),
                               sizeof(linger)));

    struct {
        int nLevel;
        int nName;
        int cbValue;
        int nError;
    } errors[] = {
        {SOL_SOCKET, SO_KEEPALIVE, 2, WSAEFAULT},
        {SOL_SOCKET, 0x7777, 4, WSAENOPROTOOPT},
        {IPPROTO_UDP, 1, 4, WSAEINVAL},
    };
    // Three different refusals: a buffer of 2 bytes for a 4-byte flag, an unknown option name at a
    // known level, and a level that is not supported.
    for (const auto &e : errors) {
        SCOPED_TRACE(e.nName);
        // The length is passed by address, so it is set anew from the row for each call.
        cbValue = e.cbValue;
        EXPECT_EQ(SOCKET_ERROR,
                  ws.getsockopt(s, e.nLevel, e.nName,
                                reinterpret_cast<char *>(&nValue), &cbValue));
        EXPECT_EQ(e.nError, ws.WSAGetLastError());
    }
    // SO_TYPE could be read above but cannot be set.
    EXPECT_EQ(SOCKET_ERROR,
              ws.setsockopt(s, SOL_SOCKET, SO_TYPE,
                            reinterpret_cast<const char *>(&nValue), 4));
    EXPECT_EQ(WSAENOPROTOOPT, ws.WSAGetLastError());
}

TEST_F(WsockCalls, SocketArgumentsAreChecked) {
    struct {
        int af;
        int type;
        int protocol;
        int nError;
    } cases[] = {
        {AF_UNSPEC, SOCK_STREAM, 0, WSAEAFNOSUPPORT},
        {AF_INET, SOCK_RAW, 0, WSAESOCKTNOSUPPORT},
        {AF_INET, SOCK_STREAM, IPPROTO_UDP, WSAEPROTONOSUPPORT},
        {AF_INET, SOCK_DGRAM, IPPROTO_TCP, WSAEPROTONOSUPPORT},
    };
    // Each row has one thing wrong: the family, the type, or a protocol that does not fit the
    // type, such as UDP for a stream socket.
    for (const auto &c : cases) {
        EXPECT_EQ(INVALID_SOCKET, ws.socket(c.af, c.type, c.protocol));
        EXPECT_EQ(c.nError, ws.WSAGetLastError());
    }

    // Descriptors the module did not make are no sockets.
    char buffer[4];
    // 1 is an open descriptor of the process, standard output, so a bare descriptor check would
    // let it through. The module has to compare against the sockets it made itself.
    for (SOCKET s : {static_cast<SOCKET>(1), INVALID_SOCKET}) {
        EXPECT_EQ(SOCKET_ERROR, ws.recv(s, buffer, sizeof(buffer), 0));
        EXPECT_EQ(WSAENOTSOCK, ws.WSAGetLastError());
        EXPECT_EQ(SOCKET_ERROR, ws.closesocket(s));
        EXPECT_EQ(WSAENOTSOCK, ws.WSAGetLastError());
    }

    SOCKET s = ws.socket(AF_INET, SOCK_STREAM, 0);
    SOCKADDR_IN address = Loopback(0);
    // 8 bytes are too few for a SOCKADDR_IN of 16. The length is refused before the port matters;
    // the next call has the right length and fails on port 0.
    EXPECT_EQ(SOCKET_ERROR, ws.connect(s, AsAddress(&address), 8));
    EXPECT_EQ(WSAEFAULT, ws.WSAGetLastError());
    EXPECT_EQ(SOCKET_ERROR,
              ws.connect(s, AsAddress(&address), sizeof(address)));
    EXPECT_EQ(WSAEADDRNOTAVAIL, ws.WSAGetLastError()) << "port 0";
    int cbAddress = sizeof(address);
    // Neither failed connect may have bound the socket, so there is still no local name to report.
    EXPECT_EQ(SOCKET_ERROR, ws.getsockname(s, AsAddress(&address), &cbAddress));
    EXPECT_EQ(WSAEINVAL, ws.WSAGetLastError()) << "not bound yet";
    address.sin_family = 23;
    EXPECT_EQ(SOCKET_ERROR, ws.bind(s, AsAddress(&address), sizeof(address)));
    EXPECT_EQ(WSAEAFNOSUPPORT, ws.WSAGetLastError());
}

TEST_F(WsockCalls, DatagramsCarryTheSendersAddress) {
    SOCKET receiver = ws.socket(AF_INET, SOCK_DGRAM, 0);
    SOCKADDR_IN address = Loopback(0);
    // Port 0 again: the system picks the port, and getsockname fills address, which then becomes
    // the target of sendto.
    ASSERT_EQ(0, ws.bind(receiver, AsAddress(&address), sizeof(address)));
    int cbAddress = sizeof(address);
    ASSERT_EQ(0, ws.getsockname(receiver, AsAddress(&address), &cbAddress));

    SOCKET sender = ws.socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    // sender was never bound; sending gives it a local port, which the test compares at the end.
    EXPECT_EQ(4, ws.sendto(sender, "ping", 4, 0, AsAddress(&address),
                           sizeof(address)));
    SOCKADDR_IN from;
    memset(&from, 0, sizeof(from));
    int cbFrom = sizeof(from);
    char buffer[8] = {};
    EXPECT_EQ(4, ws.recvfrom(receiver, buffer, sizeof(buffer), 0,
                             AsAddress(&from), &cbFrom));
    EXPECT_STREQ("ping", buffer);
    EXPECT_EQ(AF_INET, from.sin_family);
    EXPECT_EQ(ws.htonl(INADDR_LOOPBACK), from.sin_addr.s_addr);
    SOCKADDR_IN local;
    cbAddress = sizeof(local);
    ASSERT_EQ(0, ws.getsockname(sender, AsAddress(&local), &cbAddress));
    EXPECT_EQ(local.sin_port, from.sin_port);
}

TEST_F(WsockCalls, SendToAClosedPeerFailsWithoutASignal) {
    SOCKET client, server;
    ConnectPair(&client, &server);
    ws.closesocket(server);
    int nResult = 0;
    // The first send after the peer closed can still succeed, because the data only has to enter
    // the local buffer. The peer's reset arrives later and makes a following send fail, hence the
    // loop, which is bounded at 100 rounds.
    for (int i = 0; i < 100 && nResult != SOCKET_ERROR; i++) {
        nResult = ws.send(client, "data", 4, 0);
        if (nResult != SOCKET_ERROR) {
            // Gives the reset up to 10 ms to arrive. The result is not needed, as the next send
            // tells.
            SelectOne(client, false, 10);
        }
    }
    // On a POSIX system writing to a broken connection can raise SIGPIPE, which ends the process
    // by default. Reaching this line with an error code shows that it did not.
    ASSERT_EQ(SOCKET_ERROR, nResult);
    int nError = ws.WSAGetLastError();
    EXPECT_TRUE(nError == WSAECONNRESET || nError == WSAECONNABORTED) << nError;
}

TEST_F(WsockCalls, BlockingSendSendsEverything) {
    SOCKET client, server;
    ConnectPair(&client, &server);
    // Far more than the socket buffers hold, so send has to wait.
    std::vector<char> data(8 << 20, 'm');
    // The reader needs its own thread: 8 << 20 is 8,388,608 bytes, and with nobody reading, the
    // blocking send below would never return.
    std::future<long> received = std::async(std::launch::async, [&] {
        long cbTotal = 0;
        char buffer[65536];
        int nResult;
        while ((nResult = ws.recv(server, buffer, sizeof(buffer), 0)) > 0) {
            cbTotal += nResult;
        }
        return cbTotal;
    });
    // A blocking send must report the full size in one call, not just the part that fitted into
    // the buffers.
    EXPECT_EQ(static_cast<int>(data.size()),
              ws.send(client, data.data(), static_cast<int>(data.size()), 0));
    // Ends the stream, so the reader's recv returns 0 and its loop stops. Without it
    // received.get() would wait forever.
    EXPECT_EQ(0, ws.shutdown(client, SD_SEND));
    EXPECT_EQ(static_cast<long>(data.size()), received.get());
}

// ---------------------------------------------------------------------------
// The blocking hook during a blocking call
// ---------------------------------------------------------------------------

struct HOOK_STATE {
    // DispatchingHook counts this atomically because the posting thread of its test reads it
    // meanwhile.
    int nCalls;
    // The number of the call at which CountingHook acts; earlier calls only count. With 3, calls 1
    // and 2 return at once.
    int nCancelAt;
    SOCKET other;       // a second socket, blocking mode
    SOCKET closeInHook; // closed from inside the hook, or INVALID_SOCKET
    BOOL bBlockingSeen;
    int nNestedRecvError;
    int nNestedSelectError;
    int nNonBlockingResult;
    // The module's own hook, taken before DispatchingHook replaces it so that it can pass the work
    // on.
    FARPROC pfnDefault;
    // When the first message was dispatched; valid only once bDispatched is set.
    Clock::time_point dispatched;
    BOOL bDispatched;
};

// Global because a blocking hook takes no argument through which a test could hand it its state.
// WsockHook::SetUp resets it for each test.
HOOK_STATE g_Hook;

// Runs inside a blocking call of the test. From call nCancelAt on it tries what a hook may and may
// not do, records the results for the test to check afterwards, and then ends the outer call.
BOOL WINAPI CountingHook(void) {
    g_Hook.nCalls++;
    if (g_Hook.nCalls < g_Hook.nCancelAt) {
        return FALSE;
    }
    g_Hook.bBlockingSeen = ws.WSAIsBlocking();
    char buffer[4];
    // A second blocking call on the same thread must be refused even though it uses another
    // socket. That socket has no data, so a module that allowed the call would wait here.
    if (ws.recv(g_Hook.other, buffer, sizeof(buffer), 0) == SOCKET_ERROR) {
        g_Hook.nNestedRecvError = ws.WSAGetLastError();
    }
    fd_set set = SetOf(g_Hook.other);
    struct timeval tv = Milliseconds(10);
    if (ws.select(1, &set, NULL, NULL, &tv) == SOCKET_ERROR) {
        g_Hook.nNestedSelectError = ws.WSAGetLastError();
    }
    u_long nAvailable = 0;
    // FIONREAD never waits, so it has to work even while a blocking call is under way.
    g_Hook.nNonBlockingResult =
        ws.ioctlsocket(g_Hook.other, FIONREAD, &nAvailable);
    // The two ways to end the outer call: closing its socket or cancelling it.
    if (g_Hook.closeInHook != INVALID_SOCKET) {
        ws.closesocket(g_Hook.closeInHook);
    } else {
        ws.WSACancelBlockingCall();
    }
    return FALSE;
}

// Passes the thread's messages to the module's default hook and cancels
// the blocking call once that hook dispatched one.
BOOL WINAPI DispatchingHook(void) {
    // Counted before the default hook runs, so the posting thread is released by the very first
    // call, while the wait is still going on.
    __atomic_add_fetch(&g_Hook.nCalls, 1, __ATOMIC_SEQ_CST);
    BOOL bDispatched =
        PlatformProcAs<BOOL(WINAPI *)(void)>(g_Hook.pfnDefault)();
    // Only the first dispatch sets the time and cancels; later ones must not move the measured
    // moment.
    if (bDispatched && !g_Hook.bDispatched) {
        g_Hook.bDispatched = TRUE;
        g_Hook.dispatched = Clock::now();
        ws.WSACancelBlockingCall();
    }
    return bDispatched;
}

class WsockHook : public WsockCalls {
  protected:
    void SetUp() override {
        // The base set-up comes first, since ConnectPair needs the bound table and started
        // sockets.
        WsockCalls::SetUp();
        // The cast to void * tells the compiler that clearing a structure with a time_point member
        // is intended.
        memset(static_cast<void *>(&g_Hook), 0, sizeof(g_Hook));
        // Zero is not INVALID_SOCKET, so after the memset this must be set, or CountingHook would
        // try to close socket 0 instead of cancelling.
        g_Hook.closeInHook = INVALID_SOCKET;
        ConnectPair(&client, &server);
        // The tests wait on client, while the hook tries its nested calls on server, the other end
        // of the pair.
        g_Hook.other = server;
        MSG msg;
        // Empties the thread's queue, so that a message left by an earlier test is not the one the
        // default hook dispatches.
        while (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE)) {
        }
    }

    void TearDown() override {
        // The hook belongs to the thread and not to the test, so it is removed before the clean-up
        // and cannot run in a later test.
        ws.WSAUnhookBlockingHook();
        WsockCalls::TearDown();
    }

    SOCKET client = INVALID_SOCKET;
    SOCKET server = INVALID_SOCKET;
};

TEST_F(WsockHook, HookRunsRepeatedlyAndCancelEndsTheCall) {
    g_Hook.nCancelAt = 3; // the start of the wait, then the 50 ms cadence
    // The call returns the hook that was in place before, which is the default one and so not
    // null.
    ASSERT_NE(nullptr, ws.WSASetBlockingHook(PlatformProc(CountingHook)));
    char buffer[8];
    Clock::time_point start = Clock::now();
    // Nothing was sent to client, so only the cancel can end this recv. Three hook calls at about
    // 0, 50 and 100 ms stay well below the limit of 1000.
    EXPECT_EQ(SOCKET_ERROR, ws.recv(client, buffer, sizeof(buffer), 0));
    EXPECT_EQ(WSAEINTR, ws.WSAGetLastError());
    EXPECT_LT(ElapsedMs(start), 1000);
    EXPECT_EQ(3, g_Hook.nCalls) << "the cancel ends the call at once";
    EXPECT_TRUE(g_Hook.bBlockingSeen);
    EXPECT_EQ(WSAEINPROGRESS, g_Hook.nNestedRecvError);
    EXPECT_EQ(WSAEINPROGRESS, g_Hook.nNestedSelectError);
    EXPECT_EQ(0, g_Hook.nNonBlockingResult) << "calls that never block run";
    EXPECT_FALSE(ws.WSAIsBlocking());

    // The socket still works for the next call.
    EXPECT_EQ(2, ws.send(server, "hi", 2, 0));
    EXPECT_EQ(2, ws.recv(client, buffer, sizeof(buffer), 0));
}

TEST_F(WsockHook, ClosingTheSocketInsideTheHookEndsTheCall) {
    // Acts on the first call, so the socket is closed at the very start of the wait.
    g_Hook.nCancelAt = 1;
    g_Hook.closeInHook = client;
    ASSERT_NE(nullptr, ws.WSASetBlockingHook(PlatformProc(CountingHook)));
    fd_set set = SetOf(client);
    // No time limit: if the close did not end the wait, it would never return. The expected error
    // is that of an interrupted call, not of an unknown socket.
    EXPECT_EQ(SOCKET_ERROR, ws.select(1, &set, NULL, NULL, NULL));
    EXPECT_EQ(WSAEINTR, ws.WSAGetLastError());
}

TEST_F(WsockHook, SelectWithZeroTimeRunsNoHook) {
    // Set so high that the hook only counts and never cancels.
    g_Hook.nCancelAt = 1000;
    ASSERT_NE(nullptr, ws.WSASetBlockingHook(PlatformProc(CountingHook)));
    EXPECT_EQ(0, SelectOne(client, false, 0));
    EXPECT_EQ(0, g_Hook.nCalls);
    // In 120 ms the hook is due at about 0, 50 and 100 ms, that is three times; asking for two
    // leaves room for a late timer.
    EXPECT_EQ(0, SelectOne(client, false, 120));
    EXPECT_GE(g_Hook.nCalls, 2) << "start of the wait and every 50 ms";
}

TEST_F(WsockHook, PostedMessageWakesTheWaitAndTheDefaultHookDispatchesIt) {
    if (PlatformQueueEventFd() < 0) {
        GTEST_SKIP() << "the thread queue has no descriptor to wait on";
    }
    // Fetched before the replacement. WSASetBlockingHook must then return the same pointer as the
    // previous hook.
    g_Hook.pfnDefault = PlatformGetBlockingHook();
    ASSERT_EQ(g_Hook.pfnDefault,
              ws.WSASetBlockingHook(PlatformProc(DispatchingHook)));
    // The message is posted right after the hook's first call, so the hook
    // cadence alone would dispatch it only about 50 ms later.
    DWORD dwThread = GetCurrentThreadId();
    // Carries the time taken just before the post, so the measured delay includes the post itself.
    std::promise<Clock::time_point> posted;
    std::thread poster([&] {
        // Holds the post back until the wait has run its hook once; a message posted earlier would
        // be found by that first call and prove nothing about waking.
        while (__atomic_load_n(&g_Hook.nCalls, __ATOMIC_SEQ_CST) == 0) {
            std::this_thread::yield();
        }
        Clock::time_point now = Clock::now();
        EXPECT_TRUE(PostThreadMessageA(dwThread, WM_USER + 7, 1, 2));
        posted.set_value(now);
    });
    char buffer[8];
    EXPECT_EQ(SOCKET_ERROR, ws.recv(client, buffer, sizeof(buffer), 0));
    EXPECT_EQ(WSAEINTR, ws.WSAGetLastError());
    poster.join();
    ASSERT_TRUE(g_Hook.bDispatched);
    // From the post to the dispatch. 25 ms is half the hook's 50 ms cadence, so a wait that did
    // not wake for the queue would come too late.
    long nDelay =
        static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                              g_Hook.dispatched - posted.get_future().get())
                              .count());
    EXPECT_LT(nDelay, 25);
    MSG msg;
    // The default hook took the message out of the queue as well as dispatching it.
    EXPECT_FALSE(PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE));
}

// ---------------------------------------------------------------------------
// Byte order, address text, databases
// ---------------------------------------------------------------------------

TEST_F(WsockCalls, ByteOrderAndAddressText) {
    // Network order puts the highest byte first in memory, so 0x01020304 is stored as 1, 2, 3, 4.
    // In the same way 25, which is 0x0019, becomes 0x1900 below.
    u_long nNet = ws.htonl(0x01020304);
    const unsigned char *lpBytes = reinterpret_cast<unsigned char *>(&nNet);
    EXPECT_EQ(1, lpBytes[0]);
    EXPECT_EQ(4, lpBytes[3]);
    EXPECT_EQ(0x01020304u, ws.ntohl(nNet));
    EXPECT_EQ(0x1900, ws.htons(25));
    EXPECT_EQ(25, ws.ntohs(0x1900));

    struct {
        const char *pszText;
        u_long nHost;
    } cases[] = {
        {"127.0.0.1", 0x7F000001}, {"10.1.2.3", 0x0A010203},
        {"0x7f.1", 0x7F000001},    {"1.2.3.256", INADDR_NONE},
        {"", INADDR_NONE},         {"mail.example", INADDR_NONE},
    };
    for (const auto &c : cases) {
        // A part may be hexadecimal, and the last part fills all bytes that are left: "0x7f.1" is
        // 127 followed by 1 in three bytes, so 127.0.0.1. A part of 256 does not fit one byte and
        // is refused.
        u_long nAddress = ws.inet_addr(c.pszText);
        EXPECT_EQ(c.nHost,
                  nAddress == INADDR_NONE ? INADDR_NONE : ws.ntohl(nAddress))
            << c.pszText;
    }
    EXPECT_EQ(INADDR_NONE, ws.inet_addr(NULL));

    struct in_addr address;
    // C0, A8, 00 and 01 are 192, 168, 0 and 1.
    address.s_addr = ws.htonl(0xC0A80001);
    const char *lpszText = ws.inet_ntoa(address);
    ASSERT_NE(nullptr, lpszText);
    EXPECT_STREQ("192.168.0.1", lpszText);
    std::thread([&] {
        struct in_addr other;
        other.s_addr = ws.htonl(0x0A000001);
        EXPECT_STREQ("10.0.0.1", ws.inet_ntoa(other));
    }).join();
    EXPECT_STREQ("192.168.0.1", lpszText) << "the text is the thread's own";
}

TEST_F(WsockCalls, HostLookups) {
    struct hostent *lpHost = ws.gethostbyname("localhost");
    ASSERT_NE(nullptr, lpHost);
    EXPECT_EQ(AF_INET, lpHost->h_addrtype);
    EXPECT_EQ(4, lpHost->h_length);
    ASSERT_NE(nullptr, lpHost->h_addr_list[0]);
    // Only the first byte is checked, since all of 127.x.x.x is loopback and the machine's own
    // tables decide what localhost maps to.
    EXPECT_EQ(127, static_cast<unsigned char>(lpHost->h_addr_list[0][0]));
    ASSERT_NE(nullptr, lpHost->h_name);
    ASSERT_NE(nullptr, lpHost->h_aliases);
    // A copy, because lpHost points into storage of the module; comparing it with itself later
    // would show nothing.
    std::string strFirstName = lpHost->h_name;

    // Another thread's lookups leave this thread's entry alone.
    std::thread([&] {
        struct hostent *lpOther = ws.gethostbyname("10.9.8.7");
        ASSERT_NE(nullptr, lpOther);
        u_long nAddress;
        memcpy(&nAddress, lpOther->h_addr_list[0], 4);
        EXPECT_EQ(0x0A090807u, ws.ntohl(nAddress));
        EXPECT_EQ(nullptr, lpOther->h_addr_list[1]);
        u_long nLoopback = ws.htonl(INADDR_LOOPBACK);
        // The result does not matter here. The call is made to overwrite the host entry of this
        // thread once more.
        ws.gethostbyaddr(reinterpret_cast<char *>(&nLoopback), 4, AF_INET);
    }).join();
    EXPECT_EQ(strFirstName, lpHost->h_name);
    EXPECT_EQ(127, static_cast<unsigned char>(lpHost->h_addr_list[0][0]));

    u_long nLoopback = ws.htonl(INADDR_LOOPBACK);
    lpHost = ws.gethostbyaddr(reinterpret_cast<char *>(&nLoopback), 4, AF_INET);
    if (lpHost != NULL) {
        EXPECT_NE('\0', lpHost->h_name[0]);
        EXPECT_EQ(0, memcmp(lpHost->h_addr_list[0], &nLoopback, 4));
    } else {
        int nError = ws.WSAGetLastError();
        EXPECT_TRUE(nError == WSAHOST_NOT_FOUND || nError == WSANO_DATA ||
                    nError == WSATRY_AGAIN)
            << nError;
    }
    EXPECT_EQ(nullptr,
              ws.gethostbyaddr(reinterpret_cast<char *>(&nLoopback), 4, 23));
    EXPECT_EQ(WSAEAFNOSUPPORT, ws.WSAGetLastError());
    // The family is right here, 2 being AF_INET, but 2 bytes are too few for an address of 4.
    EXPECT_EQ(nullptr,
              ws.gethostbyaddr(reinterpret_cast<char *>(&nLoopback), 2, 2));
    EXPECT_EQ(WSAEFAULT, ws.WSAGetLastError());

    char szName[256];
    ASSERT_EQ(0, ws.gethostname(szName, sizeof(szName)));
    EXPECT_NE('\0', szName[0]);
    // One byte holds the terminator at most, so the name that was just shown not to be empty
    // cannot fit.
    EXPECT_EQ(SOCKET_ERROR, ws.gethostname(szName, 1));
    EXPECT_EQ(WSAEFAULT, ws.WSAGetLastError());
}

TEST_F(WsockCalls, ServiceAndProtocolTables) {
    struct servent *lpService = ws.getservbyname("smtp", "tcp");
    ASSERT_NE(nullptr, lpService);
    // s_port is in network byte order but declared signed, hence the cast before it is compared
    // with htons.
    EXPECT_EQ(ws.htons(25), static_cast<u_short>(lpService->s_port));
    EXPECT_STREQ("tcp", lpService->s_proto);
    // A null protocol matches an entry of any protocol.
    lpService = ws.getservbyport(ws.htons(587), NULL);
    ASSERT_NE(nullptr, lpService);
    EXPECT_STREQ("submission", lpService->s_name);
    EXPECT_NE(nullptr, ws.getservbyname("smtps", NULL));
    // The name exists for tcp, as shown above, so the miss comes from the protocol alone.
    EXPECT_EQ(nullptr, ws.getservbyname("smtp", "udp"));
    EXPECT_EQ(WSANO_DATA, ws.WSAGetLastError());

    struct protoent *lpProtocol = ws.getprotobyname("tcp");
    ASSERT_NE(nullptr, lpProtocol);
    EXPECT_EQ(IPPROTO_TCP, lpProtocol->p_proto);
    lpProtocol = ws.getprotobynumber(IPPROTO_UDP);
    ASSERT_NE(nullptr, lpProtocol);
    EXPECT_STREQ("udp", lpProtocol->p_name);
    EXPECT_EQ(nullptr, ws.getprotobyname("sctp"));
    EXPECT_EQ(WSANO_DATA, ws.WSAGetLastError());
}

// ---------------------------------------------------------------------------
// The start-up rule
// ---------------------------------------------------------------------------

TEST(WsockNotStarted, EveryCallNeedsAStartup) {
    // This test does not use the fixture, so only the table is bound and WSAStartup is not called.
    BindCalls();
    // Fails early if an earlier test left the module started, since the calls below would then not
    // report the missing start-up.
    ASSERT_FALSE(PlatformSocketsStarted());
    // The byte order calls are used here without a start-up and are therefore not in the list
    // below.
    SOCKADDR_IN address = Loopback(ws.htons(25));
    struct sockaddr *lpAddress = AsAddress(&address);
    int cbAddress = sizeof(address);
    char buffer[8];
    int nValue = 0;
    u_long nArgument = 0;
    // 3 is just a number, not a socket the module made. The missing start-up has to be reported
    // before the handle is looked at, or the error would be WSAENOTSOCK.
    fd_set set = SetOf(3);
    struct timeval tv = Milliseconds(0);
    struct in_addr in;
    in.s_addr = 0;
    // Each call, and whether it reported failure.
    std::vector<std::pair<const char *, std::function<bool()>>> calls = {
        {"socket",
         [&] { return ws.socket(AF_INET, SOCK_STREAM, 0) == INVALID_SOCKET; }},
        {"accept", [&] { return ws.accept(3, NULL, NULL) == INVALID_SOCKET; }},
        {"bind", [&] { return ws.bind(3, lpAddress, cbAddress) != 0; }},
        {"closesocket", [&] { return ws.closesocket(3) != 0; }},
        {"connect", [&] { return ws.connect(3, lpAddress, cbAddress) != 0; }},
        {"ioctlsocket",
         [&] { return ws.ioctlsocket(3, FIONBIO, &nArgument) != 0; }},
        {"getpeername",
         [&] { return ws.getpeername(3, lpAddress, &cbAddress) != 0; }},
        {"getsockname",
         [&] { return ws.getsockname(3, lpAddress, &cbAddress) != 0; }},
        {"getsockopt",
         [&] {
             int cbValue = sizeof(nValue);
             return ws.getsockopt(3, SOL_SOCKET, SO_ERROR,
                                  reinterpret_cast<char *>(&nValue),
                                  &cbValue) != 0;
         }},
        {"setsockopt",
         [&] {
             return ws.setsockopt(3, SOL_SOCKET, SO_KEEPALIVE,
                                  reinterpret_cast<char *>(&nValue), 4) != 0;
         }},
        {"listen", [&] { return ws.listen(3, 1) != 0; }},
        {"recv", [&] { return ws.recv(3, buffer, 8, 0) != 0; }},
        {"recvfrom",
         [&] { return ws.recvfrom(3, buffer, 8, 0, NULL, NULL) != 0; }},
        {"send", [&] { return ws.send(3, buffer, 8, 0) != 8; }},
        {"sendto",
         [&] { return ws.sendto(3, buffer, 8, 0, lpAddress, cbAddress) != 8; }},
        {"select",
         [&] { return ws.select(1, &set, NULL, NULL, &tv) == SOCKET_ERROR; }},
        {"shutdown", [&] { return ws.shutdown(3, SD_SEND) != 0; }},
        {"inet_addr", [&] { return ws.inet_addr("127.0.0.1") == INADDR_NONE; }},
        {"inet_ntoa", [&] { return ws.inet_ntoa(in) == nullptr; }},
        {"gethostbyname",
         [&] { return ws.gethostbyname("localhost") == nullptr; }},
        {"gethostbyaddr",
         [&] {
             return ws.gethostbyaddr(reinterpret_cast<char *>(&in.s_addr), 4,
                                     AF_INET) == nullptr;
         }},
        {"gethostname", [&] { return ws.gethostname(buffer, 8) != 0; }},
        {"getservbyname",
         [&] { return ws.getservbyname("smtp", NULL) == nullptr; }},
        {"getservbyport",
         [&] { return ws.getservbyport(ws.htons(25), NULL) == nullptr; }},
        {"getprotobyname", [&] { return ws.getprotobyname("tcp") == nullptr; }},
        {"getprotobynumber", [&] { return ws.getprotobynumber(6) == nullptr; }},
        {"WSACancelBlockingCall",
         [&] { return ws.WSACancelBlockingCall() != 0; }},
    };
    for (const auto &call : calls) {
        // Clears the error left by the previous entry, so that WSANOTINITIALISED must come from
        // this call.
        SetLastError(0);
        EXPECT_TRUE(call.second()) << call.first;
        EXPECT_EQ(WSANOTINITIALISED, ws.WSAGetLastError()) << call.first;
    }
}

} // namespace
