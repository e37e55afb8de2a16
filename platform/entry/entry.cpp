// entry.cpp - the module entry of the library on Linux: what Windows does
// when it loads and unloads a DLL.
//
// When the shared object is loaded, its constructor registers the library's
// own built-in module "SMTPCLIENT.DLL" with the generated message table and
// calls the core's DllMain with that module's handle and
// DLL_PROCESS_ATTACH; when it is unloaded (or the process ends), the
// destructor calls DllMain with DLL_PROCESS_DETACH. A thread that used
// thread-local storage is reported with DLL_THREAD_DETACH when it ends.
//
// The platform's own state (module table, thread-local slots, locks) is
// constant-initialised and needs no constructor, so this constructor runs
// without a priority, among the library's other initialisers.
#include <windows.h>

#include "platform_module.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE hInstDLL, DWORD fdwReason,
                               LPVOID lpvReserved);

// Filled at load: the message count is a link-time constant of another
// file, not a constant expression here.
static PLATFORM_MODULE g_LibraryModule;
static HMODULE g_hLibraryModule;

static void DetachThread(void) {
    DllMain(g_hLibraryModule, DLL_THREAD_DETACH, NULL);
}

__attribute__((constructor)) static void AttachLibrary(void) {
    g_LibraryModule.pszName = "SMTPCLIENT.DLL";
    g_LibraryModule.lpExports = NULL;
    g_LibraryModule.nExports = 0;
    g_LibraryModule.lpMessages = g_SmtpMessageTable;
    g_LibraryModule.nMessages = g_SmtpMessageCount;
    g_hLibraryModule = PlatformRegisterModule(&g_LibraryModule);
    DllMain(g_hLibraryModule, DLL_PROCESS_ATTACH, NULL);
    PlatformSetThreadDetachHandler(DetachThread);
}

__attribute__((destructor)) static void DetachLibrary(void) {
    PlatformSetThreadDetachHandler(NULL);
    DllMain(g_hLibraryModule, DLL_PROCESS_DETACH, NULL);
}
