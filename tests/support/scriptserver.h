// scriptserver.h - a scripted SMTP server for protocol tests.
//
// The server listens on 127.0.0.1 on a free port and plays a script of
// server lines on its own thread, while it records every byte each client
// connection sent. A protocol test states what the server says and then
// asserts the exact bytes the client put on the wire.
//
// The script is split into parts, one per connection: Close, Hold and
// NextConnection end a part, and the next connection plays the steps after
// them. Connections beyond the last part play the last part again, so a
// script without those steps is the script of every connection.
//
// When a part has played, its connection stays open and is recorded, with
// nothing more answered, until the client closes it or the server stops;
// the bytes a client sends after the script (a QUIT, say) are therefore in
// Received() as soon as WaitForClose() returns. Every wait of the server
// (for a line, for a connection) ends after kStepTimeoutMs; a wait that
// runs out is a script failure, shown by Failure().
//
// This header names no socket type, so a test may include it together with
// any socket header of its own.
#ifndef SMTPTEST_SCRIPTSERVER_H
#define SMTPTEST_SCRIPTSERVER_H

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace smtptest {

// How the bytes of Greet, Reply, ReplyTo and Send go out: in one send, in
// one send per line (split after each LF), or in one send per byte, with a
// pause of about 1 ms between sends so the client sees them separately.
enum class Chunking { Whole, Lines, Bytes };

// Longest wait of any single step: a broken test fails instead of hanging.
constexpr int kStepTimeoutMs = 10000;

struct Step {
    enum class Kind {
        Greet,
        Reply,
        ReplyTo,
        Read,
        ReadUntil,
        Send,
        Delay,
        Close,
        Hold,
        NextConnection
    };
    Kind kind;
    std::string match; // ReplyTo: line prefix; ReadUntil: terminator
    std::string bytes; // what the server sends
    int milliseconds;  // Delay
};

// Sends bytes at once, without waiting for the client (the greeting).
Step Greet(std::string bytes);
// Waits for one complete line from the client (ending in LF), then sends
// bytes, which may hold several replies or none.
Step Reply(std::string bytes);
// Like Reply, but the line must start with prefix (compared without regard
// to case); another line is a script failure that ends the server's side
// of the connection, as Close does.
Step ReplyTo(std::string prefix, std::string bytes);
// Waits for one line and sends nothing.
Step Read();
// Reads until the bytes received end with terminator (for message data
// "\r\n.\r\n"; the line ending of the line before counts, so an empty
// message right after "DATA\r\n" is found too), and sends nothing.
Step ReadUntil(std::string terminator);
// Sends bytes now, without waiting.
Step Send(std::string bytes);
// Pauses the script; the connections are still recorded meanwhile.
Step Delay(int milliseconds);
// Ends the server's side of this connection: the client reads the end of
// the stream, and what it still sends is recorded. The next steps play on
// the next connection.
Step Close();
// Answers nothing more on this connection, which stays open until the
// client closes it; the next steps play on the next connection.
Step Hold();
// Ends this connection's part of the script; the connection stays open and
// recorded until the client closes it, and the next steps play on the next
// connection.
Step NextConnection();

// Joins lines, each followed by CR LF: Crlf({"250-a", "250 b"}) gives
// "250-a\r\n250 b\r\n".
std::string Crlf(std::initializer_list<std::string> lines);

// Shows bytes readably for failure messages: CR, LF, tab and other control
// bytes as escapes.
std::string Printable(const std::string &bytes);

struct ScriptState;

class ScriptServer {
  public:
    explicit ScriptServer(std::vector<Step> script,
                          Chunking chunking = Chunking::Whole);
    // Stops the thread and closes every socket; returns within a few ms.
    ~ScriptServer();
    ScriptServer(const ScriptServer &) = delete;
    ScriptServer &operator=(const ScriptServer &) = delete;

    // The listening port, 0 when the server could not listen (Failure()
    // then says why).
    unsigned short Port() const;
    // Every byte received on that connection so far (0 is the first).
    std::string Received(std::size_t connection = 0) const;
    // Connections accepted so far.
    std::size_t Connections() const;
    // Waits until the client has closed (or reset) that connection; after
    // that Received() of it is complete. Close and a failure only end the
    // server's sending side, so they too wait for the client. False when
    // the time ran out.
    bool WaitForClose(std::size_t connection, int timeoutMs);
    // Empty, or what went wrong in the script (the first failure).
    std::string Failure() const;
    // Waits until every part of the script has played; false when the time
    // ran out or the script failed.
    bool Finished(int timeoutMs);

  private:
    std::unique_ptr<ScriptState> state_;
    std::thread thread_;
};

} // namespace smtptest

#endif
