// library_path.h - where the resource tests find smtpclient.dll: beside the
// test program, as the build puts every program and library in one folder.
#ifndef SMTPCLIENT_TESTS_LIBRARY_PATH_H
#define SMTPCLIENT_TESTS_LIBRARY_PATH_H

#include <windows.h>

#include <string>

inline std::wstring SmtpLibraryPathW() {
    wchar_t szPath[MAX_PATH];
    DWORD cchPath = GetModuleFileNameW(nullptr, szPath, MAX_PATH);
    std::wstring path(szPath, cchPath);
    return path.substr(0, path.find_last_of(L"\\/") + 1) + L"smtpclient.dll";
}

#endif // SMTPCLIENT_TESTS_LIBRARY_PATH_H
