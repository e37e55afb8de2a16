// provider_missing_test.cpp - a process whose folder holds no security
// module: the first secure connect fails to bind the provider, and that
// outcome stands for the life of the process.
#include "session/session_fixture.h"

#include "security/provider.h"

namespace {

using namespace sessiontest;

TEST_F(SessionTest, FailedBindingIsNeverRetried) {
    Serve({smtptest::Greet("220 hi\r\n"),
           smtptest::ReplyTo("HELO", "250 hi\r\n"),
           smtptest::ReplyTo("QUIT", "221 bye\r\n")});
    // Neither attempt reaches the server: the binding comes first.
    for (DWORD dwOptions :
         {(DWORD)SMTP_OPTION_SECURE,
          (DWORD)(SMTP_OPTION_SECURE | SMTP_OPTION_SECURE_NOEXT)}) {
        EXPECT_EQ(INVALID_CLIENT, Connect(dwOptions));
        EXPECT_EQ(WL_ERROR_SECURITY_NOT_INITIALIZED, SmtpGetLastError());
        EXPECT_TRUE(WasSecurityAttempted());
    }
    EXPECT_EQ(0u, server_->Connections());

    // A plain session works; asking it how it is secured now fails, since
    // a binding was attempted and did not succeed.
    HCLIENT hClient = Connect();
    ASSERT_NE(INVALID_CLIENT, hClient);
    SECURITYINFOA info;
    memset(&info, 0, sizeof(info));
    info.dwSize = sizeof(info);
    EXPECT_FALSE(SmtpGetSecurityInformationA(hClient, &info));
    EXPECT_EQ(WL_ERROR_SECURITY_NOT_INITIALIZED, SmtpGetLastError());
    EXPECT_EQ(0, SmtpDisconnect(hClient));
    EXPECT_EQ("HELO client\r\nQUIT\r\n", Sent());
}

} // namespace
