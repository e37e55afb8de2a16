// file_test.cpp - the layer's file calls where Linux shows through: the
// descriptor behind a handle (closed in a started program, blocking
// reads), handles that name no open file, what the layer refuses, FIFOs
// and devices, and the errors of names Linux alone has. The results that
// Windows also gives are tested against both in
// tests/frame/kernel_calls_test.cpp.
#include <windows.h>

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

namespace {

// A folder of its own, removed with the names made in it.
class Folder {
  public:
    Folder() {
        char szTemplate[] = "/tmp/smtpfile.XXXXXX";
        if (mkdtemp(szTemplate) != nullptr)
            path_ = szTemplate;
    }
    ~Folder() {
        std::error_code error;
        if (!path_.empty())
            std::filesystem::remove_all(path_, error);
    }
    std::string Write(const char *lpszName, const std::string &bytes) {
        std::string file = path_ + "/" + lpszName;
        FILE *f = fopen(file.c_str(), "wb");
        if (f != nullptr) {
            fwrite(bytes.data(), 1, bytes.size(), f);
            fclose(f);
        }
        return file;
    }
    std::string PathOf(const char *lpszName) const {
        return path_ + "/" + lpszName;
    }

  private:
    std::string path_;
};

HANDLE OpenForReading(const std::string &name) {
    return CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                       OPEN_EXISTING, 0, nullptr);
}

// The process's descriptor open on the file, or -1.
int DescriptorOn(const std::string &file) {
    char szReal[PATH_MAX];
    if (realpath(file.c_str(), szReal) == nullptr)
        return -1;
    DIR *lpDir = opendir("/proc/self/fd");
    int fdFound = -1;
    while (lpDir != nullptr && fdFound < 0) {
        struct dirent *lpEntry = readdir(lpDir);
        if (lpEntry == nullptr)
            break;
        std::string link = std::string("/proc/self/fd/") + lpEntry->d_name;
        char szTarget[PATH_MAX];
        ssize_t cb = readlink(link.c_str(), szTarget, sizeof(szTarget) - 1);
        if (cb > 0 && std::string(szTarget, (size_t)cb) == szReal)
            fdFound = atoi(lpEntry->d_name);
    }
    if (lpDir != nullptr)
        closedir(lpDir);
    return fdFound;
}

// The descriptor is closed in a program the process starts, and reads from
// it wait (the open's O_NONBLOCK, taken so that a FIFO opens, is gone).
TEST(FileDescriptor, ClosedOnExecAndBlocking) {
    Folder folder;
    std::string file = folder.Write("a.txt", "abc");
    HANDLE hFile = OpenForReading(file);
    ASSERT_NE(INVALID_HANDLE_VALUE, hFile);
    int fd = DescriptorOn(file);
    ASSERT_GE(fd, 0);
    EXPECT_NE(0, fcntl(fd, F_GETFD) & FD_CLOEXEC);
    EXPECT_EQ(0, fcntl(fd, F_GETFL) & O_NONBLOCK);
    EXPECT_TRUE(CloseHandle(hFile));
    EXPECT_EQ(-1, DescriptorOn(file));
}

// A closed handle, a null one, INVALID_HANDLE_VALUE and an address that is
// no file are refused by every call with ERROR_INVALID_HANDLE; none is
// read.
TEST(FileHandles, OnlyOpenFilesAreTaken) {
    Folder folder;
    HANDLE hClosed = OpenForReading(folder.Write("a.txt", "abc"));
    ASSERT_NE(INVALID_HANDLE_VALUE, hClosed);
    ASSERT_TRUE(CloseHandle(hClosed));
    int nNotAFile = 0;
    for (HANDLE h : {hClosed, (HANDLE) nullptr, INVALID_HANDLE_VALUE,
                     (HANDLE)&nNotAFile}) {
        char szBuffer[4];
        DWORD cbRead = 7;
        LARGE_INTEGER size;
        SetLastError(0);
        EXPECT_FALSE(ReadFile(h, szBuffer, sizeof(szBuffer), &cbRead, nullptr));
        EXPECT_EQ((DWORD)ERROR_INVALID_HANDLE, GetLastError());
        EXPECT_EQ(0u, cbRead);
        SetLastError(0);
        EXPECT_FALSE(GetFileSizeEx(h, &size));
        EXPECT_EQ((DWORD)ERROR_INVALID_HANDLE, GetLastError());
        SetLastError(0);
        EXPECT_EQ((DWORD)FILE_TYPE_UNKNOWN, GetFileType(h));
        EXPECT_EQ((DWORD)ERROR_INVALID_HANDLE, GetLastError());
        SetLastError(0);
        EXPECT_FALSE(CloseHandle(h));
        EXPECT_EQ((DWORD)ERROR_INVALID_HANDLE, GetLastError());
    }
}

// The layer opens existing files for reading only, and reads
// synchronously into a count it is given.
TEST(FileCalls, ReadingOnly) {
    Folder folder;
    std::string file = folder.Write("a.txt", "abc");
    std::string missing = folder.PathOf("new.txt");
    struct {
        const std::string &name;
        DWORD dwAccess;
        DWORD dwDisposition;
    } const kRefused[] = {
        {file, GENERIC_WRITE, OPEN_EXISTING},
        {file, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING},
        {missing, GENERIC_READ, CREATE_ALWAYS},
        {missing, GENERIC_READ, OPEN_ALWAYS},
        {file, GENERIC_READ, TRUNCATE_EXISTING},
    };
    for (const auto &c : kRefused) {
        SetLastError(0);
        EXPECT_EQ(INVALID_HANDLE_VALUE,
                  CreateFileA(c.name.c_str(), c.dwAccess, 0, nullptr,
                              c.dwDisposition, 0, nullptr));
        EXPECT_EQ((DWORD)ERROR_INVALID_PARAMETER, GetLastError());
    }
    struct stat status;
    EXPECT_NE(0, stat(missing.c_str(), &status)) << "nothing was made";
    ASSERT_EQ(0, stat(file.c_str(), &status));
    EXPECT_EQ(3, status.st_size) << "nothing was cut";

    HANDLE hFile = OpenForReading(file);
    ASSERT_NE(INVALID_HANDLE_VALUE, hFile);
    char szBuffer[4];
    DWORD cbRead = 0;
    int nOverlapped = 0;
    SetLastError(0);
    EXPECT_FALSE(ReadFile(hFile, szBuffer, 3, &cbRead,
                          reinterpret_cast<LPOVERLAPPED>(&nOverlapped)));
    EXPECT_EQ((DWORD)ERROR_INVALID_PARAMETER, GetLastError());
    SetLastError(0);
    EXPECT_FALSE(ReadFile(hFile, szBuffer, 3, nullptr, nullptr));
    EXPECT_EQ((DWORD)ERROR_INVALID_PARAMETER, GetLastError());
    EXPECT_TRUE(ReadFile(hFile, szBuffer, 3, &cbRead, nullptr));
    EXPECT_EQ(3u, cbRead);
    EXPECT_TRUE(CloseHandle(hFile));
}

// A FIFO opens at once, without a writer, as a pipe without a size; its
// reads wait for the writer and end with its end. A device is a
// character file; both have the device attribute, a file the normal one.
TEST(FileCalls, FifosAndDevices) {
    Folder folder;
    std::string fifo = folder.PathOf("fifo");
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    EXPECT_EQ((DWORD)FILE_ATTRIBUTE_DEVICE, GetFileAttributesA(fifo.c_str()));
    EXPECT_EQ((DWORD)FILE_ATTRIBUTE_DEVICE, GetFileAttributesA("/dev/null"));
    EXPECT_EQ((DWORD)FILE_ATTRIBUTE_NORMAL,
              GetFileAttributesA(folder.Write("a.txt", "").c_str()));

    HANDLE hFifo = OpenForReading(fifo);
    ASSERT_NE(INVALID_HANDLE_VALUE, hFifo);
    EXPECT_EQ((DWORD)FILE_TYPE_PIPE, GetFileType(hFifo));
    LARGE_INTEGER size;
    SetLastError(0);
    EXPECT_FALSE(GetFileSizeEx(hFifo, &size));
    EXPECT_EQ((DWORD)ERROR_INVALID_FUNCTION, GetLastError());
    // The writer is there before the first read (a FIFO without one reads
    // as ended), and writes only once the read waits.
    int fdWriter = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fdWriter, 0);
    std::thread writer([fdWriter] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(2, write(fdWriter, "hi", 2));
        close(fdWriter);
    });
    char szBuffer[8] = {};
    DWORD cbRead = 0;
    EXPECT_TRUE(ReadFile(hFifo, szBuffer, sizeof(szBuffer), &cbRead, nullptr));
    EXPECT_EQ(2u, cbRead);
    EXPECT_STREQ("hi", szBuffer);
    writer.join();
    EXPECT_TRUE(ReadFile(hFifo, szBuffer, sizeof(szBuffer), &cbRead, nullptr));
    EXPECT_EQ(0u, cbRead);
    EXPECT_TRUE(CloseHandle(hFifo));

    HANDLE hNull = OpenForReading("/dev/null");
    ASSERT_NE(INVALID_HANDLE_VALUE, hNull);
    EXPECT_EQ((DWORD)FILE_TYPE_CHAR, GetFileType(hNull));
    EXPECT_TRUE(CloseHandle(hNull));
}

// Names that only this system's paths can give: too long, a loop of links,
// none at all.
TEST(FileCalls, ErrorsOfLinuxNames) {
    Folder folder;
    std::string loop = folder.PathOf("loop");
    ASSERT_EQ(0, symlink(loop.c_str(), loop.c_str()));
    const struct {
        std::string name;
        DWORD dwError;
    } kCases[] = {
        {folder.PathOf(std::string(NAME_MAX + 1, 'x').c_str()),
         ERROR_FILENAME_EXCED_RANGE},
        {loop, ERROR_CANT_RESOLVE_FILENAME},
        {"", ERROR_PATH_NOT_FOUND},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.name.substr(0, 40));
        SetLastError(0);
        EXPECT_EQ(INVALID_HANDLE_VALUE, OpenForReading(c.name));
        EXPECT_EQ(c.dwError, GetLastError());
        SetLastError(0);
        EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(c.name.c_str()));
        EXPECT_EQ(c.dwError, GetLastError());
    }
}

} // namespace
