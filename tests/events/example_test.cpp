// example_test.cpp - runs the asyncsend example (built beside the test
// program) against the scripted server and checks what it printed, its exit
// code and the dialogue on the wire.
#include "session/session_fixture.h"

#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <limits.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

using sessiontest::SessionTest;
using smtptest::Greet;
using smtptest::ReadUntil;
using smtptest::Reply;
using smtptest::ReplyTo;
using smtptest::Send;

// Runs the example with its arguments; its standard output and exit code.
// The folder of this test program holds the example too.
struct RUN {
    std::string output;
    // Keeps this value when the program could not be started, so a test that expects 0 fails
    // instead of passing on empty output.
    int nExitCode = -1;
};

#ifdef _WIN32
// Starts the program with its standard output on a pipe, reads the pipe to its end and only then
// asks for the exit code. A failed start gives empty output and -1.
RUN RunExample(const std::string &arguments) {
    RUN run;
    char szPath[MAX_PATH];
    DWORD cchPath = GetModuleFileNameA(nullptr, szPath, MAX_PATH);
    std::string path(szPath, cchPath);
    // The + 1 keeps the separator. If there is none, npos + 1 wraps to 0 and the bare program name
    // is left.
    path = path.substr(0, path.find_last_of("\\/") + 1) + "asyncsend.exe";
    std::string command = "\"" + path + "\" " + arguments;

    SECURITY_ATTRIBUTES sa = {sizeof(sa), nullptr, TRUE};
    HANDLE hRead, hWrite;
    if (!CreatePipe(&hRead, &hWrite, &sa, 0))
        return run;
    // The security attributes made both ends inheritable. The read end is taken back here, so the
    // child inherits only the end it writes to.
    SetHandleInformation(hRead, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA si = {};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = hWrite;
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION pi;
    BOOL bStarted = CreateProcessA(nullptr, &command[0], nullptr, nullptr, TRUE,
                                   0, nullptr, nullptr, &si, &pi);
    // This copy of the write end must be closed before the loop below: ReadFile sees the end of
    // the pipe only once no write handle is open, so the loop would otherwise wait forever.
    CloseHandle(hWrite);
    if (bStarted) {
        char buffer[512];
        DWORD cbRead;
        // Reading comes before waiting for the process, since a child that fills the pipe blocks
        // in its write and would never exit.
        while (ReadFile(hRead, buffer, sizeof(buffer), &cbRead, nullptr) &&
               cbRead > 0)
            run.output.append(buffer, cbRead);
        WaitForSingleObject(pi.hProcess, INFINITE);
        DWORD dwExitCode = 0;
        GetExitCodeProcess(pi.hProcess, &dwExitCode);
        run.nExitCode = (int)dwExitCode;
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
    CloseHandle(hRead);
    // The console of a Windows program ends its lines with CR LF.
    std::string text;
    for (char c : run.output)
        if (c != '\r')
            text += c;
    run.output = text;
    return run;
}
#else
RUN RunExample(const std::string &arguments) {
    RUN run;
    char szPath[PATH_MAX];
    // readlink returns a length and adds no terminating NUL, so the string below is built from
    // that count.
    ssize_t cchPath = readlink("/proc/self/exe", szPath, sizeof(szPath) - 1);
    if (cchPath <= 0)
        return run;
    std::string path(szPath, (size_t)cchPath);
    path = path.substr(0, path.rfind('/') + 1) + "asyncsend";
    // The shell splits the command line: the quotes hold a path with spaces together, while the
    // arguments are left bare to become separate words. Only standard output goes into the pipe.
    FILE *lpPipe = popen(("'" + path + "' " + arguments).c_str(), "r");
    if (lpPipe == nullptr)
        return run;
    char buffer[512];
    size_t cbRead;
    while ((cbRead = fread(buffer, 1, sizeof(buffer), lpPipe)) > 0)
        run.output.append(buffer, cbRead);
    int nStatus = pclose(lpPipe);
    // pclose gives a wait status, not the exit code itself. A program ended by a signal has no
    // exit code and is reported as -1.
    run.nExitCode = WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1;
    return run;
}
#endif

// The example connects, sends its message from the connect event with
// progress reports, and disconnects, all from its own message loop.
TEST_F(SessionTest, AsyncSendExample) {
#ifndef ASYNCSEND_BUILT
    GTEST_SKIP() << "the examples are not part of this build";
#endif
    // After the 354 reply the client sends the message text, which gets no answer until the line
    // with a lone dot; only then is 250 due.
    Serve({Greet("220 hi\r\n"), Reply("250 hello\r\n"),
           ReplyTo("RSET", "250 reset\r\n"), ReplyTo("MAIL", "250 ok\r\n"),
           ReplyTo("RCPT", "250 ok\r\n"), ReplyTo("DATA", "354 go ahead\r\n"),
           ReadUntil("\r\n.\r\n"), Send("250 queued\r\n"),
           ReplyTo("QUIT", "221 bye\r\n")});
    std::string port = std::to_string(server_->Port());
    RUN run = RunExample("127.0.0.1 " + port +
                         " sender@example.org rcpt@example.org");
    EXPECT_EQ(0, run.nExitCode) << run.output;

    const std::string output = run.output;
    // Comparing with 0 pins this text to the very start of the output, so nothing may be printed
    // before it.
    EXPECT_EQ(0u, output.find("connecting to 127.0.0.1 port " + port +
                              "\nconnected\nprogress: "))
        << output;
    size_t nProgress = 0;
    for (size_t at = output.find("progress: "); at != std::string::npos;
         at = output.find("progress: ", at + 1))
        nProgress++;
    // The check of the opening lines already needs one report; this asks for at least one more.
    EXPECT_GE(nProgress, 2u) << output;
    const std::string end = "message accepted\ndisconnected\n";
    // Stops the test on short output, where the subtraction below would wrap and substr would
    // throw.
    ASSERT_GE(output.size(), end.size());
    EXPECT_EQ(end, output.substr(output.size() - end.size())) << output;

    std::string sent = Sent();
    EXPECT_NE(std::string::npos,
              sent.find("RSET\r\nMAIL FROM:<sender@example.org>\r\n"
                        "RCPT TO:<rcpt@example.org>\r\nDATA\r\n"
                        "From: <sender@example.org>\r\n"));
    // Matching the end of the dialogue also shows that the client sent nothing after QUIT.
    const std::string tail = "in asynchronous mode.\r\n\r\n.\r\nQUIT\r\n";
    ASSERT_GE(sent.size(), tail.size());
    EXPECT_EQ(tail, sent.substr(sent.size() - tail.size()));
}

} // namespace
