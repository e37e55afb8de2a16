// scriptserver_test.cpp - tests of the scripted test server, driven by a
// plain socket client: what the script sends, how chunking cuts it, what
// the recorder keeps, connection parts, holding, and script failures; on
// Linux also its TLS mode, driven by a plain OpenSSL client over memory
// buffers: dialogues recorded in clear, how records meet the socket, the
// close alert, the certificates, and handshakes that fail.

// The Winsock header comes before anything that may bring in <windows.h>.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <vector>
#endif

#include "scriptserver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

using namespace smtptest;

namespace {

#ifdef _WIN32
using Socket = SOCKET;
const Socket kNoSocket = INVALID_SOCKET;
void CloseSocket(Socket s) {
    closesocket(s);
}
#else
using Socket = int;
const Socket kNoSocket = -1;
void CloseSocket(Socket s) {
    close(s);
}
#endif

// Longest wait of a client read in these tests.
constexpr int kWaitMs = 5000;

// A blocking client socket with reads that wait a limited time.
class Client {
  public:
    enum class Read { Data, Timeout, Closed };

    explicit Client(unsigned short port) {
        socket_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        if (socket_ != kNoSocket &&
            connect(socket_, reinterpret_cast<sockaddr *>(&address),
                    sizeof address) != 0) {
            CloseSocket(socket_);
            socket_ = kNoSocket;
        }
    }
    ~Client() {
        Close();
    }

    bool Connected() const {
        return socket_ != kNoSocket;
    }

    void Send(const std::string &bytes) {
        ASSERT_EQ(static_cast<int>(bytes.size()),
                  static_cast<int>(send(socket_, bytes.data(),
                                        static_cast<int>(bytes.size()), 0)));
    }

    // One receive call, after waiting at most timeoutMs for data.
    Read ReadSome(std::string &into, int timeoutMs) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(socket_, &readable);
        timeval limit;
        limit.tv_sec = timeoutMs / 1000;
        limit.tv_usec = (timeoutMs % 1000) * 1000;
        if (select(static_cast<int>(socket_) + 1, &readable, nullptr, nullptr,
                   &limit) <= 0) {
            return Read::Timeout;
        }
        char buffer[4096];
        int n = static_cast<int>(
            recv(socket_, buffer, static_cast<int>(sizeof buffer), 0));
        if (n <= 0) {
            return Read::Closed;
        }
        into.append(buffer, static_cast<size_t>(n));
        reads_++;
        return Read::Data;
    }

    // Reads until count bytes arrived; fewer when the server stopped.
    std::string ReadBytes(size_t count) {
        std::string got;
        while (got.size() < count && ReadSome(got, kWaitMs) == Read::Data) {
        }
        return got;
    }

    // Reads until the bytes end with a complete line whose fourth byte is
    // a space: the end of one SMTP reply.
    std::string ReadReply() {
        std::string got;
        while (ReadSome(got, kWaitMs) == Read::Data) {
            size_t start = got.rfind('\n', got.size() - 2);
            start = start == std::string::npos ? 0 : start + 1;
            if (got.back() == '\n' && got.size() - start > 3 &&
                got[start + 3] == ' ') {
                break;
            }
        }
        return got;
    }

    // True when the server ended the stream (no data, no time-out).
    bool SeesEnd() {
        std::string rest;
        return ReadSome(rest, kWaitMs) == Read::Closed && rest.empty();
    }

    void Close() {
        if (socket_ != kNoSocket) {
            CloseSocket(socket_);
            socket_ = kNoSocket;
        }
    }

    int Reads() const {
        return reads_;
    }

  private:
    Socket socket_ = kNoSocket;
    int reads_ = 0;
};

} // namespace

// A dialogue: greeting, a reply per command line, the prefix compared
// without regard to case, and the client's QUIT after the script recorded.
TEST(ScriptServer, GreetsThenRepliesLineByLine) {
    const std::string ehloReply = Crlf({"250-mx.example", "250 SIZE 1000"});
    ScriptServer server({Greet("220 ready\r\n"), ReplyTo("EHLO", ehloReply),
                         Reply("250 ok\r\n")});
    ASSERT_NE(0, server.Port()) << server.Failure();
    Client client(server.Port());
    ASSERT_TRUE(client.Connected());

    EXPECT_EQ("220 ready\r\n", client.ReadReply());
    client.Send("ehlo client.example\r\n");
    EXPECT_EQ(ehloReply, client.ReadReply());
    client.Send("NOOP\r\n");
    EXPECT_EQ("250 ok\r\n", client.ReadReply());
    EXPECT_TRUE(server.Finished(kWaitMs));
    client.Send("QUIT\r\n");
    client.Close();

    ASSERT_TRUE(server.WaitForClose(0, kWaitMs));
    EXPECT_EQ("ehlo client.example\r\nNOOP\r\nQUIT\r\n", server.Received());
    EXPECT_EQ(1u, server.Connections());
    EXPECT_EQ("", server.Failure());
}

class ChunkingTest : public ::testing::TestWithParam<Chunking> {};

// Every chunking delivers the same bytes; Bytes really arrives in several
// reads.
TEST_P(ChunkingTest, DeliversTheSameBytes) {
    const std::string greeting = Crlf({"220-first", "220-second", "220 last"});
    const std::string reply = "250 ok\r\n";
    ScriptServer server({Greet(greeting), Reply(reply)}, GetParam());
    Client client(server.Port());
    ASSERT_TRUE(client.Connected());

    EXPECT_EQ(greeting, client.ReadBytes(greeting.size()));
    const int greetingReads = client.Reads();
    client.Send("NOOP\r\n");
    EXPECT_EQ(reply, client.ReadBytes(reply.size()));
    EXPECT_TRUE(server.Finished(kWaitMs));
    EXPECT_EQ("", server.Failure());

    // Sends a millisecond apart may still be read together on a loaded
    // machine; only byte-by-byte delivery is sure to take several reads.
    if (GetParam() == Chunking::Bytes) {
        EXPECT_GE(greetingReads, 2);
    }
}

std::string ChunkingName(const ::testing::TestParamInfo<Chunking> &info) {
    static const char *const kNames[] = {"Whole", "Lines", "Bytes"};
    return kNames[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(ScriptServer, ChunkingTest,
                         ::testing::Values(Chunking::Whole, Chunking::Lines,
                                           Chunking::Bytes),
                         ChunkingName);

// Lines that arrive together are answered one by one; message data is
// read to its end marker however it is cut; the recorder keeps every byte,
// also those after the script and a last line without LF.
TEST(ScriptServer, RecordsPipelinedLinesAndMessageData) {
    ScriptServer server({Greet("220 ready\r\n"), ReplyTo("MAIL", "250 a\r\n"),
                         ReplyTo("RCPT", "250 b\r\n"),
                         ReplyTo("DATA", "354 go\r\n"), ReadUntil("\r\n.\r\n"),
                         Send("250 queued\r\n")});
    Client client(server.Port());
    ASSERT_TRUE(client.Connected());
    EXPECT_EQ("220 ready\r\n", client.ReadReply());

    client.Send("MAIL FROM:<a@x>\r\nRCPT TO:<b@y>\r\n");
    EXPECT_EQ("250 a\r\n250 b\r\n", client.ReadBytes(14));
    client.Send("DATA\r\n");
    EXPECT_EQ("354 go\r\n", client.ReadReply());
    client.Send("Subject: t\r\n\r\n.");
    client.Send("..line\r\n.");
    client.Send("\r\n");
    EXPECT_EQ("250 queued\r\n", client.ReadReply());
    client.Send("QUIT\r\nno line end");
    client.Close();

    ASSERT_TRUE(server.WaitForClose(0, kWaitMs));
    EXPECT_EQ("MAIL FROM:<a@x>\r\nRCPT TO:<b@y>\r\nDATA\r\n"
              "Subject: t\r\n\r\n...line\r\n.\r\nQUIT\r\nno line end",
              server.Received());
    EXPECT_TRUE(server.Finished(0));
    EXPECT_EQ("", server.Failure());
}

// An empty message: the line end of "DATA" begins the end marker.
TEST(ScriptServer, EndMarkerRightAfterData) {
    ScriptServer server({Greet("220 ready\r\n"), ReplyTo("DATA", "354 go\r\n"),
                         ReadUntil("\r\n.\r\n"), Send("250 queued\r\n")});
    Client client(server.Port());
    ASSERT_TRUE(client.Connected());
    EXPECT_EQ("220 ready\r\n", client.ReadReply());
    client.Send("DATA\r\n.\r\n");
    EXPECT_EQ("354 go\r\n250 queued\r\n", client.ReadBytes(20));
    EXPECT_TRUE(server.Finished(kWaitMs));
}

// Parts of a script: the first connection ends with NextConnection, the
// second with Close (the client sees the end and is still recorded), and a
// third connection plays the last part again.
TEST(ScriptServer, PlaysOnePartPerConnection) {
    ScriptServer server({Greet("220 one\r\n"), ReplyTo("QUIT", "221 bye\r\n"),
                         NextConnection(), Greet("220 two\r\n"), Close()});
    {
        Client first(server.Port());
        ASSERT_TRUE(first.Connected());
        EXPECT_EQ("220 one\r\n", first.ReadReply());
        first.Send("QUIT\r\n");
        EXPECT_EQ("221 bye\r\n", first.ReadReply());
    }
    ASSERT_TRUE(server.WaitForClose(0, kWaitMs));
    EXPECT_FALSE(server.Finished(0));
    {
        Client second(server.Port());
        ASSERT_TRUE(second.Connected());
        EXPECT_EQ("220 two\r\n", second.ReadReply());
        EXPECT_TRUE(second.SeesEnd());
        second.Send("QUIT\r\n");
    }
    ASSERT_TRUE(server.WaitForClose(1, kWaitMs));
    EXPECT_TRUE(server.Finished(0));
    {
        Client third(server.Port());
        ASSERT_TRUE(third.Connected());
        EXPECT_EQ("220 two\r\n", third.ReadReply());
        EXPECT_TRUE(third.SeesEnd());
    }
    ASSERT_TRUE(server.WaitForClose(2, kWaitMs));

    EXPECT_EQ(3u, server.Connections());
    EXPECT_EQ("QUIT\r\n", server.Received(0));
    EXPECT_EQ("QUIT\r\n", server.Received(1));
    EXPECT_EQ("", server.Received(2));
    EXPECT_EQ("", server.Failure());
}

// Hold leaves a reply unfinished: the client's read waits and gets nothing
// until it gives up and closes.
TEST(ScriptServer, HoldKeepsTheClientWaiting) {
    ScriptServer server(
        {Greet("220 ready\r\n"), Reply("250-partial\r\n"), Hold()});
    Client client(server.Port());
    ASSERT_TRUE(client.Connected());
    EXPECT_EQ("220 ready\r\n", client.ReadReply());
    client.Send("EHLO x\r\n");
    EXPECT_EQ("250-partial\r\n", client.ReadBytes(13));

    std::string more;
    EXPECT_EQ(Client::Read::Timeout, client.ReadSome(more, 200));
    EXPECT_EQ("", more);
    EXPECT_TRUE(server.Finished(0));
    EXPECT_FALSE(server.WaitForClose(0, 0));
    client.Close();
    EXPECT_TRUE(server.WaitForClose(0, kWaitMs));
    EXPECT_EQ("EHLO x\r\n", server.Received());
}

// A line that does not start with the expected prefix fails the script,
// names both in Failure(), and ends the stream for the client.
TEST(ScriptServer, ReplyToMismatchFailsTheScript) {
    ScriptServer server({Greet("220 ready\r\n"),
                         ReplyTo("MAIL FROM:", "250 ok\r\n"),
                         Reply("250 never\r\n")});
    Client client(server.Port());
    ASSERT_TRUE(client.Connected());
    EXPECT_EQ("220 ready\r\n", client.ReadReply());
    client.Send("RCPT TO:<b@y>\r\n");
    EXPECT_TRUE(client.SeesEnd());

    EXPECT_FALSE(server.Finished(kWaitMs));
    const std::string failure = server.Failure();
    EXPECT_NE(std::string::npos,
              failure.find("script[1] ReplyTo(\"MAIL FROM:\")"))
        << failure;
    EXPECT_NE(std::string::npos, failure.find("\"RCPT TO:<b@y>\\r\\n\""))
        << failure;
}

// A server that waits for a line while its client stays connected stops
// at once when it is destroyed.
TEST(ScriptServer, StopsWhileWaitingForALine) {
    auto server = std::make_unique<ScriptServer>(
        std::vector<Step>{Greet("220 ready\r\n"), Reply("250 ok\r\n")});
    Client client(server->Port());
    ASSERT_TRUE(client.Connected());
    EXPECT_EQ("220 ready\r\n", client.ReadReply());
    const auto start = std::chrono::steady_clock::now();
    server.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              std::chrono::seconds(1));
    EXPECT_TRUE(client.SeesEnd());
}

#ifdef _WIN32

// This build has no TLS: a TLS step fails the script, saying so.
TEST(ScriptServer, TlsStepFailsWithoutTls) {
    ScriptServer server({Greet("220 ready\r\n"), StartTls()});
    Client client(server.Port());
    ASSERT_TRUE(client.Connected());
    EXPECT_EQ("220 ready\r\n", client.ReadReply());
    EXPECT_TRUE(client.SeesEnd());
    EXPECT_NE(std::string::npos, server.Failure().find("TLS is not built"))
        << server.Failure();
}

#else

namespace {

struct ContextFree {
    void operator()(SSL_CTX *context) const {
        SSL_CTX_free(context);
    }
};
using ClientContext = std::unique_ptr<SSL_CTX, ContextFree>;

// A client context that checks nothing itself; tests read the result of
// the certificate check when they want it.
ClientContext MakeClientContext(TlsProtocol protocol = TlsProtocol::Any) {
    ClientContext context(SSL_CTX_new(TLS_client_method()));
    if (protocol == TlsProtocol::Tls12) {
        SSL_CTX_set_max_proto_version(context.get(), TLS1_2_VERSION);
    } else if (protocol == TlsProtocol::Tls13) {
        SSL_CTX_set_min_proto_version(context.get(), TLS1_3_VERSION);
    }
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_NONE, nullptr);
    return context;
}

// The content types of the TLS records in bytes, in order; -1 for a rest
// that is no whole record.
std::vector<int> RecordTypes(const std::string &bytes) {
    std::vector<int> types;
    size_t at = 0;
    while (at < bytes.size()) {
        if (bytes.size() - at < 5) {
            types.push_back(-1);
            break;
        }
        const size_t length =
            (static_cast<size_t>(static_cast<unsigned char>(bytes[at + 3]))
             << 8) |
            static_cast<unsigned char>(bytes[at + 4]);
        if (bytes.size() - at < 5 + length) {
            types.push_back(-1);
            break;
        }
        types.push_back(static_cast<unsigned char>(bytes[at]));
        at += 5 + length;
    }
    return types;
}

constexpr int kApplicationData = 23;

// A TLS client over a Client's socket. OpenSSL works on memory buffers, so
// the test sees what every receive call got and what is still buffered.
class TlsClient {
  public:
    TlsClient(Client &client, SSL_CTX *context) : client_(client) {
        ssl_ = SSL_new(context);
        in_ = BIO_new(BIO_s_mem());
        out_ = BIO_new(BIO_s_mem());
        SSL_set_bio(ssl_, in_, out_);
        SSL_set_connect_state(ssl_);
        SSL_set_tlsext_host_name(ssl_, "localhost");
    }
    ~TlsClient() {
        SSL_free(ssl_);
    }
    TlsClient(const TlsClient &) = delete;
    TlsClient &operator=(const TlsClient &) = delete;

    SSL *Ssl() {
        return ssl_;
    }

    // Starts the handshake and returns the ClientHello instead of sending
    // it.
    std::string Hello() {
        SSL_do_handshake(ssl_);
        return Output();
    }

    // Bytes from the server that the test read itself.
    void Feed(const std::string &bytes) {
        BIO_write(in_, bytes.data(), static_cast<int>(bytes.size()));
    }

    bool Handshake() {
        for (;;) {
            const int result = SSL_do_handshake(ssl_);
            Flush();
            if (result == 1) {
                return true;
            }
            if (SSL_get_error(ssl_, result) != SSL_ERROR_WANT_READ ||
                !Receive()) {
                return false;
            }
        }
    }

    // One record of plaintext, in one send.
    void Send(const std::string &plain) {
        SSL_write(ssl_, plain.data(), static_cast<int>(plain.size()));
        Flush();
    }

    // Plaintext until count bytes came; fewer when the stream ended.
    std::string ReadPlain(size_t count) {
        std::string plain;
        char buffer[4096];
        while (plain.size() < count) {
            const int n =
                SSL_read(ssl_, buffer, static_cast<int>(sizeof buffer));
            if (n > 0) {
                plain.append(buffer, static_cast<size_t>(n));
            } else if (SSL_get_error(ssl_, n) != SSL_ERROR_WANT_READ ||
                       !Receive()) {
                break;
            }
        }
        return plain;
    }

    // The plaintext of the next record.
    std::string ReadRecord() {
        char buffer[4096];
        int n = 0;
        while ((n = SSL_read(ssl_, buffer, static_cast<int>(sizeof buffer))) <=
                   0 &&
               SSL_get_error(ssl_, n) == SSL_ERROR_WANT_READ && Receive()) {
        }
        return n > 0 ? std::string(buffer, static_cast<size_t>(n))
                     : std::string();
    }

    // True when the next thing from the server is its close_notify.
    bool SeesCloseNotify() {
        char byte;
        int n = 0;
        while ((n = SSL_read(ssl_, &byte, 1)) <= 0 &&
               SSL_get_error(ssl_, n) == SSL_ERROR_WANT_READ && Receive()) {
        }
        return n == 0 && SSL_get_error(ssl_, n) == SSL_ERROR_ZERO_RETURN;
    }

    // Sends the client's close_notify.
    void Shutdown() {
        SSL_shutdown(ssl_);
        Flush();
    }

    // Received bytes that OpenSSL has not taken yet.
    size_t Buffered() const {
        return BIO_ctrl_pending(in_);
    }

    // What the last receive call got.
    const std::string &LastReceived() const {
        return last_;
    }

  private:
    bool Receive() {
        std::string got;
        if (client_.ReadSome(got, kWaitMs) != Client::Read::Data) {
            return false;
        }
        last_ = got;
        Feed(got);
        return true;
    }

    std::string Output() {
        std::string bytes;
        char buffer[4096];
        int n = 0;
        while ((n = BIO_read(out_, buffer, static_cast<int>(sizeof buffer))) >
               0) {
            bytes.append(buffer, static_cast<size_t>(n));
        }
        return bytes;
    }

    void Flush() {
        const std::string bytes = Output();
        if (!bytes.empty()) {
            client_.Send(bytes);
        }
    }

    Client &client_;
    SSL *ssl_ = nullptr;
    BIO *in_ = nullptr;
    BIO *out_ = nullptr;
    std::string last_;
};

ServerOptions Implicit(Chunking chunking = Chunking::Whole,
                       TlsProtocol protocol = TlsProtocol::Any) {
    ServerOptions options;
    options.chunking = chunking;
    options.implicitTls = true;
    options.protocol = protocol;
    return options;
}

} // namespace

using TlsDialogueParam = std::tuple<Chunking, TlsProtocol>;
class TlsDialogueTest : public ::testing::TestWithParam<TlsDialogueParam> {};

// Implicit TLS with every chunking and both versions: the greeting comes
// encrypted after the handshake, replies follow lines, and the record is
// the client's plaintext, also what it sends after the script. Bytes
// chunking cuts the handshake too.
TEST_P(TlsDialogueTest, RecordsTheDialogueInClear) {
    const Chunking chunking = std::get<0>(GetParam());
    const TlsProtocol protocol = std::get<1>(GetParam());
    const std::string greeting = Crlf({"220-secure", "220 ready"});
    const std::string ehloReply = Crlf({"250-mx.example", "250 SIZE 1000"});
    ScriptServer server(
        {Greet(greeting), ReplyTo("EHLO", ehloReply), Reply("250 ok\r\n")},
        Implicit(chunking, protocol));
    ClientContext context = MakeClientContext();
    Client client(server.Port());
    ASSERT_TRUE(client.Connected());
    TlsClient tls(client, context.get());

    ASSERT_TRUE(tls.Handshake()) << server.Failure();
    EXPECT_EQ(protocol == TlsProtocol::Tls12 ? TLS1_2_VERSION : TLS1_3_VERSION,
              SSL_version(tls.Ssl()));
    if (chunking == Chunking::Bytes) {
        EXPECT_GE(client.Reads(), 10);
    }
    EXPECT_EQ(greeting, tls.ReadPlain(greeting.size()));
    tls.Send("EHLO client.example\r\n");
    EXPECT_EQ(ehloReply, tls.ReadPlain(ehloReply.size()));
    tls.Send("NOOP\r\n");
    EXPECT_EQ("250 ok\r\n", tls.ReadPlain(8));
    EXPECT_TRUE(server.Finished(kWaitMs));
    tls.Send("QUIT\r\n");
    client.Close();

    ASSERT_TRUE(server.WaitForClose(0, kWaitMs));
    EXPECT_EQ("EHLO client.example\r\nNOOP\r\nQUIT\r\n", server.Received());
    EXPECT_EQ("", server.Failure());
}

std::string
TlsDialogueName(const ::testing::TestParamInfo<TlsDialogueParam> &info) {
    static const char *const kChunkings[] = {"Whole", "Lines", "Bytes"};
    return std::string(kChunkings[static_cast<int>(std::get<0>(info.param))]) +
           (std::get<1>(info.param) == TlsProtocol::Tls12 ? "Tls12" : "Tls13");
}

INSTANTIATE_TEST_SUITE_P(
    ScriptServer, TlsDialogueTest,
    ::testing::Combine(
        ::testing::Values(Chunking::Whole, Chunking::Lines, Chunking::Bytes),
        ::testing::Values(TlsProtocol::Tls12, TlsProtocol::Tls13)),
    TlsDialogueName);

// STARTTLS: the plain part, then the handshake, whose ClientHello came in
// the same send as the STARTTLS line, then the secure part; the record
// holds both parts in clear.
TEST(ScriptServer, StartTlsRecordsBothPartsInClear) {
    ScriptServer server({Greet("220 plain\r\n"),
                         ReplyTo("EHLO", "250 STARTTLS\r\n"),
                         ReplyTo("STARTTLS", "220 go ahead\r\n"), StartTls(),
                         ReplyTo("EHLO", "250 secure\r\n")});
    ClientContext context = MakeClientContext();
    Client client(server.Port());
    ASSERT_TRUE(client.Connected());
    EXPECT_EQ("220 plain\r\n", client.ReadReply());
    client.Send("EHLO c\r\n");
    EXPECT_EQ("250 STARTTLS\r\n", client.ReadReply());

    TlsClient tls(client, context.get());
    client.Send("STARTTLS\r\n" + tls.Hello());
    const std::string plain = "220 go ahead\r\n";
    const std::string got = client.ReadBytes(plain.size());
    ASSERT_EQ(plain, got.substr(0, plain.size()));
    tls.Feed(got.substr(plain.size()));
    ASSERT_TRUE(tls.Handshake()) << server.Failure();
    tls.Send("EHLO c\r\n");
    EXPECT_EQ("250 secure\r\n", tls.ReadPlain(12));
    EXPECT_TRUE(server.Finished(kWaitMs));
    tls.Send("QUIT\r\n");
    client.Close();

    ASSERT_TRUE(server.WaitForClose(0, kWaitMs));
    EXPECT_EQ("EHLO c\r\nSTARTTLS\r\nEHLO c\r\nQUIT\r\n", server.Received());
    EXPECT_EQ("", server.Failure());
}

// Records: two records in one send, which one receive call gets whole;
// each decrypts on its own.
TEST(ScriptServer, RecordsGoOutInOneSend) {
    ScriptServer server(
        {Greet("220 ready\r\n"), Read(), Records({"250-a\r\n", "250 b\r\n"})},
        Implicit());
    ClientContext context = MakeClientContext();
    Client client(server.Port());
    ASSERT_TRUE(client.Connected());
    TlsClient tls(client, context.get());
    ASSERT_TRUE(tls.Handshake()) << server.Failure();
    EXPECT_EQ("220 ready\r\n", tls.ReadRecord());

    tls.Send("EHLO c\r\n");
    EXPECT_EQ("250-a\r\n", tls.ReadRecord());
    EXPECT_EQ((std::vector<int>{kApplicationData, kApplicationData}),
              RecordTypes(tls.LastReceived()));
    const int reads = client.Reads();
    EXPECT_EQ("250 b\r\n", tls.ReadRecord());
    EXPECT_EQ(reads, client.Reads());
    EXPECT_TRUE(server.Finished(kWaitMs));
    EXPECT_EQ("", server.Failure());
}

struct BehindHandshakeCase {
    const char *name;
    TlsProtocol protocol;
    bool startTls;
};

class BehindHandshakeTest
    : public ::testing::TestWithParam<BehindHandshakeCase> {};

// WithHandshake: the first encrypted bytes arrive in the same receive as
// the server's last handshake record, so the client has them once its
// handshake is done and reads them without another receive.
TEST_P(BehindHandshakeTest, DataComesWithTheLastHandshakeRecord) {
    const BehindHandshakeCase &c = GetParam();
    const std::string first = "220 secure\r\n";
    std::vector<Step> script;
    ServerOptions options;
    options.protocol = c.protocol;
    if (c.startTls) {
        script = {Greet("220 plain\r\n"), ReplyTo("STARTTLS", "220 go\r\n"),
                  StartTls(), WithHandshake(Send(first)), Read()};
    } else {
        options.implicitTls = true;
        script = {WithHandshake(Greet(first)), Read()};
    }
    ScriptServer server(script, options);
    ClientContext context = MakeClientContext();
    Client client(server.Port());
    ASSERT_TRUE(client.Connected());
    if (c.startTls) {
        EXPECT_EQ("220 plain\r\n", client.ReadReply());
        client.Send("STARTTLS\r\n");
        EXPECT_EQ("220 go\r\n", client.ReadReply());
    }
    TlsClient tls(client, context.get());
    ASSERT_TRUE(tls.Handshake()) << server.Failure();

    EXPECT_GT(tls.Buffered(), 0u);
    EXPECT_EQ(kApplicationData, RecordTypes(tls.LastReceived()).back());
    const int reads = client.Reads();
    EXPECT_EQ(first, tls.ReadPlain(first.size()));
    EXPECT_EQ(reads, client.Reads());
    tls.Send("NOOP\r\n");
    EXPECT_TRUE(server.Finished(kWaitMs));
    EXPECT_EQ(std::string(c.startTls ? "STARTTLS\r\n" : "") + "NOOP\r\n",
              server.Received());
    EXPECT_EQ("", server.Failure());
}

INSTANTIATE_TEST_SUITE_P(
    ScriptServer, BehindHandshakeTest,
    ::testing::Values(
        BehindHandshakeCase{"ImplicitTls12", TlsProtocol::Tls12, false},
        BehindHandshakeCase{"ImplicitTls13", TlsProtocol::Tls13, false},
        BehindHandshakeCase{"StartTls13", TlsProtocol::Tls13, true}),
    [](const ::testing::TestParamInfo<BehindHandshakeCase> &info) {
        return std::string(info.param.name);
    });

// CloseTls sends the close alert; the client may still send, and is
// recorded; Close then ends the stream; the client's own alert is noted.
TEST(ScriptServer, CloseTlsSendsTheCloseAlert) {
    ScriptServer server({Greet("220 ready\r\n"), CloseTls(), Read(), Close()},
                        Implicit());
    ClientContext context = MakeClientContext();
    Client client(server.Port());
    ASSERT_TRUE(client.Connected());
    TlsClient tls(client, context.get());
    ASSERT_TRUE(tls.Handshake()) << server.Failure();
    EXPECT_EQ("220 ready\r\n", tls.ReadPlain(11));
    EXPECT_TRUE(tls.SeesCloseNotify());
    EXPECT_FALSE(server.ReceivedCloseNotify());

    tls.Send("QUIT\r\n");
    EXPECT_TRUE(client.SeesEnd());
    tls.Shutdown();
    client.Close();
    ASSERT_TRUE(server.WaitForClose(0, kWaitMs));
    EXPECT_TRUE(server.ReceivedCloseNotify());
    EXPECT_EQ("QUIT\r\n", server.Received());
    EXPECT_TRUE(server.Finished(0));
    EXPECT_EQ("", server.Failure());
}

struct CertificateCase {
    const char *name;
    ServerCertificate certificate;
    const char *host; // a name, or an address
    long verdict;     // of a client that trusts the test CA
};

class CertificateTest : public ::testing::TestWithParam<CertificateCase> {};

// Each kind of server certificate, checked by a client that trusts only
// the test CA file: Good passes for the name and for the address, each of
// the others fails for its own reason.
TEST_P(CertificateTest, ClientTrustingTheTestCaSeesItsFault) {
    const CertificateCase &c = GetParam();
    ServerOptions options = Implicit();
    options.certificate = c.certificate;
    ScriptServer server({Greet("220 ready\r\n")}, options);
    ClientContext context = MakeClientContext();
    ASSERT_NE("", TestCaPath());
    ASSERT_EQ(1, SSL_CTX_load_verify_locations(context.get(),
                                               TestCaPath().c_str(), nullptr));
    Client client(server.Port());
    ASSERT_TRUE(client.Connected());
    TlsClient tls(client, context.get());
    X509_VERIFY_PARAM *param = SSL_get0_param(tls.Ssl());
    if (X509_VERIFY_PARAM_set1_ip_asc(param, c.host) != 1) {
        ASSERT_EQ(1, SSL_set1_host(tls.Ssl(), c.host));
    }

    ASSERT_TRUE(tls.Handshake()) << server.Failure();
    EXPECT_EQ(c.verdict, SSL_get_verify_result(tls.Ssl()));
    EXPECT_EQ("220 ready\r\n", tls.ReadPlain(11));
    EXPECT_TRUE(server.Finished(kWaitMs));
    EXPECT_EQ("", server.Failure());
}

INSTANTIATE_TEST_SUITE_P(
    ScriptServer, CertificateTest,
    ::testing::Values(
        CertificateCase{"GoodForTheName", ServerCertificate::Good, "localhost",
                        X509_V_OK},
        CertificateCase{"GoodForTheAddress", ServerCertificate::Good,
                        "127.0.0.1", X509_V_OK},
        CertificateCase{"Expired", ServerCertificate::Expired, "localhost",
                        X509_V_ERR_CERT_HAS_EXPIRED},
        CertificateCase{"WrongName", ServerCertificate::WrongName, "localhost",
                        X509_V_ERR_HOSTNAME_MISMATCH},
        CertificateCase{"SelfSigned", ServerCertificate::SelfSigned,
                        "localhost", X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT}),
    [](const ::testing::TestParamInfo<CertificateCase> &info) {
        return std::string(info.param.name);
    });

enum class Presented { Pkcs12, Pem, Nothing };

class ClientCertificateTest : public ::testing::TestWithParam<Presented> {};

// A server that asks for a client certificate names the test CA as the
// issuer it accepts, and shows the subject of what the client presented:
// the certificate of the PKCS #12 file (opened with its password, under
// its friendly name) or of the PEM file, or nothing.
TEST_P(ClientCertificateTest, ServerShowsTheClientsSubject) {
    ServerOptions options = Implicit();
    options.clientCertificate = ClientCertificate::Request;
    ScriptServer server({Greet("220 ready\r\n")}, options);
    ClientContext context = MakeClientContext();
    Client client(server.Port());
    ASSERT_TRUE(client.Connected());
    TlsClient tls(client, context.get());

    if (GetParam() == Presented::Pkcs12) {
        FILE *file = std::fopen(ClientPkcs12Path().c_str(), "rb");
        ASSERT_NE(nullptr, file);
        PKCS12 *bundle = d2i_PKCS12_fp(file, nullptr);
        std::fclose(file);
        EVP_PKEY *key = nullptr;
        X509 *cert = nullptr;
        ASSERT_EQ(1,
                  PKCS12_parse(bundle, kClientPassword, &key, &cert, nullptr));
        PKCS12_free(bundle);
        const unsigned char *alias = X509_alias_get0(cert, nullptr);
        EXPECT_STREQ(kClientFriendlyName,
                     reinterpret_cast<const char *>(alias));
        EXPECT_EQ(1, SSL_use_certificate(tls.Ssl(), cert));
        EXPECT_EQ(1, SSL_use_PrivateKey(tls.Ssl(), key));
        X509_free(cert);
        EVP_PKEY_free(key);
    } else if (GetParam() == Presented::Pem) {
        const std::string pem = ClientPemPath();
        ASSERT_EQ(1, SSL_use_certificate_file(tls.Ssl(), pem.c_str(),
                                              SSL_FILETYPE_PEM));
        ASSERT_EQ(1, SSL_use_PrivateKey_file(tls.Ssl(), pem.c_str(),
                                             SSL_FILETYPE_PEM));
    }

    ASSERT_TRUE(tls.Handshake()) << server.Failure();
    EXPECT_EQ("220 ready\r\n", tls.ReadPlain(11));
    EXPECT_TRUE(server.Finished(kWaitMs));
    EXPECT_EQ(GetParam() == Presented::Nothing ? "" : kClientSubject,
              server.ClientCertificateSubject());

    FILE *file = std::fopen(TestCaPath().c_str(), "r");
    ASSERT_NE(nullptr, file);
    X509 *authority = PEM_read_X509(file, nullptr, nullptr, nullptr);
    std::fclose(file);
    ASSERT_NE(nullptr, authority);
    STACK_OF(X509_NAME) *accepted = SSL_get_client_CA_list(tls.Ssl());
    ASSERT_EQ(1, sk_X509_NAME_num(accepted));
    EXPECT_EQ(0, X509_NAME_cmp(X509_get_subject_name(authority),
                               sk_X509_NAME_value(accepted, 0)));
    X509_free(authority);
    EXPECT_EQ("", server.Failure());
}

std::string PresentedName(const ::testing::TestParamInfo<Presented> &info) {
    static const char *const kNames[] = {"Pkcs12", "Pem", "Nothing"};
    return kNames[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(ScriptServer, ClientCertificateTest,
                         ::testing::Values(Presented::Pkcs12, Presented::Pem,
                                           Presented::Nothing),
                         PresentedName);

enum class ClientDoes {
    SendsNoHandshake,    // plain text where the ClientHello belongs
    CompletesThenCloses, // rejects the certificate after the handshake
    CompletesThenGoesOn, // accepts it and sends a command
};

struct FailedHandshakeCase {
    const char *name;
    ClientDoes client;
    bool expected;       // StartTlsExpectingFailure rather than StartTls
    const char *failure; // in Failure(), or empty for none
};

class FailedHandshakeTest
    : public ::testing::TestWithParam<FailedHandshakeCase> {};

// A handshake that fails is a script failure unless the step expects it;
// a step that expects it also takes a client that completes the handshake
// and then closes, but not one that goes on. StartTls as the first step
// makes that connection implicit TLS.
TEST_P(FailedHandshakeTest, FailsUnlessExpected) {
    const FailedHandshakeCase &c = GetParam();
    ScriptServer server(
        {c.expected ? StartTlsExpectingFailure() : StartTls(), Hold()});
    ClientContext context = MakeClientContext();
    {
        Client client(server.Port());
        ASSERT_TRUE(client.Connected());
        TlsClient tls(client, context.get());
        if (c.client == ClientDoes::SendsNoHandshake) {
            client.Send("EHLO c\r\n");
            std::string ignored;
            client.ReadSome(ignored, 200);
        } else {
            ASSERT_TRUE(tls.Handshake()) << server.Failure();
            if (c.client == ClientDoes::CompletesThenGoesOn) {
                tls.Send("EHLO c\r\n");
            }
        }
        if (*c.failure != '\0') {
            EXPECT_FALSE(server.Finished(kWaitMs));
        }
    }
    ASSERT_TRUE(server.WaitForClose(0, kWaitMs));
    if (*c.failure == '\0') {
        EXPECT_TRUE(server.Finished(kWaitMs));
        EXPECT_EQ("", server.Failure());
    } else {
        EXPECT_NE(std::string::npos, server.Failure().find(c.failure))
            << server.Failure();
    }
}

INSTANTIATE_TEST_SUITE_P(
    ScriptServer, FailedHandshakeTest,
    ::testing::Values(
        FailedHandshakeCase{"NoHandshake", ClientDoes::SendsNoHandshake, false,
                            "TLS handshake of connection 0 failed"},
        FailedHandshakeCase{"NoHandshakeExpected", ClientDoes::SendsNoHandshake,
                            true, ""},
        FailedHandshakeCase{"CloseExpected", ClientDoes::CompletesThenCloses,
                            true, ""},
        FailedHandshakeCase{"GoingOnNotExpected",
                            ClientDoes::CompletesThenGoesOn, true,
                            "went on after the handshake"}),
    [](const ::testing::TestParamInfo<FailedHandshakeCase> &info) {
        return std::string(info.param.name);
    });

#endif
