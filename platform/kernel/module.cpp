// module.cpp - the module table of the platform layer: built-in modules,
// shared libraries loaded by name, and the calls that load, find and name
// them (LoadLibraryA, FreeLibrary, GetProcAddress, GetModuleHandleA,
// GetModuleFileNameA).
//
// Every HMODULE is the address of a record in one fixed table: record 0 is
// the main program, then the built-in modules and loaded libraries in the
// order they became known. Records are never given back, so a handle stays
// valid for the life of the process (the library's rule for everything it
// binds at run time), and a handle that is not the address of a used record
// is refused without being read.
//
// A name is looked up the Windows way: only its base name counts, compared
// without regard to case, and a base name without an extension means
// "NAME.DLL" ("WSOCK32", "wsock32.dll" and "C:\WINDOWS\WSOCK32.DLL" all name
// the built-in "WSOCK32.DLL"). A name that is no built-in is loaded with
// dlopen: a path (a name with '/') as it stands; otherwise "X.DLL" is first
// looked for as its file in the library's own directory, then in the
// folder "smtpclient" below it, and last the name itself goes through
// dlopen's search. The file of "X.DLL" is "libx.so" (lower case), except
// for the Windows system libraries whose stand-ins come with the library:
// their files carry the library's name ("SECURITY.DLL" is
// "libsmtpclient-security.so"), so that they never claim a system name.
//
// The library's own directory is the directory of the object file that
// holds this code: the shared library when the layer is linked into one, the
// executable (/proc/self/exe) when it is linked into a program, as the
// tests are. The build keeps the modules beside the library; an installed
// library finds them in its private folder, lib/smtpclient/.
#include <windows.h>

#include "platform_module.h"

#include <dlfcn.h>
#include <link.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

// Modules a process knows at once: the main program, the library and its
// socket modules, and the few libraries the library loads (socket, trace,
// security) leave ample room for an application's own in 64.
#define MODULE_SLOTS 64

// A file path on Linux: PATH_MAX, terminator included.
#define MODULE_PATH_SIZE 4096

// The folder below the library's directory that holds the modules of an
// installed library.
#define MODULE_PRIVATE_FOLDER "smtpclient"

// The file name of a module: a module name (fewer than MAX_PATH characters)
// with "lib" in front and ".so" for its ".DLL", terminator included.
#define MODULE_FILE_SIZE (MAX_PATH + 2)

// The Windows system libraries the library brings stand-ins for, and the
// files of those stand-ins (one security module, found under both names).
static const struct {
    const char *pszModule;
    const char *pszFile;
} g_StandIns[] = {
    {"SECURITY.DLL", "libsmtpclient-security.so"},
    {"CRYPT32.DLL", "libsmtpclient-crypt32.so"},
};

enum {
    MODULE_FREE = 0,
    MODULE_MAIN = 1,
    MODULE_BUILTIN = 2,
    MODULE_SHARED = 3
};

struct MODULE_RECORD {
    int nKind;
    const PLATFORM_MODULE *lpBuiltin; // MODULE_BUILTIN
    void *hShared;                    // MODULE_SHARED: the dlopen handle
    // The module name a lookup compares against: a base name with its
    // extension, at most MAX_PATH characters as Windows allows.
    char szName[MAX_PATH];
};

static pthread_mutex_t g_ModuleLock = PTHREAD_MUTEX_INITIALIZER;
static pthread_once_t g_ModuleOnce = PTHREAD_ONCE_INIT;
static pthread_once_t g_LibraryPathOnce = PTHREAD_ONCE_INIT;
static MODULE_RECORD g_Modules[MODULE_SLOTS];
static char g_szLibraryPath[MODULE_PATH_SIZE];
static char g_szLibraryDirectory[MODULE_PATH_SIZE];

// ---------------------------------------------------------------------------
// Names and paths
// ---------------------------------------------------------------------------

// The base name of lpszName as a module name: "NAME" becomes "NAME.DLL",
// "NAME." becomes "NAME". Returns ERROR_SUCCESS, ERROR_MOD_NOT_FOUND for an
// empty base name or ERROR_FILENAME_EXCED_RANGE for one that is too long.
static DWORD MakeModuleName(LPCSTR lpszName, char (&szModule)[MAX_PATH]) {
    const char *pszBase = lpszName;
    for (const char *p = lpszName; *p != '\0'; p++) {
        if (*p == '/' || *p == '\\') {
            pszBase = p + 1;
        }
    }
    size_t cchBase = strlen(pszBase);
    if (cchBase == 0 || (cchBase == 1 && pszBase[0] == '.')) {
        return ERROR_MOD_NOT_FOUND;
    }
    const char *pszExtension = "";
    if (pszBase[cchBase - 1] == '.') {
        cchBase--;
    } else if (strchr(pszBase, '.') == NULL) {
        pszExtension = ".DLL";
    }
    if (cchBase + strlen(pszExtension) >= sizeof(szModule)) {
        return ERROR_FILENAME_EXCED_RANGE;
    }
    memcpy(szModule, pszBase, cchBase);
    strcpy(szModule + cchBase, pszExtension);
    return ERROR_SUCCESS;
}

static BOOL HasDllExtension(const char *pszModule) {
    size_t cch = strlen(pszModule);
    return cch > 4 && strcasecmp(pszModule + cch - 4, ".DLL") == 0;
}

// The path of the running executable into szPath; empty when unknown.
static void GetExecutablePath(char (&szPath)[MODULE_PATH_SIZE]) {
    ssize_t cch = readlink("/proc/self/exe", szPath, sizeof(szPath) - 1);
    szPath[cch > 0 ? cch : 0] = '\0';
}

// Finds the object file that holds this code (see the file header).
static void FindLibraryPath(void) {
    Dl_info info;
    struct link_map *lpMap = NULL;
    void *pvAnchor = reinterpret_cast<void *>(&FindLibraryPath);
    if (dladdr1(pvAnchor, &info, reinterpret_cast<void **>(&lpMap),
                RTLD_DL_LINKMAP) == 0 ||
        lpMap == NULL || lpMap->l_name == NULL || lpMap->l_name[0] == '\0') {
        // The main program's link map has no name: the code is linked into
        // the executable itself.
        GetExecutablePath(g_szLibraryPath);
    } else if (realpath(lpMap->l_name, g_szLibraryPath) == NULL) {
        strncpy(g_szLibraryPath, lpMap->l_name, sizeof(g_szLibraryPath) - 1);
    }
    strcpy(g_szLibraryDirectory, g_szLibraryPath);
    char *pszSlash = strrchr(g_szLibraryDirectory, '/');
    if (pszSlash != NULL) {
        pszSlash[pszSlash == g_szLibraryDirectory ? 1 : 0] = '\0';
    } else {
        g_szLibraryDirectory[0] = '\0';
    }
}

static const char *GetLibraryPath(void) {
    pthread_once(&g_LibraryPathOnce, FindLibraryPath);
    return g_szLibraryPath;
}

static const char *GetLibraryDirectory(void) {
    pthread_once(&g_LibraryPathOnce, FindLibraryPath);
    return g_szLibraryDirectory;
}

// ---------------------------------------------------------------------------
// The module table
// ---------------------------------------------------------------------------

// Takes the next free record; NULL when the table is full. Under the lock.
static MODULE_RECORD *TakeRecord(int nKind, const char *pszName) {
    for (MODULE_RECORD &record : g_Modules) {
        if (record.nKind == MODULE_FREE) {
            record.nKind = nKind;
            strcpy(record.szName, pszName);
            return &record;
        }
    }
    return NULL;
}

// A built-in or loaded module whose name matches; NULL if none. Under the
// lock.
static MODULE_RECORD *FindRecordByName(const char *pszModule) {
    for (MODULE_RECORD &record : g_Modules) {
        if ((record.nKind == MODULE_BUILTIN || record.nKind == MODULE_SHARED) &&
            strcasecmp(record.szName, pszModule) == 0) {
            return &record;
        }
    }
    return NULL;
}

// The record behind a handle, or NULL when it is none of ours. The address
// is checked against the table before anything is read through it.
static MODULE_RECORD *FindRecordByHandle(HMODULE hModule) {
    uintptr_t uAddress = reinterpret_cast<uintptr_t>(hModule);
    uintptr_t uFirst = reinterpret_cast<uintptr_t>(&g_Modules[0]);
    if (uAddress < uFirst || uAddress >= uFirst + sizeof(g_Modules) ||
        (uAddress - uFirst) % sizeof(MODULE_RECORD) != 0) {
        return NULL;
    }
    MODULE_RECORD *lpRecord =
        &g_Modules[(uAddress - uFirst) / sizeof(MODULE_RECORD)];
    pthread_mutex_lock(&g_ModuleLock);
    int nKind = lpRecord->nKind;
    pthread_mutex_unlock(&g_ModuleLock);
    return nKind != MODULE_FREE ? lpRecord : NULL;
}

static BOOL IsMessageTableSorted(const PLATFORM_MODULE *lpModule) {
    for (DWORD i = 1; i < lpModule->nMessages; i++) {
        if (lpModule->lpMessages[i - 1].dwId >= lpModule->lpMessages[i].dwId) {
            return FALSE;
        }
    }
    return TRUE;
}

// Registers a built-in module; the caller holds the lock.
static HMODULE RegisterModuleLocked(const PLATFORM_MODULE *lpModule,
                                    const char *pszModule) {
    MODULE_RECORD *lpRecord = FindRecordByName(pszModule);
    if (lpRecord == NULL) {
        lpRecord = TakeRecord(MODULE_BUILTIN, pszModule);
        if (lpRecord == NULL) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return NULL;
        }
        lpRecord->lpBuiltin = lpModule;
    }
    return reinterpret_cast<HMODULE>(lpRecord);
}

// First use of the table: the main program's record and the layer's own
// built-in modules.
static void InitializeModules(void) {
    char szModule[MAX_PATH];
    pthread_mutex_lock(&g_ModuleLock);
    g_Modules[0].nKind = MODULE_MAIN;
    const PLATFORM_MODULE *alpSockets[] = {PlatformWsockModule(),
                                           PlatformWinsock2Module()};
    for (const PLATFORM_MODULE *lpModule : alpSockets) {
        if (MakeModuleName(lpModule->pszName, szModule) == ERROR_SUCCESS) {
            RegisterModuleLocked(lpModule, szModule);
        }
    }
    pthread_mutex_unlock(&g_ModuleLock);
}

static void EnsureModules(void) {
    pthread_once(&g_ModuleOnce, InitializeModules);
}

HMODULE PlatformRegisterModule(const PLATFORM_MODULE *lpModule) {
    char szModule[MAX_PATH];
    if (lpModule == NULL || lpModule->pszName == NULL ||
        MakeModuleName(lpModule->pszName, szModule) != ERROR_SUCCESS ||
        (lpModule->nExports != 0 && lpModule->lpExports == NULL) ||
        (lpModule->nMessages != 0 && lpModule->lpMessages == NULL) ||
        !IsMessageTableSorted(lpModule)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return NULL;
    }
    EnsureModules();
    pthread_mutex_lock(&g_ModuleLock);
    HMODULE hModule = RegisterModuleLocked(lpModule, szModule);
    pthread_mutex_unlock(&g_ModuleLock);
    return hModule;
}

BOOL PlatformGetModuleMessages(HMODULE hModule,
                               const PLATFORM_MESSAGE **lplpMessages,
                               DWORD *lpnMessages) {
    EnsureModules();
    *lplpMessages = NULL;
    *lpnMessages = 0;
    MODULE_RECORD *lpRecord =
        hModule != NULL ? FindRecordByHandle(hModule) : &g_Modules[0];
    if (lpRecord == NULL) {
        return FALSE;
    }
    if (lpRecord->nKind == MODULE_MAIN) {
        // The main program stands for the library module, so that a program
        // linked with the library's code finds the library's texts.
        pthread_mutex_lock(&g_ModuleLock);
        for (const MODULE_RECORD &record : g_Modules) {
            if (record.nKind == MODULE_BUILTIN &&
                record.lpBuiltin->nMessages != 0) {
                lpRecord = const_cast<MODULE_RECORD *>(&record);
                break;
            }
        }
        pthread_mutex_unlock(&g_ModuleLock);
    }
    if (lpRecord->nKind == MODULE_BUILTIN) {
        *lplpMessages = lpRecord->lpBuiltin->lpMessages;
        *lpnMessages = lpRecord->lpBuiltin->nMessages;
    }
    return TRUE;
}

// ---------------------------------------------------------------------------
// Loading
// ---------------------------------------------------------------------------

// The file of the module name pszModule ("X.DLL"): a stand-in's own file,
// else "libx.so" with the base name in lower case.
static void MakeModuleFile(const char *pszModule,
                           char (&szFile)[MODULE_FILE_SIZE]) {
    for (const auto &standIn : g_StandIns) {
        if (strcasecmp(pszModule, standIn.pszModule) == 0) {
            strcpy(szFile, standIn.pszFile);
            return;
        }
    }
    size_t cchBase = strlen(pszModule) - 4;
    char *p = szFile;
    memcpy(p, "lib", 3);
    p += 3;
    for (size_t i = 0; i < cchBase; i++) {
        char ch = pszModule[i];
        *p++ = (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch + 32) : ch;
    }
    strcpy(p, ".so");
}

// dlopen of pszFile in the library's own directory, then in its private
// folder; NULL when neither holds a file that loads. A path that would not
// fit is not tried.
static void *OpenBesideLibrary(const char *pszFile) {
    const char *pszDirectory = GetLibraryDirectory();
    size_t cchDirectory = strlen(pszDirectory);
    if (cchDirectory == 0) {
        return NULL;
    }
    const char *pszSeparator = pszDirectory[cchDirectory - 1] == '/' ? "" : "/";
    static const char *const kFolders[] = {"", MODULE_PRIVATE_FOLDER "/"};
    for (const char *pszFolder : kFolders) {
        char szPath[MODULE_PATH_SIZE];
        int cch = snprintf(szPath, sizeof(szPath), "%s%s%s%s", pszDirectory,
                           pszSeparator, pszFolder, pszFile);
        if (cch < 0 || static_cast<size_t>(cch) >= sizeof(szPath)) {
            continue;
        }
        void *hShared = dlopen(szPath, RTLD_NOW | RTLD_LOCAL);
        if (hShared != NULL) {
            return hShared;
        }
    }
    return NULL;
}

// dlopen of a name that is no built-in, in the order of the file header.
static void *OpenSharedLibrary(LPCSTR lpszName, const char *pszModule) {
    if (strchr(lpszName, '/') != NULL) {
        return dlopen(lpszName, RTLD_NOW | RTLD_LOCAL);
    }
    if (HasDllExtension(pszModule)) {
        char szFile[MODULE_FILE_SIZE];
        MakeModuleFile(pszModule, szFile);
        void *hShared = OpenBesideLibrary(szFile);
        if (hShared != NULL) {
            return hShared;
        }
    }
    return dlopen(lpszName, RTLD_NOW | RTLD_LOCAL);
}

HMODULE WINAPI LoadLibraryA(LPCSTR lpLibFileName) {
    if (lpLibFileName == NULL) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return NULL;
    }
    char szModule[MAX_PATH];
    DWORD dwError = MakeModuleName(lpLibFileName, szModule);
    if (dwError != ERROR_SUCCESS) {
        SetLastError(dwError);
        return NULL;
    }
    EnsureModules();

    // A built-in, or a library already loaded under this name. A path names
    // one particular file, so it only matches a built-in here; the handle
    // comparison below finds its library if it was loaded before.
    BOOL bIsPath = strchr(lpLibFileName, '/') != NULL;
    pthread_mutex_lock(&g_ModuleLock);
    MODULE_RECORD *lpRecord = FindRecordByName(szModule);
    if (lpRecord != NULL && (lpRecord->nKind == MODULE_BUILTIN || !bIsPath)) {
        pthread_mutex_unlock(&g_ModuleLock);
        return reinterpret_cast<HMODULE>(lpRecord);
    }
    pthread_mutex_unlock(&g_ModuleLock);

    // The lock is not held across dlopen: the library's constructors may
    // load modules themselves.
    void *hShared = OpenSharedLibrary(lpLibFileName, szModule);
    if (hShared == NULL) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return NULL;
    }

    pthread_mutex_lock(&g_ModuleLock);
    lpRecord = NULL;
    for (MODULE_RECORD &record : g_Modules) {
        if (record.nKind == MODULE_SHARED && record.hShared == hShared) {
            lpRecord = &record;
            break;
        }
    }
    BOOL bKnown = lpRecord != NULL;
    if (!bKnown) {
        lpRecord = TakeRecord(MODULE_SHARED, szModule);
        if (lpRecord != NULL) {
            lpRecord->hShared = hShared;
        }
    }
    pthread_mutex_unlock(&g_ModuleLock);
    if (lpRecord == NULL || bKnown) {
        // Already known under another name (one reference is kept for the
        // process), or no room to keep it.
        dlclose(hShared);
    }
    if (lpRecord == NULL) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return NULL;
    }
    return reinterpret_cast<HMODULE>(lpRecord);
}

// Modules stay loaded for the life of the process; freeing only checks the
// handle.
BOOL WINAPI FreeLibrary(HMODULE hLibModule) {
    EnsureModules();
    if (FindRecordByHandle(hLibModule) == NULL) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

// Whether an address lies in the shared object behind a dlopen handle.
static bool IsDefinedIn(void *hShared, void *pvAddress) {
    struct link_map *lpModuleMap = NULL;
    if (dlinfo(hShared, RTLD_DI_LINKMAP, &lpModuleMap) != 0)
        return false;
    Dl_info info;
    struct link_map *lpAddressMap = NULL;
    if (dladdr1(pvAddress, &info, reinterpret_cast<void **>(&lpAddressMap),
                RTLD_DL_LINKMAP) == 0)
        return false;
    return lpAddressMap == lpModuleMap;
}

FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
    EnsureModules();
    MODULE_RECORD *lpRecord =
        hModule != NULL ? FindRecordByHandle(hModule) : &g_Modules[0];
    if (lpRecord == NULL) {
        SetLastError(ERROR_INVALID_HANDLE);
        return NULL;
    }
    // Values below 0x10000 are export ordinals, which no module here has.
    if (reinterpret_cast<uintptr_t>(lpProcName) <= 0xFFFF) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return NULL;
    }
    void *pvProc = NULL;
    if (lpRecord->nKind == MODULE_BUILTIN) {
        const PLATFORM_MODULE *lpModule = lpRecord->lpBuiltin;
        for (DWORD i = 0; i < lpModule->nExports; i++) {
            if (strcmp(lpModule->lpExports[i].pszName, lpProcName) == 0) {
                return lpModule->lpExports[i].pfnProc;
            }
        }
    } else {
        void *hShared =
            lpRecord->nKind == MODULE_MAIN ? RTLD_DEFAULT : lpRecord->hShared;
        pvProc = dlsym(hShared, lpProcName);
        // dlsym also searches the library's dependencies; a module exports
        // only what it defines itself, so "send" is not found in a module
        // merely because the C library beneath it has one.
        if (pvProc != NULL && lpRecord->nKind != MODULE_MAIN &&
            !IsDefinedIn(hShared, pvProc))
            pvProc = NULL;
    }
    if (pvProc == NULL) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return NULL;
    }
    return reinterpret_cast<FARPROC>(pvProc);
}

HMODULE WINAPI GetModuleHandleA(LPCSTR lpModuleName) {
    EnsureModules();
    if (lpModuleName == NULL) {
        return reinterpret_cast<HMODULE>(&g_Modules[0]);
    }
    char szModule[MAX_PATH];
    DWORD dwError = MakeModuleName(lpModuleName, szModule);
    if (dwError != ERROR_SUCCESS) {
        SetLastError(dwError);
        return NULL;
    }
    pthread_mutex_lock(&g_ModuleLock);
    MODULE_RECORD *lpRecord = FindRecordByName(szModule);
    pthread_mutex_unlock(&g_ModuleLock);
    if (lpRecord == NULL) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return NULL;
    }
    return reinterpret_cast<HMODULE>(lpRecord);
}

// The file of a module: the executable for the main program, the library's
// own file for a built-in, the loaded file for a shared library. Copied the
// Windows way: a path that does not fit is cut, terminated, and reported
// with nSize and ERROR_INSUFFICIENT_BUFFER.
DWORD WINAPI GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename,
                                DWORD nSize) {
    EnsureModules();
    MODULE_RECORD *lpRecord =
        hModule != NULL ? FindRecordByHandle(hModule) : &g_Modules[0];
    if (lpRecord == NULL) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    char szPath[MODULE_PATH_SIZE];
    const char *pszPath = szPath;
    if (lpRecord->nKind == MODULE_MAIN) {
        GetExecutablePath(szPath);
    } else if (lpRecord->nKind == MODULE_BUILTIN) {
        pszPath = GetLibraryPath();
    } else {
        struct link_map *lpMap = NULL;
        if (dlinfo(lpRecord->hShared, RTLD_DI_LINKMAP, &lpMap) != 0 ||
            lpMap == NULL || lpMap->l_name == NULL) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return 0;
        }
        pszPath = lpMap->l_name;
    }
    if (lpFilename == NULL || nSize == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    size_t cchPath = strlen(pszPath);
    if (cchPath >= nSize) {
        memcpy(lpFilename, pszPath, nSize - 1);
        lpFilename[nSize - 1] = '\0';
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return nSize;
    }
    memcpy(lpFilename, pszPath, cchPath + 1);
    return static_cast<DWORD>(cchPath);
}
