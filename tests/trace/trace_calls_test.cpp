// trace_calls_test.cpp - what the library hands to the trace library, seen
// by a stand-in that records every call: enabling before the socket library
// is bound, the single serialised load with its set-up, the binding of every
// name to its own entry, null names and results passed unchanged, the
// counting of enablings, hooks after disabling, the formatted lines and
// dumps, and the secret sections.
//
// The trace library is loaded once per process and never unloaded, so the
// first two tests need a process in which nothing was loaded yet; run one
// test per process (as ctest does) or the whole program in file order.
#include "session/session_fixture.h"

#include "common/wide.h"
#include "net/socketlib.h"
#include "net/trace.h"
#include "net/tracehooks.h"
#include "net/wrappers.h"
#include "trace/faketrace.h"

#include <string.h>

#include <string>
#include <thread>

namespace {

typedef FAKETRACELOG *(WINAPI *FAKETRACELOGPROC)(void);

FAKETRACELOG *Log() {
    auto pfnLog = BoundFunction<FAKETRACELOGPROC>(
        GetProcAddress(g_hTraceLibrary, "FakeTraceLog"));
    return pfnLog != nullptr ? pfnLog() : nullptr;
}

void *Address(FARPROC pfn) {
    return reinterpret_cast<void *>(pfn);
}

template <typename T> void *EntryAddress(T pfn) {
    return reinterpret_cast<void *>(pfn);
}

// The recorded hook call n places back (0: the latest).
const FAKEHOOKCALL &HookCall(int nBack = 0) {
    FAKETRACELOG *lpLog = Log();
    return lpLog->calls[(lpLog->nHookCalls - 1 - nBack) % FAKE_HOOK_CALLS];
}

TEST(TraceBeforeInitialisation, EnablingReturnsZeroAndLoadsNothing) {
    if (g_hSocketLibrary != nullptr)
        GTEST_SKIP() << "needs a process that never bound the socket library";
    SmtpSetLastError(WL_ERROR_ACCESS_DENIED);
    EXPECT_EQ(0, SmtpEnableTraceA("trace.log", TRACE_HEXDUMP));
    EXPECT_EQ(0, SmtpEnableTraceW(W("trace.log"), TRACE_HEXDUMP));
    EXPECT_EQ(0, SmtpEnableTraceA(nullptr, 0));
    EXPECT_EQ(nullptr, g_hTraceLibrary);
    EXPECT_EQ(nullptr, GetModuleHandleA("VEZEDIRE.DLL"));
    EXPECT_EQ(0, g_nTraceUsers);
    EXPECT_EQ(0, SmtpDisableTrace());
    EXPECT_EQ(0, TraceFormat(TRACE_INFO, "line %d", 1));
    EXPECT_EQ(0, TraceWrite(TRACE_HEXDUMP, "ab", 2));
    EXPECT_EQ(WL_ERROR_ACCESS_DENIED, SmtpGetLastError());
}

class TraceCalls : public sessiontest::SessionTest {
  protected:
    void SetUp() override {
        sessiontest::SessionTest::SetUp();
        if (g_hTraceLibrary != nullptr)
            ResetLog();
    }
    void TearDown() override {
        while (g_nTraceUsers > 0)
            SmtpDisableTrace();
        sessiontest::SessionTest::TearDown();
    }

    // Loads the stand-in (once per process) and leaves nothing enabled.
    void Load() {
        if (g_hTraceLibrary == nullptr) {
            SmtpEnableTraceA(nullptr, 0);
            SmtpDisableTrace();
        }
        ASSERT_NE(nullptr, Log());
        ResetLog();
    }

    static void ResetLog() {
        FAKETRACELOG *lpLog = Log();
        void *lpfnGet = lpLog->lpfnGetLastError;
        void *lpfnSet = lpLog->lpfnSetLastError;
        memset(lpLog, 0, sizeof(*lpLog));
        lpLog->lpfnGetLastError = lpfnGet;
        lpLog->lpfnSetLastError = lpfnSet;
    }
};

TEST_F(TraceCalls, TwoFirstEnablingsLoadAndSetUpOnce) {
    if (g_hTraceLibrary != nullptr)
        GTEST_SKIP() << "needs a process that never loaded the trace library";
    // The stand-in's set-up takes 100 ms: the second thread arrives while
    // the first is still setting up.
    INT nFirst = -1, nSecond = -1;
    std::thread first([&] { nFirst = SmtpEnableTraceA("first.log", 0); });
    std::thread second([&] { nSecond = SmtpEnableTraceA("second.log", 0); });
    first.join();
    second.join();
    FAKETRACELOG *lpLog = Log();
    ASSERT_NE(nullptr, lpLog);
    EXPECT_EQ(1, lpLog->nSetups);
    EXPECT_EQ(2, lpLog->nEnables);
    EXPECT_EQ(0, nFirst); // what the stand-in's WSAEnableTrace returns
    EXPECT_EQ(0, nSecond);
    EXPECT_EQ(2, g_nTraceUsers);
    EXPECT_EQ(EntryAddress(g_Sockets.pfn_WSAGetLastError),
              lpLog->lpfnGetLastError);
    EXPECT_EQ(EntryAddress(g_Sockets.pfn_WSASetLastError),
              lpLog->lpfnSetLastError);
    EXPECT_NE(nullptr, lpLog->lpfnGetLastError);
}

// Each entry of both tables, in table order, holds the export of its own
// name; the two names the stand-in lacks stay empty.
TEST_F(TraceCalls, EveryNameIsBoundToItsOwnEntry) {
    Load();
    const char *const kFunctions[] = {
        "WSASetupTrace",    "WSAEnableTrace",   "WSADisableTrace",
        "WSAGetTraceUsage", "WSASetTraceFile",  "WSAGetTraceFile",
        "WSASetTraceFlags", "WSAGetTraceFlags", "VEZEdireWrite"};
    // Spelled out, not made from the list of socket functions: the hook
    // names are the trace library's interface, which a change of the list
    // must not move or rename unnoticed.
    const char *const kHooks[] = {"TX_accept",
                                  "TX_bind",
                                  "TX_closesocket",
                                  "TX_connect",
                                  "TX_ioctlsocket",
                                  "TX_getpeername",
                                  "TX_getsockname",
                                  "TX_getsockopt",
                                  "TX_listen",
                                  "TX_recv",
                                  "TX_recvfrom",
                                  "TX_select",
                                  "TX_send",
                                  "TX_sendto",
                                  "TX_setsockopt",
                                  "TX_shutdown",
                                  "TX_socket",
                                  "TX_gethostbyaddr",
                                  "TX_gethostbyname",
                                  "TX_gethostname",
                                  "TX_getservbyport",
                                  "TX_getservbyname",
                                  "TX_getprotobynumber",
                                  "TX_getprotobyname",
                                  "TX_WSAIsBlocking",
                                  "TX_WSAUnhookBlockingHook",
                                  "TX_WSASetBlockingHook",
                                  "TX_WSACancelBlockingCall",
                                  "TX_WSAAsyncGetServByName",
                                  "TX_WSAAsyncGetServByPort",
                                  "TX_WSAAsyncGetProtoByName",
                                  "TX_WSAAsyncGetProtoByNumber",
                                  "TX_WSAAsyncGetHostByName",
                                  "TX_WSAAsyncGetHostByAddr",
                                  "TX_WSACancelAsyncRequest",
                                  "TX_WSAAsyncSelect",
                                  "TX_getaddrinfo",
                                  "TX_freeaddrinfo"};
    static_assert(sizeof(TRACEFUNCTIONS) == 9 * sizeof(void *), "");
    static_assert(sizeof(TRACEHOOKS) == 38 * sizeof(void *), "");

    const struct {
        const void *lpTable;
        const char *const *lpNames;
        size_t nNames;
        const char *lpszMissing;
    } tables[] = {{&g_TraceFunctions, kFunctions, 9, "WSAGetTraceFile"},
                  {&g_TraceHooks, kHooks, 38, "TX_getservbyport"}};
    for (const auto &table : tables) {
        for (size_t i = 0; i < table.nNames; i++) {
            SCOPED_TRACE(table.lpNames[i]);
            void *lpEntry;
            memcpy(&lpEntry,
                   static_cast<const char *>(table.lpTable) +
                       i * sizeof(void *),
                   sizeof(lpEntry));
            void *lpExport =
                Address(GetProcAddress(g_hTraceLibrary, table.lpNames[i]));
            EXPECT_EQ(lpExport, lpEntry);
            EXPECT_EQ(strcmp(table.lpNames[i], table.lpszMissing) == 0,
                      lpEntry == nullptr);
        }
    }
}

TEST_F(TraceCalls, NamesFlagsAndResultsPassUnchanged) {
    Load();
    FAKETRACELOG *lpLog = Log();
    lpLog->nEnableResult = 7;
    EXPECT_EQ(7, SmtpEnableTraceA(nullptr, TRACE_HEXDUMP | TRACE_ERROR));
    EXPECT_TRUE(lpLog->bFileNull);
    EXPECT_EQ((unsigned long)(TRACE_HEXDUMP | TRACE_ERROR), lpLog->dwFlags);

    EXPECT_EQ(7, SmtpEnableTraceW(nullptr, TRACE_WARNING));
    EXPECT_TRUE(lpLog->bFileNull);
    EXPECT_EQ((unsigned long)TRACE_WARNING, lpLog->dwFlags);

    EXPECT_EQ(7, SmtpEnableTraceA("", 0));
    EXPECT_FALSE(lpLog->bFileNull);
    EXPECT_STREQ("", lpLog->szFile);

    EXPECT_EQ(7, SmtpEnableTraceW(W("wide trace.log"), 0x80000000));
    EXPECT_STREQ("wide trace.log", lpLog->szFile);
    EXPECT_EQ(0x80000000ul, lpLog->dwFlags);
    EXPECT_EQ(4, lpLog->nEnables);

    lpLog->nDisableResult = 3;
    EXPECT_EQ(3, SmtpDisableTrace());
    EXPECT_EQ(1, lpLog->nDisables);
}

TEST_F(TraceCalls, EnablingsAreCountedAndOnlyOutstandingOnesReleased) {
    Load();
    FAKETRACELOG *lpLog = Log();
    lpLog->nDisableResult = 1;
    SmtpEnableTraceA("count.log", 0);
    SmtpEnableTraceA("count.log", 0);
    EXPECT_EQ(1, SmtpDisableTrace());
    EXPECT_EQ(1, g_nTraceUsers);
    EXPECT_EQ(1, lpLog->nDisables);
    EXPECT_EQ(1, SmtpDisableTrace());
    EXPECT_EQ(0, g_nTraceUsers);

    // Nothing outstanding: 0, and the trace library is not called.
    EXPECT_EQ(0, SmtpDisableTrace());
    EXPECT_EQ(0, g_nTraceUsers);
    EXPECT_EQ(2, lpLog->nDisables);
}

TEST_F(TraceCalls, OnlyTheFinalUninitialisationReleasesOneEnabling) {
    Load();
    FAKETRACELOG *lpLog = Log();
    SmtpEnableTraceA("final.log", 0);
    SmtpEnableTraceA("final.log", 0);

    ASSERT_TRUE(SmtpInitializeA(0));
    SmtpUninitialize(); // not the last: tracing is left alone
    EXPECT_EQ(2, g_nTraceUsers);
    EXPECT_EQ(0, lpLog->nDisables);

    SmtpUninitialize(); // the last
    EXPECT_EQ(1, g_nTraceUsers);
    EXPECT_EQ(1, lpLog->nDisables);
    EXPECT_NE(nullptr, g_TraceHooks.pfn_TX_send); // stays bound
    ASSERT_TRUE(SmtpInitializeA(0)); // for the fixture's own uninitialise
}

// The hook sees the call after it happened, with the socket library's
// error still that of the call, decides the wrapper's result, and keeps
// seeing calls after the last enabling was released.
TEST_F(TraceCalls, HooksSeeEveryCallAlsoAfterDisabling) {
    Load();
    SmtpEnableTraceA(nullptr, 0);
    SmtpDisableTrace();
    ASSERT_EQ(0, g_nTraceUsers);
    FAKETRACELOG *lpLog = Log();

    SOCKET s = SockSocket(AF_INET, SOCK_STREAM, 0);
    ASSERT_NE(INVALID_SOCKET, s);
    EXPECT_STREQ("TX_socket", HookCall().szHook);
    EXPECT_EQ((long long)s, HookCall().nResult);

    // Not connected: the send fails, and the hook reads the call's error,
    // which is still there for the caller afterwards (twice: the first use
    // of a thread's storage can take another path than the later ones).
    EXPECT_EQ(SOCKET_ERROR, SockSend(s, "abc", 3, 0));
    EXPECT_NE(0, SockGetLastError());
    EXPECT_EQ(SOCKET_ERROR, SockSend(s, "abc", 3, 0));
    int nError = SockGetLastError();
    EXPECT_NE(0, nError);
    EXPECT_STREQ("TX_send", HookCall().szHook);
    EXPECT_EQ(SOCKET_ERROR, HookCall().nResult);
    EXPECT_EQ((unsigned long long)s, HookCall().s);
    EXPECT_EQ(3, HookCall().cbData);
    EXPECT_EQ(0, memcmp("abc", HookCall().data, 3));
    EXPECT_EQ(nError, HookCall().nSocketError);

    // The graceful close's own queries go past the hooks.
    long nBefore = lpLog->nHookCalls;
    EXPECT_EQ(0, SockCloseSocket(s));
    EXPECT_EQ(nBefore + 1, lpLog->nHookCalls);
    EXPECT_STREQ("TX_closesocket", HookCall().szHook);

    SockIsBlocking();
    EXPECT_STREQ("TX_WSAIsBlocking", HookCall().szHook);

    lpLog->bReplaceResult = 1;
    lpLog->nReplacement = 42;
    EXPECT_EQ(42, SockCancelBlockingCall());
    EXPECT_STREQ("TX_WSACancelBlockingCall", HookCall().szHook);
    lpLog->bReplaceResult = 0;
}

// The name resolution's hooks: getaddrinfo's sees the name and the list
// made, freeaddrinfo's the same list once it is given back.
TEST_F(TraceCalls, NameResolutionHooksSeeTheListAndItsRelease) {
    Load();
    ASSERT_TRUE(SockCanResolveNames());
    ADDRESSINFO *lpList = nullptr;
    ASSERT_EQ(0, SockGetAddrInfo("::1", nullptr, nullptr, &lpList));
    ASSERT_NE(nullptr, lpList);
    EXPECT_EQ(ADDRESS_FAMILY_INET6, lpList->ai_family);
    EXPECT_STREQ("TX_getaddrinfo", HookCall().szHook);
    EXPECT_EQ(0, HookCall().nResult);
    EXPECT_EQ("::1", std::string(HookCall().data, (size_t)HookCall().cbData));
    EXPECT_EQ((unsigned long long)(UINT_PTR)lpList, HookCall().s);
    SockFreeAddrInfo(lpList);
    EXPECT_STREQ("TX_freeaddrinfo", HookCall().szHook);
    EXPECT_EQ((unsigned long long)(UINT_PTR)lpList, HookCall().s);
}

TEST_F(TraceCalls, FormattedLinesAreNeverDumps) {
    Load();
    FAKETRACELOG *lpLog = Log();
    EXPECT_EQ(1, TraceFormat(TRACE_HEXDUMP | TRACE_WARNING,
                             "Decrypted buffer of %ld bytes", 100L));
    EXPECT_EQ((unsigned long)TRACE_WARNING, lpLog->dwWriteFlags);
    EXPECT_EQ(0, lpLog->cbWrite);
    EXPECT_STREQ("Decrypted buffer of 100 bytes", lpLog->write);

    // A line has room for 1023 characters.
    std::string longText(2000, 'x');
    TraceFormat(TRACE_INFO, "%s", longText.c_str());
    EXPECT_EQ(1023u, strlen(lpLog->write));

    // No format, or an empty one: nothing is written. A format that makes
    // an empty line still writes it.
    LPCSTR lpszNone = nullptr;
    LPCSTR lpszEmpty = "";
    EXPECT_EQ(0, TraceFormat(TRACE_INFO, lpszNone));
    EXPECT_EQ(0, TraceFormat(TRACE_INFO, lpszEmpty));
    EXPECT_EQ(2, lpLog->nWrites);
    EXPECT_EQ(1, TraceFormat(TRACE_INFO, "%s", ""));
    EXPECT_STREQ("", lpLog->write);

    BYTE abPlain[100];
    for (int i = 0; i < 100; i++)
        abPlain[i] = (BYTE)(i * 7);
    EXPECT_EQ(1, TraceWrite(TRACE_HEXDUMP, abPlain, sizeof(abPlain)));
    EXPECT_EQ((unsigned long)TRACE_HEXDUMP, lpLog->dwWriteFlags);
    EXPECT_EQ(100, lpLog->cbWrite);
    EXPECT_EQ(0, memcmp(abPlain, lpLog->write, sizeof(abPlain)));
}

// A secret section hides the bytes of the thread's sends and dumps from the
// trace; the server still gets them. Sections nest.
TEST_F(TraceCalls, SecretSectionsHideTheBytesFromTheTraceOnly) {
    Load();
    Serve({smtptest::Greet("220 hi\r\n"), smtptest::Reply("250 hello\r\n"),
           smtptest::Reply("334 go on\r\n"), smtptest::Reply("235 ok\r\n"),
           smtptest::Reply("250 ok\r\n"), smtptest::Reply("221 bye\r\n")});
    HCLIENT hClient = Connect();
    ASSERT_NE(INVALID_CLIENT, hClient) << std::hex << SmtpGetLastError();
    FAKETRACELOG *lpLog = Log();

    TraceBeginSecret();
    EXPECT_EQ(334, SmtpCommandA(hClient, "c2VjcmV0", nullptr));
    const FAKEHOOKCALL *lpSend = nullptr;
    for (int i = 0; i < FAKE_HOOK_CALLS && lpSend == nullptr; i++)
        if (strcmp(HookCall(i).szHook, "TX_send") == 0)
            lpSend = &HookCall(i);
    ASSERT_NE(nullptr, lpSend);
    // The hook sees the placeholder as sent whole, not the real length;
    // the server got the real line (checked at the end).
    EXPECT_EQ((int)(sizeof(TRACE_HIDDEN_TEXT) - 1), lpSend->nResult);
    EXPECT_EQ(std::string(TRACE_HIDDEN_TEXT),
              std::string(lpSend->data, (size_t)lpSend->cbData));

    TraceBeginSecret();
    TraceEndSecret();
    EXPECT_TRUE(TraceIsSecret());
    TraceWrite(TRACE_HEXDUMP, "c2VjcmV0", 8);
    EXPECT_EQ((unsigned long)TRACE_INFO, lpLog->dwWriteFlags);
    EXPECT_EQ(0, lpLog->cbWrite);
    EXPECT_STREQ(TRACE_HIDDEN_TEXT, lpLog->write);
    EXPECT_EQ(235, SmtpCommandA(hClient, "cGFzcw==", nullptr));
    TraceEndSecret();
    TraceEndSecret(); // one end too many does nothing
    EXPECT_FALSE(TraceIsSecret());

    EXPECT_EQ(250, SmtpCommandA(hClient, "NOOP", nullptr));
    for (int i = 0; i < FAKE_HOOK_CALLS; i++) {
        if (strcmp(HookCall(i).szHook, "TX_send") == 0) {
            EXPECT_EQ("NOOP\r\n", std::string(HookCall(i).data,
                                              (size_t)HookCall(i).cbData));
            break;
        }
    }
    TraceWrite(TRACE_HEXDUMP, "NOOP", 4);
    EXPECT_EQ(4, lpLog->cbWrite);

    SmtpDisconnect(hClient);
    EXPECT_NE(std::string::npos,
              Sent().find("\r\nc2VjcmV0\r\ncGFzcw==\r\nNOOP\r\n"));
}

} // namespace
