// session_fixture.h - what the session tests share: the library initialised
// for each test, a scripted server, and a connect to it.
#ifndef SMTPCLIENT_TESTS_SESSION_FIXTURE_H
#define SMTPCLIENT_TESTS_SESSION_FIXTURE_H

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "frame/frame.h"
#include "net/socketlib.h"
#include "support/scriptserver.h"

#include <chrono>
#include <string.h>
#include <thread>

namespace sessiontest {

using smtptest::Chunking;
using smtptest::Crlf;
using smtptest::Printable;
using smtptest::ScriptServer;
using smtptest::Step;

// Whether the handle table holds no session any more.
inline bool NoSessionsLeft() {
    for (UINT i = 0; i < g_Library.nSessions; i++)
        if (g_Library.lpSessions[i] != nullptr)
            return false;
    return true;
}

// A listening socket on an ephemeral port of 127.0.0.1, made with the
// library's socket functions; cbReceive above 0 sets the receive buffer
// that its accepted connections take over. INVALID_SOCKET when it cannot
// listen; *lpnPort is the port.
inline SOCKET OpenLoopbackListener(int nBacklog, int cbReceive,
                                   unsigned short *lpnPort) {
    SOCKET hListen = g_Sockets.pfn_socket(AF_INET, SOCK_STREAM, 0);
    if (hListen == INVALID_SOCKET)
        return INVALID_SOCKET;
    if (cbReceive > 0)
        g_Sockets.pfn_setsockopt(hListen, SOL_SOCKET, SO_RCVBUF,
                                 (const char *)&cbReceive, sizeof(cbReceive));
    struct sockaddr_in address;
    memset(&address, 0, sizeof(address));
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = g_Sockets.pfn_htonl(INADDR_LOOPBACK);
    int cbAddress = sizeof(address);
    if (g_Sockets.pfn_bind(hListen, (struct sockaddr *)&address,
                           sizeof(address)) != 0 ||
        g_Sockets.pfn_listen(hListen, nBacklog) != 0 ||
        g_Sockets.pfn_getsockname(hListen, (struct sockaddr *)&address,
                                  &cbAddress) != 0) {
        g_Sockets.pfn_closesocket(hListen);
        return INVALID_SOCKET;
    }
    *lpnPort = g_Sockets.pfn_ntohs(address.sin_port);
    return hListen;
}

// A listener whose backlog is full: connection requests nobody accepts
// fill it, so a further connect is dropped and never completes.
class FullBacklog {
  public:
    FullBacklog() {
        hListen_ = OpenLoopbackListener(0, 0, &nPort_);
        if (hListen_ == INVALID_SOCKET)
            return;
        struct sockaddr_in address;
        memset(&address, 0, sizeof(address));
        address.sin_family = AF_INET;
        address.sin_port = g_Sockets.pfn_htons(nPort_);
        address.sin_addr.s_addr = g_Sockets.pfn_htonl(INADDR_LOOPBACK);
        for (int i = 0; i < 4; i++) {
            SOCKET hFiller = g_Sockets.pfn_socket(AF_INET, SOCK_STREAM, 0);
            u_long ulNonBlocking = 1;
            g_Sockets.pfn_ioctlsocket(hFiller, FIONBIO, &ulNonBlocking);
            g_Sockets.pfn_connect(hFiller, (struct sockaddr *)&address,
                                  sizeof(address));
            fillers_.push_back(hFiller);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ~FullBacklog() {
        for (SOCKET hFiller : fillers_)
            g_Sockets.pfn_closesocket(hFiller);
        if (hListen_ != INVALID_SOCKET)
            g_Sockets.pfn_closesocket(hListen_);
    }
    FullBacklog(const FullBacklog &) = delete;
    FullBacklog &operator=(const FullBacklog &) = delete;
    bool IsListening() const {
        return hListen_ != INVALID_SOCKET;
    }
    unsigned short Port() const {
        return nPort_;
    }

  private:
    SOCKET hListen_;
    unsigned short nPort_ = 0;
    std::vector<SOCKET> fillers_;
};

class SessionTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(SmtpInitializeA(0));
    }
    void TearDown() override {
        if (server_ && !server_->Failure().empty())
            ADD_FAILURE() << "script: " << server_->Failure();
        server_.reset();
        SmtpUninitialize();
    }

    ScriptServer &Serve(std::vector<Step> script,
                        Chunking chunking = Chunking::Whole) {
        server_ = std::make_unique<ScriptServer>(std::move(script), chunking);
        return *server_;
    }

    HCLIENT Connect(DWORD dwOptions = 0, const char *lpszLocalName = "client",
                    INT nTimeout = 5) {
        return SmtpConnectA("127.0.0.1", server_->Port(), nTimeout, dwOptions,
                            lpszLocalName, nullptr);
    }

    // What the client sent on a connection, once it has closed it.
    std::string Sent(size_t connection = 0) {
        server_->WaitForClose(connection, 5000);
        return server_->Received(connection);
    }

    std::unique_ptr<ScriptServer> server_;
};

} // namespace sessiontest

#endif
