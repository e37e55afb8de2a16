// session_fixture.h - what the session tests share: the library initialised
// for each test, a scripted server, and a connect to it.
#ifndef SMTPCLIENT_TESTS_SESSION_FIXTURE_H
#define SMTPCLIENT_TESTS_SESSION_FIXTURE_H

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "frame/frame.h"
#include "support/scriptserver.h"

namespace sessiontest {

using smtptest::Chunking;
using smtptest::Crlf;
using smtptest::Printable;
using smtptest::ScriptServer;
using smtptest::Step;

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
