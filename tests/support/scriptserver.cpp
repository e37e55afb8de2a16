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

#include "scriptserver.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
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

using Clock = std::chrono::steady_clock;

} // namespace

struct Connection {
    Socket socket = kNoSocket;
    std::string received; // guarded by ScriptState::mutex
    bool ended = false;   // guarded by ScriptState::mutex
    size_t consumed = 0;  // bytes the script has read; server thread only
};

struct Part {
    size_t first; // index in the script of the part's first step
    std::vector<Step> steps;
};

struct ScriptState {
    std::vector<Step> script;
    std::vector<Part> parts;
    Chunking chunking = Chunking::Whole;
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

// Takes everything the socket has ready into the connection's record.
void ReadAvailable(ScriptState &st, Connection &conn, size_t index) {
    char buffer[kReadChunk];
    while (conn.socket != kNoSocket) {
        int n = static_cast<int>(
            recv(conn.socket, buffer, static_cast<int>(sizeof buffer), 0));
        if (n > 0) {
            bool overflow = false;
            {
                std::lock_guard<std::mutex> lock(st.mutex);
                overflow = conn.received.size() + n > kReceiveLimit;
                if (!overflow) {
                    conn.received.append(buffer, static_cast<size_t>(n));
                }
                st.changed.notify_all();
            }
            if (overflow) {
                Fail(st, "connection " + std::to_string(index) +
                             ": the client sent more than " +
                             std::to_string(kReceiveLimit) + " bytes");
                EndConnection(st, conn);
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

bool Listen(ScriptState &st) {
    StartSockets();
    Socket s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == kNoSocket) {
        Fail(st, "socket failed: " + std::to_string(LastSocketError()));
        return false;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0; // the system picks a free port
    socklen_t length = sizeof address;
    if (bind(s, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        listen(s, 16) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr *>(&address), &length) != 0 ||
        !SetNonBlocking(s)) {
        Fail(st, "listening on 127.0.0.1 failed: " +
                     std::to_string(LastSocketError()));
        CloseSocket(s);
        return false;
    }
    st.listener = s;
    st.port = ntohs(address.sin_port);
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
        "Greet", "Reply", "ReplyTo", "Read", "ReadUntil",
        "Send",  "Delay", "Close",   "Hold", "NextConnection"};
    const Step &step = st.script[index];
    std::string text = "script[" + std::to_string(index) + "] " +
                       kNames[static_cast<int>(step.kind)];
    if (step.kind == Step::Kind::ReplyTo ||
        step.kind == Step::Kind::ReadUntil) {
        text += "(\"" + Printable(step.match) + "\")";
    }
    return text;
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

// Sends the bytes of a step cut as the server's chunking says.
bool SendBytes(ScriptState &st, Connection &conn, const std::string &bytes,
               const std::string &where) {
    std::vector<std::string> chunks;
    if (st.chunking == Chunking::Whole) {
        chunks.push_back(bytes);
    } else if (st.chunking == Chunking::Lines) {
        size_t start = 0;
        while (start < bytes.size()) {
            size_t end = bytes.find('\n', start);
            end = end == std::string::npos ? bytes.size() : end + 1;
            chunks.push_back(bytes.substr(start, end - start));
            start = end;
        }
    } else {
        for (char c : bytes) {
            chunks.push_back(std::string(1, c));
        }
    }
    for (size_t i = 0; i < chunks.size(); i++) {
        if (chunks[i].empty()) {
            continue;
        }
        if (i > 0) {
            Pump(st, kChunkPauseMs);
        }
        if (!SendChunk(st, conn, chunks[i], where)) {
            return false;
        }
    }
    return true;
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

// Plays one part on its connection; false when the script failed or the
// server stops.
bool PlayPart(ScriptState &st, Connection &conn, size_t index,
              const Part &part) {
    for (size_t k = 0; k < part.steps.size(); k++) {
        if (st.stop) {
            return false;
        }
        const Step &step = part.steps[k];
        const std::string where = Describe(st, part.first + k);
        std::string taken;
        switch (step.kind) {
        case Step::Kind::Greet:
        case Step::Kind::Send:
            if (!SendBytes(st, conn, step.bytes, where)) {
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
    : state_(std::make_unique<ScriptState>()) {
    state_->parts = SplitParts(script);
    state_->script = std::move(script);
    state_->chunking = chunking;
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

} // namespace smtptest
