// credentials_test.cpp - security credentials records: the one block that
// SmtpCreateSecurityCredentials makes, its release, the 8-bit and wide
// copies, what a connect does with the caller's record, and the PFX files
// a record can name that cannot be had.
#include "session/session_fixture.h"

#include "common/files.h"
#include "common/wide.h"
#include "security/credentials.h"

#include <string.h>

#include <functional>
#include <string>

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

// A PFX file that cannot be had fails the connect before anything is
// connected: one that is missing or cannot be opened counts as missing; a
// folder, an empty file and one too large to hold (2 GiB) as not a PFX
// file; bytes that are none as bad credentials.
TEST_F(SessionTest, PfxFileThatCannotBeHad) {
    Serve({Hold()});
    smtptest::TempDirectory dir;
    std::function<void()> cleanup;
    const struct {
        const char *lpszWhat;
        std::string file; // empty: the case cannot be made here
        DWORD dwError;
    } kCases[] = {
        {"missing", dir.PathOf("missing.p12"), WL_ERROR_FILE_NOT_FOUND},
        {"unreadable", smtptest::UnreadableFile(dir, false, cleanup),
         WL_ERROR_FILE_NOT_FOUND},
        {"folder", dir.Path(), WL_ERROR_INVALID_FILE_TYPE},
        {"empty", dir.Write("empty.p12", ""), WL_ERROR_INVALID_FILE_TYPE},
        {"too large", dir.Sparse("large.p12", 0x80000000ull),
         WL_ERROR_INVALID_FILE_TYPE},
        {"not a PFX", dir.Write("text.p12", "no PFX file"),
         WL_ERROR_SECURITY_CREDENTIALS},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.lpszWhat);
        if (c.file.empty())
            continue;
        LPSECURITYCREDENTIALSA lpRecord = nullptr;
        ASSERT_TRUE(SmtpCreateSecurityCredentialsA(
            0, SECURITY_CERTSTORE_PFXFILE, nullptr, "password", c.file.c_str(),
            "test client", nullptr, &lpRecord));
        EXPECT_EQ(INVALID_CLIENT,
                  SmtpConnectA("127.0.0.1", server_->Port(), 5,
                               SMTP_OPTION_SECURE | SMTP_OPTION_SECURE_NOEXT,
                               "client", lpRecord));
        EXPECT_EQ(c.dwError, SmtpGetLastError());
        SmtpDeleteSecurityCredentialsA(&lpRecord);
    }
    EXPECT_EQ(0u, server_->Connections());
    if (cleanup)
        cleanup();
}

} // namespace
