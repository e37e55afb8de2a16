// files_test.cpp - the reader of whole files: the bytes of a file in a
// terminated private block (also past one read's piece), the size limit on
// both sides, the reason of each failure, and the file closed on every
// path. Runs against the Linux layer and against Windows itself (Wine).
#include <gtest/gtest.h>

#include "common/files.h"
#include "frame/frame.h"

#include <string.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#ifndef _WIN32
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

using smtptest::kSeparator;
using smtptest::TempDirectory;

// Handles (Windows) or descriptors (Linux) the process holds: the same
// count before and after a read means the reader closed what it opened.
size_t OpenHandleCount() {
#ifdef _WIN32
    DWORD dwCount = 0;
    GetProcessHandleCount(GetCurrentProcess(), &dwCount);
    return dwCount;
#else
    size_t nCount = 0;
    DIR *lpDir = opendir("/proc/self/fd");
    if (lpDir == nullptr)
        return 0;
    while (readdir(lpDir) != nullptr)
        nCount++;
    closedir(lpDir);
    return nCount;
#endif
}

std::string BlockBytes(const PRIVATEBLOCK &block) {
    return std::string(block.lpData, block.cbData);
}

// The bytes come whole and terminated (a zero inside them included); an
// empty file gives an empty, terminated block; a file of exactly the limit
// is read, one byte more is refused. The file is closed each time.
TEST(WholeFile, BytesUpToTheLimit) {
    TempDirectory dir;
    const std::string bytes("line\r\n\0tail", 11);
    std::string file = dir.Write("bytes.bin", bytes);
    std::string empty = dir.Write("empty.bin", "");
    size_t nHandles = OpenHandleCount();

    PRIVATEBLOCK block;
    ASSERT_EQ(FILE_READ_OK, ReadWholeFile(file.c_str(), 11, &block));
    EXPECT_EQ(bytes, BlockBytes(block));
    EXPECT_EQ('\0', block.lpData[11]);
    FreePrivateBlock(&block);
    EXPECT_EQ(nullptr, block.hBlock);

    EXPECT_EQ(FILE_READ_TOO_LARGE, ReadWholeFile(file.c_str(), 10, &block));
    EXPECT_EQ(nullptr, block.hBlock);

    ASSERT_EQ(FILE_READ_OK, ReadWholeFile(empty.c_str(), 0, &block));
    EXPECT_EQ(0u, block.cbData);
    ASSERT_NE(nullptr, block.lpData);
    EXPECT_EQ('\0', block.lpData[0]);
    FreePrivateBlock(&block);
    EXPECT_EQ(nHandles, OpenHandleCount());
}

// A file larger than one read's piece (8 MiB) comes whole and in order.
TEST(WholeFile, LargeFileInPieces) {
    TempDirectory dir;
    std::string bytes(0x800000 + 3, '\0');
    for (size_t i = 0; i < bytes.size(); i++)
        bytes[i] = (char)(i * 7 + i / 4096);
    std::string file = dir.Write("large.bin", bytes);
    PRIVATEBLOCK block;
    ASSERT_EQ(FILE_READ_OK, ReadWholeFile(file.c_str(), 0xFFFFFFFEu, &block));
    EXPECT_TRUE(BlockBytes(block) == bytes);
    FreePrivateBlock(&block);
}

struct FailureCase {
    const char *lpszName;
    // The name to read, made in the test's folder; empty to skip the case.
    std::function<std::string(TempDirectory &, std::function<void()> &)> make;
    FILEREADRESULT result;
};

const FailureCase kFailures[] = {
    {"MissingFile",
     [](TempDirectory &dir, std::function<void()> &) {
         return dir.PathOf("missing.txt");
     },
     FILE_READ_NOT_FOUND},
    {"MissingFolder",
     [](TempDirectory &dir, std::function<void()> &) {
         return dir.PathOf("missing") + kSeparator + "a.txt";
     },
     FILE_READ_NOT_FOUND},
    {"FileAsFolder",
     [](TempDirectory &dir, std::function<void()> &) {
         return dir.Write("a.txt", "a") + kSeparator + "b.txt";
     },
     FILE_READ_NOT_FOUND},
    {"Folder",
     [](TempDirectory &dir, std::function<void()> &) { return dir.Path(); },
     FILE_READ_NOT_A_FILE},
    {"Device",
     [](TempDirectory &, std::function<void()> &) {
#ifdef _WIN32
         return std::string("NUL");
#else
         return std::string("/dev/null");
#endif
     },
     FILE_READ_NOT_A_FILE},
#ifndef _WIN32
    // Refused without waiting for a writer.
    {"Fifo",
     [](TempDirectory &dir, std::function<void()> &cleanup) {
         std::string fifo = dir.PathOf("fifo");
         if (mkfifo(fifo.c_str(), 0600) != 0)
             return std::string();
         cleanup = [fifo] { unlink(fifo.c_str()); };
         return fifo;
     },
     FILE_READ_NOT_A_FILE},
#endif
    {"Unreadable",
     [](TempDirectory &dir, std::function<void()> &cleanup) {
         return smtptest::UnreadableFile(dir, false, cleanup);
     },
     FILE_READ_DENIED},
    {"EndsEarly",
     [](TempDirectory &dir, std::function<void()> &cleanup) {
         return smtptest::UnreadableFile(dir, true, cleanup);
     },
     FILE_READ_FAILED},
};

class WholeFileFailure : public testing::TestWithParam<FailureCase> {};

// Each failure has its reason, leaves nothing to free and no file open.
TEST_P(WholeFileFailure, ReasonAndNothingLeft) {
    const FailureCase &c = GetParam();
    TempDirectory dir;
    std::function<void()> cleanup;
    std::string name = c.make(dir, cleanup);
    if (name.empty())
        GTEST_SKIP() << "no such file can be made here";
    size_t nHandles = OpenHandleCount();
    PRIVATEBLOCK block;
    EXPECT_EQ(c.result, ReadWholeFile(name.c_str(), 0xFFFFFFFEu, &block))
        << name;
    EXPECT_EQ(nullptr, block.hBlock);
    EXPECT_EQ(0u, block.cbData);
    EXPECT_EQ(nHandles, OpenHandleCount());
    if (cleanup)
        cleanup();
}

#ifndef _WIN32
// A FIFO is refused by its name and never opened: a writer waiting for a
// reader goes on waiting (an open would have let it go on, to find the
// reader gone at its first write).
TEST(WholeFile, FifoIsNeverOpened) {
    TempDirectory dir;
    std::string fifo = dir.PathOf("fifo");
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    std::atomic<bool> bWriterOpened{false};
    std::thread writer([&] {
        int fd = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
        bWriterOpened = true;
        if (fd >= 0)
            close(fd);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    PRIVATEBLOCK block;
    EXPECT_EQ(FILE_READ_NOT_A_FILE,
              ReadWholeFile(fifo.c_str(), 0xFFFFFFFEu, &block));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(bWriterOpened);
    // Lets the writer go.
    int fdReader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    writer.join();
    if (fdReader >= 0)
        close(fdReader);
    unlink(fifo.c_str());
}
#endif

INSTANTIATE_TEST_SUITE_P(Table, WholeFileFailure, testing::ValuesIn(kFailures),
                         [](const testing::TestParamInfo<FailureCase> &info) {
                             return std::string(info.param.lpszName);
                         });

} // namespace
