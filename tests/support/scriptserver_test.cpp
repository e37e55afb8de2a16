// scriptserver_test.cpp - tests of the scripted test server, driven by a
// plain socket client: what the script sends, how chunking cuts it, what
// the recorder keeps, connection parts, holding, and script failures.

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
