// provider.cpp - binding the security provider and the certificate library:
// loaded by name on the first secure connect, resolved into the process's
// tables, never retried after a failure and never unbound.
//
// The first binding runs under a lock of its own (not the library's, which
// must not be held while the system loader runs), so two threads that make
// their first secure connect together bind once: the second waits for the
// first to finish and then reads its outcome. The flags are published with
// release order after the tables are complete, so a thread that sees the
// binding available also sees whole tables.
#include "security/provider.h"
#include "net/socketlib.h"

#include <atomic>
#include <mutex>
#include <string.h>

SecurityFunctionTableA g_Provider;
CERTIFICATETABLE g_Certificates;

static std::atomic<bool> g_bSecurityAttempted{false};
static std::atomic<bool> g_bSecurityAvailable{false};
static HMODULE g_hProviderModule;
static HMODULE g_hCertificateModule;
static std::mutex g_BindingLock;

BOOL IsSecurityAvailable(void) {
    if (g_bSecurityAvailable.load(std::memory_order_acquire))
        return TRUE;
    SmtpSetLastError(WL_ERROR_SECURITY_NOT_INITIALIZED);
    return FALSE;
}

BOOL WasSecurityAttempted(void) {
    return g_bSecurityAttempted.load(std::memory_order_acquire);
}

// Resolves the certificate table from the loaded library; FALSE when a
// required function is missing. The PFX pair is taken only where the
// platform has it, and only both together.
static BOOL ResolveCertificateFunctions(HMODULE hModule, BOOL bWantPfx) {
#define CERTIFICATE_RESOLVE(name)                                              \
    g_Certificates.pfn_##name =                                                \
        BoundFunction<decltype(g_Certificates.pfn_##name)>(                    \
            GetProcAddress(hModule, #name));
    CERTIFICATE_FUNCTIONS(CERTIFICATE_RESOLVE)
    if (bWantPfx) {
        PFX_FUNCTIONS(CERTIFICATE_RESOLVE)
    }
#undef CERTIFICATE_RESOLVE
    if (g_Certificates.pfn_PFXIsPFXBlob == nullptr ||
        g_Certificates.pfn_PFXImportCertStore == nullptr) {
        g_Certificates.pfn_PFXIsPFXBlob = nullptr;
        g_Certificates.pfn_PFXImportCertStore = nullptr;
    }
#define CERTIFICATE_REQUIRE(name)                                              \
    if (g_Certificates.pfn_##name == nullptr)                                  \
        return FALSE;
    CERTIFICATE_FUNCTIONS(CERTIFICATE_REQUIRE)
#undef CERTIFICATE_REQUIRE
    return TRUE;
}

// The steps of one binding attempt; FALSE when any of them fails.
static BOOL BindSecurityProvider(void) {
    OSVERSIONINFOA osvi;
    if (!ReadPlatformVersion(&osvi))
        return FALSE;

    LPCSTR lpszProvider = nullptr;
    if (osvi.dwMajorVersion >= 4) {
        if (osvi.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS)
            lpszProvider = "schannel.dll";
        else if (osvi.dwPlatformId == VER_PLATFORM_WIN32_NT)
            lpszProvider = "security.dll";
    }
    if (lpszProvider == nullptr)
        return FALSE;

    UINT uPrevMode = SetErrorMode(SEM_NOOPENFILEERRORBOX);
    g_hProviderModule = LoadLibraryA(lpszProvider);
    g_hCertificateModule = LoadLibraryA("crypt32.dll");
    SetErrorMode(uPrevMode);
    if (g_hProviderModule == nullptr || g_hCertificateModule == nullptr)
        return FALSE;

    BOOL bWantPfx =
        osvi.dwPlatformId == VER_PLATFORM_WIN32_NT && osvi.dwMajorVersion >= 5;
    if (!ResolveCertificateFunctions(g_hCertificateModule, bWantPfx))
        return FALSE;

    INIT_SECURITY_INTERFACE_A pfnInit =
        BoundFunction<INIT_SECURITY_INTERFACE_A>(
            GetProcAddress(g_hProviderModule, SECURITY_ENTRYPOINT_ANSIA));
    if (pfnInit == nullptr)
        return FALSE;
    PSecurityFunctionTableA lpTable = pfnInit();
    if (lpTable == nullptr)
        return FALSE;
    memcpy(&g_Provider, lpTable, sizeof(g_Provider));

    // The older platform's provider keeps its message functions in the two
    // reserved entries.
    if (osvi.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS) {
        if (g_Provider.Reserved3 == nullptr || g_Provider.Reserved4 == nullptr)
            return FALSE;
        g_Provider.EncryptMessage =
            reinterpret_cast<ENCRYPT_MESSAGE_FN>(g_Provider.Reserved3);
        g_Provider.DecryptMessage =
            reinterpret_cast<DECRYPT_MESSAGE_FN>(g_Provider.Reserved4);
    }
    return TRUE;
}

BOOL LoadSecurityProvider(void) {
    if (g_bSecurityAttempted.load(std::memory_order_acquire))
        return IsSecurityAvailable();
    {
        std::lock_guard<std::mutex> guard(g_BindingLock);
        if (!g_bSecurityAttempted.load(std::memory_order_relaxed)) {
            BOOL bBound = BindSecurityProvider();
            if (bBound)
                g_bSecurityAvailable.store(true, std::memory_order_release);
            g_bSecurityAttempted.store(true, std::memory_order_release);
        }
    }
    return IsSecurityAvailable();
}
