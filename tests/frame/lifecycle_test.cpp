// lifecycle_test.cpp - initialisation counting and nesting, the INITDATA
// checks, non-binding options, the version query.
#include <gtest/gtest.h>

#include <string.h>

#include "common/wide.h"
#include "frame/frame.h"

namespace {

// Checks how initialise and uninitialise calls move g_Library.nInitCount, and what that count
// means for the session table and the last error. The argument is either 0 or the address of an
// INITDATA record, whose size is checked and whose fields are filled in on success. There is no
// fixture: each test that initialises balances its own calls and leaves the count at 0, which
// later tests in the same process rely on. The version query needs no initialisation.
TEST(Lifecycle, InitialisationsNestAndTheLastOneReleasesSessions) {
    ASSERT_TRUE(SmtpInitializeA(0));
    ASSERT_TRUE(SmtpInitializeA(0));
    EXPECT_EQ(2, g_Library.nInitCount);

    HCLIENT hClient = AllocateSession();
    ASSERT_NE(INVALID_CLIENT, hClient);

    SmtpUninitialize();
    EXPECT_EQ(1, g_Library.nInitCount);
    // One initialisation is still outstanding, so the table and its handles must survive the first
    // call.
    EXPECT_NE(nullptr, FindSessionByHandle(hClient));

    SmtpUninitialize();
    EXPECT_EQ(0, g_Library.nInitCount);
    EXPECT_EQ(nullptr, g_Library.lpSessions);
    EXPECT_EQ(0u, g_Library.nSessions);
    // With the table gone, a lookup must fail as for an unknown handle and not read freed slots.
    EXPECT_EQ(nullptr, FindSessionByHandle(hClient));
    EXPECT_EQ(WL_ERROR_INVALID_HANDLE, SmtpGetLastError());
}

TEST(Lifecycle, InitialiseClearsTheLastErrorAndUnbalancedUninitIsHarmless) {
    SmtpUninitialize(); // nothing to undo
    // A non-zero code is stored first, so that the 0 read after initialising proves it was
    // cleared.
    SmtpSetLastError(WL_ERROR_INVALID_PARAMETER);
    ASSERT_TRUE(SmtpInitializeA(0));
    EXPECT_EQ(0u, SmtpGetLastError());
    SmtpUninitialize();
    // One call more than was initialised. The count must stop at 0: at -1, the next initialisation
    // would only bring it back to 0.
    SmtpUninitialize();
    EXPECT_EQ(0, g_Library.nInitCount);
}

TEST(Lifecycle, InitDataIsFilledOnSuccess) {
    INITDATAA data;
    // The non-zero fill shows that fields expected to be 0 were really written.
    memset(&data, 0xCC, sizeof(data));
    data.dwSize = sizeof(INITDATAA);
    data.dwOptions = 0;
    ASSERT_TRUE(SmtpInitializeA((DWORD_PTR)&data));
    EXPECT_EQ(4u, data.dwVersionMajor);
    EXPECT_EQ(50u, data.dwVersionMinor);
    EXPECT_EQ(4510u, data.dwVersionBuild);
    EXPECT_EQ(0u, data.dwOptions);
    EXPECT_EQ(0u, data.dwReserved1);
    // Options of 0 still bind the socket library, and the record receives the address of its
    // start-up data.
    EXPECT_EQ((DWORD_PTR)&g_Library.wsaData, data.dwReserved2);
    EXPECT_STREQ("Wirelark Simple Mail Transfer Protocol Library",
                 data.szDescription);
    SmtpUninitialize();
}

TEST(Lifecycle, WideInitDataIsFilledOnSuccess) {
    INITDATAW data;
    memset(&data, 0xCC, sizeof(data));
    data.dwSize = sizeof(INITDATAW);
    data.dwOptions = SMTP_INIT_STARTUP;
    ASSERT_TRUE(SmtpInitializeW((DWORD_PTR)&data));
    EXPECT_EQ(4u, data.dwVersionMajor);
    EXPECT_EQ(50u, data.dwVersionMinor);
    EXPECT_EQ(4510u, data.dwVersionBuild);
    // The option passed in was SMTP_INIT_STARTUP; the field is cleared on return.
    EXPECT_EQ(0u, data.dwOptions);
    EXPECT_NE(0u, data.dwReserved2);
    EXPECT_EQ(u"Wirelark Simple Mail Transfer Protocol Library",
              ToU16(data.szDescription));
    SmtpUninitialize();
}

// A record of the wrong size is refused before anything is bound, in both
// forms; the other form's size is wrong too.
TEST(Lifecycle, InitDataOfTheWrongSizeIsRefused) {
    // The size must match exactly, so one byte more or less fails. The two forms differ in size
    // because their descriptions use different character types.
    struct {
        bool bWide;
        DWORD dwSize;
    } cases[] = {
        {false, sizeof(INITDATAA) + 1},
        {false, sizeof(INITDATAW)},
        {false, 0},
        {true, sizeof(INITDATAA)},
        {true, sizeof(INITDATAW) - 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << (c.bWide ? "wide " : "narrow ") << c.dwSize);
        INITDATAW data; // large enough for either form
        memset(&data, 0, sizeof(data));
        data.dwSize = c.dwSize;
        BOOL bResult = c.bWide ? SmtpInitializeW((DWORD_PTR)&data)
                               : SmtpInitializeA((DWORD_PTR)&data);
        EXPECT_FALSE(bResult);
        EXPECT_EQ(WL_ERROR_INVALID_PARAMETER, SmtpGetLastError());
        // A refused call is not counted, so the loop needs no matching uninitialise.
        EXPECT_EQ(0, g_Library.nInitCount);
    }
}

TEST(Lifecycle, OptionsWithoutStartupBindNothing) {
    INITDATAA data;
    memset(&data, 0, sizeof(data));
    data.dwSize = sizeof(INITDATAA);
    data.dwOptions = 0x00000001;
    ASSERT_TRUE(SmtpInitializeA((DWORD_PTR)&data));
    EXPECT_EQ(0u, data.dwOptions);
    EXPECT_EQ(0u, data.dwReserved2);
    // The call succeeds without being counted, which is why the allocation below fails.
    EXPECT_EQ(0, g_Library.nInitCount);
    EXPECT_EQ(INVALID_CLIENT, AllocateSession());
    EXPECT_EQ(WL_ERROR_NETWORK_NOT_INITIALIZED, SmtpGetLastError());

    // Any other bits beside SMTP_INIT_STARTUP are ignored.
    data.dwOptions = SMTP_INIT_STARTUP | 0x00000001;
    // The record is used again: its dwSize is still valid, but the first call cleared dwOptions,
    // so the option bits had to be set anew.
    ASSERT_TRUE(SmtpInitializeA((DWORD_PTR)&data));
    // The count is 1 and not 2, since the earlier call added nothing.
    EXPECT_EQ(1, g_Library.nInitCount);
    HCLIENT hClient = AllocateSession();
    EXPECT_NE(INVALID_CLIENT, hClient);
    SmtpUninitialize();
    SmtpUninitialize(); // balances the non-binding one
    EXPECT_EQ(0, g_Library.nInitCount);
}

TEST(Lifecycle, DllGetVersion) {
    EXPECT_EQ((HRESULT)0x80000005, DllGetVersion(nullptr));
    DLLVERSIONINFO dvi;
    memset(&dvi, 0, sizeof(dvi));
    dvi.cbSize = 19;
    // The structure is five 4-byte fields, 20 bytes in all, so 19 is one byte short.
    EXPECT_EQ((HRESULT)0x80000003, DllGetVersion(&dvi));
    dvi.cbSize = 20;
    ASSERT_EQ(0, DllGetVersion(&dvi));
    EXPECT_EQ(4u, dvi.dwMajorVersion);
    EXPECT_EQ(50u, dvi.dwMinorVersion);
    EXPECT_EQ(4510u, dvi.dwBuildNumber);
    EXPECT_EQ(1u, dvi.dwPlatformID);
}

} // namespace
