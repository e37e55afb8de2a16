// throughput.cpp - message throughput of the library over one connection
// to a local sink: N messages of 1 KiB, then one message of 64 MiB.
//
//   throughput [N]     N defaults to 500
//
// The sink (sink.cpp) is an SMTP server inside this program, on an
// ephemeral port of 127.0.0.1, that accepts everything at once and discards
// the message data, so the figures measure the client: the envelope round
// trips for the small messages, the line transformation and the socket
// writes for the large one.
#include "smtpclient.h"

#include <chrono>
#include <stdio.h>
#include <stdlib.h>
#include <string>

#include "sink.h"

namespace {

// Message text of cbSize bytes: header lines, then lines of 72 characters.
std::string MakeMessage(size_t cbSize) {
    std::string text = "From: bench@bench.test\r\nTo: sink@bench.test\r\n"
                       "Subject: throughput\r\n\r\n";
    const char *lpszLine = "The quick brown fox jumps over the lazy dog, "
                           "again and again and again.\r\n";
    while (text.size() < cbSize)
        text += lpszLine;
    text.resize(cbSize);
    return text;
}

double Seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() -
                                         start)
        .count();
}

void Fail(const char *lpszWhat) {
    DWORD dwError = SmtpGetLastError();
    char szText[512]; // the library's longest text is under 200 characters
    if (SmtpGetErrorStringA(dwError, szText, sizeof(szText)) <= 0)
        szText[0] = '\0';
    fprintf(stderr, "throughput: %s failed: 0x%08lX %s\n", lpszWhat,
            (unsigned long)dwError, szText);
    exit(1);
}

} // namespace

int main(int argc, char **argv) {
    int nMessages = argc > 1 ? atoi(argv[1]) : 500;
    if (nMessages < 1) {
        fprintf(stderr, "usage: throughput [N]\n");
        return 2;
    }
    int nPort = StartSink();
    if (nPort == 0) {
        fprintf(stderr, "throughput: cannot start the sink server\n");
        return 1;
    }
    if (!SmtpInitializeA(0))
        Fail("SmtpInitialize");
    HCLIENT hClient = SmtpConnectA("127.0.0.1", nPort, 60, SMTP_OPTION_EXTENDED,
                                   "bench.test", nullptr);
    if (hClient == INVALID_CLIENT)
        Fail("SmtpConnect");

    std::string small = MakeMessage(1024);
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < nMessages; i++)
        if (SmtpSendMessageA(hClient, "bench@bench.test", "sink@bench.test",
                             small.data(), (DWORD)small.size(),
                             SMTP_MESSAGE_MEMORY) != 0)
            Fail("SmtpSendMessage (1 KiB)");
    double dSmall = Seconds(start);
    printf("%d messages of 1 KiB: %.3f s, %.0f messages/s, %.2f MB/s\n",
           nMessages, dSmall, nMessages / dSmall,
           nMessages * 1024.0 / dSmall / 1e6);

    const size_t cbLarge = 64u * 1024 * 1024;
    std::string large = MakeMessage(cbLarge);
    start = std::chrono::steady_clock::now();
    if (SmtpSendMessageA(hClient, "bench@bench.test", "sink@bench.test",
                         large.data(), (DWORD)large.size(),
                         SMTP_MESSAGE_MEMORY) != 0)
        Fail("SmtpSendMessage (64 MiB)");
    double dLarge = Seconds(start);
    printf("1 message of 64 MiB: %.3f s, %.1f MB/s\n", dLarge,
           cbLarge / dLarge / 1e6);

    SmtpDisconnect(hClient);
    SmtpUninitialize();
    StopSink();
    return 0;
}
