// credentials_test.cpp - security credentials records: the one block that
// SmtpCreateSecurityCredentials makes, its release, the 8-bit and wide
// copies, and what a connect does with the caller's record.
#include "session/session_fixture.h"

#include "common/wide.h"
#include "security/credentials.h"

#include <string.h>

namespace {

using namespace sessiontest;
using namespace smtptest;

// The block: the record, then each given string in the order user name,
// password, store, certificate name, each right behind the one before.
TEST(CredentialsRecord, OneBlockWithItsStringsInOrder) {
    LPSECURITYCREDENTIALSA lpRecord = nullptr;
    ASSERT_TRUE(SmtpCreateSecurityCredentialsA(7, 0x4, "user", "",
                                               "C:\\certs\\client.p12",
                                               "friendly", nullptr, &lpRecord));
    ASSERT_NE(nullptr, lpRecord);
    EXPECT_EQ(sizeof(SECURITYCREDENTIALSA), lpRecord->dwSize);
    EXPECT_EQ(7u, lpRecord->dwProtocol);
    EXPECT_EQ(4u, lpRecord->dwOptions);
    EXPECT_EQ(0u, lpRecord->dwReserved1 | lpRecord->dwReserved2 |
                      lpRecord->dwReserved3);
    const char *lpBlock = reinterpret_cast<const char *>(lpRecord);
    const char *lpNext = lpBlock + sizeof(SECURITYCREDENTIALSA);
    for (LPCSTR lpsz : {lpRecord->lpszUserName, lpRecord->lpszPassword,
                        lpRecord->lpszCertStore, lpRecord->lpszCertName}) {
        EXPECT_EQ(lpNext, lpsz);
        lpNext += strlen(lpsz) + 1;
    }
    EXPECT_STREQ("", lpRecord->lpszPassword); // empty is kept as empty
    EXPECT_STREQ("friendly", lpRecord->lpszCertName);

    // A new record may be made from the strings of the one it replaces.
    ASSERT_TRUE(SmtpCreateSecurityCredentialsA(
        lpRecord->dwProtocol, lpRecord->dwOptions, lpRecord->lpszUserName,
        lpRecord->lpszPassword, lpRecord->lpszCertStore, "other", nullptr,
        &lpRecord));
    EXPECT_STREQ("user", lpRecord->lpszUserName);
    EXPECT_STREQ("C:\\certs\\client.p12", lpRecord->lpszCertStore);
    EXPECT_STREQ("other", lpRecord->lpszCertName);

    // Creating again through the same pointer releases the first record;
    // strings not given stay null.
    ASSERT_TRUE(SmtpCreateSecurityCredentialsA(0, 0, nullptr, nullptr, nullptr,
                                               nullptr, nullptr, &lpRecord));
    EXPECT_EQ(nullptr, lpRecord->lpszUserName);
    EXPECT_EQ(nullptr, lpRecord->lpszCertName);
    SmtpDeleteSecurityCredentialsA(&lpRecord);
    EXPECT_EQ(nullptr, lpRecord);
    SmtpDeleteSecurityCredentialsA(&lpRecord); // harmless
    SmtpDeleteSecurityCredentialsW(nullptr);

    EXPECT_FALSE(SmtpCreateSecurityCredentialsA(0, 0, nullptr, nullptr, nullptr,
                                                nullptr, nullptr, nullptr));
    EXPECT_EQ(WL_ERROR_INVALID_PARAMETER, SmtpGetLastError());
}

// The wide record carries the same texts; its copies in both directions
// keep the numbers and the reserved fields, and a wide record below its
// size is refused.
TEST(CredentialsRecord, WideRecordAndCopies) {
    LPSECURITYCREDENTIALSW lpWide = nullptr;
    ASSERT_TRUE(SmtpCreateSecurityCredentialsW(
        8, 1, W("user"), nullptr, W("MY"), W("test client"), nullptr, &lpWide));
    EXPECT_EQ(sizeof(SECURITYCREDENTIALSW), lpWide->dwSize);
    EXPECT_EQ(u"user", ToU16(lpWide->lpszUserName));
    EXPECT_EQ(nullptr, lpWide->lpszPassword);
    EXPECT_EQ(u"test client", ToU16(lpWide->lpszCertName));

    lpWide->dwReserved1 = 0x1234;
    LPSECURITYCREDENTIALSA lpNarrow = nullptr;
    ASSERT_TRUE(NarrowSecurityCredentials(lpWide, &lpNarrow));
    ASSERT_NE(nullptr, lpNarrow);
    EXPECT_EQ(8u, lpNarrow->dwProtocol);
    EXPECT_EQ(1u, lpNarrow->dwOptions);
    EXPECT_EQ(0x1234u, lpNarrow->dwReserved1);
    EXPECT_STREQ("MY", lpNarrow->lpszCertStore);
    EXPECT_EQ(nullptr, lpNarrow->lpszPassword);

    LPSECURITYCREDENTIALSW lpBack = nullptr;
    ASSERT_TRUE(WidenSecurityCredentials(lpNarrow, &lpBack));
    EXPECT_EQ(0x1234u, lpBack->dwReserved1);
    EXPECT_EQ(u"test client", ToU16(lpBack->lpszCertName));

    LPSECURITYCREDENTIALSA lpNone = lpNarrow;
    EXPECT_TRUE(NarrowSecurityCredentials(nullptr, &lpNone));
    EXPECT_EQ(nullptr, lpNone);
    lpWide->dwSize = sizeof(SECURITYCREDENTIALSW) - 1;
    EXPECT_FALSE(NarrowSecurityCredentials(lpWide, &lpNone));
    EXPECT_EQ(WL_ERROR_INVALID_PARAMETER, SmtpGetLastError());

    SmtpDeleteSecurityCredentialsW(&lpBack);
    SmtpDeleteSecurityCredentialsA(&lpNarrow);
    SmtpDeleteSecurityCredentialsW(&lpWide);
}

// A connect keeps its own copy of the caller's record, after writing the
// default protocol mask into a record that had none; a wide record below
// its size fails the wide connect.
TEST_F(SessionTest, ConnectCopiesTheCallersCredentials) {
    Serve({Greet("220 hi\r\n"), ReplyTo("EHLO", "250 plain only\r\n"), Hold()});
    SECURITYCREDENTIALSA record;
    memset(&record, 0, sizeof(record));
    record.dwSize = sizeof(record);
    EXPECT_EQ(INVALID_CLIENT,
              SmtpConnectA("127.0.0.1", server_->Port(), 5,
                           SMTP_OPTION_SECURE | SMTP_OPTION_EXTENDED, "client",
                           &record));
    EXPECT_EQ(WL_ERROR_OPTION_NOT_SUPPORTED, SmtpGetLastError());
    EXPECT_EQ((DWORD)(SECURITY_PROTOCOL_SSL2 | SECURITY_PROTOCOL_SSL3 |
                      SECURITY_PROTOCOL_TLS1),
              record.dwProtocol);

    SECURITYCREDENTIALSW wide;
    memset(&wide, 0, sizeof(wide));
    wide.dwSize = sizeof(wide) - 4;
    EXPECT_EQ(INVALID_CLIENT,
              SmtpConnectW(W("127.0.0.1"), server_->Port(), 5,
                           SMTP_OPTION_SECURE, W("client"), &wide));
    EXPECT_EQ(WL_ERROR_INVALID_PARAMETER, SmtpGetLastError());
    EXPECT_EQ(1u, server_->Connections());
}

} // namespace
