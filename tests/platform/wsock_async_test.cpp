// wsock_async_test.cpp - WSAAsyncSelect of the socket module, bound by name
// the way the library binds it: notifications posted to a message-only
// window over loopback connections and counted exactly - connect (made and
// refused), read with its re-enabling by recv, the one close, write again
// after a send that would block, stopping and re-selecting, a window of
// another thread, windows and sockets that go, the queue descriptor, and
// GetMessageA waking for a socket.
#include <smtpwin.h>
#include <windows.h>
#include <winsock.h>

#include "platform_module.h"
#include "wsock_table.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string.h>
#include <string>
#include <thread>
#include <vector>

namespace {

// The module's functions, bound once.
WSOCK ws;

void BindCalls(void) {
    BindWsock(&ws, "WSOCK32.DLL");
}

// The notification message the tests select.
const UINT WM_SOCKET = WM_USER + 1;

// Every notification mask the library uses: read, write, connect, close.
const LONG kLibraryMask = FD_READ | FD_WRITE | FD_CONNECT | FD_CLOSE;

// How long a test waits for a notification, and how long it pumps on to
// see that no further one comes.
const int kWaitMs = 300;
// Added after the expected number has arrived: a surplus notification needs this time to show up,
// and without it a duplicate would go unnoticed.
const int kQuietMs = 50;

// One notification as the window received it.
struct NOTE {
    UINT uMsg;
    // The socket comes from wParam; the event and the error below are the low and high halves of
    // lParam.
    SOCKET s;
    int nEvent;
    int nError;
    // The thread on which the procedure ran, which shows whose queue carried the notification.
    DWORD dwThread;
};

// The notifications of one window; the window finds it in its user data.
struct NOTE_LOG {
    // The window may belong to another thread than the test that counts, so the list is used under
    // this lock while notifications can still arrive.
    std::mutex lock;
    std::vector<NOTE> notes;

    // The notifications for one socket as "FD_READ:0" and the like.
    std::vector<std::string> Of(SOCKET s) {
        std::lock_guard<std::mutex> guard(lock);
        std::vector<std::string> texts;
        for (const NOTE &note : notes) {
            // One window can serve several sockets, for example a listener and the socket it
            // accepted, so the others are left out.
            if (note.s != s) {
                continue;
            }
            static const struct {
                int nEvent;
                const char *lpszName;
            } kNames[] = {{FD_READ, "FD_READ"},       {FD_WRITE, "FD_WRITE"},
                          {FD_OOB, "FD_OOB"},         {FD_ACCEPT, "FD_ACCEPT"},
                          {FD_CONNECT, "FD_CONNECT"}, {FD_CLOSE, "FD_CLOSE"}};
            // An event that is no single known flag keeps its number, as in "event 3:0", so a
            // failed comparison still shows what came.
            std::string text = "event " + std::to_string(note.nEvent);
            for (const auto &name : kNames) {
                if (name.nEvent == note.nEvent) {
                    text = name.lpszName;
                }
            }
            texts.push_back(text + ":" + std::to_string(note.nError));
        }
        return texts;
    }

    // Counts the notifications of every socket of the window, unlike Of, which picks out one.
    size_t Count() {
        std::lock_guard<std::mutex> guard(lock);
        return notes.size();
    }
};

// Attaches the log on WM_NCCREATE and then records each message from WM_USER up, so the tests can
// select different message numbers with the same window class. Lower messages take the default
// path and never count as notifications.
LRESULT CALLBACK NoteProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    if (uMsg == WM_NCCREATE) {
        const CREATESTRUCTA *lpcs = reinterpret_cast<CREATESTRUCTA *>(lParam);
        SetWindowLongPtrA(hWnd, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(lpcs->lpCreateParams));
    }
    NOTE_LOG *lpLog =
        reinterpret_cast<NOTE_LOG *>(GetWindowLongPtrA(hWnd, GWLP_USERDATA));
    if (lpLog != nullptr && uMsg >= WM_USER) {
        std::lock_guard<std::mutex> guard(lpLog->lock);
        lpLog->notes.push_back(
            {uMsg, static_cast<SOCKET>(wParam), WSAGETSELECTEVENT(lParam),
             WSAGETSELECTERROR(lParam), GetCurrentThreadId()});
        return 0;
    }
    return DefWindowProcA(hWnd, uMsg, wParam, lParam);
}

HWND CreateNoteWindow(NOTE_LOG *lpLog) {
    static std::once_flag once;
    std::call_once(once, [] {
        WNDCLASSA wc = {};
        wc.lpfnWndProc = NoteProc;
        wc.lpszClassName = "AsyncSelectTestClass";
        ASSERT_NE(0, RegisterClassA(&wc));
    });
    // The window belongs to the calling thread and keeps a bare pointer to the log, which must
    // therefore outlive it.
    return CreateWindowExA(0, "AsyncSelectTestClass", "async", 0, 0, 0, 0, 0,
                           HWND_MESSAGE, NULL, NULL, lpLog);
}

// Steady, so a change of the system time cannot stretch or cut a wait.
typedef std::chrono::steady_clock Clock;

long ElapsedMs(Clock::time_point start) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() -
                                                              start)
            .count());
}

bool IsReadable(int nFd, int nTimeoutMs) {
    struct pollfd entry = {nFd, POLLIN, 0};
    return poll(&entry, 1, nTimeoutMs) == 1 && (entry.revents & POLLIN) != 0;
}

// Takes what the queue holds; a bound, so that notifications that never
// stop coming fail the test instead of hanging it.
void DrainQueue() {
    MSG msg;
    for (int i = 0; i < 1000 && PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE);
         i++) {
        DispatchMessageA(&msg);
    }
}

// Pumps the calling thread's messages the way an application with its own
// poll loop does: waits on the queue descriptor, then drains the queue;
// until the log holds nCount notifications or nMs have passed.
void PumpUntil(NOTE_LOG *lpLog, size_t nCount, int nMs) {
    int nFd = GetMessageQueueDescriptor();
    Clock::time_point start = Clock::now();
    for (;;) {
        // Drained before the first look at the log, so what is already queued is dispatched even
        // when no time is allowed.
        DrainQueue();
        long nLeft = nMs - ElapsedMs(start);
        // Ends at nCount or more. Callers therefore check the exact list afterwards instead of
        // trusting the count reached here.
        if (lpLog->Count() >= nCount || nLeft <= 0) {
            return;
        }
        // The result does not matter: whether something came or the time ran out, the next round
        // drains and decides again.
        IsReadable(nFd, static_cast<int>(nLeft));
    }
}

// Pumps for nMs whatever arrives.
void PumpFor(int nMs) {
    // No window writes to this log, so its count stays 0 and only the time ends the loop.
    NOTE_LOG unused;
    PumpUntil(&unused, 1, nMs);
}

SOCKADDR_IN Loopback(u_short nPort) {
    SOCKADDR_IN address;
    memset(&address, 0, sizeof(address));
    address.sin_family = AF_INET;
    // Taken as it stands, in network byte order. Listen passes on the port just as getsockname
    // delivered it, so no conversion is needed; 0 lets the system choose one.
    address.sin_port = nPort;
    address.sin_addr.s_addr = ws.htonl(INADDR_LOOPBACK);
    return address;
}

struct sockaddr *AsAddress(SOCKADDR_IN *lpAddress) {
    return reinterpret_cast<struct sockaddr *>(lpAddress);
}

typedef std::vector<std::string> Texts;

class AsyncSelect : public ::testing::Test {
  protected:
    void SetUp() override {
        // Comes first, because every socket call below goes through the pointers it fills.
        BindCalls();
        WSADATA data;
        ASSERT_EQ(0, ws.WSAStartup(MAKEWORD(1, 1), &data));
        hWnd = CreateNoteWindow(&log);
        ASSERT_NE(nullptr, hWnd);
        ASSERT_GE(GetMessageQueueDescriptor(), 0);
        // Clears what creation or an earlier test left, so the counts start from an empty queue.
        DrainQueue();
    }

    void TearDown() override {
        // The window goes before the sockets, so that their closing has no window left to notify;
        // the final drain leaves the thread's queue empty for the next test.
        DestroyWindow(hWnd);
        EXPECT_EQ(0, ws.WSACleanup()); // closes what a test left open
        DrainQueue();
    }

    // A listening socket on 127.0.0.1; nReceiveBuffer 0 keeps the default.
    SOCKET Listen(u_short *lpnPort, int nReceiveBuffer = 0) {
        // Checked with EXPECT, since gtest's ASSERT macros return without a value and cannot be
        // used in a function that returns one.
        SOCKET s = ws.socket(AF_INET, SOCK_STREAM, 0);
        EXPECT_NE(INVALID_SOCKET, s);
        // Set before listen, because accepted connections take their receive buffer size from the
        // listener.
        if (nReceiveBuffer != 0) {
            EXPECT_EQ(0,
                      ws.setsockopt(s, SOL_SOCKET, SO_RCVBUF,
                                    reinterpret_cast<char *>(&nReceiveBuffer),
                                    sizeof(nReceiveBuffer)));
        }
        SOCKADDR_IN address = Loopback(0);
        EXPECT_EQ(0, ws.bind(s, AsAddress(&address), sizeof(address)));
        EXPECT_EQ(0, ws.listen(s, 5));
        int cbAddress = sizeof(address);
        // The bind asked for port 0, so the port actually given has to be read back.
        EXPECT_EQ(0, ws.getsockname(s, AsAddress(&address), &cbAddress));
        *lpnPort = address.sin_port;
        return s;
    }

    // A connected pair made with blocking calls.
    void ConnectPair(SOCKET *lpClient, SOCKET *lpServer) {
        u_short nPort = 0;
        SOCKET listener = Listen(&nPort);
        *lpClient = ws.socket(AF_INET, SOCK_STREAM, 0);
        SOCKADDR_IN address = Loopback(nPort);
        // Completes on one thread although accept comes later: the listener's backlog takes the
        // connection in the meantime.
        ASSERT_EQ(0,
                  ws.connect(*lpClient, AsAddress(&address), sizeof(address)));
        *lpServer = ws.accept(listener, NULL, NULL);
        ASSERT_NE(INVALID_SOCKET, *lpServer);
        // An accepted connection does not depend on its listener, so the listener can go at once.
        ws.closesocket(listener);
    }

    // A connected pair whose client is selected with the library's mask and
    // whose first notification (FD_WRITE: connected and writable) is taken.
    void SelectedPair(SOCKET *lpClient, SOCKET *lpServer) {
        ConnectPair(lpClient, lpServer);
        ASSERT_EQ(0,
                  ws.WSAAsyncSelect(*lpClient, hWnd, WM_SOCKET, kLibraryMask));
        // This FD_WRITE stays in the log as its first entry, so tests that start from here count
        // their own notifications from 2.
        PumpUntil(&log, 1, kWaitMs);
        ASSERT_EQ(Texts({"FD_WRITE:0"}), log.Of(*lpClient))
            << "an established connection gets no FD_CONNECT";
    }

    NOTE_LOG log;
    HWND hWnd = NULL;
};

TEST_F(AsyncSelect, ConnectNotifiesOnceThenWrite) {
    u_short nPort = 0;
    SOCKET listener = Listen(&nPort);
    SOCKET client = ws.socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(0, ws.WSAAsyncSelect(client, hWnd, WM_SOCKET, kLibraryMask));
    u_long nOff = 0;
    // While a mask is set the socket has to stay non-blocking, so switching back is refused until
    // the selection is cancelled.
    EXPECT_EQ(SOCKET_ERROR, ws.ioctlsocket(client, FIONBIO, &nOff));
    EXPECT_EQ(WSAEINVAL, ws.WSAGetLastError()) << "blocking mode is refused";

    SOCKADDR_IN address = Loopback(nPort);
    ASSERT_EQ(SOCKET_ERROR,
              ws.connect(client, AsAddress(&address), sizeof(address)))
        << "the call made the socket non-blocking";
    ASSERT_EQ(WSAEWOULDBLOCK, ws.WSAGetLastError());
    // The listener was not selected and still blocks, so this waits until the connection has
    // arrived.
    SOCKET server = ws.accept(listener, NULL, NULL);
    ASSERT_NE(INVALID_SOCKET, server);
    // Waits for the two expected notifications, then pumps on so that a third would be caught by
    // the comparison.
    PumpUntil(&log, 2, kWaitMs);
    PumpFor(kQuietMs);
    EXPECT_EQ(Texts({"FD_CONNECT:0", "FD_WRITE:0"}), log.Of(client));
    ASSERT_EQ(2u, log.Count());
    // Read without the lock, as the procedure runs on this very thread and only while it pumps.
    EXPECT_EQ(WM_SOCKET, log.notes[0].uMsg);
    EXPECT_EQ(GetCurrentThreadId(), log.notes[0].dwThread);
}

TEST_F(AsyncSelect, RefusedConnectReportsItsError) {
    u_short nPort = 0;
    ws.closesocket(Listen(&nPort)); // a port with nobody behind it
    SOCKET client = ws.socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(0, ws.WSAAsyncSelect(client, hWnd, WM_SOCKET, kLibraryMask));
    SOCKADDR_IN address = Loopback(nPort);
    ASSERT_EQ(SOCKET_ERROR,
              ws.connect(client, AsAddress(&address), sizeof(address)));
    ASSERT_EQ(WSAEWOULDBLOCK, ws.WSAGetLastError());
    PumpUntil(&log, 1, kWaitMs);
    PumpFor(kQuietMs);
    // 10061 is WSAECONNREFUSED, delivered in the notification itself rather than through
    // WSAGetLastError.
    EXPECT_EQ(Texts({"FD_CONNECT:10061"}), log.Of(client))
        << "no FD_WRITE or FD_CLOSE for a connection that never stood";
}

// FD_READ waits for a recv before it comes again; a recv that leaves data
// brings the next one; the end comes once, after the data before it.
TEST_F(AsyncSelect, ReadIsReenabledByRecvAndCloseComesOnce) {
    SOCKET client, server;
    SelectedPair(&client, &server);
    ASSERT_EQ(10, ws.send(server, "0123456789", 10, 0));
    PumpUntil(&log, 2, kWaitMs);
    PumpFor(kQuietMs);
    EXPECT_EQ(Texts({"FD_WRITE:0", "FD_READ:0"}), log.Of(client))
        << "one FD_READ until a recv";

    char buffer[16];
    // Takes 4 of the 10 bytes. The recv re-arms FD_READ and 6 bytes still wait, so exactly one
    // more comes and the total is 3.
    ASSERT_EQ(4, ws.recv(client, buffer, 4, 0));
    PumpUntil(&log, 3, kWaitMs);
    PumpFor(kQuietMs);
    EXPECT_EQ(3u, log.Count()) << "six bytes were left unread";
    // Empties the socket. FD_READ is armed again, but nothing waits, so the total stays at 3.
    ASSERT_EQ(6, ws.recv(client, buffer, sizeof(buffer), 0));
    PumpFor(kQuietMs);
    EXPECT_EQ(3u, log.Count()) << "everything was read";

    // Data before the end: its FD_READ first, FD_CLOSE once it was read.
    ASSERT_EQ(1, ws.send(server, "x", 1, 0));
    ASSERT_EQ(0, ws.closesocket(server));
    PumpUntil(&log, 4, kWaitMs);
    PumpFor(kQuietMs);
    EXPECT_EQ(4u, log.Count());
    // The byte sent before the close is still readable. Until it is taken FD_CLOSE is held back,
    // which is why the count stood at 4.
    ASSERT_EQ(1, ws.recv(client, buffer, sizeof(buffer), 0));
    PumpUntil(&log, 5, kWaitMs);
    // 0 marks the orderly end. Reading it must not bring FD_CLOSE a second time, which the quiet
    // period after it would reveal.
    EXPECT_EQ(0, ws.recv(client, buffer, sizeof(buffer), 0));
    PumpFor(kQuietMs);
    EXPECT_EQ(Texts({"FD_WRITE:0", "FD_READ:0", "FD_READ:0", "FD_READ:0",
                     "FD_CLOSE:0"}),
              log.Of(client));
}

TEST_F(AsyncSelect, WriteComesAgainAfterASendThatWouldBlock) {
    // Small buffers on both sides, so the socket fills quickly.
    u_short nPort = 0;
    SOCKET listener = Listen(&nPort, 4096);
    SOCKET client = ws.socket(AF_INET, SOCK_STREAM, 0);
    int nSendBuffer = 4096;
    ASSERT_EQ(0, ws.setsockopt(client, SOL_SOCKET, SO_SNDBUF,
                               reinterpret_cast<char *>(&nSendBuffer),
                               sizeof(nSendBuffer)));
    ASSERT_EQ(0, ws.WSAAsyncSelect(client, hWnd, WM_SOCKET, kLibraryMask));
    SOCKADDR_IN address = Loopback(nPort);
    // The result is not checked here: the socket is already non-blocking, and the FD_CONNECT
    // expected below shows how the connection went.
    ws.connect(client, AsAddress(&address), sizeof(address));
    SOCKET server = ws.accept(listener, NULL, NULL);
    ASSERT_NE(INVALID_SOCKET, server);
    PumpUntil(&log, 2, kWaitMs);
    ASSERT_EQ(Texts({"FD_CONNECT:0", "FD_WRITE:0"}), log.Of(client));

    static char chunk[16384];
    long cbSent = 0;
    int nResult = 0;
    // Fills the connection until a send would block. The bound of 4096 rounds of 16384 bytes, 64
    // MiB in all, ends the loop if that never happens.
    for (int i = 0; i < 4096 && nResult != SOCKET_ERROR; i++) {
        nResult = ws.send(client, chunk, sizeof(chunk), 0);
        // A send may take just part of a chunk, so the bytes actually accepted are summed; the
        // failing last call adds nothing.
        cbSent += nResult > 0 ? nResult : 0;
    }
    ASSERT_EQ(SOCKET_ERROR, nResult);
    ASSERT_EQ(WSAEWOULDBLOCK, ws.WSAGetLastError());
    PumpFor(kQuietMs);
    EXPECT_EQ(2u, log.Count()) << "no room yet";

    // The peer takes everything; the room that frees brings FD_WRITE.
    u_long nOn = 1;
    // The server socket blocks by default. Without this the recv below could wait for data while
    // this thread should be pumping.
    ASSERT_EQ(0, ws.ioctlsocket(server, FIONBIO, &nOn));
    long cbReceived = 0;
    Clock::time_point start = Clock::now();
    while (cbReceived < cbSent && ElapsedMs(start) < kWaitMs) {
        int nRead = ws.recv(server, chunk, sizeof(chunk), 0);
        if (nRead > 0) {
            cbReceived += nRead;
        } else {
            // Nothing to read at the moment: a short pump lets more data cross, and a notification
            // due for the client is delivered meanwhile.
            PumpFor(2);
        }
    }
    ASSERT_EQ(cbSent, cbReceived);
    PumpUntil(&log, 3, kWaitMs);
    PumpFor(kQuietMs);
    EXPECT_EQ(Texts({"FD_CONNECT:0", "FD_WRITE:0", "FD_WRITE:0"}),
              log.Of(client));
}

// Mask 0 stops the notifications and lets the socket block again; a new
// call replaces the previous one and starts from the data that waits.
TEST_F(AsyncSelect, MaskZeroStopsAndANewCallReplacesThePrevious) {
    SOCKET client, server;
    SelectedPair(&client, &server);
    ASSERT_EQ(0, ws.WSAAsyncSelect(client, hWnd, 0, 0));
    ASSERT_EQ(3, ws.send(server, "abc", 3, 0));
    PumpFor(kQuietMs);
    // The one entry is the FD_WRITE from SelectedPair; the three bytes that arrived raised
    // nothing.
    EXPECT_EQ(1u, log.Count()) << "stopped";
    u_long nOff = 0;
    // Accepted now, whereas the same call fails with WSAEINVAL while a mask is set.
    EXPECT_EQ(0, ws.ioctlsocket(client, FIONBIO, &nOff));

    // The socket is writable, so this selection would bring an FD_WRITE if it were still in force.
    // It is replaced before anything is pumped, and the log must show FD_READ alone after the
    // first entry.
    ASSERT_EQ(0, ws.WSAAsyncSelect(client, hWnd, WM_SOCKET, FD_WRITE));
    ASSERT_EQ(0, ws.WSAAsyncSelect(client, hWnd, WM_SOCKET + 1, FD_READ));
    PumpUntil(&log, 2, kWaitMs);
    PumpFor(kQuietMs);
    ASSERT_EQ(Texts({"FD_WRITE:0", "FD_READ:0"}), log.Of(client))
        << "only the last call's mask counts";
    EXPECT_EQ(WM_SOCKET + 1, log.notes[1].uMsg) << "and its message";

    EXPECT_EQ(SOCKET_ERROR,
              ws.WSAAsyncSelect(client, NULL, WM_SOCKET, FD_READ));
    EXPECT_EQ(WSAEINVAL, ws.WSAGetLastError()) << "no window";
    // 0x40 lies just above FD_CLOSE, the highest of the six events named in this file.
    EXPECT_EQ(SOCKET_ERROR, ws.WSAAsyncSelect(client, hWnd, WM_SOCKET, 0x40));
    EXPECT_EQ(WSAEINVAL, ws.WSAGetLastError()) << "no such event";
    EXPECT_EQ(SOCKET_ERROR, ws.WSAAsyncSelect(12345, hWnd, WM_SOCKET, FD_READ));
    EXPECT_EQ(WSAENOTSOCK, ws.WSAGetLastError());
}

// FD_ACCEPT waits for accept before it comes again; the accepted socket
// takes the listener's window, message and mask.
TEST_F(AsyncSelect, ListenerGetsAcceptAndAcceptedSocketsInherit) {
    u_short nPort = 0;
    SOCKET listener = Listen(&nPort);
    // FD_READ and FD_CLOSE mean nothing for the listener itself; they are there for the accepted
    // socket to take over.
    ASSERT_EQ(0, ws.WSAAsyncSelect(listener, hWnd, WM_SOCKET,
                                   FD_ACCEPT | FD_READ | FD_CLOSE));
    SOCKADDR_IN address = Loopback(nPort);
    SOCKET clients[2];
    for (SOCKET &client : clients) {
        client = ws.socket(AF_INET, SOCK_STREAM, 0);
        // These sockets are blocking, yet each connect returns without an accept, as both
        // connections fit in the backlog of 5.
        ASSERT_EQ(0, ws.connect(client, AsAddress(&address), sizeof(address)));
    }
    PumpUntil(&log, 1, kWaitMs);
    PumpFor(kQuietMs);
    EXPECT_EQ(Texts({"FD_ACCEPT:0"}), log.Of(listener))
        << "two connections wait, one FD_ACCEPT until accept";

    // Takes the first connection and re-arms FD_ACCEPT; the second one still waits, so the
    // notification comes again.
    SOCKET accepted = ws.accept(listener, NULL, NULL);
    ASSERT_NE(INVALID_SOCKET, accepted);
    PumpUntil(&log, 2, kWaitMs);
    EXPECT_EQ(Texts({"FD_ACCEPT:0", "FD_ACCEPT:0"}), log.Of(listener));
    // The first client connected first, so its connection is the one that was accepted and its
    // data shows up there.
    ASSERT_EQ(2, ws.send(clients[0], "ok", 2, 0));
    PumpUntil(&log, 3, kWaitMs);
    PumpFor(kQuietMs);
    EXPECT_EQ(Texts({"FD_READ:0"}), log.Of(accepted));
    u_long nOff = 0;
    EXPECT_EQ(SOCKET_ERROR, ws.ioctlsocket(accepted, FIONBIO, &nOff));
    EXPECT_EQ(WSAEINVAL, ws.WSAGetLastError()) << "it has the mask too";
}

TEST_F(AsyncSelect, WindowOfAnotherThreadGetsThemOnItsThread) {
    NOTE_LOG otherLog;
    std::atomic<HWND> hOther(nullptr);
    std::atomic<DWORD> dwOther(0);
    std::thread owner([&] {
        // Created on this thread, so the notifications are carried by this thread's queue and its
        // loop dispatches them.
        HWND hWndOwn = CreateNoteWindow(&otherLog);
        // Stored before the window handle: the test waits for the handle alone and then relies on
        // the thread number being there too.
        dwOther = GetCurrentThreadId();
        hOther = hWndOwn;
        MSG msg;
        // GetMessageA returns 0 for WM_QUIT, which the test posts once it has seen enough.
        while (GetMessageA(&msg, NULL, 0, 0) > 0) {
            DispatchMessageA(&msg);
        }
        DestroyWindow(hWndOwn);
    });
    while (hOther.load() == nullptr) {
        std::this_thread::yield();
    }

    u_short nPort = 0;
    SOCKET listener = Listen(&nPort);
    SOCKET client = ws.socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(
        0, ws.WSAAsyncSelect(client, hOther.load(), WM_SOCKET, kLibraryMask));
    SOCKADDR_IN address = Loopback(nPort);
    ws.connect(client, AsAddress(&address), sizeof(address));
    SOCKET server = ws.accept(listener, NULL, NULL);
    ASSERT_NE(INVALID_SOCKET, server);
    ASSERT_EQ(2, ws.send(server, "hi", 2, 0));
    Clock::time_point start = Clock::now();
    // This thread just sleeps and never pumps, so the notifications have to reach the owner
    // without its help.
    while (otherLog.Count() < 3 && ElapsedMs(start) < kWaitMs) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kQuietMs));
    PostThreadMessageA(dwOther, WM_QUIT, 0, 0);
    owner.join();

    EXPECT_EQ(Texts({"FD_CONNECT:0", "FD_WRITE:0", "FD_READ:0"}),
              otherLog.Of(client));
    // The owner has been joined, so its log no longer changes and can be read without the lock.
    for (const NOTE &note : otherLog.notes) {
        EXPECT_EQ(dwOther.load(), note.dwThread);
    }
    PumpFor(kQuietMs);
    EXPECT_EQ(0u, log.Count()) << "nothing for the selecting thread";
}

// A window that goes drops its socket's notifications, and a socket that
// closes drops what was due; neither leaves the queue descriptor readable.
TEST_F(AsyncSelect, WindowOrSocketThatGoesDropsThem) {
    // The same descriptor is watched through both variants, so one left readable by the first
    // would also spoil the second.
    int nFd = GetMessageQueueDescriptor();
    for (bool bCloseSocket : {false, true}) {
        SCOPED_TRACE(bCloseSocket ? "socket closed" : "window destroyed");
        NOTE_LOG otherLog;
        HWND hWndGone = CreateNoteWindow(&otherLog);
        ASSERT_NE(nullptr, hWndGone);
        SOCKET client, server;
        ConnectPair(&client, &server);
        ASSERT_EQ(0, ws.WSAAsyncSelect(client, hWndGone, WM_SOCKET, FD_READ));
        ASSERT_EQ(1, ws.send(server, "z", 1, 0));
        // Looked at without pumping, so the notification is due but not yet dispatched when the
        // window or the socket goes.
        ASSERT_TRUE(IsReadable(nFd, kWaitMs)) << "a notification is due";
        if (bCloseSocket) {
            ASSERT_EQ(0, ws.closesocket(client));
            // Closing the socket must clear the descriptor at once; after the window's destruction
            // it is checked once the queue has been pumped.
            EXPECT_FALSE(IsReadable(nFd, 0));
        } else {
            ASSERT_TRUE(DestroyWindow(hWndGone));
        }
        PumpFor(kQuietMs);
        EXPECT_FALSE(IsReadable(nFd, kQuietMs));
        EXPECT_EQ(0u, otherLog.Count());
        if (bCloseSocket) {
            // In this variant the window is still there and has to go before otherLog, to which it
            // holds a pointer, leaves scope.
            DestroyWindow(hWndGone);
        }
    }
    EXPECT_EQ(0u, log.Count());
}

TEST_F(AsyncSelect, QueueDescriptorIsReadableWhileANotificationIsDue) {
    int nFd = GetMessageQueueDescriptor();
    SOCKET client, server;
    SelectedPair(&client, &server);
    // Waits the whole quiet time rather than probing, so a notification that comes late is noticed
    // too.
    EXPECT_FALSE(IsReadable(nFd, kQuietMs)) << "FD_WRITE was taken";

    ASSERT_EQ(4, ws.send(server, "data", 4, 0));
    ASSERT_TRUE(IsReadable(nFd, kWaitMs));
    DrainQueue();
    EXPECT_EQ(2u, log.Count());
    EXPECT_FALSE(IsReadable(nFd, kQuietMs))
        << "the data is unread, but FD_READ waits for a recv";

    char buffer[4];
    // Reading a single byte is enough to re-arm FD_READ; the three that remain make the next one
    // due.
    ASSERT_EQ(1, ws.recv(client, buffer, 1, 0));
    EXPECT_TRUE(IsReadable(nFd, kWaitMs)) << "three bytes are left";
    DrainQueue();
    EXPECT_EQ(3u, log.Count());
    EXPECT_FALSE(IsReadable(nFd, 0));
}

TEST_F(AsyncSelect, GetMessageWakesForASocket) {
    SOCKET client, server;
    SelectedPair(&client, &server);
    DWORD dwThread = GetCurrentThreadId();
    // Tells the peer that GetMessageA has returned, so that it need not send its fallback message.
    std::promise<void> woken;
    std::future<void> wokenSeen = woken.get_future();
    std::thread peer([&] {
        // Gives this thread time to be waiting inside GetMessageA when the data arrives.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ws.send(server, "ping", 4, 0);
        // Ends a GetMessageA that does not wake for the socket.
        if (wokenSeen.wait_for(std::chrono::milliseconds(kWaitMs)) !=
            std::future_status::ready) {
            // The number differs from WM_SOCKET, so a missed wake-up ends in a failed comparison
            // below instead of a hang.
            PostThreadMessageA(dwThread, WM_USER + 99, 0, 0);
        }
    });
    Clock::time_point start = Clock::now();
    MSG msg;
    BOOL bGot = GetMessageA(&msg, NULL, 0, 0);
    long nElapsed = ElapsedMs(start);
    // Must come before the join, or the peer would wait its full time and post the fallback.
    woken.set_value();
    peer.join();
    ASSERT_GT(bGot, 0);
    EXPECT_EQ(WM_SOCKET, msg.message);
    EXPECT_EQ(hWnd, msg.hwnd);
    EXPECT_EQ(client, static_cast<SOCKET>(msg.wParam));
    // The event sits in the low half and the error in the high half, so a plain FD_READ without an
    // error is the value of FD_READ itself.
    EXPECT_EQ(WSAMAKESELECTREPLY(FD_READ, 0), static_cast<LONG>(msg.lParam));
    EXPECT_LT(nElapsed, kWaitMs);
    // The message taken above was examined but not dispatched; this clears what else may have been
    // queued, such as the fallback.
    DrainQueue();
}

} // namespace
