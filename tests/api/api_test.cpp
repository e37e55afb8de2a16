// api_test.cpp - the public interface through the built library: version,
// initialisation, error texts from the library's own message table, and the
// functions whose operations are still to come.
#include <gtest/gtest.h>

#include <string.h>

#include "common/wide.h"
#include "smtpwin.h"
#include "smtpclient.h"

#include "header/widths.h"

#ifndef _WIN32
#include <dlfcn.h>

#include "header/export_list.h"
#endif

extern "C" int SmtpHeaderCheckC(void);

namespace {

TEST(Api, HeaderIsUsableFromC) {
    EXPECT_EQ(0, SmtpHeaderCheckC());
}

TEST(Api, VersionAndInitialisation) {
    DLLVERSIONINFO dvi;
    memset(&dvi, 0, sizeof(dvi));
    dvi.cbSize = sizeof(dvi);
    ASSERT_EQ(0, DllGetVersion(&dvi));
    EXPECT_EQ(4u, dvi.dwMajorVersion);
    EXPECT_EQ(50u, dvi.dwMinorVersion);

    INITDATAW data;
    memset(&data, 0, sizeof(data));
    data.dwSize = sizeof(data);
    ASSERT_TRUE(SmtpInitializeExW(nullptr, (DWORD_PTR)&data));
    EXPECT_EQ(4510u, data.dwVersionBuild);
    EXPECT_EQ(u"Wirelark Simple Mail Transfer Protocol Library",
              ToU16(data.szDescription));
    SmtpUninitialize();
}

// The texts come from the message table the library carries, found through
// the library's own module handle.
TEST(Api, ErrorTextsFromTheLibrarysTable) {
    char szText[128];
    EXPECT_EQ(37, SmtpGetErrorStringA(0x8004274C, szText, sizeof(szText)));
    EXPECT_STREQ("The specified operation has timed out", szText);
    EXPECT_EQ(0, SmtpGetErrorStringA(0x8004274C, szText, 38));
    EXPECT_EQ(37, SmtpGetErrorStringA(0x8004274C, szText, 40));

    WCHAR szWide[128];
    EXPECT_GT(SmtpGetErrorStringW(WL_ERROR_INVALID_HANDLE, szWide, 128), 0);
    EXPECT_EQ(u"Invalid handle passed to function", ToU16(szWide));
}

TEST(Api, LastErrorWithoutInitialisation) {
    SmtpSetLastError(10060);
    EXPECT_EQ(WL_ERROR_OPERATION_TIMEOUT, SmtpGetLastError());
    SmtpSetLastError(0);
    EXPECT_EQ(0u, SmtpGetLastError());
}

TEST(Api, SecurityCallsWithoutASession) {
    ASSERT_TRUE(SmtpInitializeA(0));
    SECURITYINFOA info = {};
    info.dwSize = sizeof(info);
    EXPECT_FALSE(SmtpGetSecurityInformationA(128, &info));
    EXPECT_EQ(WL_ERROR_INVALID_HANDLE, SmtpGetLastError());
    LPSECURITYCREDENTIALSA lpCredentials = nullptr;
    SmtpDeleteSecurityCredentialsA(&lpCredentials); // null is accepted
    SmtpDeleteSecurityCredentialsW(nullptr);
    SmtpUninitialize();
}

#ifndef _WIN32
// The shared object exports the interface and the platform calls that
// applications need, and nothing of the library's internals.
TEST(Api, SharedObjectExportsOnlyTheInterface) {
    void *hLibrary = dlopen(SMTP_LIBRARY_PATH, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(nullptr, hLibrary) << dlerror();
    EXPECT_EQ(66u, kExportCount);
    for (const auto &e : kExports)
        EXPECT_NE(nullptr, dlsym(hLibrary, e.name)) << e.name;
    for (const char *lpszName : {"PeekMessageA", "DispatchMessageA",
                                 "TranslateMessage", "GetCurrentThreadId"})
        EXPECT_NE(nullptr, dlsym(hLibrary, lpszName)) << lpszName;
    for (const char *lpszName :
         {"AllocateSession", "_Z15AllocateSessionv", "g_Library",
          "LoadSocketLibrary", "_Z17LoadSocketLibraryPKctP7WSAData",
          "WSAStartup", "LoadLibraryA", "FormatMessageA", "TlsAlloc"})
        EXPECT_EQ(nullptr, dlsym(hLibrary, lpszName)) << lpszName;
    dlclose(hLibrary);
}
#endif

} // namespace
