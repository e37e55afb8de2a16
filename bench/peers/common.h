// common.h - what the client drivers of the peer comparison share: the
// command line, the message text, the memory reading and the timing of the
// runs with several threads. Each driver answers with one line of
// key=value pairs on standard output, which bench/compare reads.
//
//   CLIENT send    --port P [--count N] [--size BYTES] [--cafile FILE]
//   CLIENT idle    --port P [--sessions K]
//   CLIENT threads --port P [--threads T] [--count N] [--size BYTES]
//
// send: one connection (STARTTLS when --cafile names the authority to
// trust), N messages of BYTES each; prints messages, bytes and seconds of
// the sending (connect and disconnect left out).
// idle: K connections opened and left idle after EHLO; prints the growth
// of the heap and of the resident set per connection.
// threads: T threads, each with its own connection sending N messages;
// prints the messages of all threads and the seconds from the moment all
// are connected to the moment the last one is done.
#ifndef SMTPCLIENT_BENCH_PEERS_COMMON_H
#define SMTPCLIENT_BENCH_PEERS_COMMON_H

#include <chrono>
#include <condition_variable>
#include <functional>
#include <malloc.h>
#include <mutex>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace bench {

const char SENDER[] = "bench@bench.test";
const char RECIPIENT[] = "sink@bench.test";
const char HELO_NAME[] = "bench.test";

struct ARGS {
    std::string mode;
    int nPort = 0;
    int nCount = 1000;
    size_t cbSize = 1024;
    std::string caFile; // STARTTLS when set
    int nSessions = 200;
    int nThreads = 1;
};

[[noreturn]] inline void Usage(const char *lpszProgram) {
    fprintf(stderr,
            "usage: %s send --port P [--count N] [--size BYTES] [--cafile "
            "FILE]\n"
            "       %s idle --port P [--sessions K]\n"
            "       %s threads --port P [--threads T] [--count N] [--size "
            "BYTES]\n",
            lpszProgram, lpszProgram, lpszProgram);
    exit(2);
}

inline ARGS ParseArgs(int argc, char **argv) {
    ARGS args;
    if (argc < 2)
        Usage(argv[0]);
    args.mode = argv[1];
    if (args.mode != "send" && args.mode != "idle" && args.mode != "threads")
        Usage(argv[0]);
    for (int i = 2; i < argc; i++) {
        std::string arg = argv[i];
        if (i + 1 >= argc)
            Usage(argv[0]);
        const char *lpszValue = argv[++i];
        if (arg == "--port")
            args.nPort = atoi(lpszValue);
        else if (arg == "--count")
            args.nCount = atoi(lpszValue);
        else if (arg == "--size")
            args.cbSize = (size_t)strtoull(lpszValue, nullptr, 10);
        else if (arg == "--cafile")
            args.caFile = lpszValue;
        else if (arg == "--sessions")
            args.nSessions = atoi(lpszValue);
        else if (arg == "--threads")
            args.nThreads = atoi(lpszValue);
        else
            Usage(argv[0]);
    }
    if (args.nPort <= 0 || args.nCount < 1 || args.cbSize < 1 ||
        args.nSessions < 1 || args.nThreads < 1)
        Usage(argv[0]);
    return args;
}

// Message text of cbSize bytes, the same for every client: header lines,
// then lines of 72 characters and their CRLF; no line starts with a dot,
// so the text goes on the wire as it is. The last line is cut where the
// size ends; each client ends it before the end-of-data marker.
inline std::string MakeMessage(size_t cbSize) {
    std::string text = "From: bench@bench.test\r\nTo: sink@bench.test\r\n"
                       "Subject: peer comparison\r\n\r\n";
    const char *lpszLine = "The quick brown fox jumps over the lazy dog, "
                           "again and again and again.\r\n";
    text.reserve(cbSize + 80);
    while (text.size() < cbSize)
        text += lpszLine;
    text.resize(cbSize);
    return text;
}

inline double Seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() -
                                         start)
        .count();
}

// The heap in use (glibc's count over all arenas: allocated chunks plus
// blocks mapped on their own) and the resident set, in bytes.
struct MEMORY {
    double dHeap;
    double dResident;
};

inline MEMORY ReadMemory() {
    struct mallinfo2 info = mallinfo2();
    MEMORY memory{(double)info.uordblks + (double)info.hblkhd, 0};
    FILE *in = fopen("/proc/self/statm", "r");
    unsigned long nSize = 0, nResident = 0;
    if (in != nullptr) {
        if (fscanf(in, "%lu %lu", &nSize, &nResident) != 2)
            nResident = 0;
        fclose(in);
    }
    memory.dResident = (double)nResident * (double)sysconf(_SC_PAGESIZE);
    return memory;
}

inline void PrintSend(int nMessages, size_t cbSize, double dSeconds) {
    printf("messages=%d bytes=%llu seconds=%.6f rate=%.1f mibps=%.1f\n",
           nMessages, (unsigned long long)nMessages * cbSize, dSeconds,
           nMessages / dSeconds,
           (double)nMessages * (double)cbSize / dSeconds / (1024.0 * 1024.0));
}

inline void PrintIdle(int nSessions, MEMORY before, MEMORY after) {
    printf("sessions=%d heap_per_session=%.0f rss_per_session=%.0f\n",
           nSessions, (after.dHeap - before.dHeap) / nSessions,
           (after.dResident - before.dResident) / nSessions);
}

// Runs nThreads threads. Each calls connect() (which returns false on a
// failure), waits until all have connected, calls send() (false on a
// failure) and then, once all have sent, disconnect(). Prints the messages
// of all threads and the time from the start signal to the end of the last
// send(). Returns false when any thread failed.
inline bool RunThreads(const ARGS &args, std::function<bool(int)> connect,
                       std::function<bool(int)> send,
                       std::function<void(int)> disconnect) {
    std::mutex lock;
    std::condition_variable changed;
    int nConnected = 0;
    int nSent = 0;
    bool bGo = false;
    bool bFailed = false;
    std::chrono::steady_clock::time_point start;
    std::chrono::steady_clock::time_point end;
    std::vector<std::thread> threads;
    for (int t = 0; t < args.nThreads; t++)
        threads.emplace_back([&, t]() {
            bool bOk = connect(t);
            {
                std::unique_lock<std::mutex> hold(lock);
                bFailed = bFailed || !bOk;
                nConnected++;
                changed.notify_all();
                changed.wait(hold, [&]() { return bGo; });
            }
            if (bOk && !bFailed)
                bOk = send(t);
            {
                std::unique_lock<std::mutex> hold(lock);
                bFailed = bFailed || !bOk;
                if (++nSent == args.nThreads) {
                    end = std::chrono::steady_clock::now();
                    changed.notify_all();
                }
                changed.wait(hold, [&]() { return nSent == args.nThreads; });
            }
            disconnect(t);
        });
    {
        std::unique_lock<std::mutex> hold(lock);
        changed.wait(hold, [&]() { return nConnected == args.nThreads; });
        start = std::chrono::steady_clock::now();
        bGo = true;
        changed.notify_all();
    }
    for (std::thread &thread : threads)
        thread.join();
    if (bFailed)
        return false;
    double dSeconds = std::chrono::duration<double>(end - start).count();
    int nMessages = args.nThreads * args.nCount;
    printf("threads=%d messages=%d seconds=%.6f rate=%.1f\n", args.nThreads,
           nMessages, dSeconds, nMessages / dSeconds);
    return true;
}

} // namespace bench

#endif
