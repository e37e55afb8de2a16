// throughput.cpp - message throughput of the library to a local sink: N
// messages of 1 KiB and one message of 64 MiB over one plain connection,
// then (Linux) H secure connects with TLS from the first byte, each closed
// at once with QUIT, one message of 64 MiB over TLS, and the H connects
// once more with the system's trusted roots added to the sink's authority.
//
//   throughput [N [H]]      N defaults to 500, H to 200
//   throughput --plain [N]  the plain parts only
//   throughput --tls [H]    the secure parts only
//
// Builds without the TLS sink (Windows) run the plain parts only. The sink
// (sink.cpp) is an SMTP server inside this program, on an ephemeral port
// of 127.0.0.1, that accepts everything at once and discards the message
// data, so the figures measure the client: the envelope round trips for
// the small messages, the line transformation and the socket writes for
// the large one, the handshake and the certificate check for the secure
// connects (the sink's own share of the handshake included), encryption
// for the secure message.
#include "smtpwin.h"
#include "smtpclient.h"

#include <chrono>
#include <ctime>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <thread>

#include "sink.h"

namespace {

// Size of the large message: large enough that the per-message costs
// vanish in the figure.
const size_t LARGE_MESSAGE_SIZE = 64u * 1024 * 1024;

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

// Sends the large message on hClient and prints its figure.
void SendLargeMessage(HCLIENT hClient, const char *lpszOver) {
    std::string large = MakeMessage(LARGE_MESSAGE_SIZE);
    auto start = std::chrono::steady_clock::now();
    if (SmtpSendMessageA(hClient, "bench@bench.test", "sink@bench.test",
                         large.data(), (DWORD)large.size(),
                         SMTP_MESSAGE_MEMORY) != 0)
        Fail("SmtpSendMessage (64 MiB)");
    double dLarge = Seconds(start);
    printf("1 message of 64 MiB%s: %.3f s, %.1f MB/s\n", lpszOver, dLarge,
           LARGE_MESSAGE_SIZE / dLarge / 1e6);
    fflush(stdout);
}

void RunPlain(int nMessages) {
    int nPort = StartSink(SINK_PLAIN);
    if (nPort == 0) {
        fprintf(stderr, "throughput: cannot start the sink server\n");
        exit(1);
    }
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
    fflush(stdout);

    SendLargeMessage(hClient, "");
    SmtpDisconnect(hClient);
    StopSink();
}

const DWORD SECURE_OPTIONS =
    SMTP_OPTION_EXTENDED | SMTP_OPTION_SECURE | SMTP_OPTION_SECURE_NOEXT;

// Starts the TLS sink in nMode and makes one connect outside the timing:
// the first secure connect of the process loads the security module.
int StartTlsSink(SINKMODE nMode) {
    int nPort = StartSink(nMode);
    if (nPort == 0) {
        fprintf(stderr, "throughput: cannot start the TLS sink server\n");
        exit(1);
    }
    HCLIENT hClient = SmtpConnectA("127.0.0.1", nPort, 60, SECURE_OPTIONS,
                                   "bench.test", nullptr);
    if (hClient == INVALID_CLIENT)
        Fail("SmtpConnect (TLS)");
    SmtpDisconnect(hClient);
    return nPort;
}

// Waits until the sink has finished nConnections connections, so that its
// processor time covers them; gives up after a few seconds.
void WaitForSink(int nConnections) {
    auto start = std::chrono::steady_clock::now();
    while (SinkConnectionsServed() < nConnections && Seconds(start) < 5)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Connects nHandshakes times with TLS from the first byte and ends each
// session at once with QUIT; prints the time and the processor time of the
// client and of the sink. Runs right after StartTlsSink.
void MeasureHandshakes(int nPort, int nHandshakes) {
    // Processor time of the whole program and of the sink's thread; the
    // difference is the client's.
    WaitForSink(1); // the connect of StartTlsSink
    double dSinkBefore = SinkProcessorSeconds();
    std::clock_t cpuBefore = std::clock();
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < nHandshakes; i++) {
        HCLIENT hClient = SmtpConnectA("127.0.0.1", nPort, 60, SECURE_OPTIONS,
                                       "bench.test", nullptr);
        if (hClient == INVALID_CLIENT)
            Fail("SmtpConnect (TLS)");
        SmtpDisconnect(hClient);
    }
    double dHandshakes = Seconds(start);
    WaitForSink(1 + nHandshakes);
    double dCpu = (double)(std::clock() - cpuBefore) / CLOCKS_PER_SEC;
    double dSinkAfter = SinkProcessorSeconds();
    int nRoots = SinkTrustedRoots();
    printf("%d TLS connects (handshake, greeting, EHLO, QUIT), %d trusted "
           "root%s: %.3f s, %.0f connects/s, %.2f ms each\n",
           nHandshakes, nRoots, nRoots == 1 ? "" : "s", dHandshakes,
           nHandshakes / dHandshakes, dHandshakes * 1000 / nHandshakes);
    if (dSinkBefore >= 0 && dSinkAfter >= dSinkBefore) {
        double dSink = dSinkAfter - dSinkBefore;
        printf("  processor time each: client %.2f ms, sink %.2f ms\n",
               (dCpu - dSink) * 1000 / nHandshakes, dSink * 1000 / nHandshakes);
    }
    fflush(stdout);
}

// The secure parts: the connects against a trust store of the sink's
// authority alone, the large message, then the connects once more with the
// system's roots trusted as well.
void RunTls(int nHandshakes) {
    int nPort = StartTlsSink(SINK_TLS);
    MeasureHandshakes(nPort, nHandshakes);
    HCLIENT hClient = SmtpConnectA("127.0.0.1", nPort, 60, SECURE_OPTIONS,
                                   "bench.test", nullptr);
    if (hClient == INVALID_CLIENT)
        Fail("SmtpConnect (TLS)");
    SendLargeMessage(hClient, " over TLS");
    SmtpDisconnect(hClient);
    StopSink();

    nPort = StartTlsSink(SINK_TLS_SYSTEM_ROOTS);
    MeasureHandshakes(nPort, nHandshakes);
    StopSink();
}

} // namespace

int main(int argc, char **argv) {
    bool bPlain = true;
    bool bTls = SinkHasTls();
    int nArg = 1;
    if (argc > 1 && strcmp(argv[1], "--plain") == 0) {
        bTls = false;
        nArg++;
    } else if (argc > 1 && strcmp(argv[1], "--tls") == 0) {
        if (!SinkHasTls()) {
            fprintf(stderr, "throughput: this build has no TLS sink (Linux "
                            "only)\n");
            return 2;
        }
        bPlain = false;
        nArg++;
    }
    // The counts in order: N for the plain parts, H for the secure ones.
    int nMessages = 500;
    int nHandshakes = 200;
    if (bPlain && nArg < argc)
        nMessages = atoi(argv[nArg++]);
    if (bTls && nArg < argc)
        nHandshakes = atoi(argv[nArg++]);
    if (nMessages < 1 || nHandshakes < 1 || nArg < argc) {
        fprintf(stderr, "usage: throughput [N [H]] | --plain [N] | --tls "
                        "[H]\n");
        return 2;
    }
    if (!SmtpInitializeA(0))
        Fail("SmtpInitialize");
    if (bPlain)
        RunPlain(nMessages);
    if (bTls)
        RunTls(nHandshakes);
    SmtpUninitialize();
    return 0;
}
