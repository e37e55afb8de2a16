/*
 * consumer.c - a Windows program built outside the source tree against an
 * installed smtpclient (tests/install/windows_consumer_test.sh builds it
 * with the mingw-w64 compiler, once with each import library of the
 * install tree). It uses the names without suffix, checks that the
 * installed header's version is the library's, and prints for the script:
 *
 *   version: MAJOR.MINOR.BUILD   from SmtpInitialize, equal to the header's
 *   dll: MAJOR.MINOR.BUILD       from DllGetVersion
 *   error: TEXT                  the message text of one error code
 *   module: PATH                 the smtpclient.dll the process loaded
 *   typelib: NAME                of the type library file TYPELIB
 *
 *   consumer TYPELIB
 *
 * Exit code 0 when every call succeeded, 1 when one failed, 2 for a wrong
 * command line.
 */
#include <smtpclient.h>

#include <oleauto.h>
#include <stdio.h>
#include <string.h>

/* Library error texts are well under this size. */
#define ERROR_TEXT_SIZE 256

static int Fail(const char *lpszWhat) {
    fprintf(stderr, "consumer: %s (0x%08lX)\n", lpszWhat,
            (unsigned long)SmtpGetLastError());
    return 1;
}

/* Prints the name of the type library in the file lpszPath. */
static int PrintTypeLibName(const char *lpszPath) {
    WCHAR szPath[MAX_PATH];
    ITypeLib *lpLibrary = NULL;
    BSTR bstrName = NULL;
    if (MultiByteToWideChar(CP_ACP, 0, lpszPath, -1, szPath, MAX_PATH) == 0 ||
        FAILED(LoadTypeLibEx(szPath, REGKIND_NONE, &lpLibrary)))
        return Fail("the type library does not load");
    HRESULT hr = lpLibrary->lpVtbl->GetDocumentation(lpLibrary, -1, &bstrName,
                                                     NULL, NULL, NULL);
    lpLibrary->lpVtbl->Release(lpLibrary);
    if (FAILED(hr))
        return Fail("the type library has no name");
    printf("typelib: %ls\n", bstrName);
    SysFreeString(bstrName);
    return 0;
}

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: consumer TYPELIB\n");
        return 2;
    }
    INITDATA data;
    memset(&data, 0, sizeof(data));
    data.dwSize = sizeof(data);
    if (!SmtpInitialize((DWORD_PTR)&data))
        return Fail("the library cannot start");
    printf("version: %lu.%lu.%lu\n", (unsigned long)data.dwVersionMajor,
           (unsigned long)data.dwVersionMinor,
           (unsigned long)data.dwVersionBuild);
    int nResult = 0;
    if (data.dwVersionMajor != SMTPCLIENT_VERSION_MAJOR ||
        data.dwVersionMinor != SMTPCLIENT_VERSION_MINOR ||
        data.dwVersionBuild != SMTPCLIENT_VERSION_BUILD) {
        fprintf(stderr, "consumer: the header is version %d.%d.%d\n",
                SMTPCLIENT_VERSION_MAJOR, SMTPCLIENT_VERSION_MINOR,
                SMTPCLIENT_VERSION_BUILD);
        nResult = 1;
    }

    DLLVERSIONINFO dvi;
    memset(&dvi, 0, sizeof(dvi));
    dvi.cbSize = sizeof(dvi);
    if (FAILED(DllGetVersion(&dvi)))
        nResult = Fail("DllGetVersion failed");
    else
        printf("dll: %lu.%lu.%lu\n", (unsigned long)dvi.dwMajorVersion,
               (unsigned long)dvi.dwMinorVersion,
               (unsigned long)dvi.dwBuildNumber);

    char szText[ERROR_TEXT_SIZE] = "";
    if (SmtpGetErrorString(WL_ERROR_OPERATION_CANCELED, szText,
                           sizeof(szText)) <= 0)
        nResult = Fail("no text for an error code");
    else
        printf("error: %s\n", szText);

    char szModule[MAX_PATH] = "";
    HMODULE hModule = GetModuleHandleA("smtpclient.dll");
    if (hModule == NULL ||
        GetModuleFileNameA(hModule, szModule, sizeof(szModule)) == 0)
        nResult = Fail("smtpclient.dll is not loaded");
    else
        printf("module: %s\n", szModule);

    if (PrintTypeLibName(argv[1]) != 0)
        nResult = 1;
    SmtpUninitialize();
    return nResult;
}
