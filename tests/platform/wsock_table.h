// wsock_table.h - the socket module's calls for the platform tests, bound by
// name the way the library binds them: one typed pointer per call the
// module exports, made from the library's list of socket functions. The
// Windows Sockets 1.1 calls come from either module name, the name
// resolution only from "WS2_32.DLL".
#ifndef SMTPCLIENT_TESTS_WSOCK_TABLE_H
#define SMTPCLIENT_TESTS_WSOCK_TABLE_H

#include <windows.h>
#include <winsock.h>

#include "net/socketfunctions.h"
#include "platform_module.h"

#include <gtest/gtest.h>

#define WSOCK_ENTRY(trace, module, form, type, name, Word, ...)                \
    SOCKET_IF_##module(type(WINAPI *name)(__VA_ARGS__);)
struct WSOCK {
    SOCKET_FUNCTIONS(WSOCK_ENTRY)
    NAME_FUNCTIONS(WSOCK_ENTRY)
};
#undef WSOCK_ENTRY

// Binds the calls from the module (a fatal failure when the module or one
// of the calls is missing); with bNames the name resolution too.
inline void BindWsock(WSOCK *lpWs, LPCSTR lpszModule, bool bNames = false) {
    HMODULE hModule = LoadLibraryA(lpszModule);
    ASSERT_NE(nullptr, hModule) << lpszModule;
#define WSOCK_BIND(trace, module, form, type, name, Word, ...)                 \
    SOCKET_IF_##module(lpWs->name = PlatformProcAs<decltype(lpWs->name)>(      \
                           GetProcAddress(hModule, #name));                    \
                       ASSERT_NE(nullptr, lpWs->name) << #name;)
    SOCKET_FUNCTIONS(WSOCK_BIND)
    if (bNames) {
        NAME_FUNCTIONS(WSOCK_BIND)
    }
#undef WSOCK_BIND
}

#endif
