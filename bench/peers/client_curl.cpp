// client_curl.cpp - libcurl's driver of the peer comparison (bench/compare;
// modes and output in common.h). One easy handle per connection, reused
// for every message so that the connection stays open between transfers;
// each message is an upload from memory through a read callback, with the
// size given beforehand (the SIZE parameter). STARTTLS with
// CURLUSESSL_ALL on an smtp:// address, the authority in CURLOPT_CAINFO.
#include <curl/curl.h>

#include "common.h"

namespace {

// The message being uploaded and how much of it curl has taken.
struct UPLOAD {
    const std::string *lpText = nullptr;
    size_t nOffset = 0;
};

size_t ReadText(char *lpBuffer, size_t cbItem, size_t nItems, void *lpUser) {
    UPLOAD *lpUpload = (UPLOAD *)lpUser;
    size_t cb = lpUpload->lpText->size() - lpUpload->nOffset;
    if (cb > cbItem * nItems)
        cb = cbItem * nItems;
    memcpy(lpBuffer, lpUpload->lpText->data() + lpUpload->nOffset, cb);
    lpUpload->nOffset += cb;
    return cb;
}

// One connection's handle with what its transfers need.
struct SESSION {
    CURL *lpCurl = nullptr;
    curl_slist *lpRecipients = nullptr;
    UPLOAD upload;
};

bool Check(CURLcode nCode, const char *lpszWhat) {
    if (nCode == CURLE_OK)
        return true;
    fprintf(stderr, "client_curl: %s failed: %s\n", lpszWhat,
            curl_easy_strerror(nCode));
    return false;
}

// Sets up a handle for messages of text to the sink; bConnectOnly makes
// its perform stop after the connect phase (greeting and EHLO).
bool Open(SESSION *lpSession, const bench::ARGS &args, const std::string *text,
          bool bConnectOnly) {
    CURL *lpCurl = curl_easy_init();
    if (lpCurl == nullptr)
        return false;
    lpSession->lpCurl = lpCurl;
    // The path of an smtp:// address is the EHLO name.
    std::string url = "smtp://127.0.0.1:" + std::to_string(args.nPort) + "/" +
                      bench::HELO_NAME;
    lpSession->lpRecipients = curl_slist_append(nullptr, "<sink@bench.test>");
    lpSession->upload.lpText = text;
    curl_easy_setopt(lpCurl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(lpCurl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(lpCurl, CURLOPT_MAIL_FROM, "<bench@bench.test>");
    curl_easy_setopt(lpCurl, CURLOPT_MAIL_RCPT, lpSession->lpRecipients);
    curl_easy_setopt(lpCurl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(lpCurl, CURLOPT_READFUNCTION, ReadText);
    curl_easy_setopt(lpCurl, CURLOPT_READDATA, &lpSession->upload);
    if (text != nullptr)
        curl_easy_setopt(lpCurl, CURLOPT_INFILESIZE_LARGE,
                         (curl_off_t)text->size());
    if (!args.caFile.empty()) {
        curl_easy_setopt(lpCurl, CURLOPT_USE_SSL, (long)CURLUSESSL_ALL);
        curl_easy_setopt(lpCurl, CURLOPT_CAINFO, args.caFile.c_str());
    }
    if (bConnectOnly)
        curl_easy_setopt(lpCurl, CURLOPT_CONNECT_ONLY, 1L);
    return true;
}

void Close(SESSION *lpSession) {
    if (lpSession->lpCurl != nullptr)
        curl_easy_cleanup(lpSession->lpCurl); // QUIT, then the close
    curl_slist_free_all(lpSession->lpRecipients);
    lpSession->lpCurl = nullptr;
    lpSession->lpRecipients = nullptr;
}

bool SendOne(SESSION *lpSession) {
    lpSession->upload.nOffset = 0;
    return Check(curl_easy_perform(lpSession->lpCurl), "curl_easy_perform");
}

bool SendMessages(SESSION *lpSession, int nCount) {
    for (int i = 0; i < nCount; i++)
        if (!SendOne(lpSession))
            return false;
    return true;
}

int Send(const bench::ARGS &args) {
    std::string text = bench::MakeMessage(args.cbSize);
    SESSION session;
    if (!Open(&session, args, &text, false))
        return 1;
    // The first message opens the connection (and makes the TLS
    // handshake): it is sent before the clock starts, and one message
    // fewer after it, so that like the other clients the timed part holds
    // transactions only. With a single message the connect is timed too.
    int nTimed = args.nCount;
    if (args.nCount > 1) {
        if (!SendOne(&session))
            return 1;
        nTimed--;
    }
    auto start = std::chrono::steady_clock::now();
    if (!SendMessages(&session, nTimed))
        return 1;
    double dSeconds = bench::Seconds(start);
    Close(&session);
    bench::PrintSend(nTimed, args.cbSize, dSeconds);
    return 0;
}

int Idle(const bench::ARGS &args) {
    // As for the library: one handle connected and cleaned up first, so
    // that the process's one-time set-up is not counted per handle.
    SESSION first;
    if (!Open(&first, args, nullptr, true) ||
        !Check(curl_easy_perform(first.lpCurl), "connect"))
        return 1;
    Close(&first);
    std::vector<SESSION> sessions((size_t)args.nSessions);
    bench::MEMORY before = bench::ReadMemory();
    for (SESSION &session : sessions)
        if (!Open(&session, args, nullptr, true) ||
            !Check(curl_easy_perform(session.lpCurl), "connect"))
            return 1;
    bench::MEMORY after = bench::ReadMemory();
    for (SESSION &session : sessions)
        Close(&session);
    bench::PrintIdle(args.nSessions, before, after);
    return 0;
}

int Threads(const bench::ARGS &args) {
    std::string text = bench::MakeMessage(args.cbSize);
    std::vector<SESSION> sessions((size_t)args.nThreads);
    // Connected before the start like the library's sessions: each
    // thread's first message opens its connection, then count more follow.
    bool bOk = bench::RunThreads(
        args,
        [&](int t) {
            return Open(&sessions[(size_t)t], args, &text, false) &&
                   SendOne(&sessions[(size_t)t]);
        },
        [&](int t) { return SendMessages(&sessions[(size_t)t], args.nCount); },
        [&](int t) { Close(&sessions[(size_t)t]); });
    return bOk ? 0 : 1;
}

} // namespace

int main(int argc, char **argv) {
    bench::ARGS args = bench::ParseArgs(argc, argv);
    if (!Check(curl_global_init(CURL_GLOBAL_DEFAULT), "curl_global_init"))
        return 1;
    int nResult;
    if (args.mode == "send")
        nResult = Send(args);
    else if (args.mode == "idle")
        nResult = Idle(args);
    else
        nResult = Threads(args);
    curl_global_cleanup();
    return nResult;
}
