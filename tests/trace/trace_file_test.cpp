// trace_file_test.cpp - the trace library itself, loaded by the library from
// beside the program: the whole trace of a session against the scripted
// server, secret sends kept out of it, the socket error left as the call
// set it, dumps only when asked for, nothing recorded once disabled, a
// private appended file, and whole lines from many threads at once.
#include "session/session_fixture.h"

#include "message/auth.h"
#include "net/trace.h"
#include "net/tracehooks.h"
#include "net/wrappers.h"
#include "session/resolver_fixture.h"

#include <stdio.h>
#include <string.h>

#include <functional>
#include <iterator>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace {

// One record of the trace: the text after the time and the thread, and the
// bytes of the hex dump that follows it, if any.
struct TraceRecord {
    // What the line says after its bracketed thread number, such as "send(s=5, len=5, flags=0) =
    // 5" for a hook or "-- one" for a line of the library.
    std::string text;
    // The number in brackets on the head line; ThreadsWriteWholeLines uses it to check that one
    // thread's lines keep one number.
    unsigned long nThread;
    // Starts empty and grows by up to 16 bytes with each dump line. Its size is therefore also the
    // offset that the next dump line has to show.
    std::string dump;
};

// Returns an empty string when the file can't be opened, so a trace that was never written looks
// like one without records. Binary mode keeps the CR LF of Windows lines, which ParseTrace checks.
std::string ReadFile(const std::string &path) {
    std::string text;
    FILE *lpFile = fopen(path.c_str(), "rb");
    if (lpFile == nullptr)
        return text;
    char abBlock[4096];
    size_t n;
    // Appending by count keeps null bytes, and the loop ends at the first read that yields
    // nothing.
    while ((n = fread(abBlock, 1, sizeof(abBlock), lpFile)) > 0)
        text.append(abBlock, n);
    fclose(lpFile);
    return text;
}

// Takes upper-case digits only and gives -1 for the rest, so a dump in lower case makes
// ParseDumpLine refuse the line.
int HexValue(char ch) {
    if (ch >= '0' && ch <= '9')
        return ch - '0';
    if (ch >= 'A' && ch <= 'F')
        return ch - 'A' + 10;
    return -1;
}

// Reads a dump line's bytes from their fixed columns into dump; false when
// the line is no dump line or does not continue the dump.
bool ParseDumpLine(const std::string &line, std::string &dump) {
    // The offset is four spaces, at least four digits and one space. The pattern is left open at
    // its end, so the length of the match is where the byte columns begin: 9 for "    0010 ".
    static const std::regex kDumpHead("^    ([0-9A-F]{4,}) ");
    std::smatch match;
    if (!std::regex_search(line, match, kDumpHead))
        return false;
    // The printed offset has to equal the number of bytes gathered so far. After one full line
    // dump holds 16 bytes and the next line must say 0010; a lost, repeated or foreign dump line
    // is refused here.
    if (std::stoul(match[1].str(), nullptr, 16) != dump.size())
        return false;
    size_t nFirst = (size_t)match.length(0);
    for (size_t i = 0; i < 16; i++) {
        // Each byte takes three columns, and one more space parts the two groups of eight. With
        // nFirst at 9, byte 0 stands at column 10, byte 7 at 31, byte 8 at 35 and byte 15 at 56.
        size_t nColumn = nFirst + (i >= 8 ? 1 : 0) + 3 * i + 1;
        // The last line of a dump may hold fewer than 16 bytes: a blank column or the end of the
        // line stops the reading, and the bytes taken so far count.
        if (nColumn + 2 > line.size() || line[nColumn] == ' ')
            break;
        int nHigh = HexValue(line[nColumn]), nLow = HexValue(line[nColumn + 1]);
        if (nHigh < 0 || nLow < 0)
            return false;
        dump.push_back((char)(nHigh * 16 + nLow));
    }
    return true;
}

// Splits a trace into records; every line must be a record's head line or
// a dump line that continues the record before it.
testing::AssertionResult ParseTrace(const std::string &trace,
                                    std::vector<TraceRecord> &records) {
    // Date, time with milliseconds, the thread number as group 1 and the text as group 2. It has
    // to match the whole line and begins with a digit, so an indented dump line can't be taken for
    // a head line.
    static const std::regex kHead(
        "^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} \\[(\\d+)\\] "
        "(.*)$");
    records.clear();
    size_t nStart = 0;
    while (nStart < trace.size()) {
        size_t nEnd = trace.find('\n', nStart);
        // The last line needs its line feed too; a trace cut off in the middle of a line is a
        // failure, not a shorter trace.
        if (nEnd == std::string::npos)
            return testing::AssertionFailure() << "unended line at " << nStart;
        std::string line = trace.substr(nStart, nEnd - nStart);
        nStart = nEnd + 1;
#if defined(_WIN32)
        // On Windows the lines end in CR LF. The CR is required and then dropped, so that the
        // patterns see the same text on both platforms.
        if (line.empty() || line.back() != '\r')
            return testing::AssertionFailure() << "no CR LF: " << line;
        line.pop_back();
#endif
        std::smatch match;
        if (std::regex_match(line, match, kHead)) {
            // The dump begins empty; the dump lines that follow are added to this record through
            // records.back() until the next head line.
            records.push_back({match[2].str(), std::stoul(match[1].str()), ""});
        } else if (records.empty() ||
                   !ParseDumpLine(line, records.back().dump)) {
            return testing::AssertionFailure() << "stray line: " << line;
        }
    }
    return testing::AssertionSuccess();
}

// A text shorter than the prefix compares unequal, so it needs no check of its own.
bool StartsWith(const std::string &text, const char *lpszPrefix) {
    return text.compare(0, strlen(lpszPrefix), lpszPrefix) == 0;
}

// The bytes of every dump under records whose text starts with lpszCall.
std::string DumpsOf(const std::vector<TraceRecord> &records,
                    const char *lpszCall) {
    // Joined in trace order, the dumps of one call give the byte stream of one direction, however
    // it was split into calls. Callers pass the name with its "(s=", which keeps "send(s=" from
    // also taking in "sendto(s=".
    std::string bytes;
    for (const TraceRecord &record : records)
        if (StartsWith(record.text, lpszCall))
            bytes += record.dump;
    return bytes;
}

const TraceRecord *FindRecord(const std::vector<TraceRecord> &records,
                              const std::string &text) {
    // The first match wins, and the text may stand anywhere in the record. The pointer leads into
    // the caller's vector, so that vector must outlive it and stay unchanged while it is used.
    for (const TraceRecord &record : records)
        if (record.text.find(text) != std::string::npos)
            return &record;
    return nullptr;
}

// Gives each test a trace file of its own and takes back whatever enablings the test left. Tests
// enable with path_, do their calls, disable, and only then read the file with Records().
class FileTrace : public sessiontest::SessionTest {
  protected:
    void SetUp() override {
        sessiontest::SessionTest::SetUp();
        // The test's name and the process id keep test programs that run at the same time out of
        // each other's files.
        path_ = testing::TempDir() + "smtptrace_" +
                testing::UnitTest::GetInstance()->current_test_info()->name() +
                "_" + std::to_string(GetCurrentProcessId()) + ".log";
        // Enabling appends to an existing file, so a leftover from an earlier run would show up as
        // records of this test.
        remove(path_.c_str());
    }
    void TearDown() override {
        // The count belongs to the process, and a failed ASSERT leaves a test before its own
        // SmtpDisableTrace. Without this loop the next test would start with tracing on; it also
        // runs before the file is removed.
        while (g_nTraceUsers > 0)
            SmtpDisableTrace();
        sessiontest::SessionTest::TearDown();
        remove(path_.c_str());
    }

    // The trace so far, split into records.
    std::vector<TraceRecord> Records() {
        std::vector<TraceRecord> records;
        // A malformed trace fails the test here, but the records read before the bad line are
        // still returned. That is why tests that use front() or indexes assert on the vector
        // first.
        EXPECT_TRUE(ParseTrace(ReadFile(path_), records));
        return records;
    }

    std::string path_;
};

// Both texts are compared byte for byte with the dumps of the receives, so their line ends matter.
const std::string kGreeting = "220 mail.example ESMTP ready\r\n";
const std::string kHello = "250-mail.example\r\n250 SIZE 1000\r\n";

TEST_F(FileTrace, SessionTraceHoldsEveryByteSentAndReceived) {
    const std::string replies[] = {kHello, "250 ok\r\n", "252 maybe\r\n",
                                   "221 bye\r\n"};
    Serve({smtptest::Greet(kGreeting), smtptest::Reply(replies[0]),
           smtptest::Reply(replies[1]), smtptest::Reply(replies[2]),
           smtptest::Reply(replies[3])});
    // Enabled before the connect, so that the socket's creation and the greeting are in the trace
    // as well.
    ASSERT_EQ(TRUE, SmtpEnableTraceA(path_.c_str(), TRACE_HEXDUMP));
    HCLIENT hClient = Connect();
    ASSERT_NE(INVALID_CLIENT, hClient) << std::hex << SmtpGetLastError();
    EXPECT_EQ(250, SmtpCommandA(hClient, "NOOP", nullptr));
    EXPECT_EQ(252, SmtpCommandA(hClient, "VRFY", "postmaster"));
    SmtpDisconnect(hClient);
    // What the scripted server received is the yardstick for the dumps of the sends; it doesn't
    // come from the trace, so a byte missing there shows up as a difference.
    std::string sent = Sent();
    EXPECT_EQ(TRUE, SmtpDisableTrace());

    std::vector<TraceRecord> records = Records();
    ASSERT_FALSE(records.empty());
    // Equality, not a search: a byte dumped twice, left out or out of order fails as well.
    EXPECT_EQ(sent, DumpsOf(records, "send(s="));
    EXPECT_EQ(kGreeting + replies[0] + replies[1] + replies[2] + replies[3],
              DumpsOf(records, "recv(s="));
    EXPECT_NE(std::string::npos, sent.find("NOOP\r\nVRFY postmaster\r\nQUIT"));

    // The calls around the data, with their arguments.
    std::string address = "addr=127.0.0.1:" + std::to_string(server_->Port());
    EXPECT_NE(nullptr, FindRecord(records, "socket(af=2, type=1, protocol=0)"));
    const TraceRecord *lpConnect = FindRecord(records, "connect(s=");
    ASSERT_NE(nullptr, lpConnect);
    EXPECT_NE(std::string::npos, lpConnect->text.find(address))
        << lpConnect->text;
    EXPECT_NE(nullptr, FindRecord(records, "select(nfds="));
    EXPECT_NE(nullptr, FindRecord(records, "closesocket(s="));
    EXPECT_TRUE(StartsWith(records.front().text, "trace enabled: process "));
    // The line written by the disabling gives the count left after it, here 0 as there was one
    // enabling.
    EXPECT_TRUE(StartsWith(records.back().text, "trace disabled: enablings 0"));
}

// A name looked up with getaddrinfo (its hints and the addresses of the
// list), the list given back, and an IPv6 socket with its addresses.
TEST_F(FileTrace, NameLookupAndIpv6ConnectAreTraced) {
    smtptest::ServerOptions options;
    options.ipv6 = true;
    // Built by hand because the server needs the IPv6 option.
    server_ = std::make_unique<smtptest::ScriptServer>(
        std::vector<smtptest::Step>{smtptest::Greet(kGreeting),
                                    smtptest::Reply(kHello),
                                    smtptest::Reply("221 bye\r\n")},
        options);
    // Port 0 stands for a server that could not be set up. Its failure text is copied first, since
    // reset() destroys the object that gives it.
    if (server_->Port() == 0) {
        std::string failure = server_->Failure();
        server_.reset();
        GTEST_SKIP() << "no IPv6 loopback on this system (" << failure << ")";
    }
    // The order of the families is the order in which the getaddrinfo line below lists the
    // addresses.
    sessiontest::FakeResolver resolver(
        {sessiontest::Family::Ipv6, sessiontest::Family::Ipv4});
    ASSERT_EQ(TRUE, SmtpEnableTraceA(path_.c_str(), 0));
    HCLIENT hClient =
        SmtpConnectA(sessiontest::kBothFamiliesName, server_->Port(), 5,
                     SMTP_OPTION_EXTENDED, nullptr, nullptr);
    ASSERT_NE(INVALID_CLIENT, hClient) << std::hex << SmtpGetLastError();
    SmtpDisconnect(hClient);
    Sent();
    SmtpDisableTrace();

    std::vector<TraceRecord> records = Records();
    EXPECT_NE(nullptr,
              FindRecord(records, "getaddrinfo(node=\"both.test\", "
                                  "service=NULL, hints={flags=0x0, family=0, "
                                  "type=1, protocol=6}) = 0 {[::1]:0, "
                                  "127.0.0.1:0}"));
    EXPECT_NE(nullptr, FindRecord(records, "freeaddrinfo(ai="));
    // 23 is the number Windows gives the IPv6 family. The test expects it on other platforms too,
    // where the system's own number may differ.
    EXPECT_NE(nullptr,
              FindRecord(records, "socket(af=23, type=1, protocol=0)"));
    // The lookup was made without a service, so its list shows port 0; the server's port is first
    // seen in the connect. The length of 28 is the size of an IPv6 socket address.
    std::string address = "addr=[::1]:" + std::to_string(server_->Port());
    const TraceRecord *lpConnect = FindRecord(records, "connect(s=");
    ASSERT_NE(nullptr, lpConnect);
    EXPECT_NE(std::string::npos, lpConnect->text.find(address + ", len=28)"))
        << lpConnect->text;
    // Only the address is compared, because the system picks the local port.
    const TraceRecord *lpLocal = FindRecord(records, "getsockname(s=");
    ASSERT_NE(nullptr, lpLocal);
    EXPECT_NE(std::string::npos, lpLocal->text.find("addr=[::1]:"))
        << lpLocal->text;
}

// The plaintext of the encrypted stream in one direction: the dumps of the
// library's lines that follow each "Encrypted buffer" (or "Decrypted
// buffer") line.
std::string StreamDumps(const std::vector<TraceRecord> &records,
                        const char *lpszLine) {
    std::string bytes;
    // The line and its dump are two records, so the loop looks at pairs. Writing i + 1 < size()
    // instead of i < size() - 1 matters for an empty vector, where the subtraction would wrap
    // round. If the next record has no " bytes:", as when the content was hidden, the pair adds
    // nothing.
    for (size_t i = 0; i + 1 < records.size(); i++)
        if (StartsWith(records[i].text, lpszLine) &&
            StartsWith(records[i + 1].text, "-- ") &&
            records[i + 1].text.find(" bytes:") != std::string::npos)
            bytes += records[i + 1].dump;
    return bytes;
}

#ifndef _WIN32
// A secure session: the plaintext appears in the lines of the encrypted
// stream (each with its dump), every reply byte read as it was delivered
// (the reply code one byte at a time), and never in the socket calls' own
// dumps, which hold the records. The login's user name and password, and
// their Base64, are nowhere in the trace.
TEST_F(FileTrace, SecureSessionTracesThePlaintextOfTheStream) {
    smtptest::ServerOptions options;
    options.implicitTls = true;
    std::string ca = smtptest::TestCaPath();
    ASSERT_FALSE(ca.empty());
    // SSL_CERT_FILE names the CA file that OpenSSL reads by default, so it has to be set before
    // the connect for the server's test certificate to be accepted. It stays set for the rest of
    // the process.
    setenv("SSL_CERT_FILE", ca.c_str(), 1);
    const std::string hello = "250-mail.example\r\n250 AUTH LOGIN\r\n";
    // 4 characters for "250 ", 94 letters and CR LF make exactly 100 bytes, the length looked for
    // in the "Decrypted buffer of 100 bytes" line below.
    const std::string reply = "250 " + std::string(94, 'p') + "\r\n";
    // In the order of the commands: EHLO, AUTH LOGIN, the user name, the password, NOOP and QUIT.
    // A change to the login's steps has to be matched here.
    const std::string replies[] = {hello,
                                   "334 VXNlcm5hbWU6\r\n",
                                   "334 UGFzc3dvcmQ6\r\n",
                                   "235 welcome\r\n",
                                   reply,
                                   "221 bye\r\n"};
    std::vector<smtptest::Step> script = {smtptest::Greet(kGreeting)};
    for (const std::string &r : replies)
        script.push_back(smtptest::Reply(r));
    server_ = std::make_unique<smtptest::ScriptServer>(script, options);
    ASSERT_EQ(TRUE, SmtpEnableTraceA(path_.c_str(), TRACE_HEXDUMP));
    HCLIENT hClient = SmtpConnectA(
        "localhost", server_->Port(), 5,
        SMTP_OPTION_SECURE | SMTP_OPTION_SECURE_NOEXT | SMTP_OPTION_EXTENDED,
        "client", nullptr);
    ASSERT_NE(INVALID_CLIENT, hClient) << std::hex << SmtpGetLastError();
    EXPECT_EQ(235, SmtpAuthenticateA(hClient, SMTP_AUTH_LOGIN, "someuser",
                                     "secretpassword"));
    EXPECT_EQ(250, SmtpCommandA(hClient, "NOOP", nullptr));
    SmtpDisconnect(hClient);
    std::string sent = Sent();
    SmtpDisableTrace();

    // The user name and the password went out, in Base64.
    const char *kSecrets[] = {"someuser", "secretpassword",
                              "c29tZXVzZXI=", "c2RvxdA3gWAdb2zoopN="};
    // Without these two checks the search below would also pass if the login had never sent its
    // data.
    EXPECT_NE(std::string::npos, sent.find(kSecrets[2]));
    EXPECT_NE(std::string::npos, sent.find(kSecrets[3]));
    std::string trace = ReadFile(path_);
    std::vector<TraceRecord> records = Records();
    std::string traceSent = StreamDumps(records, "-- Encrypted buffer of ");
    // Two searches are needed: the file shows dumped bytes as hex, where a plain text search can't
    // find them, while traceSent holds the same bytes decoded.
    for (const char *lpszSecret : kSecrets) {
        EXPECT_EQ(std::string::npos, trace.find(lpszSecret)) << lpszSecret;
        EXPECT_EQ(std::string::npos, traceSent.find(lpszSecret)) << lpszSecret;
    }
    // The login's lines keep even their length out of the trace.
    EXPECT_NE(nullptr,
              FindRecord(records, "-- Encrypted buffer of " TRACE_HIDDEN_TEXT));
    EXPECT_NE(std::string::npos, traceSent.find("EHLO client\r\n"));
    EXPECT_NE(std::string::npos, traceSent.find("AUTH LOGIN\r\n"));
    EXPECT_NE(std::string::npos, traceSent.find("NOOP\r\nQUIT\r\n"));

    std::string received;
    for (const std::string &r : replies)
        received += r;
    // The server's whole output, greeting included, has to come back from the decrypted lines with
    // nothing lost, repeated or moved.
    EXPECT_EQ(kGreeting + received,
              StreamDumps(records, "-- Decrypted buffer of "));
    // The 100-byte reply is taken in one piece, as it arrived: the reader
    // keeps whole receives and parses them itself.
    EXPECT_NE(nullptr, FindRecord(records, "-- Decrypted buffer of 100 bytes"));
    EXPECT_EQ(nullptr, FindRecord(records, "-- Decrypted buffer of 1 bytes"));
    // The socket calls carry TLS records, so the readable command must not turn up in their dumps;
    // the next check does the same for the received reply.
    EXPECT_EQ(std::string::npos, DumpsOf(records, "send(s=").find("NOOP"));
    EXPECT_EQ(std::string::npos,
              DumpsOf(records, "recv(s=").find(std::string(94, 'p')));
}
#endif

// The same against the real implicit-TLS server of the test command
// (SMTP_TEST_TLS_SERVER; the Windows runs trust its CA through the prefix's
// root store): the commands in the plaintext dumps, the login hidden.
TEST_F(FileTrace, SecureSessionWithARealServerHidesTheLogin) {
    // Only the port after the last colon is used; the connection goes to "localhost" whatever host
    // the variable names.
    const char *lpszServer = getenv("SMTP_TEST_TLS_SERVER");
    const char *lpszColon =
        lpszServer != nullptr ? strrchr(lpszServer, ':') : nullptr;
    if (lpszColon == nullptr)
        GTEST_SKIP() << "SMTP_TEST_TLS_SERVER is not set (scripts/test "
                        "sets it)";
    // An unset and an empty variable both lead to the default password.
    const char *lpszPassword = getenv("SMTP_TEST_PASSWORD");
    std::string password = lpszPassword != nullptr && *lpszPassword != '\0'
                               ? lpszPassword
                               : "secret";
    ASSERT_EQ(TRUE, SmtpEnableTraceA(path_.c_str(), TRACE_HEXDUMP));
    HCLIENT hClient = SmtpConnectA(
        "localhost", atoi(lpszColon + 1), 30,
        SMTP_OPTION_SECURE | SMTP_OPTION_SECURE_NOEXT | SMTP_OPTION_EXTENDED,
        "client.trace.test", nullptr);
    ASSERT_NE(INVALID_CLIENT, hClient) << std::hex << SmtpGetLastError();
    EXPECT_EQ(235, SmtpAuthenticateA(hClient, SMTP_AUTH_LOGIN, "tester",
                                     password.c_str()))
        << std::hex << SmtpGetLastError();
    EXPECT_EQ(250, SmtpCommandA(hClient, "NOOP", nullptr));
    EXPECT_EQ(0, SmtpDisconnect(hClient));
    SmtpDisableTrace();

    std::string trace = ReadFile(path_);
    std::vector<TraceRecord> records = Records();
    std::string traceSent = StreamDumps(records, "-- Encrypted buffer of ");
    // AUTH LOGIN is the last readable command before NOOP: the two login lines after it are hidden
    // and add nothing to the stream.
    EXPECT_NE(std::string::npos,
              traceSent.find("EHLO client.trace.test\r\nAUTH LOGIN\r\n"));
    EXPECT_NE(std::string::npos, traceSent.find("NOOP\r\nQUIT\r\n"));
    EXPECT_NE(std::string::npos,
              StreamDumps(records, "-- Decrypted buffer of ").find("235 "));
    // The password and the Base64 of the user name and the password.
    char szEncoded[128];
    // 128 characters hold the Base64 of up to 93 bytes with its terminating null (31 groups of 4
    // make 124). The array is used as a C string below, so the encoding must have succeeded.
    ASSERT_GT(EncodeBase64(reinterpret_cast<const BYTE *>(password.data()),
                           password.size(), szEncoded, sizeof(szEncoded)),
              0);
    const std::string secrets[] = {password, "dGVzdGVy", szEncoded};
    for (const std::string &secret : secrets)
        EXPECT_EQ(std::string::npos, trace.find(secret)) << secret;
}

// Sends a line inside a secret section and looks for it in the trace in three forms: as text, as
// bytes decoded from the dumps, and as hex digits.
TEST_F(FileTrace, SecretSendNeverReachesTheTrace) {
    const char kSecret[] = "c2RvxdA3gWAdb2zoopN=";
    Serve({smtptest::Greet(kGreeting), smtptest::Reply(kHello),
           smtptest::Reply("334 UGFzc3dvcmQ6\r\n"),
           smtptest::Reply("221 bye\r\n")});
    ASSERT_EQ(TRUE, SmtpEnableTraceA(path_.c_str(), TRACE_HEXDUMP));
    HCLIENT hClient = Connect();
    ASSERT_NE(INVALID_CLIENT, hClient) << std::hex << SmtpGetLastError();
    // The section has to enclose the command itself, since the send happens inside SmtpCommandA.
    TraceBeginSecret();
    EXPECT_EQ(334, SmtpCommandA(hClient, kSecret, nullptr));
    // A formatted line passes through a secret section unchanged, so a caller must not put secret
    // text in one. The dump on the next line is replaced by the placeholder. 22 is the 20
    // characters of kSecret with CR LF.
    TraceFormat(TRACE_INFO, "Encrypted buffer of %ld bytes", 22L);
    TraceWrite(TRACE_HEXDUMP, kSecret, (INT)strlen(kSecret));
    // Ended before the disconnect, so that QUIT is dumped again as usual.
    TraceEndSecret();
    SmtpDisconnect(hClient);
    // The server must have received the real line; the placeholder is for the trace alone.
    EXPECT_NE(std::string::npos,
              Sent().find(std::string("\r\n") + kSecret + "\r\nQUIT\r\n"));
    SmtpDisableTrace();

    std::string trace = ReadFile(path_);
    std::vector<TraceRecord> records = Records();
    std::string traceSent = DumpsOf(records, "send(s=");
    EXPECT_EQ(std::string::npos, trace.find(kSecret));
    EXPECT_EQ(std::string::npos, traceSent.find(kSecret));
    // The placeholder stands for the whole line with its CR LF, which is why QUIT follows it
    // directly.
    EXPECT_NE(std::string::npos, traceSent.find(TRACE_HIDDEN_TEXT "QUIT\r\n"));
    // The secret's own bytes in hex, as a dump would show its start.
    EXPECT_EQ(std::string::npos, trace.find("63 32 56 6A 63 6D 56 30"));
    EXPECT_NE(nullptr, FindRecord(records, "-- Encrypted buffer of 22 bytes"));
    EXPECT_NE(nullptr, FindRecord(records, "-- " TRACE_HIDDEN_TEXT));
}

// Writing the trace must not disturb the error the caller reads next.
TEST_F(FileTrace, HookLeavesTheSocketErrorOfTheCall) {
    SOCKET s = SockSocket(AF_INET, SOCK_STREAM, 0);
    ASSERT_NE(INVALID_SOCKET, s);
    ASSERT_EQ(SOCKET_ERROR, SockSend(s, "x", 1, 0)); // not connected
    // The error of the same failing call before this test enables tracing; the traced call must
    // leave the same number.
    int nUntraced = SockGetLastError();
    ASSERT_NE(0, nUntraced);

    ASSERT_EQ(TRUE, SmtpEnableTraceA(path_.c_str(), TRACE_HEXDUMP));
    EXPECT_EQ(SOCKET_ERROR, SockSend(s, "x", 1, 0));
    EXPECT_EQ(nUntraced, SockGetLastError());
    // There is no earlier value to compare this error with, so it is checked against the number in
    // the trace line instead.
    EXPECT_EQ(SOCKET_ERROR, SockRecv(s, nullptr, 0, 0));
    int nRecvError = SockGetLastError();
    SockCloseSocket(s);
    SmtpDisableTrace();

    std::vector<TraceRecord> records = Records();
    const TraceRecord *lpSend = FindRecord(records, "send(s=");
    ASSERT_NE(nullptr, lpSend);
    EXPECT_NE(std::string::npos,
              lpSend->text.find(") = -1, error " + std::to_string(nUntraced)))
        << lpSend->text;
    // The dump follows the result of the call, not the length asked for, so a failed send has none
    // even with TRACE_HEXDUMP on.
    EXPECT_TRUE(lpSend->dump.empty()); // nothing was sent
    const TraceRecord *lpRecv = FindRecord(records, "recv(s=");
    ASSERT_NE(nullptr, lpRecv);
    EXPECT_NE(std::string::npos,
              lpRecv->text.find(", error " + std::to_string(nRecvError)));
}

// Addresses and entries of the hook cases below, with the texts the trace
// gives them: 192.0.2.10:25 and [2001:db8::10%3]:587.
struct HookFixtures {
    SOCKADDR_IN in4;
    SOCKADDRIN6 in6;
    // The hooks for accept, getpeername and recvfrom take the address length by pointer, as the
    // calls do, so it needs a variable.
    int cbIn4 = (int)sizeof(SOCKADDR_IN);
    char abIn4Address[4] = {(char)192, 0, 2, 10};
    // Ends with a null pointer, as the address list of a hostent has to.
    char *alpAddresses[2] = {abIn4Address, nullptr};
    // Writable arrays, because the name fields of hostent, servent and protoent are not const. The
    // sizes include the terminating null: 12 characters and 1 here.
    char szHostName[13] = "mail.example";
    char szSmtp[5] = "smtp", szTcp[4] = "tcp", szUdp[4] = "udp";
    struct hostent host = {};
    struct servent service = {};
    struct protoent tcp = {}, udp = {};
    ADDRESSINFO aiFirst = {}, aiSecond = {};
    // getaddrinfo's last argument is the address of a list pointer, and this is the pointer whose
    // address is passed.
    ADDRESSINFO *lpList = &aiFirst;
    // One set with two sockets and one with none: the select line shows them as {5,6} and {},
    // while a null set is shown as NULL.
    fd_set ready = {}, empty = {};
    // One second and 500000 microseconds, written in the trace as 1.500000s.
    struct timeval timeout = {1, 500000};

    // Ties the structures together with pointers to this object's own members, so it must not be
    // copied or moved: a copy's pointers would still lead into the original.
    HookFixtures() {
        memset(&in4, 0, sizeof(in4));
        in4.sin_family = AF_INET;
        // Ports are stored in network byte order, as the real calls return them; the trace turns
        // them back into 25 and 587.
        in4.sin_port = SockHtons(25);
        memcpy(&in4.sin_addr, abIn4Address, 4);
        memset(&in6, 0, sizeof(in6));
        in6.sin6_family = ADDRESS_FAMILY_INET6;
        in6.sin6_port = SockHtons(587);
        // The bytes 20 01 0d b8, eleven zeros and 10 make 2001:db8::10; the scope id is what the
        // trace shows as "%3".
        in6.sin6_addr[0] = 0x20;
        in6.sin6_addr[1] = 0x01;
        in6.sin6_addr[2] = 0x0d;
        in6.sin6_addr[3] = 0xb8;
        in6.sin6_addr[15] = 0x10;
        in6.sin6_scope_id = 3;
        host.h_name = szHostName;
        host.h_addrtype = AF_INET;
        host.h_length = 4;
        host.h_addr_list = alpAddresses;
        service.s_name = szSmtp;
        service.s_port = (short)SockHtons(25);
        service.s_proto = szTcp;
        tcp.p_name = szTcp;
        tcp.p_proto = 6;
        udp.p_name = szUdp;
        udp.p_proto = 17;
        // The rest of each entry stays zero, the family included, so the text of the list has to
        // come from the socket addresses.
        aiFirst.ai_addrlen = sizeof(in6);
        aiFirst.ai_addr = reinterpret_cast<struct sockaddr *>(&in6);
        aiFirst.ai_next = &aiSecond;
        aiSecond.ai_addrlen = sizeof(in4);
        aiSecond.ai_addr = In4();
        // This is the Winsock form of fd_set, a count with an array of sockets, and not a bit
        // mask.
        ready.fd_count = 2;
        ready.fd_array[0] = 5;
        ready.fd_array[1] = 6;
    }
    struct sockaddr *In4() {
        return reinterpret_cast<struct sockaddr *>(&in4);
    }
    struct sockaddr *In6() {
        return reinterpret_cast<struct sockaddr *>(&in6);
    }
};

// Every hook of the trace library, called the way the library calls it:
// each record line in full, the socket error only after a failure (the
// error set before each call is the case's, or WSAEINTR for a success),
// and the dumps of the data the calls moved.
TEST_F(FileTrace, EveryHookWritesItsRecordLine) {
    // Enabling also loads the trace library and fills g_TraceHooks, so it has to come before the
    // first call through the table.
    ASSERT_EQ(TRUE, SmtpEnableTraceA(path_.c_str(), TRACE_HEXDUMP));
    HookFixtures f;
    const TRACEHOOKS &h = g_TraceHooks;
    char szName[64] = "client", abData[8] = "abc";
    int cbOption = 4, nZero = 0, nOne = 1;
    u_long nArgument = 1;
    // The values are flags, family, type and protocol; the getaddrinfo line shows them as 0x2, 23,
    // 1 and 6.
    const ADDRESSINFO hints = {
        2, ADDRESS_FAMILY_INET6, 1, 6, 0, nullptr, nullptr, nullptr};
    // A hook takes the result of the call first and then the call's own arguments; freeaddrinfo,
    // which has no result, takes the list alone. The functions capture the locals above by
    // reference, so they have to run within this test.
    const struct {
        int nError;
        std::function<void()> call;
        const char *lpszLine;
    } kCases[] = {
        {0, [&] { h.pfn_TX_accept(7, 5, f.In4(), &f.cbIn4); },
         "accept(s=5, addr=192.0.2.10:25) = 7"},
        {10035, [&] { h.pfn_TX_accept(INVALID_SOCKET, 5, nullptr, nullptr); },
         "accept(s=5, addr=NULL) = INVALID_SOCKET, error 10035 "
         "WSAEWOULDBLOCK"},
        {0, [&] { h.pfn_TX_bind(0, 5, f.In4(), 16); },
         "bind(s=5, addr=192.0.2.10:25, len=16) = 0"},
        {0, [&] { h.pfn_TX_closesocket(0, 5); }, "closesocket(s=5) = 0"},
        {10061, [&] { h.pfn_TX_connect(SOCKET_ERROR, 6, f.In6(), 28); },
         "connect(s=6, addr=[2001:db8::10%3]:587, len=28) = -1, error 10061 "
         "WSAECONNREFUSED"},
        {0, [&] { h.pfn_TX_ioctlsocket(0, 5, FIONBIO, &nArgument); },
         "ioctlsocket(s=5, cmd=FIONBIO, arg=1) = 0"},
        {0, [&] { h.pfn_TX_getpeername(0, 5, f.In4(), &f.cbIn4); },
         "getpeername(s=5, addr=192.0.2.10:25) = 0"},
        {10038,
         [&] { h.pfn_TX_getsockname(SOCKET_ERROR, 5, nullptr, nullptr); },
         "getsockname(s=5, addr=NULL) = -1, error 10038 WSAENOTSOCK"},
        {0,
         [&] {
             // The value is shown as a number read through the pointer, with the length taken from
             // cbOption.
             h.pfn_TX_getsockopt(0, 5, 0xFFFF, 0x1007,
                                 reinterpret_cast<char *>(&nZero), &cbOption);
         },
         "getsockopt(s=5, level=0xFFFF, option=0x1007, value=0) = 0"},
        {0, [&] { h.pfn_TX_listen(0, 5, 4); }, "listen(s=5, backlog=4) = 0"},
        {0, [&] { h.pfn_TX_recv(3, 5, abData, 512, 0); },
         "recv(s=5, len=512, flags=0) = 3"},
        {0, [&] { h.pfn_TX_recvfrom(2, 5, abData, 64, 2, f.In4(), &f.cbIn4); },
         "recvfrom(s=5, len=64, flags=2, from=192.0.2.10:25) = 2"},
        {0,
         [&] {
             h.pfn_TX_select(2, 0, &f.ready, nullptr, &f.empty, &f.timeout);
         },
         "select(nfds=0, read={5,6}, write=NULL, except={}, "
         "timeout=1.500000s) = 2"},
        {0, [&] { h.pfn_TX_send(5, 5, "hello", 5, 0); },
         "send(s=5, len=5, flags=0) = 5"},
        {10040,
         [&] { h.pfn_TX_sendto(SOCKET_ERROR, 5, "data", 4, 0, f.In4(), 16); },
         "sendto(s=5, len=4, flags=0, to=192.0.2.10:25) = -1, error 10040 "
         "WSAEMSGSIZE"},
        {0,
         [&] {
             h.pfn_TX_setsockopt(0, 5, 6, 1,
                                 reinterpret_cast<const char *>(&nOne), 4);
         },
         "setsockopt(s=5, level=0x6, option=0x1, value=1, len=4) = 0"},
        {0, [&] { h.pfn_TX_shutdown(0, 5, 1); }, "shutdown(s=5, how=1) = 0"},
        {0, [&] { h.pfn_TX_socket(5, 2, 1, 6); },
         "socket(af=2, type=1, protocol=6) = 5"},
        {0, [&] { h.pfn_TX_gethostbyaddr(&f.host, f.abIn4Address, 4, 2); },
         "gethostbyaddr(addr=192.0.2.10, len=4, type=2) = \"mail.example\" "
         "192.0.2.10"},
        {11001, [&] { h.pfn_TX_gethostbyname(nullptr, "mail.example"); },
         "gethostbyname(name=\"mail.example\") = NULL, error 11001 "
         "WSAHOST_NOT_FOUND"},
        {0, [&] { h.pfn_TX_gethostname(0, szName, 64); },
         "gethostname(name=\"client\", len=64) = 0"},
        {0, [&] { h.pfn_TX_getservbyport(&f.service, SockHtons(25), "tcp"); },
         "getservbyport(port=25, proto=\"tcp\") = \"smtp\" port 25 \"tcp\""},
        {11004, [&] { h.pfn_TX_getservbyname(nullptr, "smtp", nullptr); },
         "getservbyname(name=\"smtp\", proto=NULL) = NULL, error 11004 "
         "WSANO_DATA"},
        {0, [&] { h.pfn_TX_getprotobynumber(&f.tcp, 6); },
         "getprotobynumber(number=6) = \"tcp\" 6"},
        {0, [&] { h.pfn_TX_getprotobyname(&f.udp, "udp"); },
         "getprotobyname(name=\"udp\") = \"udp\" 17"},
        {0, [&] { h.pfn_TX_WSAIsBlocking(TRUE); }, "WSAIsBlocking() = 1"},
        {0, [&] { h.pfn_TX_WSAUnhookBlockingHook(0); },
         "WSAUnhookBlockingHook() = 0"},
        {10014, [&] { h.pfn_TX_WSASetBlockingHook(nullptr, nullptr); },
         "WSASetBlockingHook(hook=NULL) = NULL, error 10014 WSAEFAULT"},
        {10022, [&] { h.pfn_TX_WSACancelBlockingCall(SOCKET_ERROR); },
         "WSACancelBlockingCall() = -1, error 10022 WSAEINVAL"},
        {10091,
         [&] {
             h.pfn_TX_WSAAsyncGetServByName(nullptr, nullptr, 0x401, "smtp",
                                            "tcp", szName, 1024);
         },
         "WSAAsyncGetServByName(hwnd=NULL, msg=0x401, name=\"smtp\", "
         "proto=\"tcp\", buflen=1024) = NULL, error 10091 WSASYSNOTREADY"},
        {10055,
         [&] {
             // The port goes in as network order and must come out as 25, as in getservbyport.
             h.pfn_TX_WSAAsyncGetServByPort(nullptr, nullptr, 0x402,
                                            SockHtons(25), "tcp", szName, 512);
         },
         "WSAAsyncGetServByPort(hwnd=NULL, msg=0x402, port=25, "
         "proto=\"tcp\", buflen=512) = NULL, error 10055 WSAENOBUFS"},
        {10093,
         [&] {
             h.pfn_TX_WSAAsyncGetProtoByName(nullptr, nullptr, 0x403, "tcp",
                                             szName, 256);
         },
         "WSAAsyncGetProtoByName(hwnd=NULL, msg=0x403, name=\"tcp\", "
         "buflen=256) = NULL, error 10093 WSANOTINITIALISED"},
        {10036,
         [&] {
             h.pfn_TX_WSAAsyncGetProtoByNumber(nullptr, nullptr, 0x404, 17,
                                               szName, 128);
         },
         "WSAAsyncGetProtoByNumber(hwnd=NULL, msg=0x404, number=17, "
         "buflen=128) = NULL, error 10036 WSAEINPROGRESS"},
        {10050,
         [&] {
             h.pfn_TX_WSAAsyncGetHostByName(nullptr, nullptr, 0x405,
                                            "mail.example", szName, 64);
         },
         "WSAAsyncGetHostByName(hwnd=NULL, msg=0x405, name=\"mail.example\", "
         "buflen=64) = NULL, error 10050 WSAENETDOWN"},
        {10014,
         [&] {
             h.pfn_TX_WSAAsyncGetHostByAddr(nullptr, nullptr, 0x406,
                                            f.abIn4Address, 4, 2, szName, 32);
         },
         "WSAAsyncGetHostByAddr(hwnd=NULL, msg=0x406, addr=192.0.2.10, "
         "len=4, type=2, buflen=32) = NULL, error 10014 WSAEFAULT"},
        {10022, [&] { h.pfn_TX_WSACancelAsyncRequest(SOCKET_ERROR, nullptr); },
         "WSACancelAsyncRequest(task=NULL) = -1, error 10022 WSAEINVAL"},
        {0, [&] { h.pfn_TX_WSAAsyncSelect(0, 5, nullptr, 0x400, 0x33); },
         "WSAAsyncSelect(s=5, hwnd=NULL, msg=0x400, events=0x33) = 0"},
        {0,
         [&] {
             h.pfn_TX_getaddrinfo(0, "mail.example", "25", &hints, &f.lpList);
         },
         "getaddrinfo(node=\"mail.example\", service=\"25\", hints={flags=0x2, "
         "family=23, type=1, protocol=6}) = 0 {[2001:db8::10%3]:587, "
         "192.0.2.10:25}"},
        {0, [&] { h.pfn_TX_freeaddrinfo(nullptr); }, "freeaddrinfo(ai=NULL)"},
    };
    std::vector<std::string> expected;
    for (const auto &c : kCases) {
        // A success is given a leftover error on purpose: a hook that reported the last error
        // without looking at the result would add it to the line and fail the comparison.
        g_Sockets.pfn_WSASetLastError(c.nError != 0 ? c.nError : 10004);
        c.call();
        expected.push_back(c.lpszLine);
    }
    SmtpDisableTrace();

    std::vector<TraceRecord> records = Records();
    // One record for each case, between the enabling and the disabling.
    ASSERT_EQ(std::size(kCases) + 2, records.size());
    std::vector<std::string> texts;
    std::map<std::string, std::string> dumps;
    // Leaves out the first and last records, which come from the enabling and the disabling. The
    // assertion on the size makes sure both are there.
    for (size_t i = 1; i + 1 < records.size(); i++) {
        texts.push_back(records[i].text);
        // Keyed by the name before the bracket, with records that have no dump left out. The
        // comparison below therefore also proves that no other call wrote one.
        if (!records[i].dump.empty())
            dumps[records[i].text.substr(0, records[i].text.find('('))] =
                records[i].dump;
    }
    EXPECT_EQ(expected, texts);
    // Lengths follow the results: recv was given 512 but returned 3, so "abc" is dumped; recvfrom
    // returned 2, so "ab". The failed sendto is absent.
    std::map<std::string, std::string> moved = {
        {"recv", "abc"}, {"recvfrom", "ab"}, {"send", "hello"}};
    EXPECT_EQ(moved, dumps);
}

TEST_F(FileTrace, DumpsOnlyWhenTheTraceAsksForThem) {
    BYTE abPlain[100];
    // The cast wraps at 256: index 36 gives 253 and index 37 gives 4. No two of the 100 bytes are
    // equal, so a misplaced byte in the dump can't go unnoticed.
    for (int i = 0; i < 100; i++)
        abPlain[i] = (BYTE)(i * 7 + 1);
    std::string plain(reinterpret_cast<const char *>(abPlain), 100);

    // Without TRACE_HEXDUMP in the enabling, the formatted line is recorded but the dump after it
    // is dropped; expected below thus has only one "-- 100 bytes:".
    ASSERT_EQ(TRUE, SmtpEnableTraceA(path_.c_str(), TRACE_DEFAULT));
    TraceFormat(TRACE_INFO, "Decrypted buffer of %ld bytes", 100L);
    TraceWrite(TRACE_HEXDUMP, abPlain, sizeof(abPlain));
    TraceFormat(TRACE_ERROR, "first %s", "run");

    // A second enabling with the same file takes the new flags.
    ASSERT_EQ(TRUE, SmtpEnableTraceA(path_.c_str(), TRACE_HEXDUMP));
    TraceFormat(TRACE_INFO, "Decrypted buffer of %ld bytes", 100L);
    TraceWrite(TRACE_HEXDUMP, abPlain, sizeof(abPlain));
    // Not a dump but text of 12 characters: the tab is shown as a backslash and t, and the CR LF
    // at the end is dropped.
    TraceWrite(TRACE_WARNING, "plain\ttext\r\n", 12);
    // Two enablings need two releases, although both named the same file.
    SmtpDisableTrace();
    SmtpDisableTrace();

    std::vector<TraceRecord> records = Records();
    std::vector<std::string> texts;
    for (const TraceRecord &record : records)
        if (StartsWith(record.text, "-- "))
            texts.push_back(record.text);
    std::vector<std::string> expected = {
        "-- Decrypted buffer of 100 bytes", "-- ERROR: first run",
        "-- Decrypted buffer of 100 bytes",
        "-- 100 bytes:", "-- WARNING: plain\\ttext"};
    EXPECT_EQ(expected, texts);
    const TraceRecord *lpDump = FindRecord(records, "-- 100 bytes:");
    ASSERT_NE(nullptr, lpDump);
    EXPECT_EQ(plain, lpDump->dump);
}

// Once the last enabling is released the hooks and writes still arrive but
// nothing is recorded; a null name goes on with the file in use.
TEST_F(FileTrace, NothingIsRecordedOnceDisabled) {
    ASSERT_EQ(TRUE, SmtpEnableTraceA(path_.c_str(), 0));
    // The count is now 2, so "one" is written with two enablings outstanding, "two" with one and
    // "three" with none.
    ASSERT_EQ(TRUE, SmtpEnableTraceA(nullptr, 0));
    TraceFormat(TRACE_INFO, "one");
    EXPECT_EQ(TRUE, SmtpDisableTrace());
    TraceFormat(TRACE_INFO, "two");
    EXPECT_EQ(TRUE, SmtpDisableTrace());
    TraceFormat(TRACE_INFO, "three");
    // These calls still go through the hooks, which stay bound; the checks below make sure that
    // they leave no record.
    SOCKET s = SockSocket(AF_INET, SOCK_STREAM, 0);
    SockCloseSocket(s);
    // With nothing outstanding the result is 0 and the count stays at zero.
    EXPECT_EQ(0, SmtpDisableTrace());

    std::vector<TraceRecord> records = Records();
    EXPECT_NE(nullptr, FindRecord(records, "-- one"));
    EXPECT_NE(nullptr, FindRecord(records, "-- two"));
    EXPECT_EQ(nullptr, FindRecord(records, "-- three"));
    EXPECT_EQ(nullptr, FindRecord(records, "socket("));
    EXPECT_EQ(nullptr, FindRecord(records, "closesocket("));
}

TEST_F(FileTrace, FileIsPrivateAndAppended) {
    ASSERT_EQ(TRUE, SmtpEnableTraceA(path_.c_str(), 0));
#if !defined(_WIN32)
    // The mask 077 picks the rights of group and others: mode 0600 gives 0, while 0644 would give
    // 044. SetUp removed any older file, so this is the mode the enabling created it with.
    struct stat st;
    ASSERT_EQ(0, stat(path_.c_str(), &st));
    EXPECT_EQ(0u, (unsigned)(st.st_mode & 077)) << std::oct << st.st_mode;
#endif
    TraceFormat(TRACE_INFO, "first");
    SmtpDisableTrace();
    // The last enabling was released, so this one starts afresh with an existing file; had it been
    // emptied, "first" would be missing.
    ASSERT_EQ(TRUE, SmtpEnableTraceA(path_.c_str(), 0));
    TraceFormat(TRACE_INFO, "second");
    SmtpDisableTrace();

    std::vector<TraceRecord> records = Records();
    const TraceRecord *lpFirst = FindRecord(records, "-- first");
    const TraceRecord *lpSecond = FindRecord(records, "-- second");
    ASSERT_NE(nullptr, lpFirst);
    ASSERT_NE(nullptr, lpSecond);
    // Both pointers lead into the same vector, so comparing them compares the order of the
    // records.
    EXPECT_LT(lpFirst, lpSecond);

    // A file that cannot be opened fails the enabling.
    std::string missing = testing::TempDir() + "no such directory/trace.log";
    // TempDir() has no such subdirectory, so the file can't be created, and the caller learns this
    // from the result.
    EXPECT_EQ(FALSE, SmtpEnableTraceA(missing.c_str(), 0));
}

TEST_F(FileTrace, ThreadsWriteWholeLines) {
    const int kThreads = 8, kLines = 200;
    ASSERT_EQ(TRUE, SmtpEnableTraceA(path_.c_str(), TRACE_HEXDUMP));
    std::vector<std::thread> threads;
    // Each thread captures its own copy of t, because the loop goes on changing the variable while
    // the threads run.
    for (int t = 0; t < kThreads; t++)
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; i++) {
                TraceFormat(TRACE_INFO, "thread %d line %d", t, i);
                // 19 bytes need two dump lines, one of 16 and one of 3 at offset 0010. If another
                // thread's output got between them, ParseTrace would find a wrong offset or a
                // stray line, or the dump would come out short.
                TraceWrite(TRACE_HEXDUMP, "0123456789abcdefXYZ", 19);
            }
        });
    // Joined before the disabling, since lines written after it would not be recorded.
    for (std::thread &thread : threads)
        thread.join();
    SmtpDisableTrace();

    std::vector<TraceRecord> records = Records();
    std::map<int, int> nextLine;
    std::map<int, unsigned long> threadOf;
    static const std::regex kLine("^-- thread (\\d+) line (\\d+)$");
    int nDumps = 0;
    for (const TraceRecord &record : records) {
        std::smatch match;
        if (std::regex_match(record.text, match, kLine)) {
            int t = std::stoi(match[1].str());
            // The lines of one thread must come in the order they were written, while those of
            // different threads may mix freely.
            EXPECT_EQ(nextLine[t]++, std::stoi(match[2].str()));
            // The first line seen of a thread sets its number, and the later ones are held to it.
            if (threadOf.count(t) == 0)
                threadOf[t] = record.nThread;
            EXPECT_EQ(threadOf[t], record.nThread);
        } else if (record.text == "-- 19 bytes:") {
            // A dump is not matched to the line before it: they are two calls, and another
            // thread's record may stand between them.
            EXPECT_EQ("0123456789abcdefXYZ", record.dump);
            nDumps++;
        }
    }
    // 8 threads with 200 lines each make 1600 dumps.
    EXPECT_EQ(kThreads * kLines, nDumps);
    // Each counter ends at the number of lines seen, so 200 means that none was lost at the end,
    // which the order check above can't tell.
    for (int t = 0; t < kThreads; t++)
        EXPECT_EQ(kLines, nextLine[t]) << "thread " << t;
}

} // namespace
