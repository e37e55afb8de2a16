// module_test.cpp - the module table: built-in names, libraries found
// beside the library and in its private folder, handles and procedure
// lookup, the entry glue.
#include <windows.h>

#include "test_library.h"

#include <gtest/gtest.h>

#include <string.h>
#include <string>
#include <unistd.h>

namespace {

// The directory of the test program, which holds the layer's code and
// therefore is where "X.DLL" is looked for as "libx.so".
std::string GetProgramDirectory() {
    // Passing NULL asks for the file that holds the layer's code. The result has no trailing
    // slash, so callers append names that begin with one: "/b/t/prog" gives "/b/t".
    char szPath[4096];
    DWORD cch = GetModuleFileNameA(NULL, szPath, sizeof(szPath));
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and so cannot
    // stand in a function that returns a string.
    EXPECT_GT(cch, 0u);
    std::string path(szPath, cch);
    return path.substr(0, path.rfind('/'));
}

TEST(LoadLibraryA, BuiltinNamesMatchByBaseNameWithoutCase) {
    HMODULE hWsock = LoadLibraryA("WSOCK32.DLL");
    ASSERT_NE(nullptr, hWsock);
    for (const char *pszName : {"wsock32.dll", "WSOCK32", "WSock32.Dll",
                                "C:\\WINDOWS\\SYSTEM\\WSOCK32.DLL"}) {
        SCOPED_TRACE(pszName);
        EXPECT_EQ(hWsock, LoadLibraryA(pszName));
    }
    EXPECT_EQ(hWsock, GetModuleHandleA("wsock32"));
    // Five loads have succeeded by now and only this one is given back, so the lookup by name that
    // follows must still find the same handle.
    EXPECT_TRUE(FreeLibrary(hWsock));
    EXPECT_EQ(hWsock, GetModuleHandleA("WSOCK32.DLL"));
    // "WSOCK32." names a module without extension, which is another module.
    SetLastError(0);
    EXPECT_EQ(nullptr, GetModuleHandleA("WSOCK32."));
    EXPECT_EQ(static_cast<DWORD>(ERROR_MOD_NOT_FOUND), GetLastError());
}

TEST(LoadLibraryA, MissingLibraryFailsWithModNotFound) {
    for (const char *pszName :
         {"NOSUCHMOD.DLL", "/nonexistent/libnosuch.so", "libnosuch.so", ""}) {
        SCOPED_TRACE(pszName);
        // Clearing the error on each pass keeps the code left by the previous name from satisfying
        // the check.
        SetLastError(0);
        EXPECT_EQ(nullptr, LoadLibraryA(pszName));
        EXPECT_EQ(static_cast<DWORD>(ERROR_MOD_NOT_FOUND), GetLastError());
    }
}

TEST(LoadLibraryA, DllNameFindsLibBesideTheLibrary) {
    std::string expected = GetProgramDirectory() + "/libplattestmod.so";
    // Checked first, so that a library the build did not put in place shows up as such and not as
    // a loader failure.
    ASSERT_EQ(0, access(expected.c_str(), R_OK)) << expected;

    // Holds only while nothing in the process has loaded the module. This test keeps its handle,
    // and the next one loads the same library, so both the order of the tests and a repeated run
    // in one process matter here.
    EXPECT_EQ(nullptr, GetModuleHandleA("PLATTESTMOD.DLL"));
    HMODULE hModule = LoadLibraryA("PlatTestMod.dll");
    ASSERT_NE(nullptr, hModule);
    EXPECT_EQ(hModule, LoadLibraryA("PLATTESTMOD"));
    EXPECT_EQ(hModule, LoadLibraryA(expected.c_str()));
    EXPECT_EQ(hModule, GetModuleHandleA("plattestmod.dll"));

    char szPath[4096];
    DWORD cch = GetModuleFileNameA(hModule, szPath, sizeof(szPath));
    EXPECT_EQ(expected, std::string(szPath, cch));

    typedef int (*VALUE_PROC)(void);
    FARPROC pfnValue = GetProcAddress(hModule, "PlatTestModValue");
    ASSERT_NE(nullptr, pfnValue);
    // 4242 is the default of PLATTESTMOD_VALUE, so the number also shows which build was loaded.
    // PlatformProcAs turns the generic pointer back into the function's own type before the call.
    EXPECT_EQ(4242, PlatformProcAs<VALUE_PROC>(pfnValue)());

    SetLastError(0);
    EXPECT_EQ(nullptr, GetProcAddress(hModule, "NoSuchProc"));
    EXPECT_EQ(static_cast<DWORD>(ERROR_PROC_NOT_FOUND), GetLastError());
}

// "X.DLL" is looked for beside the library, then in the folder "smtpclient"
// below it, which an installed library keeps its modules in; a file beside
// the library hides one of the same name there.
TEST(LoadLibraryA, DllNameIsLookedForBesideTheLibraryThenInItsFolder) {
    // Both libraries export the same function name, so the path and the returned value together
    // tell which file was opened: 4242 for the one beside the program, 4343 for the one in the
    // folder.
    struct {
        const char *pszName;
        const char *pszFile;
        int nValue;
    } cases[] = {
        {"PlatTestMod.dll", "/libplattestmod.so", 4242},
        {"PLATTESTPRIVATE", "/smtpclient/libplattestprivate.so", 4343},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pszName);
        HMODULE hModule = LoadLibraryA(c.pszName);
        ASSERT_NE(nullptr, hModule);
        char szPath[4096];
        DWORD cch = GetModuleFileNameA(hModule, szPath, sizeof(szPath));
        EXPECT_EQ(GetProgramDirectory() + c.pszFile, std::string(szPath, cch));
        typedef int (*VALUE_PROC)(void);
        FARPROC pfnValue = GetProcAddress(hModule, "PlatTestModValue");
        ASSERT_NE(nullptr, pfnValue);
        EXPECT_EQ(c.nValue, PlatformProcAs<VALUE_PROC>(pfnValue)());
    }
}

TEST(GetProcAddress, FindsBuiltinExportsAndRefusesForeignHandles) {
    typedef int(WINAPI * TEST_PROC)(void);
    FARPROC pfnExport = GetProcAddress(GetTestModule(), "TestExport");
    ASSERT_NE(nullptr, pfnExport);
    EXPECT_EQ(7, PlatformProcAs<TEST_PROC>(pfnExport)());

    SetLastError(0);
    // Module names match without case, but export names must match exactly.
    EXPECT_EQ(nullptr, GetProcAddress(GetTestModule(), "testexport"));
    EXPECT_EQ(static_cast<DWORD>(ERROR_PROC_NOT_FOUND), GetLastError());

    // The address of a local is not null yet names no module. The error must speak of the handle,
    // not the procedure, although "TestExport" does exist in another module.
    int notAModule = 0;
    SetLastError(0);
    EXPECT_EQ(nullptr, GetProcAddress(reinterpret_cast<HMODULE>(&notAModule),
                                      "TestExport"));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());
}

TEST(GetModuleFileNameA, BuiltinsNameTheLibraryFileAndShortBuffersAreCut) {
    char szMain[4096];
    char szBuiltin[4096];
    DWORD cchMain = GetModuleFileNameA(NULL, szMain, sizeof(szMain));
    ASSERT_GT(cchMain, 1u);
    EXPECT_EQ(cchMain, GetModuleFileNameA(GetTestModule(), szBuiltin,
                                          sizeof(szBuiltin)));
    EXPECT_STREQ(szMain, szBuiltin);

    char szShort[4];
    SetLastError(0);
    // A cut result returns the buffer size, not the characters stored: of "/home/x" the four bytes
    // keep "/ho" and the terminating null, and the call returns 4.
    EXPECT_EQ(4u, GetModuleFileNameA(NULL, szShort, sizeof(szShort)));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), GetLastError());
    EXPECT_EQ(std::string(szMain, 3), szShort);
}

TEST(EntryGlue, DllMainWasAttachedOnceWithTheLibraryModule) {
    EXPECT_EQ(1, g_nTestAttachCalls);
    ASSERT_NE(nullptr, g_hTestAttachModule);
    EXPECT_EQ(g_hTestAttachModule, GetModuleHandleA("smtpclient.dll"));
}

} // namespace
