// scriptserver.cpp - the scripted test server: the listening socket, the
// server thread that plays the script part by part, and the recorder that
// keeps every byte each connection received.
//
// One thread does all socket work. Every wait of that thread goes through
// Pump, which reads whatever any open connection sent (the one the script
// plays on and those whose part has played), so a connection is recorded
// at all times, and which returns after a few milliseconds so the thread
// notices a stop at once. The sockets are non-blocking; select tells when
// they can be read.
//
// TLS (Linux only) runs over memory buffers: what the client sends goes
// into the connection's OpenSSL object and only the plaintext it yields is
// recorded; what OpenSSL writes is taken out and sent as the chunking
// says, so the script decides how records and flights meet the socket.

// The Winsock header comes before anything that may bring in <windows.h>.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#ifndef _WIN32
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#endif

#include "scriptserver.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>

namespace smtptest {

namespace {

#ifdef _WIN32
using Socket = SOCKET;
const Socket kNoSocket = INVALID_SOCKET;
// Windows never raises a signal for a send to a closed connection.
const int kSendFlags = 0;
const int kShutdownSend = SD_SEND;
#else
using Socket = int;
const Socket kNoSocket = -1;
// A send to a connection the client has reset must fail, not kill the test.
const int kSendFlags = MSG_NOSIGNAL;
const int kShutdownSend = SHUT_WR;
#endif

// Bytes taken from a socket per receive call.
constexpr size_t kReadChunk = 16384;
// Bytes kept per connection: far above any test message, and a client that
// sends without end fails the script instead of exhausting memory.
constexpr size_t kReceiveLimit = 64u * 1024u * 1024u;
// Slice of every wait, so that a stop is noticed within this time.
constexpr int kSliceMs = 10;
// Pause between the sends of Lines and Bytes chunking.
constexpr int kChunkPauseMs = 1;
// Characters of client bytes quoted in a failure message.
constexpr size_t kQuoteLimit = 200;
// Bytes of a TLS record header: type, version, length.
constexpr size_t kRecordHeader = 5;
#ifndef _WIN32
// Plaintext the server may send before the client's Finished (TLS 1.3): a
// full record, far above any greeting a test sends that way.
constexpr uint32_t kHalfRoundTripLimit = 16384;
#endif

using Clock = std::chrono::steady_clock;

} // namespace

// Where a connection stands with TLS: Failed drops what the client sends.
enum class Tls { Off, Handshaking, Open, Failed };

struct Connection {
    Socket socket = kNoSocket;
    std::string received; // guarded by ScriptState::mutex
    bool ended = false;   // guarded by ScriptState::mutex
    size_t consumed = 0;  // bytes the script has read; server thread only
    // TLS state; the server thread only, but for the two guarded fields.
    Tls tls = Tls::Off;
    bool expectAbort = false;  // TLS errors of the client are no failure
    std::string clientSubject; // guarded by ScriptState::mutex
    bool closeNotify = false;  // guarded by ScriptState::mutex
#ifndef _WIN32
    SSL *ssl = nullptr; // with its two memory buffers

    ~Connection() {
        SSL_free(ssl);
    }
#endif
};

struct Part {
    size_t first; // index in the script of the part's first step
    std::vector<Step> steps;
};

struct ScriptState {
    std::vector<Step> script;
    std::vector<Part> parts;
    Chunking chunking = Chunking::Whole;
    ServerOptions options;
#ifndef _WIN32
    SSL_CTX *context = nullptr; // made at the first handshake
#endif
    Socket listener = kNoSocket;
    unsigned short port = 0;
    std::atomic<bool> stop{false};

    mutable std::mutex mutex;
    std::condition_variable changed;
    // The vector grows on the server thread only, under the mutex.
    std::vector<std::unique_ptr<Connection>> connections;
    std::string failure;
    bool finished = false;
};

namespace {

// ---------------------------------------------------------------------
// Socket primitives for both systems
// ---------------------------------------------------------------------

void StartSockets() {
#ifdef _WIN32
    // Once per process; never cleaned up, other tests may still use it.
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)started;
#endif
}

void CloseSocket(Socket s) {
#ifdef _WIN32
    closesocket(s);
#else
    close(s);
#endif
}

int LastSocketError() {
#ifdef _WIN32
    return WSAGetLastError();
#else
    return errno;
#endif
}

bool WouldBlock() {
#ifdef _WIN32
    return WSAGetLastError() == WSAEWOULDBLOCK;
#else
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
#endif
}

bool SetNonBlocking(Socket s) {
#ifdef _WIN32
    u_long on = 1;
    return ioctlsocket(s, FIONBIO, &on) == 0;
#else
    int flags = fcntl(s, F_GETFL, 0);
    return flags >= 0 && fcntl(s, F_SETFL, flags | O_NONBLOCK) == 0;
#endif
}

// Whether select can watch the socket: on POSIX an fd_set holds only
// descriptors below FD_SETSIZE; a Winsock set counts sockets instead.
bool Selectable(Socket s) {
#ifdef _WIN32
    (void)s;
    return true;
#else
    return s >= 0 && s < FD_SETSIZE;
#endif
}

void SleepMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// ---------------------------------------------------------------------
// Recording and failures
// ---------------------------------------------------------------------

void Fail(ScriptState &st, const std::string &what) {
    std::lock_guard<std::mutex> lock(st.mutex);
    if (st.failure.empty()) {
        st.failure = what;
    }
    st.changed.notify_all();
}

bool HasFailed(ScriptState &st) {
    std::lock_guard<std::mutex> lock(st.mutex);
    return !st.failure.empty();
}

// Closes the socket of a connection that the client closed or reset.
void EndConnection(ScriptState &st, Connection &conn) {
    if (conn.socket != kNoSocket) {
        CloseSocket(conn.socket);
        conn.socket = kNoSocket;
    }
    std::lock_guard<std::mutex> lock(st.mutex);
    conn.ended = true;
    st.changed.notify_all();
}

// Appends client bytes to the connection's record; false when that would
// pass kReceiveLimit, which fails the script and ends the connection.
bool Record(ScriptState &st, Connection &conn, size_t index, const char *bytes,
            size_t count) {
    bool overflow = false;
    {
        std::lock_guard<std::mutex> lock(st.mutex);
        overflow = conn.received.size() + count > kReceiveLimit;
        if (!overflow) {
            conn.received.append(bytes, count);
        }
        st.changed.notify_all();
    }
    if (overflow) {
        Fail(st, "connection " + std::to_string(index) +
                     ": the client sent more than " +
                     std::to_string(kReceiveLimit) + " bytes");
        EndConnection(st, conn);
    }
    return !overflow;
}

// ---------------------------------------------------------------------
// TLS over memory buffers (Linux)
// ---------------------------------------------------------------------

#ifndef _WIN32

// OpenSSL's queued errors of this thread as text, the queue emptied.
std::string TlsErrors() {
    std::string text;
    char line[256]; // one error line of OpenSSL is far shorter
    while (unsigned long code = ERR_get_error()) {
        ERR_error_string_n(code, line, sizeof line);
        text += text.empty() ? "" : "; ";
        text += line;
    }
    return text.empty() ? "no OpenSSL error queued" : text;
}

// Takes what OpenSSL has written for the client.
std::string TakeOutput(Connection &conn) {
    std::string bytes;
    char chunk[kReadChunk];
    BIO *output = SSL_get_wbio(conn.ssl);
    int n = 0;
    while ((n = BIO_read(output, chunk, static_cast<int>(sizeof chunk))) > 0) {
        bytes.append(chunk, static_cast<size_t>(n));
    }
    return bytes;
}

// Records the plaintext of every complete record the client sent, and
// notes its close_notify.
void Decrypt(ScriptState &st, Connection &conn, size_t index) {
    char plain[kReadChunk];
    while (conn.tls == Tls::Open) {
        ERR_clear_error();
        int n = SSL_read(conn.ssl, plain, static_cast<int>(sizeof plain));
        if (n > 0) {
            if (!Record(st, conn, index, plain, static_cast<size_t>(n))) {
                return;
            }
            continue;
        }
        const int error = SSL_get_error(conn.ssl, n);
        if (error == SSL_ERROR_WANT_READ) {
            return;
        }
        if (error == SSL_ERROR_ZERO_RETURN) {
            std::lock_guard<std::mutex> lock(st.mutex);
            conn.closeNotify = true;
            st.changed.notify_all();
            return;
        }
        conn.tls = Tls::Failed;
        if (!conn.expectAbort) {
            Fail(st,
                 "connection " + std::to_string(index) +
                     ": a TLS record from the client failed: " + TlsErrors());
        }
    }
}

#endif

// Hands client bytes to the connection's TLS: the handshake takes them
// when it runs next; once it is done they are decrypted and recorded.
void TakeEncrypted(ScriptState &st, Connection &conn, size_t index,
                   const char *bytes, size_t count) {
#ifndef _WIN32
    if (conn.tls == Tls::Handshaking || conn.tls == Tls::Open) {
        BIO_write(SSL_get_rbio(conn.ssl), bytes, static_cast<int>(count));
        Decrypt(st, conn, index);
    }
#else
    (void)st, (void)conn, (void)index, (void)bytes, (void)count;
#endif
}

// Takes everything the socket has ready into the connection's record.
void ReadAvailable(ScriptState &st, Connection &conn, size_t index) {
    char buffer[kReadChunk];
    while (conn.socket != kNoSocket) {
        int n = static_cast<int>(
            recv(conn.socket, buffer, static_cast<int>(sizeof buffer), 0));
        if (n > 0) {
            if (conn.tls != Tls::Off) {
                TakeEncrypted(st, conn, index, buffer, static_cast<size_t>(n));
            } else if (!Record(st, conn, index, buffer,
                               static_cast<size_t>(n))) {
                return;
            }
        } else if (n < 0 && WouldBlock()) {
            return;
        } else {
            // 0: the client closed; an error: it reset the connection.
            EndConnection(st, conn);
        }
    }
}

// Waits up to ms for client bytes on any open connection and records
// them. With listener set, also returns early, true, when a connection
// waits to be accepted.
bool Pump(ScriptState &st, int ms, bool listener = false) {
    fd_set readable;
    FD_ZERO(&readable);
    Socket highest = 0;
    bool any = false;
    auto watch = [&](Socket s) {
        FD_SET(s, &readable);
        highest = std::max(highest, s);
        any = true;
    };
    // The vector only grows on this thread, so it is read here unlocked.
    for (auto &conn : st.connections) {
        if (conn->socket != kNoSocket && Selectable(conn->socket)) {
            watch(conn->socket);
        }
    }
    if (listener && st.listener != kNoSocket && Selectable(st.listener)) {
        watch(st.listener);
    }
    if (!any) {
        // A Winsock select with no socket at all fails at once.
        SleepMs(ms);
        return false;
    }
    timeval limit;
    limit.tv_sec = ms / 1000;
    limit.tv_usec = (ms % 1000) * 1000;
    int ready = select(static_cast<int>(highest) + 1, &readable, nullptr,
                       nullptr, &limit);
    if (ready <= 0) {
        return false;
    }
    for (size_t i = 0; i < st.connections.size(); i++) {
        Connection &conn = *st.connections[i];
        if (conn.socket != kNoSocket && FD_ISSET(conn.socket, &readable)) {
            ReadAvailable(st, conn, i);
        }
    }
    return listener && FD_ISSET(st.listener, &readable);
}

// ---------------------------------------------------------------------
// Listening and accepting
// ---------------------------------------------------------------------

// The loopback address the server listens on: 127.0.0.1, or ::1 when
// the options ask for IPv6.
bool Listen(ScriptState &st) {
    StartSockets();
    const bool ipv6 = st.options.ipv6;
    const char *loopback = ipv6 ? "::1" : "127.0.0.1";
    Socket s = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == kNoSocket) {
        Fail(st, "socket failed: " + std::to_string(LastSocketError()));
        return false;
    }
    sockaddr_in address{};
    sockaddr_in6 address6{};
    sockaddr *name = reinterpret_cast<sockaddr *>(&address);
    socklen_t length = sizeof address;
    if (ipv6) {
        address6.sin6_family = AF_INET6;
        address6.sin6_addr.s6_addr[15] = 1;
        address6.sin6_port = htons(st.options.port);
        name = reinterpret_cast<sockaddr *>(&address6);
        length = sizeof address6;
    } else {
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(st.options.port);
    }
    // Port 0: the system picks a free port.
    if (bind(s, name, length) != 0 || listen(s, 16) != 0 ||
        getsockname(s, name, &length) != 0 || !SetNonBlocking(s)) {
        Fail(st, std::string("listening on ") + loopback +
                     " failed: " + std::to_string(LastSocketError()));
        CloseSocket(s);
        return false;
    }
    st.listener = s;
    st.port = ntohs(ipv6 ? address6.sin6_port : address.sin_port);
    return true;
}

// Accepts the next connection; waits at most timeoutMs, or until the
// server stops when timeoutMs is negative. Null when none came.
Connection *AcceptNext(ScriptState &st, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!st.stop) {
        if (Pump(st, kSliceMs, true)) {
            Socket s = accept(st.listener, nullptr, nullptr);
            if (s != kNoSocket) {
                // Every send leaves at once, so Bytes chunking reaches the
                // client as separate segments.
                int on = 1;
                setsockopt(s, IPPROTO_TCP, TCP_NODELAY,
                           reinterpret_cast<const char *>(&on), sizeof on);
                SetNonBlocking(s);
                auto conn = std::make_unique<Connection>();
                conn->socket = s;
                Connection *result = conn.get();
                std::lock_guard<std::mutex> lock(st.mutex);
                st.connections.push_back(std::move(conn));
                st.changed.notify_all();
                return result;
            }
        }
        if (timeoutMs >= 0 && Clock::now() >= deadline) {
            return nullptr;
        }
    }
    return nullptr;
}

// ---------------------------------------------------------------------
// Playing the script
// ---------------------------------------------------------------------

// Names a step in failure messages: "script[3] ReplyTo("MAIL FROM:")".
std::string Describe(const ScriptState &st, size_t index) {
    static const char *const kNames[] = {
        "Greet",   "Reply",    "ReplyTo",  "Read",     "ReadUntil",
        "Send",    "Delay",    "Close",    "Hold",     "NextConnection",
        "Records", "StartTls", "CloseTls", "KeyUpdate"};
    const Step &step = st.script[index];
    std::string name = kNames[static_cast<int>(step.kind)];
    if (step.kind == Step::Kind::StartTls && step.expectFailure) {
        name += "ExpectingFailure";
    }
    if (step.kind == Step::Kind::ReplyTo ||
        step.kind == Step::Kind::ReadUntil) {
        name += "(\"" + Printable(step.match) + "\")";
    }
    if (step.withHandshake) {
        name = "WithHandshake(" + name + ")";
    }
    return "script[" + std::to_string(index) + "] " + name;
}

std::string Quote(const std::string &bytes) {
    if (bytes.size() <= kQuoteLimit) {
        return "\"" + Printable(bytes) + "\"";
    }
    return "\"" + Printable(bytes.substr(0, kQuoteLimit)) + "\"...";
}

std::string Unread(ScriptState &st, const Connection &conn) {
    std::lock_guard<std::mutex> lock(st.mutex);
    return conn.received.substr(conn.consumed);
}

// Sends all bytes of one chunk, waiting while the client's window is full.
bool SendChunk(ScriptState &st, Connection &conn, const std::string &chunk,
               const std::string &where) {
    const auto deadline =
        Clock::now() + std::chrono::milliseconds(kStepTimeoutMs);
    size_t sent = 0;
    while (sent < chunk.size()) {
        if (st.stop) {
            return false;
        }
        if (conn.socket == kNoSocket) {
            Fail(st, where + ": the client closed the connection before "
                             "the server's bytes were sent");
            return false;
        }
        int n = static_cast<int>(send(conn.socket, chunk.data() + sent,
                                      static_cast<int>(chunk.size() - sent),
                                      kSendFlags));
        if (n > 0) {
            sent += static_cast<size_t>(n);
        } else if (n < 0 && WouldBlock()) {
            if (Clock::now() >= deadline) {
                Fail(st, where + ": timeout sending to a client that does "
                                 "not read");
                return false;
            }
            Pump(st, kSliceMs);
        } else {
            Fail(st,
                 where + ": send failed: " + std::to_string(LastSocketError()));
            return false;
        }
    }
    return true;
}

// Cuts a step's bytes into the pieces that go out apart: with Lines one
// per line (split after each LF), otherwise all of them in one.
std::vector<std::string> Pieces(const std::string &bytes, Chunking chunking) {
    std::vector<std::string> pieces;
    if (chunking != Chunking::Lines) {
        pieces.push_back(bytes);
        return pieces;
    }
    size_t start = 0;
    while (start < bytes.size()) {
        size_t end = bytes.find('\n', start);
        end = end == std::string::npos ? bytes.size() : end + 1;
        pieces.push_back(bytes.substr(start, end - start));
        start = end;
    }
    return pieces;
}

// The pieces of a step that sends: its records, or its bytes as cut by the
// chunking.
std::vector<std::string> StepPieces(const ScriptState &st, const Step &step) {
    if (step.kind == Step::Kind::Records) {
        return step.records;
    }
    return Pieces(step.bytes, st.chunking);
}

// Sends every chunk with a send call of its own, about 1 ms apart; with
// Bytes chunking every byte is a chunk of its own.
bool SendChunks(ScriptState &st, Connection &conn,
                const std::vector<std::string> &chunks,
                const std::string &where) {
    std::vector<std::string> bytes;
    if (st.chunking == Chunking::Bytes) {
        for (const std::string &chunk : chunks) {
            for (char c : chunk) {
                bytes.push_back(std::string(1, c));
            }
        }
    }
    const std::vector<std::string> &sends =
        st.chunking == Chunking::Bytes ? bytes : chunks;
    bool first = true;
    for (const std::string &chunk : sends) {
        if (chunk.empty()) {
            continue;
        }
        if (!first) {
            Pump(st, kChunkPauseMs);
        }
        first = false;
        if (!SendChunk(st, conn, chunk, where)) {
            return false;
        }
    }
    return true;
}

// Turns plaintext pieces into what goes on the wire: each piece as it is,
// or over TLS as a record of its own (several for a piece longer than a
// record holds). early writes them before the handshake has ended, which
// TLS 1.3 allows a server.
bool Seal(ScriptState &st, Connection &conn,
          const std::vector<std::string> &pieces, bool early,
          std::vector<std::string> &wire, const std::string &where) {
    for (const std::string &piece : pieces) {
        if (piece.empty()) {
            continue;
        }
        if (conn.tls == Tls::Off) {
            wire.push_back(piece);
            continue;
        }
#ifndef _WIN32
        ERR_clear_error();
        size_t written = 0;
        const int result = early ? SSL_write_early_data(conn.ssl, piece.data(),
                                                        piece.size(), &written)
                                 : SSL_write_ex(conn.ssl, piece.data(),
                                                piece.size(), &written);
        if (result != 1 || written != piece.size()) {
            Fail(st, where + ": encrypting " + Quote(piece) +
                         " failed: " + TlsErrors());
            return false;
        }
        wire.push_back(TakeOutput(conn));
#else
        (void)early;
        Fail(st, where + ": TLS is not built into this server");
        return false;
#endif
    }
    return true;
}

// Sends pieces, over TLS as records: each in a send of its own, or all
// joined in one.
bool Deliver(ScriptState &st, Connection &conn,
             const std::vector<std::string> &pieces, bool joined,
             const std::string &where) {
    std::vector<std::string> wire;
    if (!Seal(st, conn, pieces, false, wire, where)) {
        return false;
    }
    if (joined) {
        std::string all;
        for (const std::string &chunk : wire) {
            all += chunk;
        }
        wire.assign(1, all);
    }
    return SendChunks(st, conn, wire, where);
}

// Sends the bytes of a step cut as the server's chunking says.
bool SendBytes(ScriptState &st, Connection &conn, const std::string &bytes,
               const std::string &where) {
    return Deliver(st, conn, Pieces(bytes, st.chunking), false, where);
}

// Waits until the unread client bytes hold terminator and takes them up to
// its end into taken. A match may begin in bytes read before (the CR LF of
// "DATA" starts the end of an empty message) but must end after them.
bool WaitFor(ScriptState &st, Connection &conn, size_t index,
             const std::string &terminator, std::string &taken,
             const std::string &where) {
    const auto deadline =
        Clock::now() + std::chrono::milliseconds(kStepTimeoutMs);
    const size_t back = terminator.size() - 1;
    for (;;) {
        bool ended = false;
        {
            std::lock_guard<std::mutex> lock(st.mutex);
            size_t from = conn.consumed > back ? conn.consumed - back : 0;
            size_t at = conn.received.find(terminator, from);
            while (at != std::string::npos &&
                   at + terminator.size() <= conn.consumed) {
                at = conn.received.find(terminator, at + 1);
            }
            if (at != std::string::npos) {
                size_t end = at + terminator.size();
                taken =
                    conn.received.substr(conn.consumed, end - conn.consumed);
                conn.consumed = end;
                return true;
            }
            ended = conn.ended;
        }
        if (st.stop) {
            return false;
        }
        if (ended) {
            Fail(st, where + ": connection " + std::to_string(index) +
                         " closed by the client before " + Quote(terminator) +
                         "; unread " + Quote(Unread(st, conn)));
            return false;
        }
        if (Clock::now() >= deadline) {
            Fail(st, where + ": timeout waiting for " + Quote(terminator) +
                         " on connection " + std::to_string(index) +
                         "; unread " + Quote(Unread(st, conn)));
            return false;
        }
        Pump(st, kSliceMs);
    }
}

bool StartsWithNoCase(const std::string &line, const std::string &prefix) {
    if (line.size() < prefix.size()) {
        return false;
    }
    for (size_t i = 0; i < prefix.size(); i++) {
        if (std::tolower(static_cast<unsigned char>(line[i])) !=
            std::tolower(static_cast<unsigned char>(prefix[i]))) {
            return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------------
// TLS steps
// ---------------------------------------------------------------------

#ifndef _WIN32

// Accepts the client's certificate as it is: the tests look at what the
// client presents, not at whether the server would trust it.
int AcceptAnyCertificate(int, X509_STORE_CTX *) {
    return 1;
}

// The server's TLS context, made at the first handshake from the options;
// null with why set when it cannot be made.
SSL_CTX *ServerContext(ScriptState &st, std::string &why) {
    if (st.context != nullptr) {
        return st.context;
    }
    const ServerOptions &options = st.options;
    SSL_CTX *context = SSL_CTX_new(TLS_server_method());
    if (context == nullptr) {
        why = TlsErrors();
        return nullptr;
    }
    const int lowest = options.protocol == TlsProtocol::Tls13 ? TLS1_3_VERSION
                                                              : TLS1_2_VERSION;
    const int highest = options.protocol == TlsProtocol::Tls12 ? TLS1_2_VERSION
                                                               : TLS1_3_VERSION;
    static const unsigned char kSessionContext[] = "smtptest";
    bool made =
        SSL_CTX_set_min_proto_version(context, lowest) == 1 &&
        SSL_CTX_set_max_proto_version(context, highest) == 1 &&
        SSL_CTX_set_num_tickets(
            context,
            static_cast<size_t>(std::max(0, options.sessionTickets))) == 1 &&
        SSL_CTX_set_session_id_context(context, kSessionContext,
                                       sizeof kSessionContext - 1) == 1;
    // Every handshake is a full one: no session cache, and a TLS 1.2
    // ticket only when tickets were asked for.
    SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_OFF);
    if (options.sessionTickets <= 0) {
        SSL_CTX_set_options(context, SSL_OP_NO_TICKET);
    }
    if (options.clientCertificate != ClientCertificate::None) {
        int mode = SSL_VERIFY_PEER;
        if (options.clientCertificate == ClientCertificate::Require) {
            mode |= SSL_VERIFY_FAIL_IF_NO_PEER_CERT;
        }
        SSL_CTX_set_verify(context, mode, AcceptAnyCertificate);
    }
    if (!made) {
        why = TlsErrors();
    } else if (!ConfigureServerContext(context, options.certificate)) {
        made = false;
        why = "the test certificates could not be made: " + TlsErrors();
    }
    if (!made) {
        SSL_CTX_free(context);
        return nullptr;
    }
    st.context = context;
    return context;
}

// Cuts encrypted bytes after each whole record; a rest that is no whole
// record stays one chunk.
std::vector<std::string> SplitRecords(const std::string &bytes) {
    std::vector<std::string> records;
    size_t start = 0;
    while (start < bytes.size()) {
        size_t end = bytes.size();
        if (bytes.size() - start >= kRecordHeader) {
            const size_t length =
                (static_cast<size_t>(
                     static_cast<unsigned char>(bytes[start + 3]))
                 << 8) |
                static_cast<unsigned char>(bytes[start + 4]);
            end = std::min(bytes.size(), start + kRecordHeader + length);
        }
        records.push_back(bytes.substr(start, end - start));
        start = end;
    }
    return records;
}

// Sends a handshake flight, in one send or with Lines one record per
// send, with the records of tail in the send of its last record.
bool SendFlight(ScriptState &st, Connection &conn, const std::string &flight,
                const std::vector<std::string> &tail,
                const std::string &where) {
    std::vector<std::string> chunks;
    if (st.chunking == Chunking::Lines) {
        chunks = SplitRecords(flight);
    } else if (!flight.empty()) {
        chunks.push_back(flight);
    }
    std::string joined;
    for (const std::string &record : tail) {
        joined += record;
    }
    if (chunks.empty()) {
        chunks.push_back(joined);
    } else {
        chunks.back() += joined;
    }
    return SendChunks(st, conn, chunks, where);
}

// The client certificate's subject, in RFC 2253 form; empty without one.
std::string PeerSubject(SSL *ssl) {
    X509 *peer = SSL_get0_peer_certificate(ssl);
    BIO *text = BIO_new(BIO_s_mem());
    std::string subject;
    if (peer != nullptr && text != nullptr &&
        X509_NAME_print_ex(text, X509_get_subject_name(peer), 0,
                           XN_FLAG_RFC2253) >= 0) {
        char *data = nullptr;
        long size = BIO_get_mem_data(text, &data);
        subject.assign(data, static_cast<size_t>(size));
    }
    BIO_free(text);
    return subject;
}

#endif

// Runs the server side of the TLS handshake on conn. early, when set, is
// the WithHandshake step whose records join the handshake's last server
// flight. True when the handshake succeeded, or failed as expectFailure
// allows (conn.tls is then Failed); false when the script failed or the
// server stops.
bool Handshake(ScriptState &st, Connection &conn, size_t index,
               bool expectFailure, const Step *early,
               const std::string &where) {
#ifndef _WIN32
    if (conn.tls != Tls::Off) {
        Fail(st, where + ": connection " + std::to_string(index) +
                     " is already TLS");
        return false;
    }
    if (early != nullptr && early->kind != Step::Kind::Greet &&
        early->kind != Step::Kind::Send && early->kind != Step::Kind::Records) {
        Fail(st, where + ": WithHandshake takes Greet, Send or Records");
        return false;
    }
    std::string why;
    SSL_CTX *context = ServerContext(st, why);
    BIO *input = BIO_new(BIO_s_mem());
    BIO *output = BIO_new(BIO_s_mem());
    conn.ssl = context != nullptr ? SSL_new(context) : nullptr;
    if (conn.ssl == nullptr || input == nullptr || output == nullptr) {
        BIO_free(input);
        BIO_free(output);
        Fail(st, where + ": no TLS for the server: " +
                     (why.empty() ? TlsErrors() : why));
        return false;
    }
    SSL_set_bio(conn.ssl, input, output);
    SSL_set_accept_state(conn.ssl);
    // Bytes after what the script read are the start of the handshake.
    {
        std::lock_guard<std::mutex> lock(st.mutex);
        const std::string pending = conn.received.substr(conn.consumed);
        conn.received.resize(conn.consumed);
        BIO_write(input, pending.data(), static_cast<int>(pending.size()));
    }
    conn.tls = Tls::Handshaking;
    conn.expectAbort = expectFailure;

    auto failed = [&](const std::string &what) {
        conn.tls = Tls::Failed;
        if (!expectFailure) {
            Fail(st, where + ": the TLS handshake of connection " +
                         std::to_string(index) + " failed: " + what);
        }
        return expectFailure;
    };
    // With TLS 1.3 the early step goes out behind the server's only
    // flight, before the client's Finished; SSL_read_early_data is the
    // call that lets a server write then. A client that negotiates TLS 1.2
    // gets it behind the server's last flight instead.
    bool halfRoundTrip =
        early != nullptr && st.options.protocol != TlsProtocol::Tls12;
    if (halfRoundTrip) {
        SSL_set_max_early_data(conn.ssl, kHalfRoundTripLimit);
    }
    bool earlySent = early == nullptr;
    const auto deadline =
        Clock::now() + std::chrono::milliseconds(kStepTimeoutMs);
    for (;;) {
        ERR_clear_error();
        std::vector<std::string> tail;
        if (halfRoundTrip) {
            char ignored[64]; // the client sends no early data
            size_t got = 0;
            const int result =
                SSL_read_early_data(conn.ssl, ignored, sizeof ignored, &got);
            if (result == SSL_READ_EARLY_DATA_SUCCESS) {
                return failed("the client sent early data");
            }
            const std::string flight = TakeOutput(conn);
            if (result == SSL_READ_EARLY_DATA_FINISH) {
                halfRoundTrip = false;
                earlySent = true;
                if (!Seal(st, conn, StepPieces(st, *early), true, tail,
                          where) ||
                    !SendFlight(st, conn, flight, tail, where)) {
                    return false;
                }
                continue;
            }
            if (SSL_get_error(conn.ssl, result) != SSL_ERROR_WANT_READ) {
                const std::string errors = TlsErrors();
                SendChunks(st, conn, {flight}, where);
                return failed(errors);
            }
            if (!flight.empty()) {
                // TLS 1.2: the rest is an ordinary handshake. (With TLS 1.3
                // this flight is a HelloRetryRequest.)
                halfRoundTrip = SSL_version(conn.ssl) >= TLS1_3_VERSION;
                if (!SendFlight(st, conn, flight, tail, where)) {
                    return false;
                }
            }
        } else {
            const int result = SSL_do_handshake(conn.ssl);
            const std::string flight = TakeOutput(conn);
            if (result == 1) {
                if (!earlySent && !Seal(st, conn, StepPieces(st, *early), false,
                                        tail, where)) {
                    return false;
                }
                if (!SendFlight(st, conn, flight, tail, where)) {
                    return false;
                }
                break;
            }
            if (SSL_get_error(conn.ssl, result) != SSL_ERROR_WANT_READ) {
                // The flight holds the alert that tells the client why.
                const std::string errors = TlsErrors();
                SendChunks(st, conn, {flight}, where);
                return failed(errors);
            }
            if (!SendFlight(st, conn, flight, tail, where)) {
                return false;
            }
        }
        // More of the client's handshake is needed.
        if (st.stop) {
            return false;
        }
        bool ended = false;
        {
            std::lock_guard<std::mutex> lock(st.mutex);
            ended = conn.ended;
        }
        if (ended) {
            return failed("the client closed the connection in the middle");
        }
        if (Clock::now() >= deadline) {
            conn.tls = Tls::Failed;
            Fail(st, where + ": timeout in the TLS handshake of connection " +
                         std::to_string(index));
            return false;
        }
        Pump(st, kSliceMs);
    }
    conn.tls = Tls::Open;
    {
        const std::string subject = PeerSubject(conn.ssl);
        std::lock_guard<std::mutex> lock(st.mutex);
        conn.clientSubject = subject;
    }
    // The client may have sent data right behind its last handshake record.
    Decrypt(st, conn, index);
    return true;
#else
    (void)conn, (void)index, (void)expectFailure, (void)early;
    Fail(st, where + ": TLS is not built into this server");
    return false;
#endif
}

// After a handshake the client must abort: waits until the client closes
// the connection; data from it, or no close in time, fails the script.
bool WaitForAbort(ScriptState &st, Connection &conn, size_t index,
                  const std::string &where) {
    const auto deadline =
        Clock::now() + std::chrono::milliseconds(kStepTimeoutMs);
    for (;;) {
        bool ended = false;
        bool data = false;
        {
            std::lock_guard<std::mutex> lock(st.mutex);
            ended = conn.ended;
            data = conn.received.size() > conn.consumed;
        }
        if (data) {
            Fail(st, where + ": connection " + std::to_string(index) +
                         " went on after the handshake with " +
                         Quote(Unread(st, conn)));
            return false;
        }
        if (ended) {
            return true;
        }
        if (st.stop) {
            return false;
        }
        if (Clock::now() >= deadline) {
            Fail(st, where + ": the client kept connection " +
                         std::to_string(index) +
                         " open after the handshake it should abort");
            return false;
        }
        Pump(st, kSliceMs);
    }
}

// Sends the close_notify alert on a connection whose TLS is open.
bool SendCloseNotify(ScriptState &st, Connection &conn, size_t index,
                     const std::string &where) {
#ifndef _WIN32
    if (conn.tls != Tls::Open) {
        Fail(st, where + ": connection " + std::to_string(index) +
                     " has no open TLS");
        return false;
    }
    ERR_clear_error();
    if (SSL_shutdown(conn.ssl) < 0) {
        Fail(st, where + ": " + TlsErrors());
        return false;
    }
    return SendChunks(st, conn, {TakeOutput(conn)}, where);
#else
    (void)conn, (void)index;
    Fail(st, where + ": TLS is not built into this server");
    return false;
#endif
}

bool SendKeyUpdate(ScriptState &st, Connection &conn, size_t index,
                   const std::string &where) {
#ifndef _WIN32
    if (conn.tls != Tls::Open || SSL_version(conn.ssl) != TLS1_3_VERSION) {
        Fail(st, where + ": connection " + std::to_string(index) +
                     " has no open TLS 1.3");
        return false;
    }
    ERR_clear_error();
    if (SSL_key_update(conn.ssl, SSL_KEY_UPDATE_REQUESTED) != 1 ||
        SSL_do_handshake(conn.ssl) != 1) {
        Fail(st, where + ": " + TlsErrors());
        return false;
    }
    return SendChunks(st, conn, {TakeOutput(conn)}, where);
#else
    (void)conn, (void)index;
    Fail(st, where + ": TLS is not built into this server");
    return false;
#endif
}

// Plays one part on its connection; false when the script failed or the
// server stops.
bool PlayPart(ScriptState &st, Connection &conn, size_t index,
              const Part &part) {
    const size_t count = part.steps.size();
    size_t k = 0;
    // Implicit TLS: the handshake comes first, unless the part opens with
    // a StartTls step of its own.
    if (st.options.implicitTls &&
        (count == 0 || part.steps[0].kind != Step::Kind::StartTls)) {
        const Step *early =
            count > 0 && part.steps[0].withHandshake ? &part.steps[0] : nullptr;
        if (!Handshake(st, conn, index, false, early,
                       "connection " + std::to_string(index) +
                           ": implicit TLS")) {
            return false;
        }
        k = early != nullptr ? 1 : 0;
    }
    for (; k < count; k++) {
        if (st.stop) {
            return false;
        }
        const Step &step = part.steps[k];
        const std::string where = Describe(st, part.first + k);
        std::string taken;
        if (step.withHandshake) {
            Fail(st, where + ": WithHandshake belongs right after StartTls, "
                             "or first in a part with implicit TLS");
            return false;
        }
        switch (step.kind) {
        case Step::Kind::Greet:
        case Step::Kind::Send:
            if (!SendBytes(st, conn, step.bytes, where)) {
                return false;
            }
            break;
        case Step::Kind::Records:
            if (!Deliver(st, conn, StepPieces(st, step), true, where)) {
                return false;
            }
            break;
        case Step::Kind::Reply:
        case Step::Kind::ReplyTo:
        case Step::Kind::Read:
            if (!WaitFor(st, conn, index, "\n", taken, where)) {
                return false;
            }
            if (step.kind == Step::Kind::ReplyTo &&
                !StartsWithNoCase(taken, step.match)) {
                Fail(st, where + ": connection " + std::to_string(index) +
                             " got the line " + Quote(taken));
                return false;
            }
            if (!SendBytes(st, conn, step.bytes, where)) {
                return false;
            }
            break;
        case Step::Kind::ReadUntil:
            if (!WaitFor(st, conn, index, step.match, taken, where)) {
                return false;
            }
            break;
        case Step::Kind::Delay: {
            const auto until =
                Clock::now() + std::chrono::milliseconds(step.milliseconds);
            while (!st.stop && Clock::now() < until) {
                Pump(st, kSliceMs);
            }
            break;
        }
        case Step::Kind::StartTls: {
            const Step *early = k + 1 < count && part.steps[k + 1].withHandshake
                                    ? &part.steps[k + 1]
                                    : nullptr;
            if (!Handshake(st, conn, index, step.expectFailure, early, where) ||
                (step.expectFailure && !WaitForAbort(st, conn, index, where))) {
                return false;
            }
            k += early != nullptr ? 1 : 0;
            break;
        }
        case Step::Kind::CloseTls:
            if (!SendCloseNotify(st, conn, index, where)) {
                return false;
            }
            break;
        case Step::Kind::KeyUpdate:
            if (!SendKeyUpdate(st, conn, index, where)) {
                return false;
            }
            break;
        case Step::Kind::Close:
            // Only the server's side is closed: the client sees the end of
            // the stream, and what it still sends is recorded, instead of
            // the reset that closing with unread bytes would cause.
            if (conn.socket != kNoSocket) {
                shutdown(conn.socket, kShutdownSend);
            }
            return true;
        case Step::Kind::Hold:
        case Step::Kind::NextConnection:
            return true;
        }
    }
    return true;
}

// Splits the script into the parts of successive connections.
std::vector<Part> SplitParts(const std::vector<Step> &script) {
    std::vector<Part> parts(1, Part{0, {}});
    for (size_t i = 0; i < script.size(); i++) {
        if (parts.back().steps.empty()) {
            parts.back().first = i;
        }
        parts.back().steps.push_back(script[i]);
        const Step::Kind kind = script[i].kind;
        if ((kind == Step::Kind::Close || kind == Step::Kind::Hold ||
             kind == Step::Kind::NextConnection) &&
            i + 1 < script.size()) {
            parts.push_back(Part{i + 1, {}});
        }
    }
    return parts;
}

// The server thread: one connection after another, each with its part.
void Serve(ScriptState &st) {
    const size_t count = st.parts.size();
    for (size_t c = 0; !st.stop; c++) {
        const Part &part = st.parts[std::min(c, count - 1)];
        const bool playing = !HasFailed(st);
        // A part that has not played yet must get its connection in time;
        // replays of the last part wait as long as the server runs.
        const bool awaited = playing && c < count && !part.steps.empty();
        Connection *conn = AcceptNext(st, awaited ? kStepTimeoutMs : -1);
        if (conn == nullptr) {
            if (!st.stop) {
                Fail(st, "no connection " + std::to_string(c) +
                             " came within " + std::to_string(kStepTimeoutMs) +
                             " ms for " + Describe(st, part.first));
            }
            continue;
        }
        // After a failure every connection is shut at once, so a client
        // fails fast instead of waiting for a reply.
        if (!playing || !PlayPart(st, *conn, c, part)) {
            if (conn->socket != kNoSocket) {
                shutdown(conn->socket, kShutdownSend);
            }
            continue;
        }
        if (c == count - 1) {
            std::lock_guard<std::mutex> lock(st.mutex);
            st.finished = true;
            st.changed.notify_all();
        }
    }
}

ServerOptions OptionsWith(Chunking chunking) {
    ServerOptions options;
    options.chunking = chunking;
    return options;
}

Step MakeStep(Step::Kind kind, std::string match, std::string bytes,
              int milliseconds) {
    Step step;
    step.kind = kind;
    step.match = std::move(match);
    step.bytes = std::move(bytes);
    step.milliseconds = milliseconds;
    return step;
}

} // namespace

// -------------------------------------------------------------------------
// Script steps and helpers
// -------------------------------------------------------------------------

Step Greet(std::string bytes) {
    return MakeStep(Step::Kind::Greet, {}, std::move(bytes), 0);
}

Step Reply(std::string bytes) {
    return MakeStep(Step::Kind::Reply, {}, std::move(bytes), 0);
}

Step ReplyTo(std::string prefix, std::string bytes) {
    return MakeStep(Step::Kind::ReplyTo, std::move(prefix), std::move(bytes),
                    0);
}

Step Read() {
    return MakeStep(Step::Kind::Read, {}, {}, 0);
}

Step ReadUntil(std::string terminator) {
    // An empty terminator would match at once; one LF stands in for it.
    if (terminator.empty()) {
        terminator = "\n";
    }
    return MakeStep(Step::Kind::ReadUntil, std::move(terminator), {}, 0);
}

Step Send(std::string bytes) {
    return MakeStep(Step::Kind::Send, {}, std::move(bytes), 0);
}

Step Delay(int milliseconds) {
    return MakeStep(Step::Kind::Delay, {}, {}, milliseconds);
}

Step Close() {
    return MakeStep(Step::Kind::Close, {}, {}, 0);
}

Step Hold() {
    return MakeStep(Step::Kind::Hold, {}, {}, 0);
}

Step NextConnection() {
    return MakeStep(Step::Kind::NextConnection, {}, {}, 0);
}

Step Records(std::vector<std::string> records) {
    Step step = MakeStep(Step::Kind::Records, {}, {}, 0);
    step.records = std::move(records);
    return step;
}

Step StartTls() {
    return MakeStep(Step::Kind::StartTls, {}, {}, 0);
}

Step StartTlsExpectingFailure() {
    Step step = MakeStep(Step::Kind::StartTls, {}, {}, 0);
    step.expectFailure = true;
    return step;
}

Step CloseTls() {
    return MakeStep(Step::Kind::CloseTls, {}, {}, 0);
}

Step KeyUpdate() {
    return MakeStep(Step::Kind::KeyUpdate, {}, {}, 0);
}

Step WithHandshake(Step step) {
    step.withHandshake = true;
    return step;
}

std::string Crlf(std::initializer_list<std::string> lines) {
    std::string text;
    for (const std::string &line : lines) {
        text += line;
        text += "\r\n";
    }
    return text;
}

std::string Printable(const std::string &bytes) {
    std::string text;
    for (char ch : bytes) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c == '\r') {
            text += "\\r";
        } else if (c == '\n') {
            text += "\\n";
        } else if (c == '\t') {
            text += "\\t";
        } else if (c == '\\' || c == '"') {
            text += '\\';
            text += ch;
        } else if (c < 0x20 || c >= 0x7f) {
            char hex[5]; // "\xHH" and the terminator
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            text += hex;
        } else {
            text += ch;
        }
    }
    return text;
}

// -------------------------------------------------------------------------
// ScriptServer
// -------------------------------------------------------------------------

ScriptServer::ScriptServer(std::vector<Step> script, Chunking chunking)
    : ScriptServer(std::move(script), OptionsWith(chunking)) {}

ScriptServer::ScriptServer(std::vector<Step> script,
                           const ServerOptions &options)
    : state_(std::make_unique<ScriptState>()) {
    state_->parts = SplitParts(script);
    state_->script = std::move(script);
    state_->chunking = options.chunking;
    state_->options = options;
    if (Listen(*state_)) {
        thread_ = std::thread(Serve, std::ref(*state_));
    }
}

ScriptServer::~ScriptServer() {
    state_->stop = true;
    if (thread_.joinable()) {
        thread_.join();
    }
    for (auto &conn : state_->connections) {
        if (conn->socket != kNoSocket) {
            CloseSocket(conn->socket);
            conn->socket = kNoSocket;
        }
    }
    if (state_->listener != kNoSocket) {
        CloseSocket(state_->listener);
    }
#ifndef _WIN32
    SSL_CTX_free(state_->context);
#endif
}

unsigned short ScriptServer::Port() const {
    return state_->port;
}

std::string ScriptServer::Received(size_t connection) const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (connection >= state_->connections.size()) {
        return {};
    }
    return state_->connections[connection]->received;
}

size_t ScriptServer::Connections() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->connections.size();
}

bool ScriptServer::WaitForClose(size_t connection, int timeoutMs) {
    std::unique_lock<std::mutex> lock(state_->mutex);
    return state_->changed.wait_for(
        lock, std::chrono::milliseconds(timeoutMs), [&] {
            return connection < state_->connections.size() &&
                   state_->connections[connection]->ended;
        });
}

std::string ScriptServer::Failure() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->failure;
}

bool ScriptServer::Finished(int timeoutMs) {
    std::unique_lock<std::mutex> lock(state_->mutex);
    state_->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        return state_->finished || !state_->failure.empty();
    });
    return state_->finished && state_->failure.empty();
}

std::string ScriptServer::ClientCertificateSubject(size_t connection) const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (connection >= state_->connections.size()) {
        return {};
    }
    return state_->connections[connection]->clientSubject;
}

bool ScriptServer::ReceivedCloseNotify(size_t connection) const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return connection < state_->connections.size() &&
           state_->connections[connection]->closeNotify;
}

} // namespace smtptest
