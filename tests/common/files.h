// files.h - files for the tests that read them: a folder of its own per
// test with the files written into it (sparse ones of any size among
// them), and files the system refuses to open or to read whole.
#ifndef SMTPCLIENT_TESTS_FILES_H
#define SMTPCLIENT_TESTS_FILES_H

#include <stdio.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace smtptest {

#ifdef _WIN32
const char kSeparator = '\\';
#else
const char kSeparator = '/';
#endif

#ifdef _WIN32
// Wine stands in for Windows in the test runs; a few files behave
// differently there.
inline bool RunningOnWine() {
    HMODULE hNtdll = GetModuleHandleA("ntdll.dll");
    return hNtdll != nullptr &&
           GetProcAddress(hNtdll, "wine_get_version") != nullptr;
}
#endif

// A directory of its own for each test, removed with what it holds.
class TempDirectory {
  public:
    TempDirectory() {
#ifdef _WIN32
        char szBase[MAX_PATH];
        GetTempPathA(sizeof(szBase), szBase);
        static int nCount;
        path_ = std::string(szBase) + "smtpfiles" +
                std::to_string(GetCurrentProcessId()) + "_" +
                std::to_string(++nCount);
        CreateDirectoryA(path_.c_str(), nullptr);
#else
        char szTemplate[] = "/tmp/smtpfiles.XXXXXX";
        if (mkdtemp(szTemplate) != nullptr)
            path_ = szTemplate;
#endif
    }
    ~TempDirectory() {
        for (const std::string &file : files_) {
#ifndef _WIN32
            chmod(file.c_str(), 0600);
#endif
            remove(file.c_str());
        }
#ifdef _WIN32
        RemoveDirectoryA(path_.c_str());
#else
        rmdir(path_.c_str());
#endif
    }
    TempDirectory(const TempDirectory &) = delete;
    TempDirectory &operator=(const TempDirectory &) = delete;

    const std::string &Path() const {
        return path_;
    }
    // The path of a name in the directory.
    std::string PathOf(const char *lpszName) const {
        return path_ + kSeparator + lpszName;
    }
    std::string Write(const char *lpszName, const std::string &bytes) {
        std::string file = PathOf(lpszName);
        FILE *f = fopen(file.c_str(), "wb");
        if (f != nullptr) {
            fwrite(bytes.data(), 1, bytes.size(), f);
            fclose(f);
        }
        files_.push_back(file);
        return file;
    }
    // A file of cbSize zero bytes that takes no room on the disk (its end
    // is set, nothing written: a hole on the file systems of Linux, and
    // under Wine); empty when it cannot be made.
    std::string Sparse(const char *lpszName, unsigned long long cbSize) {
        std::string file = Write(lpszName, "");
#ifdef _WIN32
        HANDLE hFile = CreateFileA(file.c_str(), GENERIC_WRITE, 0, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
        if (hFile == INVALID_HANDLE_VALUE)
            return "";
        LARGE_INTEGER end;
        end.QuadPart = (LONGLONG)cbSize;
        bool bMade = SetFilePointerEx(hFile, end, nullptr, FILE_BEGIN) &&
                     SetEndOfFile(hFile);
        CloseHandle(hFile);
#else
        bool bMade = truncate(file.c_str(), (off_t)cbSize) == 0;
#endif
        return bMade ? file : "";
    }

  private:
    std::string path_;
    std::vector<std::string> files_;
};

// A kernel attribute file of Linux (under Wine reached through its drive
// Z:): its status says 4096 bytes, and reading it gives far fewer.
#ifdef _WIN32
const char kShortFile[] = "Z:\\sys\\kernel\\address_bits";
#else
const char kShortFile[] = "/sys/kernel/address_bits";
#endif

inline bool IsShortFile() {
#ifdef _WIN32
    struct _stat64 status;
    return _stat64(kShortFile, &status) == 0 && status.st_size > 64;
#else
    struct stat status;
    return stat(kShortFile, &status) == 0 && status.st_size > 64;
#endif
}

// A file whose status can be read but which cannot be opened (or, with
// bAtRead, opened but not read): one the system itself refuses where there
// is one, else one this test arranges (cleanup then ends the arrangement).
// Empty when the case cannot be made here.
inline std::string UnreadableFile(TempDirectory &dir, bool bAtRead,
                                  std::function<void()> &cleanup) {
#ifdef _WIN32
    // Wine does not refuse reads of a range that another handle locked.
    if (bAtRead && RunningOnWine())
        return IsShortFile() ? kShortFile : "";
    std::string file = dir.Write("locked.txt", "some text");
    // Held without sharing, the file cannot be opened again; with a
    // locked range, reading it fails.
    HANDLE hFile = CreateFileA(file.c_str(), GENERIC_READ | GENERIC_WRITE,
                               bAtRead ? FILE_SHARE_READ | FILE_SHARE_WRITE : 0,
                               nullptr, OPEN_EXISTING, 0, nullptr);
    if (hFile == INVALID_HANDLE_VALUE)
        return "";
    if (bAtRead && !LockFile(hFile, 0, 0, 9, 0)) {
        CloseHandle(hFile);
        return "";
    }
    cleanup = [hFile] {
        UnlockFile(hFile, 0, 0, 9, 0);
        CloseHandle(hFile);
    };
    return file;
#else
    (void)cleanup;
    if (bAtRead)
        return IsShortFile() ? kShortFile : "";
    if (geteuid() != 0) {
        std::string file = dir.Write("locked.txt", "some text");
        chmod(file.c_str(), 0);
        return file;
    }
    // As root, a file without read permission still opens; a write-only
    // kernel attribute does not.
    struct stat status;
    const char *lpszFile = "/sys/bus/cpu/uevent";
    return stat(lpszFile, &status) == 0 ? lpszFile : "";
#endif
}

} // namespace smtptest

#endif
