// sink.cpp - the benchmark's SMTP sink: a server on an ephemeral port of
// 127.0.0.1, served by a thread of its own, that answers every command at
// once and reads message data up to the end-of-data marker and drops it.
// Kept apart from the library's header: the Windows socket header defines
// names of its own that the library's header defines too.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#endif

#include "sink.h"

#include <atomic>
#include <ctype.h>
#include <string.h>
#include <string>
#include <thread>

#ifdef _WIN32
typedef SOCKET SINKSOCKET;
#define CloseSinkSocket closesocket
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
typedef int SINKSOCKET;
#define INVALID_SOCKET (-1)
#define CloseSinkSocket close
#endif

namespace {

// Receive buffer of the sink: large reads keep its share of the time small.
const int SINK_BUFFER_SIZE = 256 * 1024;
// A command line of the client is at most 512 bytes (RFC 5321); longer
// lines are answered like any other.
const size_t SINK_LINE_LIMIT = 4096;

bool SendAll(SINKSOCKET s, const char *lpszText) {
    size_t cb = strlen(lpszText);
    while (cb > 0) {
        int n = send(s, lpszText, (int)cb, 0);
        if (n <= 0)
            return false;
        lpszText += n;
        cb -= (size_t)n;
    }
    return true;
}

bool StartsWith(const std::string &line, const char *lpszWord) {
    size_t cb = strlen(lpszWord);
    if (line.size() < cb)
        return false;
    for (size_t i = 0; i < cb; i++)
        if (toupper((unsigned char)line[i]) != lpszWord[i])
            return false;
    return true;
}

// Serves one connection: commands get their success reply, message data is
// read until the end-of-data marker and dropped.
void ServeConnection(SINKSOCKET s) {
    static char buffer[SINK_BUFFER_SIZE]; // one connection at a time
    const char kMarker[] = "\r\n.\r\n";
    std::string line;
    bool bData = false;
    int nMatched = 0; // bytes of the marker seen so far
    if (!SendAll(s, "220 sink ready\r\n"))
        return;
    for (;;) {
        int n = recv(s, buffer, sizeof(buffer), 0);
        if (n <= 0)
            return;
        for (int i = 0; i < n; i++) {
            char c = buffer[i];
            if (bData) {
                if (c == kMarker[nMatched])
                    nMatched++;
                else
                    nMatched = c == '\r' ? 1 : 0;
                if (nMatched == 5) {
                    bData = false;
                    if (!SendAll(s, "250 discarded\r\n"))
                        return;
                }
                continue;
            }
            if (c != '\n') {
                if (line.size() < SINK_LINE_LIMIT)
                    line += c;
                continue;
            }
            const char *lpszReply = "250 OK\r\n";
            if (StartsWith(line, "EHLO"))
                lpszReply = "250-sink\r\n250-SIZE\r\n250 8BITMIME\r\n";
            else if (StartsWith(line, "DATA")) {
                lpszReply = "354 go ahead\r\n";
                bData = true;
                nMatched = 2; // the DATA line ended with CR LF
            } else if (StartsWith(line, "QUIT")) {
                SendAll(s, "221 bye\r\n");
                return;
            }
            line.clear();
            if (!SendAll(s, lpszReply))
                return;
        }
    }
}

struct SINK {
    SINKSOCKET listener = INVALID_SOCKET;
    int nPort = 0;
    std::thread thread;
    std::atomic<bool> bStop{false};
};

SINK g_Sink;

} // namespace

int StartSink(void) {
    SINK *lpSink = &g_Sink;
#ifdef _WIN32
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0)
        return false;
#endif
    lpSink->listener = socket(AF_INET, SOCK_STREAM, 0);
    if (lpSink->listener == INVALID_SOCKET)
        return 0;
    sockaddr_in address;
    memset(&address, 0, sizeof(address));
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t cbAddress = sizeof(address);
    if (bind(lpSink->listener, (sockaddr *)&address, sizeof(address)) != 0 ||
        listen(lpSink->listener, 4) != 0 ||
        getsockname(lpSink->listener, (sockaddr *)&address, &cbAddress) != 0)
        return 0;
    lpSink->nPort = ntohs(address.sin_port);
    lpSink->thread = std::thread([lpSink]() {
        while (!lpSink->bStop) {
            SINKSOCKET s = accept(lpSink->listener, nullptr, nullptr);
            if (s == INVALID_SOCKET)
                return;
            int nOne = 1;
            setsockopt(s, IPPROTO_TCP, TCP_NODELAY, (const char *)&nOne,
                       sizeof(nOne));
            ServeConnection(s);
            CloseSinkSocket(s);
        }
    });
    return lpSink->nPort;
}

void StopSink(void) {
    SINK *lpSink = &g_Sink;
    lpSink->bStop = true;
    // A last connection wakes the accept; then the listener goes.
    SINKSOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address;
    memset(&address, 0, sizeof(address));
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons((unsigned short)lpSink->nPort);
    connect(s, (sockaddr *)&address, sizeof(address));
    CloseSinkSocket(s);
    if (lpSink->thread.joinable())
        lpSink->thread.join();
    CloseSinkSocket(lpSink->listener);
#ifdef _WIN32
    WSACleanup();
#endif
}
