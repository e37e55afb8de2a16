// scriptserver.h - a scripted SMTP server for protocol tests.
//
// The server listens on 127.0.0.1 (or ::1) on a free port and plays a
// script of server lines on its own thread, while it records every byte
// each client connection sent. A protocol test states what the server says
// and then asserts the exact bytes the client put on the wire.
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
// On Linux a connection may be secured with TLS (OpenSSL), by StartTls or,
// with ServerOptions::implicitTls, from its start. The server then keeps
// the encrypted bytes in memory and decides itself how they reach the
// socket, chunked as for plain text; what it records is the client's
// plaintext, so Received() shows the whole dialogue in clear. The Windows
// builds have no TLS: a TLS step or option there is a script failure.
//
// This header names no socket type and no OpenSSL type, so a test may
// include it together with any socket or certificate header of its own.
#ifndef SMTPTEST_SCRIPTSERVER_H
#define SMTPTEST_SCRIPTSERVER_H

#include "testcerts.h"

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
// Over TLS: Whole sends each step's record, and each handshake flight, in
// one send; Lines makes a record of each line and sends every record, also
// those of the handshake, on its own; Bytes sends the encrypted stream,
// handshake included, one byte per send.
enum class Chunking { Whole, Lines, Bytes };

// Whether this build of the server has TLS.
#ifdef _WIN32
constexpr bool kTlsAvailable = false;
#else
constexpr bool kTlsAvailable = true;
#endif

// The protocol versions the server accepts.
enum class TlsProtocol { Any, Tls12, Tls13 };

// Whether the server asks the client for a certificate during the
// handshake (naming the test CA as the accepted issuer), and whether a
// client without one fails the handshake. The client's certificate is
// taken as it is, without checking it.
enum class ClientCertificate { None, Request, Require };

struct ServerOptions {
    Chunking chunking = Chunking::Whole;
    // Every connection starts with the TLS handshake, before its first
    // step (a part that opens with StartTls or StartTlsExpectingFailure
    // runs that step as its handshake instead).
    bool implicitTls = false;
    ServerCertificate certificate = ServerCertificate::Good;
    ClientCertificate clientCertificate = ClientCertificate::None;
    TlsProtocol protocol = TlsProtocol::Any;
    // Listens on the IPv6 loopback address ::1 instead of 127.0.0.1, and
    // on this port instead of a free one when it is not 0.
    bool ipv6 = false;
    unsigned short port = 0;
    // Session tickets sent at the end of each handshake: with TLS 1.3 as
    // records of their own right after the handshake, which decrypt to no
    // data. 0 sends none, so no session is ever resumed (with tickets, a
    // later connection to the same server may resume one).
    int sessionTickets = 0;
};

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
        NextConnection,
        Records,
        StartTls,
        CloseTls,
        KeyUpdate
    };
    Kind kind;
    std::string match; // ReplyTo: line prefix; ReadUntil: terminator
    std::string bytes; // what the server sends
    int milliseconds;  // Delay
    std::vector<std::string> records; // Records: one TLS record each
    bool expectFailure = false;       // StartTls: the client aborts
    bool withHandshake = false;       // see WithHandshake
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

// Sends each of records as a TLS record of its own, all in one send (one
// byte per send with Chunking::Bytes), so the client gets several records
// in one segment. Without TLS the records go out joined, in one send.
Step Records(std::vector<std::string> records);
// Runs the server side of the TLS handshake on this connection; from here
// on every step's bytes are encrypted and the client's plaintext is
// recorded. Client bytes that came after the line the script read last
// (a ClientHello right behind STARTTLS) are taken as handshake bytes. A
// handshake that fails, or a client that closes before its end, is a
// script failure.
Step StartTls();
// For a client that must abort the handshake (a certificate it rejects,
// say): runs the handshake like StartTls, which may fail or complete, then
// waits until the client closes the connection. A client that sends data
// instead, or keeps the connection open, is a script failure.
Step StartTlsExpectingFailure();
// Sends the TLS close_notify alert. Client bytes are still recorded; Close
// ends the stream as usual.
Step CloseTls();
// Sends a TLS 1.3 key update that asks the client for one back. The
// client's records that follow are readable only when its answer came
// first; a TLS 1.2 connection is a script failure.
Step KeyUpdate();
// Marks a Greet, Send or Records step that comes right after a handshake
// (the step after StartTls, or the first step of a part with implicit
// TLS): its records go out in the same send as the last record of the
// handshake's last server flight, so the client gets application data
// right behind its last handshake record. With TLS 1.3 they are sent
// before the client's Finished, as TLS allows a server to.
Step WithHandshake(Step step);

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
    ScriptServer(std::vector<Step> script, const ServerOptions &options);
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
    // Subject of the certificate the client presented in the handshake of
    // that connection, as kClientSubject shows it; empty when it presented
    // none.
    std::string ClientCertificateSubject(std::size_t connection = 0) const;
    // Whether the client sent the TLS close_notify alert on that
    // connection.
    bool ReceivedCloseNotify(std::size_t connection = 0) const;

  private:
    std::unique_ptr<ScriptState> state_;
    std::thread thread_;
};

} // namespace smtptest

#endif
