// client_smtpclient.cpp - the library's driver of the peer comparison
// (bench/compare; modes and output in common.h). Blocking sessions of
// SmtpConnect with the extended greeting, STARTTLS when the session asks
// for security, one SmtpSendMessage from memory per message.
#include "smtpwin.h"
#include "smtpclient.h"

#include "common.h"

namespace {

void Fail(const char *lpszWhat) {
    DWORD dwError = SmtpGetLastError();
    char szText[512];
    if (SmtpGetErrorStringA(dwError, szText, sizeof(szText)) <= 0)
        szText[0] = '\0';
    fprintf(stderr, "client_smtpclient: %s failed: 0x%08lX %s\n", lpszWhat,
            (unsigned long)dwError, szText);
}

// A session after greeting and EHLO (and STARTTLS with its second EHLO
// when bSecure), or INVALID_CLIENT.
HCLIENT Connect(const bench::ARGS &args, bool bSecure) {
    DWORD dwOptions = SMTP_OPTION_EXTENDED;
    if (bSecure)
        dwOptions |= SMTP_OPTION_SECURE;
    HCLIENT hClient = SmtpConnectA("127.0.0.1", args.nPort, 60, dwOptions,
                                   bench::HELO_NAME, nullptr);
    if (hClient == INVALID_CLIENT)
        Fail("SmtpConnect");
    return hClient;
}

bool SendMessages(HCLIENT hClient, const std::string &text, int nCount) {
    for (int i = 0; i < nCount; i++)
        if (SmtpSendMessageA(hClient, bench::SENDER, bench::RECIPIENT,
                             text.data(), (DWORD)text.size(),
                             SMTP_MESSAGE_MEMORY) != 0) {
            Fail("SmtpSendMessage");
            return false;
        }
    return true;
}

int Send(const bench::ARGS &args) {
    bool bSecure = !args.caFile.empty();
    // The Linux security module trusts OpenSSL's default roots, which
    // SSL_CERT_FILE replaces; it is read on the first secure connect.
    if (bSecure)
        setenv("SSL_CERT_FILE", args.caFile.c_str(), 1);
    std::string text = bench::MakeMessage(args.cbSize);
    HCLIENT hClient = Connect(args, bSecure);
    if (hClient == INVALID_CLIENT)
        return 1;
    auto start = std::chrono::steady_clock::now();
    if (!SendMessages(hClient, text, args.nCount))
        return 1;
    double dSeconds = bench::Seconds(start);
    SmtpDisconnect(hClient);
    bench::PrintSend(args.nCount, args.cbSize, dSeconds);
    return 0;
}

int Idle(const bench::ARGS &args) {
    // One session opened and closed first, so that what the first session
    // of a process sets up once is not counted per session.
    HCLIENT hFirst = Connect(args, false);
    if (hFirst == INVALID_CLIENT)
        return 1;
    SmtpDisconnect(hFirst);
    std::vector<HCLIENT> sessions;
    sessions.reserve((size_t)args.nSessions);
    bench::MEMORY before = bench::ReadMemory();
    for (int i = 0; i < args.nSessions; i++) {
        HCLIENT hClient = Connect(args, false);
        if (hClient == INVALID_CLIENT)
            return 1;
        sessions.push_back(hClient);
    }
    bench::MEMORY after = bench::ReadMemory();
    for (HCLIENT hClient : sessions)
        SmtpDisconnect(hClient);
    bench::PrintIdle(args.nSessions, before, after);
    return 0;
}

int Threads(const bench::ARGS &args) {
    std::string text = bench::MakeMessage(args.cbSize);
    std::vector<HCLIENT> sessions((size_t)args.nThreads, INVALID_CLIENT);
    bool bOk = bench::RunThreads(
        args,
        [&](int t) {
            sessions[(size_t)t] = Connect(args, false);
            return sessions[(size_t)t] != INVALID_CLIENT;
        },
        [&](int t) {
            return SendMessages(sessions[(size_t)t], text, args.nCount);
        },
        [&](int t) {
            if (sessions[(size_t)t] != INVALID_CLIENT)
                SmtpDisconnect(sessions[(size_t)t]);
        });
    return bOk ? 0 : 1;
}

} // namespace

int main(int argc, char **argv) {
    bench::ARGS args = bench::ParseArgs(argc, argv);
    if (!SmtpInitializeA(0)) {
        Fail("SmtpInitialize");
        return 1;
    }
    int nResult;
    if (args.mode == "send")
        nResult = Send(args);
    else if (args.mode == "idle")
        nResult = Idle(args);
    else
        nResult = Threads(args);
    SmtpUninitialize();
    return nResult;
}
