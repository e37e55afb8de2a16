// append_test.cpp - whole messages: the chunks, progress events and
// transfer counters of SmtpAppendMessage, the exact bytes from each of the
// four sources, every source error (with the clipboard closed and the
// caller's block unlocked afterwards), a cancel or a release between
// chunks, the asynchronous mode around the transfer, the wide forms, and
// SmtpSendMessage with a recipient list that the server partly refuses.
#include "session/session_fixture.h"

#include "common/files.h"
#include "common/wide.h"
#include "net/tracehooks.h"

#include <stdio.h>
#include <string.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace sessiontest {
namespace {

using smtptest::kSeparator;
using smtptest::TempDirectory;
using smtptest::UnreadableFile;

// A single-line reply that names no extension. The scripts of blocking HELO sessions share it, and
// the reset after a cancel reads it again on the second connection.
const std::string kHelo = "250 mx.example\r\n";
// What Open() has put on the wire by the time it returns. The tests build their expected text on
// it, so it has to change together with Open() and with the steps of WithEnvelope().
const std::string kEnvelopeSent = "HELO client\r\nRSET\r\n"
                                  "MAIL FROM:<s@x.example>\r\n"
                                  "RCPT TO:<r@x.example>\r\n";

// A standard clipboard format that holds no text and is never converted to
// text (CF_WAVE).
const UINT kWaveFormat = 12;

// The message of the test window, and what its handler does.
const UINT kTestMessage = WM_USER + 7;
// Tests store lambdas here that capture their locals by reference, so TearDown() clears it before
// a later window message could run a handler whose test has ended.
std::function<void()> g_OnTestMessage;
int g_nTestMessages;

// Counts the message before running the handler, because the handler may cancel the transfer or
// disconnect the session. The count shows how many messages the append has dispatched between its
// chunks.
LRESULT CALLBACK TestWindowProc(HWND hWnd, UINT uMsg, WPARAM wParam,
                                LPARAM lParam) {
    if (uMsg == kTestMessage) {
        g_nTestMessages++;
        if (g_OnTestMessage)
            g_OnTestMessage();
        return 0;
    }
    return DefWindowProcA(hWnd, uMsg, wParam, lParam);
}

// Creates a window of the calling thread, whose messages that thread alone can dispatch. The class
// is registered once per process, since registering the same name again would fail; a failed
// registration leaves the flag false and the next call tries again. The flag has no lock:
// ClipboardHolder calls this from its own thread while the creating thread waits.
HWND CreateTestWindow() {
    static bool bRegistered = false;
    if (!bRegistered) {
        WNDCLASSA wc = {};
        wc.lpfnWndProc = TestWindowProc;
        wc.lpszClassName = "SmtpAppendTest";
        bRegistered = RegisterClassA(&wc) != 0;
    }
    // HWND_MESSAGE makes it a message-only window: it is never shown and gets no broadcasts, so
    // the posted test messages are what reaches the handler.
    return CreateWindowExA(0, "SmtpAppendTest", "", 0, 0, 0, 0, 0, HWND_MESSAGE,
                           nullptr, nullptr, nullptr);
}

// Every progress and cancel event, with what the session reported at the
// time of each progress event.
struct EventLog {
    // events and errors grow together, one entry per callback, so the same index in both describes
    // one event.
    std::vector<UINT> events;
    std::vector<DWORD> errors;
    // Grows with progress events alone, so its index matches that of events just until a cancel
    // event comes between. asyncWindows runs parallel to this vector.
    std::vector<SMTPTRANSFERSTATUS> progress;
    std::vector<HWND> asyncWindows; // hAsyncWnd during each progress event
    // Runs after the snapshot has been stored, so a handler that finds progress.size() == 1 knows
    // it is inside the first progress event.
    std::function<void(HCLIENT)> onProgress;
};
// RecordEvent is a plain function and ignores its parameter, so the log has to be global. SetUp()
// and TearDown() both replace it with an empty one, which also drops the handler of the last test.
EventLog g_Log;

// Logs each event, and for a progress event also asks the session for its state at that moment,
// before the test's own handler can change it by a cancel or a posted message.
VOID CALLBACK RecordEvent(HCLIENT hClient, UINT nEventId, DWORD dwError,
                          DWORD_PTR) {
    g_Log.events.push_back(nEventId);
    g_Log.errors.push_back(dwError);
    if (nEventId != SMTP_EVENT_PROGRESS)
        return;
    // Starts from zeros, so a status call that fails is seen as wrong counters and not as leftover
    // stack bytes.
    SMTPTRANSFERSTATUS status = {};
    SmtpGetTransferStatus(hClient, &status);
    g_Log.progress.push_back(status);
    // The lookup may find nothing, and then a null window is logged to keep asyncWindows as long
    // as progress.
    LPSMTPSESSION lpSession = FindSessionByHandle(hClient);
    g_Log.asyncWindows.push_back(lpSession != nullptr ? lpSession->hAsyncWnd
                                                      : nullptr);
    if (g_Log.onProgress)
        g_Log.onProgress(hClient);
}

// Called once the envelope is done, and again from the wait hook of the interruption test, where
// the reconnect has switched the events off.
void RegisterEvents(HCLIENT hClient) {
    SmtpRegisterEvent(hClient, SMTP_EVENT_PROGRESS | SMTP_EVENT_CANCEL,
                      RecordEvent, 0);
}

// Runs at every wait for a reply.
std::function<void()> g_ReadWait;
// Observes the waits without altering them: the result passed in is returned as it is. A call
// without a read set is no wait for a reply and does not run g_ReadWait.
int WINAPI HookSelect(int nResult, int, fd_set *lpRead, fd_set *, fd_set *,
                      const struct timeval *) {
    if (lpRead != nullptr && g_ReadWait)
        g_ReadWait();
    return nResult;
}

// ---------------------------------------------------------------------------
// Clipboard and global blocks
// ---------------------------------------------------------------------------

// Under Wine the clipboard is shared by every program of the prefix, so
// test programs that run at the same time take turns with it; here it
// belongs to the process and needs no turns.
class ClipboardTurn {
  public:
    ClipboardTurn() {
#ifdef _WIN32
        // Creating a named mutex that exists already opens it, which is how separate programs come
        // to share one. It is created without an initial owner, so the wait below is the one place
        // where it is acquired.
        hMutex_ = CreateMutexA(nullptr, FALSE, "smtpclient-tests-clipboard");
        if (hMutex_ != nullptr)
            WaitForSingleObject(hMutex_, INFINITE);
#endif
    }
    ~ClipboardTurn() {
#ifdef _WIN32
        // If the mutex could not be created, the constructor took no turn and there is nothing to
        // give back. Otherwise it is released before its handle is closed, so that the next
        // program need not find it abandoned.
        if (hMutex_ != nullptr) {
            ReleaseMutex(hMutex_);
            CloseHandle(hMutex_);
        }
#endif
    }

  private:
#ifdef _WIN32
    HANDLE hMutex_ = nullptr;
#endif
};

// A moveable block holding the bytes and a terminator.
HGLOBAL MoveableBlock(const void *lpData, size_t cbData) {
    // The two extra bytes are zero from GMEM_ZEROINIT and end 8-bit text as well as 16-bit text.
    // An empty source therefore still gets a block of two bytes. The caller owns the block until
    // it frees it or the clipboard takes it.
    HGLOBAL hMem = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, cbData + 2);
    if (hMem != nullptr) {
        memcpy(GlobalLock(hMem), lpData, cbData);
        // The block leaves here with a lock count of zero, so any count that a test finds after
        // the call was left by the library.
        GlobalUnlock(hMem);
    }
    return hMem;
}

// GlobalFlags returns the lock count in its low byte together with other flags, so the mask is
// needed before comparing with zero.
UINT LockCount(HGLOBAL hMem) {
    return GlobalFlags(hMem) & GMEM_LOCKCOUNT;
}

// Empties the clipboard and puts text (or, with a null text, the format
// without data) in one format.
bool PutOnClipboard(UINT uFormat, const char *lpszText) {
    // Opened without a window, so after EmptyClipboard the clipboard has no owner that could be
    // asked to render a format later. ClipboardNotRendered depends on that.
    if (!OpenClipboard(nullptr))
        return false;
    EmptyClipboard();
    // Once SetClipboardData succeeds, the block belongs to the system, which is why it is not
    // freed here.
    HGLOBAL hText = lpszText != nullptr
                        ? MoveableBlock(lpszText, strlen(lpszText))
                        : nullptr;
    // With a null handle SetClipboardData returns null even when the format was announced, so that
    // case is decided by asking whether the format is now available.
    bool bDone = SetClipboardData(uFormat, hText) != nullptr ||
                 (lpszText == nullptr && IsClipboardFormatAvailable(uFormat));
    CloseClipboard();
    return bDone;
}

void EmptyTheClipboard() {
    if (OpenClipboard(nullptr)) {
        EmptyClipboard();
        CloseClipboard();
    }
}

// The clipboard is not left open by this thread (closing it fails), and
// its text block is not locked.
::testing::AssertionResult ClipboardLetGo() {
    // CloseClipboard succeeds just when this thread still has the clipboard open, so success here
    // is the failure being looked for. It has to come before the OpenClipboard below, which would
    // hide the difference.
    if (CloseClipboard())
        return ::testing::AssertionFailure() << "the clipboard stayed open";
    if (!OpenClipboard(nullptr))
        return ::testing::AssertionFailure() << "the clipboard is held";
    // The handle stays the property of the clipboard: it is inspected while the clipboard is open
    // and not freed. Without text there is no block, and the lock count is taken as zero.
    HGLOBAL hText = (HGLOBAL)GetClipboardData(CF_TEXT);
    UINT nLocks = hText != nullptr ? LockCount(hText) : 0;
    CloseClipboard();
    if (nLocks != 0)
        return ::testing::AssertionFailure()
               << "the clipboard's text is locked " << nLocks << " times";
    return ::testing::AssertionSuccess();
}

// A thread that has the clipboard open for a window of its own until it is
// destroyed.
class ClipboardHolder {
  public:
    // Starts the thread and returns after it has tried to open the clipboard, so a test can rely
    // on the result at once. A failed attempt still sets ready_; otherwise the constructor would
    // wait forever. Opened() tells the two outcomes apart.
    ClipboardHolder() {
        thread_ = std::thread([this] {
            HWND hWnd = CreateTestWindow();
            // Held from here until the wait below gives it up, so the constructor sees opened_ and
            // ready_ set together.
            std::unique_lock<std::mutex> guard(lock_);
            opened_ = hWnd != nullptr && OpenClipboard(hWnd);
            ready_ = true;
            changed_.notify_all();
            // The predicate covers a wake-up without cause and a release_ that was set before the
            // wait began.
            changed_.wait(guard, [this] { return release_; });
            // The clipboard and the window both belong to this thread, so it has to close the one
            // and destroy the other itself.
            if (opened_)
                CloseClipboard();
            DestroyWindow(hWnd);
        });
        std::unique_lock<std::mutex> guard(lock_);
        changed_.wait(guard, [this] { return ready_; });
    }
    ~ClipboardHolder() {
        {
            // The flag is set under the lock so that the thread cannot miss it between testing
            // release_ and going to sleep.
            std::lock_guard<std::mutex> guard(lock_);
            release_ = true;
        }
        changed_.notify_all();
        // After the join the clipboard is closed again, so a test may check and empty it as soon
        // as the holder is gone.
        thread_.join();
    }
    // Reads without the lock: opened_ is written once, before the constructor returns, and the
    // constructor has taken the lock since then.
    bool Opened() const {
        return opened_;
    }

  private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool opened_ = false, ready_ = false, release_ = false;
    // Declared last, so it is destroyed first, while the lock and the flags that the thread uses
    // still exist.
    std::thread thread_;
};

// ---------------------------------------------------------------------------
// Fixture
// ---------------------------------------------------------------------------

// The greeting, the introduction and an envelope of one recipient, then the
// rest of the script.
std::vector<Step> WithEnvelope(std::vector<Step> rest) {
    // The steps follow the order in which Connect(), SmtpCreateMessageA and SmtpAddRecipientA talk
    // to the server. RSET comes ahead of MAIL, as kEnvelopeSent shows.
    std::vector<Step> script = {smtptest::Greet("220 hi\r\n"),
                                smtptest::Reply(kHelo),
                                smtptest::ReplyTo("RSET", "250 reset\r\n"),
                                smtptest::ReplyTo("MAIL", "250 ok\r\n"),
                                smtptest::ReplyTo("RCPT", "250 ok\r\n")};
    script.insert(script.end(), rest.begin(), rest.end());
    return script;
}

// The message accepted, then QUIT.
std::vector<Step> MessageAccepted() {
    // The text has no fixed length, so the server reads on to the line with the single dot and
    // answers after that.
    return {smtptest::ReplyTo("DATA", "354 go ahead\r\n"),
            smtptest::ReadUntil("\r\n.\r\n"), smtptest::Send("250 queued\r\n"),
            smtptest::ReplyTo("QUIT", "221 bye\r\n")};
}

class AppendTest : public SessionTest {
  protected:
    void SetUp() override {
        SessionTest::SetUp();
        g_Log = EventLog();
        g_nTestMessages = 0;
        // The hook is installed for each test, though it does nothing but return the result until
        // a test sets g_ReadWait.
        g_TraceHooks.pfn_TX_select = HookSelect;
    }
    void TearDown() override {
        // The hook goes first, then the functions it or the window would call, and the base class
        // last, so its clean-up cannot run a lambda of the finished test.
        g_TraceHooks.pfn_TX_select = nullptr;
        g_ReadWait = nullptr;
        g_OnTestMessage = nullptr;
        g_Log = EventLog();
        SessionTest::TearDown();
    }

    // Connects and opens a transaction with one accepted recipient.
    HCLIENT Open() {
        HCLIENT hClient = Connect();
        // Both commands must give 250 exactly. Any other answer ends in INVALID_CLIENT, which the
        // callers check with an ASSERT, so a broken set-up stops the test before the part under
        // test.
        if (hClient == INVALID_CLIENT ||
            SmtpCreateMessageA(hClient, "s@x.example", 0, 0) != 250 ||
            SmtpAddRecipientA(hClient, "r@x.example") != 250)
            return INVALID_CLIENT;
        // Registered after the envelope, so the log starts empty for the transfer and a test can
        // count its events from zero.
        RegisterEvents(hClient);
        return hClient;
    }

    // Ends the message and the connection; what went over the wire.
    std::string Finish(HCLIENT hClient) {
        // Closing the message sends the final dot. The wire text is read after the disconnect,
        // when QUIT has been sent too.
        EXPECT_EQ(250, SmtpCloseMessage(hClient));
        EXPECT_EQ(0, SmtpDisconnect(hClient));
        return Sent();
    }
};

// ---------------------------------------------------------------------------
// Chunks and progress
// ---------------------------------------------------------------------------

// 10000 bytes go in chunks of 4096, 4096 and 1808 bytes, each followed by a
// progress event that sees the counters of the chunks passed on; between
// chunks exactly one waiting window message is dispatched.
TEST_F(AppendTest, ChunksWithProgress) {
    Serve(WithEnvelope(MessageAccepted()));
    HCLIENT hClient = Open();
    ASSERT_NE(INVALID_CLIENT, hClient);
    HWND hWnd = CreateTestWindow();
    ASSERT_NE(nullptr, hWnd);
    // Three messages are posted during the first progress event, more than the two later chunks
    // can use up, so dispatching the whole queue at once would give a different count.
    g_Log.onProgress = [hWnd](HCLIENT) {
        if (g_Log.progress.size() == 1)
            for (int i = 0; i < 3; i++)
                PostMessageA(hWnd, kTestMessage, 0, 0);
    };

    // Letters alone, without line ends or dots, so the text on the wire equals the source byte for
    // byte and chunk borders would show as any change.
    std::string message;
    for (int i = 0; i < 10000; i++)
        message += (char)('a' + i % 26);
    EXPECT_EQ(0, SmtpAppendMessageA(hClient, message.data(), 10000,
                                    SMTP_MESSAGE_MEMORY));

    ASSERT_EQ(3u, g_Log.progress.size());
    // Running totals: 4096, then 4096 + 4096 = 8192, then 8192 + 1808 = 10000. The total is known
    // in full from the first event on.
    const DWORD adwCopied[] = {4096, 8192, 10000};
    for (size_t i = 0; i < 3; i++) {
        EXPECT_EQ(adwCopied[i], g_Log.progress[i].dwBytesCopied) << i;
        EXPECT_EQ(10000u, g_Log.progress[i].dwBytesTotal) << i;
        EXPECT_EQ(0u, g_Log.errors[i]);
    }
    // A message is dispatched after a chunk is written and before its progress event. The posts
    // come in the event of chunk 1, so chunks 2 and 3 each take one message, and the third is
    // still queued for the PeekMessageA below.
    EXPECT_EQ(2, g_nTestMessages) << "one message after each later chunk";
    MSG msg;
    EXPECT_TRUE(
        PeekMessageA(&msg, hWnd, kTestMessage, kTestMessage, PM_REMOVE));

    // A second call continues the same data and adds to the counters.
    EXPECT_EQ(0, SmtpAppendMessageA(hClient, "\nend", 0, SMTP_MESSAGE_MEMORY));
    SMTPTRANSFERSTATUS status = {};
    EXPECT_EQ(0, SmtpGetTransferStatus(hClient, &status));
    // The counters count source bytes: "\nend" adds 4 to 10000, although its line end takes two
    // bytes on the wire.
    EXPECT_EQ(10004u, status.dwBytesTotal);
    EXPECT_EQ(10004u, status.dwBytesCopied);
    // One DATA covers both appends, and the bare line feed at the start of the second goes out as
    // a full line end.
    EXPECT_EQ(kEnvelopeSent + "DATA\r\n" + message + "\r\nend\r\n.\r\nQUIT\r\n",
              Finish(hClient));
    DestroyWindow(hWnd);
}

// An empty source writes nothing: no DATA, no event, the call succeeds.
TEST_F(AppendTest, EmptySourcesWriteNothing) {
    // The script goes from the envelope straight to QUIT, so it has no answer for a DATA that an
    // empty source might cause.
    Serve(WithEnvelope({smtptest::ReplyTo("QUIT", "221 bye\r\n")}));
    HCLIENT hClient = Open();
    ASSERT_NE(INVALID_CLIENT, hClient);
    TempDirectory dir;
    std::string empty = dir.Write("empty.txt", "");
    // The block itself is not empty: it holds the terminator that MoveableBlock adds. With a size
    // of 0 the text ends at that first zero.
    HGLOBAL hEmpty = MoveableBlock("", 0);

    EXPECT_EQ(0, SmtpAppendMessageA(hClient, "", 0, SMTP_MESSAGE_MEMORY));
    // A size of 0 means up to the first zero byte, which here is the first byte, so "abc" must not
    // be sent.
    EXPECT_EQ(0, SmtpAppendMessageA(hClient, "\0abc", 0, SMTP_MESSAGE_DEFAULT));
    EXPECT_EQ(0,
              SmtpAppendMessageA(hClient, empty.c_str(), 5, SMTP_MESSAGE_FILE));
    EXPECT_EQ(0, SmtpAppendMessageA(hClient, hEmpty, 0, SMTP_MESSAGE_HGLOBAL));
    EXPECT_EQ(0, SmtpAppendMessageW(hClient, W(""), 0, SMTP_MESSAGE_MEMORY));
    EXPECT_TRUE(g_Log.events.empty());
    // The session is not in data mode, so the transaction can still be ended by a plain QUIT.
    EXPECT_FALSE(FindSessionByHandle(hClient)->bDataMode);
    EXPECT_EQ(0u, LockCount(hEmpty));
    GlobalFree(hEmpty);

    // SmtpSendMessage refuses an empty file before anything is sent.
    EXPECT_EQ(SMTP_ERROR,
              SmtpSendMessageA(hClient, "s@x.example", "r@x.example",
                               empty.c_str(), 0, SMTP_MESSAGE_FILE));
    EXPECT_EQ(WL_ERROR_FILE_EMPTY, SmtpGetLastError());
    EXPECT_EQ(0, SmtpDisconnect(hClient));
    // RSET, MAIL and RCPT occur once, from Open(). A second set would mean that SmtpSendMessageA
    // had begun its envelope before it looked at the file.
    EXPECT_EQ(kEnvelopeSent + "QUIT\r\n", Sent());
}

// ---------------------------------------------------------------------------
// The four sources on the wire
// ---------------------------------------------------------------------------

enum class Source { Memory, File, Clipboard, Global };

// One row of the source table. The size argument is kept apart from the length of the bytes,
// because a source may use it, ignore it or take 0 to mean up to the terminator.
struct SourceCase {
    const char *lpszName;
    Source source;
    DWORD dwOptions;
    std::string bytes; // what the source holds (a terminator follows)
    DWORD dwSize;      // the size argument
    std::string wire;  // the message text on the wire
};

// Holds the two things that change on the way out: a bare line feed, which becomes CR LF, and a
// line that starts with a dot, which is doubled. It has no final line end, so the closing sequence
// must supply one.
const std::string kText = "Subject: hi\r\n\r\nline\n.dot\r\nend";
const std::string kTextWire = "Subject: hi\r\n\r\nline\r\n..dot\r\nend";
// The explicit length of 5 keeps the embedded zero; built from the literal alone, the string would
// end after "ab".
const std::string kZeroed("ab\0cd", 5);

// The strings above must stay defined before this table, which copies them during start-up. For
// "ab\0cd", size 5 sends five bytes, size 0 sends "ab" and size 4 from a block sends "ab\0c". A
// file sends its five bytes even with size 2, and the clipboard ignores its size of 3 as well.
const SourceCase kSources[] = {
    {"Memory", Source::Memory, SMTP_MESSAGE_MEMORY, kText, 0, kTextWire},
    {"MemoryWithSize", Source::Memory, SMTP_MESSAGE_MEMORY, kZeroed, 5,
     kZeroed},
    {"MemoryToFirstZero", Source::Memory, SMTP_MESSAGE_MEMORY, kZeroed, 0,
     "ab"},
    {"DefaultIsMemory", Source::Memory, SMTP_MESSAGE_DEFAULT, kText, 0,
     kTextWire},
    {"UpperBitsIgnored", Source::Memory, 0xABCD0000u | SMTP_MESSAGE_MEMORY,
     kText, 3, "Sub"},
    {"FileIgnoresSize", Source::File, SMTP_MESSAGE_FILE, kZeroed, 2, kZeroed},
    {"Clipboard", Source::Clipboard, SMTP_MESSAGE_CLIPBOARD, kText, 3,
     kTextWire},
    {"Global", Source::Global, SMTP_MESSAGE_HGLOBAL, kText, 0, kTextWire},
    {"GlobalWithSize", Source::Global, SMTP_MESSAGE_HGLOBAL, kZeroed, 4,
     std::string("ab\0c", 4)},
};

// GoogleTest finds this overload by the argument's type and prints the row's name in a failure in
// place of the raw bytes of the struct.
void PrintTo(const SourceCase &c, std::ostream *os) {
    *os << c.lpszName;
}

class Sources : public AppendTest,
                public testing::WithParamInterface<SourceCase> {};

TEST_P(Sources, ExactBytesOnTheWire) {
    const SourceCase &c = GetParam();
    Serve(WithEnvelope(MessageAccepted()));
    HCLIENT hClient = Open();
    ASSERT_NE(INVALID_CLIENT, hClient);
    // Held until the test ends, so when the steps below succeed the clipboard is emptied before
    // another program gets its turn.
    ClipboardTurn turn;
    TempDirectory dir;
    HGLOBAL hBlock = nullptr;
    // c_str() supplies the terminator that the rows with size 0 rely on; with a size given, the
    // call must stop at that many bytes.
    LPCVOID lpvMessage = c.bytes.c_str();
    if (c.source == Source::File) {
        lpvMessage = nullptr;
        // The path lives in this block, which is why the file row makes its call here and not in
        // the shared one below.
        std::string file = dir.Write("message.txt", c.bytes);
        ASSERT_EQ(0, SmtpAppendMessageA(hClient, file.c_str(), c.dwSize,
                                        c.dwOptions));
    } else {
        if (c.source == Source::Clipboard) {
            ASSERT_TRUE(PutOnClipboard(CF_TEXT, c.bytes.c_str()));
            // A valid pointer to other text: if the clipboard source read its argument, the wrong
            // words would appear on the wire.
            lpvMessage = "ignored";
        } else if (c.source == Source::Global) {
            hBlock = MoveableBlock(c.bytes.data(), c.bytes.size());
            ASSERT_NE(nullptr, hBlock);
            // A block is passed by its handle in the place of the pointer, not by the address of
            // its locked bytes.
            lpvMessage = hBlock;
        }
        ASSERT_EQ(
            0, SmtpAppendMessageA(hClient, lpvMessage, c.dwSize, c.dwOptions));
    }
    // Checked before the message is closed, so the append itself must have unlocked the block.
    // Freeing it here also shows that the library did not take ownership.
    if (hBlock != nullptr) {
        EXPECT_EQ(0u, LockCount(hBlock));
        GlobalFree(hBlock);
    }
    if (c.source == Source::Clipboard) {
        EXPECT_TRUE(ClipboardLetGo());
        EmptyTheClipboard();
    }
    // The longest source is far below the chunk size of 4096, so each row gives exactly one
    // progress event.
    EXPECT_EQ(1u, g_Log.progress.size());
    EXPECT_EQ(
        Printable(kEnvelopeSent + "DATA\r\n" + c.wire + "\r\n.\r\nQUIT\r\n"),
        Printable(Finish(hClient)));
}

// The row's name becomes part of the test's name, so names must be unique within a table and
// consist of letters, digits and underscores. The other tables follow the same rule.
INSTANTIATE_TEST_SUITE_P(Table, Sources, testing::ValuesIn(kSources),
                         [](const testing::TestParamInfo<SourceCase> &info) {
                             return std::string(info.param.lpszName);
                         });

// ---------------------------------------------------------------------------
// Source errors
// ---------------------------------------------------------------------------

enum class Fault {
    NullMemory,
    NullFileName,
    EmptyFileName,
    MissingFile,
    MissingDirectory,
    Directory,
    Device,
    TooLarge,
    AccessDenied,
    ReadFails,
    ClipboardWithout,
    ClipboardOtherFormat,
    ClipboardEmptyText,
    ClipboardNotRendered,
    ClipboardHeld,
    NullGlobal,
    DiscardedGlobal,
    SizeBeyondBlock,
    UnknownSource,
};

struct FaultCase {
    const char *lpszName;
    Fault fault;
    DWORD dwError;
};

// Faults may share an error: a missing file and a missing directory both give file not found, and
// a directory and a device both give the wrong file type. For the clipboard, no text and empty
// text count as empty, while text that cannot be fetched counts as unavailable.
const FaultCase kFaults[] = {
    {"NullMemory", Fault::NullMemory, WL_ERROR_INVALID_PARAMETER},
    {"NullFileName", Fault::NullFileName, WL_ERROR_INVALID_FILE_NAME},
    {"EmptyFileName", Fault::EmptyFileName, WL_ERROR_INVALID_FILE_NAME},
    {"MissingFile", Fault::MissingFile, WL_ERROR_FILE_NOT_FOUND},
    {"MissingDirectory", Fault::MissingDirectory, WL_ERROR_FILE_NOT_FOUND},
    {"Directory", Fault::Directory, WL_ERROR_INVALID_FILE_TYPE},
    {"Device", Fault::Device, WL_ERROR_INVALID_FILE_TYPE},
    {"TooLarge", Fault::TooLarge, WL_ERROR_OUT_OF_MEMORY},
    {"AccessDenied", Fault::AccessDenied, WL_ERROR_ACCESS_DENIED},
    {"ReadFails", Fault::ReadFails, WL_ERROR_FILE_READ_FAILED},
    {"ClipboardWithoutData", Fault::ClipboardWithout, WL_ERROR_CLIPBOARD_EMPTY},
    {"ClipboardOtherFormat", Fault::ClipboardOtherFormat,
     WL_ERROR_CLIPBOARD_EMPTY},
    {"ClipboardEmptyText", Fault::ClipboardEmptyText, WL_ERROR_CLIPBOARD_EMPTY},
    {"ClipboardNotRendered", Fault::ClipboardNotRendered,
     WL_ERROR_CLIPBOARD_UNAVAILABLE},
    {"ClipboardHeld", Fault::ClipboardHeld, WL_ERROR_CLIPBOARD_UNAVAILABLE},
    {"NullGlobal", Fault::NullGlobal, WL_ERROR_INVALID_PARAMETER},
    {"DiscardedGlobal", Fault::DiscardedGlobal, WL_ERROR_INVALID_PARAMETER},
    {"SizeBeyondBlock", Fault::SizeBeyondBlock, WL_ERROR_INVALID_PARAMETER},
    {"UnknownSource", Fault::UnknownSource, WL_ERROR_INVALID_PARAMETER},
};

void PrintTo(const FaultCase &c, std::ostream *os) {
    *os << c.lpszName;
}

class Faults : public AppendTest,
               public testing::WithParamInterface<FaultCase> {};

// Each error comes before the session or the server is touched, from both
// calls, and leaves the clipboard closed and the caller's block unlocked.
TEST_P(Faults, SourceErrors) {
    const FaultCase &c = GetParam();
    Serve(WithEnvelope({smtptest::ReplyTo("QUIT", "221 bye\r\n")}));
    HCLIENT hClient = Open();
    ASSERT_NE(INVALID_CLIENT, hClient);
    ClipboardTurn turn;
    // The test starts from an empty clipboard, because ClipboardWithout adds nothing and needs no
    // format to be there.
    EmptyTheClipboard();
    TempDirectory dir;
    // UnreadableFile may fill this in. It runs after both calls, so the file stays unreadable for
    // as long as it is needed.
    std::function<void()> cleanup;
    std::unique_ptr<ClipboardHolder> holder;
    HGLOBAL hBlock = nullptr;
    LPCVOID lpvMessage = nullptr;
    DWORD dwSize = 0;
    // The file source is the default, so the file cases set just a name, and NullFileName needs
    // nothing beyond the null pointer.
    DWORD dwOptions = SMTP_MESSAGE_FILE;
    std::string file;
    switch (c.fault) {
    case Fault::NullMemory:
        dwOptions = SMTP_MESSAGE_MEMORY;
        // A size with a null pointer: the call has to refuse the pointer and not try to read five
        // bytes.
        dwSize = 5;
        break;
    case Fault::NullFileName:
        break;
    case Fault::EmptyFileName:
        lpvMessage = "";
        break;
    case Fault::MissingFile:
        file = dir.Path() + kSeparator + "missing.txt";
        break;
    case Fault::MissingDirectory:
        file = dir.Path() + kSeparator + "missing" + kSeparator + "a.txt";
        break;
    case Fault::Directory:
        file = dir.Path();
        break;
    case Fault::Device:
#ifdef _WIN32
        file = "NUL";
#else
        // It can be opened and read, but it is no regular file, and that alone must cause the
        // refusal.
        file = "/dev/null";
#endif
        break;
    case Fault::TooLarge:
        // One byte beyond the longest message, refused before any read.
        file = dir.Sparse("large.txt", 0xFFFFFFFFull);
        ASSERT_FALSE(file.empty());
        break;
    case Fault::AccessDenied:
    case Fault::ReadFails:
        file = UnreadableFile(dir, c.fault == Fault::ReadFails, cleanup);
        if (file.empty()) {
            // The session is already open, so it is ended properly before the test is skipped; the
            // script expects the QUIT.
            EXPECT_EQ(0, SmtpDisconnect(hClient));
            GTEST_SKIP() << "no such file can be made here";
        }
        break;
    case Fault::ClipboardWithout:
        dwOptions = SMTP_MESSAGE_CLIPBOARD;
        break;
    case Fault::ClipboardOtherFormat:
        dwOptions = SMTP_MESSAGE_CLIPBOARD;
        ASSERT_TRUE(PutOnClipboard(kWaveFormat, "not text"));
        break;
    case Fault::ClipboardEmptyText:
        dwOptions = SMTP_MESSAGE_CLIPBOARD;
        ASSERT_TRUE(PutOnClipboard(CF_TEXT, ""));
        break;
    case Fault::ClipboardNotRendered:
        // Text promised without data, by no window that could render it.
        dwOptions = SMTP_MESSAGE_CLIPBOARD;
        ASSERT_TRUE(PutOnClipboard(CF_TEXT, nullptr));
        break;
    case Fault::ClipboardHeld:
        dwOptions = SMTP_MESSAGE_CLIPBOARD;
        // Proper text is on the clipboard, so the one reason left for a failure is that another
        // thread has it open.
        ASSERT_TRUE(PutOnClipboard(CF_TEXT, "text"));
        holder.reset(new ClipboardHolder());
        ASSERT_TRUE(holder->Opened());
        break;
    case Fault::NullGlobal:
        dwOptions = SMTP_MESSAGE_HGLOBAL;
        break;
    case Fault::DiscardedGlobal:
        dwOptions = SMTP_MESSAGE_HGLOBAL;
        // A moveable allocation of zero bytes gives a valid handle marked as discarded, without
        // memory behind it to lock.
        hBlock = GlobalAlloc(GMEM_MOVEABLE, 0);
        lpvMessage = hBlock;
        break;
    case Fault::SizeBeyondBlock:
        dwOptions = SMTP_MESSAGE_HGLOBAL;
        hBlock = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 16);
        lpvMessage = hBlock;
        // Far beyond the 16 bytes of the block. The size must be compared with the block's real
        // size before any byte is copied.
        dwSize = 100000;
        break;
    case Fault::UnknownSource:
        // One above SMTP_MESSAGE_HGLOBAL, the source with the value 4. The message pointer is
        // valid, so the unknown source is the sole mistake.
        dwOptions = 5;
        lpvMessage = "text";
        break;
    }
    // The pointer is taken after the switch, when the string no longer changes, and the string
    // lives until both calls are done.
    if (!file.empty())
        lpvMessage = file.c_str();

    // Cleared before each of the two calls, so an error left over from an earlier call cannot pass
    // for the expected one.
    SmtpSetLastError(0);
    EXPECT_EQ(SMTP_ERROR,
              SmtpAppendMessageA(hClient, lpvMessage, dwSize, dwOptions));
    EXPECT_EQ(c.dwError, SmtpGetLastError());
    SmtpSetLastError(0);
    // The same source through the call that also sends an envelope. It has to load the source
    // first, since the wire text at the end allows no second RSET.
    EXPECT_EQ(SMTP_ERROR,
              SmtpSendMessageA(hClient, "s@x.example", "r@x.example",
                               lpvMessage, dwSize, dwOptions));
    EXPECT_EQ(c.dwError, SmtpGetLastError());

    // The holder must go before ClipboardLetGo(), which could not open a clipboard that another
    // thread still has open.
    holder.reset();
    if (cleanup)
        cleanup();
    EXPECT_TRUE(ClipboardLetGo());
    EmptyTheClipboard();
    if (hBlock != nullptr) {
        EXPECT_EQ(0u, LockCount(hBlock));
        GlobalFree(hBlock);
    }
    EXPECT_TRUE(g_Log.events.empty());
    // A failed load must not be counted: the total is still zero although one of the cases names a
    // size of 100000.
    EXPECT_EQ(0u, FindSessionByHandle(hClient)->dwBytesTotal);
    EXPECT_EQ(0, SmtpDisconnect(hClient));
    EXPECT_EQ(kEnvelopeSent + "QUIT\r\n", Sent());
}

INSTANTIATE_TEST_SUITE_P(Table, Faults, testing::ValuesIn(kFaults),
                         [](const testing::TestParamInfo<FaultCase> &info) {
                             return std::string(info.param.lpszName);
                         });

// A handle that names no session and a call from a foreign thread give different errors, and
// neither sends anything: the wire shows the introduction and QUIT.
TEST_F(AppendTest, BadHandle) {
    Serve({smtptest::Greet("220 hi\r\n"), smtptest::Reply(kHelo),
           smtptest::ReplyTo("QUIT", "221 bye\r\n")});
    HCLIENT hClient = Connect();
    ASSERT_NE(INVALID_CLIENT, hClient);
    EXPECT_EQ(SMTP_ERROR, SmtpAppendMessageA(hClient + 1, "a", 1, 0));
    EXPECT_EQ(WL_ERROR_INVALID_HANDLE, SmtpGetLastError());
    EXPECT_EQ(SMTP_ERROR, SmtpAppendMessageW(hClient + 1, W("a"), 1, 0));
    EXPECT_EQ(WL_ERROR_INVALID_HANDLE, SmtpGetLastError());
    EXPECT_EQ(SMTP_ERROR, SmtpSendMessageA(hClient + 1, "s@x.example",
                                           "r@x.example", "a", 1, 0));
    EXPECT_EQ(WL_ERROR_INVALID_HANDLE, SmtpGetLastError());
    // Another thread does not own the session.
    INT nResult = 0;
    // The error is fetched on the thread that made the call, and the join makes both results
    // visible here before they are compared.
    DWORD dwError = 0;
    std::thread([&] {
        nResult = SmtpAppendMessageA(hClient, "a", 1, 0);
        dwError = SmtpGetLastError();
    }).join();
    EXPECT_EQ(SMTP_ERROR, nResult);
    EXPECT_EQ(WL_ERROR_NOT_HANDLE_OWNER, dwError);
    EXPECT_EQ(0, SmtpDisconnect(hClient));
    EXPECT_EQ("HELO client\r\nQUIT\r\n", Sent());
}

// ---------------------------------------------------------------------------
// Between chunks: cancel, release
// ---------------------------------------------------------------------------

enum class Interruption { CancelInProgressEvent, CancelInMessage, Release };

// One row per way to interrupt a transfer of three chunks, with the error that the append must
// return for it.
struct InterruptionCase {
    const char *lpszName;
    Interruption interruption;
    DWORD dwError;
};

const InterruptionCase kInterruptions[] = {
    // The write of the next chunk sees the cancel before it sends.
    {"CancelInProgressEvent", Interruption::CancelInProgressEvent,
     WL_ERROR_OPERATION_CANCELED},
    // The append sees it right after the message that it dispatched.
    {"CancelInMessage", Interruption::CancelInMessage,
     WL_ERROR_OPERATION_CANCELED},
    // The handler of a dispatched message ends the session.
    {"Release", Interruption::Release, WL_ERROR_INVALID_HANDLE},
};

void PrintTo(const InterruptionCase &c, std::ostream *os) {
    *os << c.lpszName;
}

class Interruptions : public AppendTest,
                      public testing::WithParamInterface<InterruptionCase> {};

TEST_P(Interruptions, BetweenChunks) {
    const InterruptionCase &c = GetParam();
    std::vector<Step> script;
    // The handler's disconnect completes the message on the first connection, so this case uses
    // the ordinary script. The cancel cases need a second greeting, because the reset gives up the
    // first connection in the middle of the data.
    if (c.interruption == Interruption::Release) {
        script = WithEnvelope(MessageAccepted());
    } else {
        // The partial message is given up on a new connection.
        script = WithEnvelope(
            {smtptest::ReplyTo("DATA", "354 go ahead\r\n"), smtptest::Hold(),
             smtptest::Greet("220 again\r\n"), smtptest::ReplyTo("HELO", kHelo),
             smtptest::ReplyTo("RSET", "250 reset\r\n"),
             smtptest::ReplyTo("QUIT", "221 bye\r\n")});
    }
    Serve(script);
    HCLIENT hClient = Open();
    ASSERT_NE(INVALID_CLIENT, hClient);
    HWND hWnd = CreateTestWindow();
    ASSERT_NE(nullptr, hWnd);
    // Runs inside the append, from the message it dispatches after writing chunk 2.
    // CancelInProgressEvent posts no message and does not get here.
    g_OnTestMessage = [&] {
        if (c.interruption == Interruption::Release)
            SmtpDisconnect(hClient);
        else
            SmtpCancel(hClient);
    };
    g_Log.onProgress = [&](HCLIENT) {
        // Acts in the first progress event alone. Later events, if there were any, would be logged
        // and fail the count below.
        if (g_Log.progress.size() != 1)
            return;
        if (c.interruption == Interruption::CancelInProgressEvent)
            SmtpCancel(hClient);
        else
            PostMessageA(hWnd, kTestMessage, 0, 0);
    };
    // The reconnect of the reset switches a blocking session's events off;
    // the application registers them again.
    g_ReadWait = [&] {
        // In the release case the session may be gone by the time of a wait, so the handle is
        // looked up before events are registered on it.
        if (FindSessionByHandle(hClient) != nullptr)
            RegisterEvents(hClient);
    };

    // Three full chunks, 12288 bytes, so there is still unsent text at whichever point the
    // interruption takes effect.
    std::string message(3 * 4096, 'm');
    EXPECT_EQ(SMTP_ERROR, SmtpAppendMessageA(hClient, message.data(),
                                             (DWORD)message.size(), 0));
    EXPECT_EQ(c.dwError, SmtpGetLastError());
    // The event of chunk 2 must not come: the cancel or the release is noticed before it would be
    // raised.
    EXPECT_EQ(1u, g_Log.progress.size());
    DestroyWindow(hWnd);
    if (c.interruption == Interruption::Release) {
        // The search covers the sessions of any thread, so a null result means that the session no
        // longer exists and not just that another thread owns it.
        EXPECT_EQ(nullptr, FindSessionOfAnyThread(hClient));
        // Two chunks, 8192 bytes, are on the wire: the message was dispatched after chunk 2 had
        // been written, and the disconnect closed the data with the final dot before QUIT.
        EXPECT_EQ(kEnvelopeSent + "DATA\r\n" + message.substr(0, 8192) +
                      "\r\n.\r\nQUIT\r\n",
                  Sent());
        return;
    }
    // The cancel is reported once, right after the single progress event, and the last error in
    // the log therefore belongs to it.
    std::vector<UINT> expected = {SMTP_EVENT_PROGRESS, SMTP_EVENT_CANCEL};
    EXPECT_EQ(expected, g_Log.events);
    EXPECT_EQ(WL_ERROR_OPERATION_CANCELED, g_Log.errors.back());
    LPSMTPSESSION lpSession = FindSessionByHandle(hClient);
    ASSERT_NE(nullptr, lpSession);
    // The cancel has been used up and data mode is off, so the same handle can go on working. The
    // disconnect below proves it on the second connection.
    EXPECT_FALSE(lpSession->bCanceled);
    EXPECT_FALSE(lpSession->bDataMode);
    EXPECT_EQ(nullptr, lpSession->hAsyncWnd);
    EXPECT_EQ(0, SmtpDisconnect(hClient));
    // The chunks written before the cancel were still gathered: the reset
    // gives them up with the connection, so none of the text went out.
    EXPECT_EQ(kEnvelopeSent + "DATA\r\n", Sent(0));
    EXPECT_EQ("HELO client\r\nRSET\r\nQUIT\r\n", Sent(1));
}

INSTANTIATE_TEST_SUITE_P(
    Table, Interruptions, testing::ValuesIn(kInterruptions),
    [](const testing::TestParamInfo<InterruptionCase> &info) {
        return std::string(info.param.lpszName);
    });

// ---------------------------------------------------------------------------
// Asynchronous mode
// ---------------------------------------------------------------------------

// An asynchronous session is blocking during the transfer and gets its
// window and message back afterwards, also when the transfer failed.
TEST_F(AppendTest, AsynchronousModeComesBack) {
    // DATA is refused the first time and accepted the second, so one session shows both the failed
    // and the successful way out of the transfer.
    Serve(WithEnvelope({smtptest::ReplyTo("DATA", "451 not now\r\n"),
                        smtptest::ReplyTo("DATA", "354 go ahead\r\n"),
                        smtptest::ReadUntil("\r\n.\r\n"),
                        smtptest::Send("250 queued\r\n"),
                        smtptest::ReplyTo("QUIT", "221 bye\r\n")}));
    HCLIENT hClient = Open();
    ASSERT_NE(INVALID_CLIENT, hClient);
    HWND hWnd = CreateTestWindow();
    ASSERT_NE(nullptr, hWnd);
    INT nEnabled = SmtpEnableEvents(hClient, hWnd, WM_USER + 100);
    // When this mode is not available the test is skipped, and the server is dropped with most of
    // its script unplayed.
    if (nEnabled != 0 && SmtpGetLastError() == WL_ERROR_NOT_IMPLEMENTED) {
        DestroyWindow(hWnd);
        SmtpDisconnect(hClient);
        server_.reset();
        GTEST_SKIP() << "notification windows are not built yet";
    }
    ASSERT_EQ(0, nEnabled) << std::hex << SmtpGetLastError();
    RegisterEvents(hClient);
    LPSMTPSESSION lpSession = FindSessionByHandle(hClient);
    ASSERT_EQ(hWnd, lpSession->hAsyncWnd);
    // Kept for comparison, because the append has to put back the message number along with the
    // window.
    UINT uAsyncMsg = lpSession->uAsyncMsg;

    EXPECT_EQ(SMTP_ERROR, SmtpAppendMessageA(hClient, "text", 0, 0));
    EXPECT_EQ(WL_ERROR_UNEXPECTED_SERVER_RESPONSE, SmtpGetLastError());
    // The session is looked up again after each append and the earlier pointer is not relied on.
    lpSession = FindSessionByHandle(hClient);
    EXPECT_EQ(hWnd, lpSession->hAsyncWnd);
    EXPECT_EQ(uAsyncMsg, lpSession->uAsyncMsg);

    EXPECT_EQ(0, SmtpAppendMessageA(hClient, "text", 0, 0));
    ASSERT_EQ(1u, g_Log.asyncWindows.size());
    // The snapshot was taken inside the progress event, between the point where the window is
    // removed and the point where it is put back.
    EXPECT_EQ(nullptr, g_Log.asyncWindows[0]) << "blocking while it writes";
    lpSession = FindSessionByHandle(hClient);
    EXPECT_EQ(hWnd, lpSession->hAsyncWnd);
    EXPECT_EQ(uAsyncMsg, lpSession->uAsyncMsg);

    // Events are disabled first, so that Finish() closes the message and disconnects on a blocking
    // session and can check the direct results.
    ASSERT_EQ(0, SmtpDisableEvents(hClient));
    EXPECT_EQ(kEnvelopeSent + "DATA\r\nDATA\r\ntext\r\n.\r\nQUIT\r\n",
              Finish(hClient));
    DestroyWindow(hWnd);
}

// ---------------------------------------------------------------------------
// Wide forms
// ---------------------------------------------------------------------------

// The 8-bit form of wide text, as the library converts it.
std::string Narrow(const WCHAR *lpszWide, int cchWide) {
    char szNarrow[256];
    // With a length of -1 the count includes the terminator, so the returned string ends in a zero
    // byte; the caller below drops it with c_str(). A failed conversion gives an empty string.
    int n = WideCharToMultiByte(CP_ACP, 0, lpszWide, cchWide, szNarrow,
                                sizeof(szNarrow), nullptr, nullptr);
    return std::string(szNarrow, n > 0 ? (size_t)n : 0);
}

// SmtpAppendMessageW converts wide text from memory or a block, takes the
// clipboard's 8-bit text and converts a file name; SmtpSendMessageW passes
// the message bytes on unchanged.
TEST_F(AppendTest, WideForms) {
    Serve(WithEnvelope(
        {smtptest::ReplyTo("DATA", "354 go ahead\r\n"),
         smtptest::ReadUntil("\r\n.\r\n"), smtptest::Send("250 queued\r\n"),
         smtptest::ReplyTo("RSET", "250 reset\r\n"),
         smtptest::ReplyTo("MAIL", "250 ok\r\n"),
         smtptest::ReplyTo("RCPT", "250 ok\r\n"),
         smtptest::ReplyTo("DATA", "354 go ahead\r\n"),
         smtptest::ReadUntil("\r\n.\r\n"), smtptest::Send("250 queued\r\n"),
         smtptest::ReplyTo("QUIT", "221 bye\r\n")}));
    HCLIENT hClient = Open();
    ASSERT_NE(INVALID_CLIENT, hClient);
    ClipboardTurn turn;
    TempDirectory dir;
    std::string file = dir.Write("wide.txt", "[file]");
    // Widens the path byte by byte, which is correct for plain ASCII paths.
    std::u16string wideFile(file.begin(), file.end());
    ASSERT_TRUE(PutOnClipboard(CF_TEXT, "[clip]"));
    const WCHAR *lpszAccented = W("caf\u00e9 ");
    // The size passed with this text counts characters and not bytes: 3 covers x, the zero and y,
    // and the last element stays out.
    const WCHAR awZeroed[] = {'x', 0, 'y', 0};
    // Seven characters are 14 bytes, and the two zero bytes that MoveableBlock adds form the wide
    // terminator that a size of 0 needs.
    HGLOBAL hWide = MoveableBlock(W("[block]"), 7 * sizeof(WCHAR));

    EXPECT_EQ(
        0, SmtpAppendMessageW(hClient, lpszAccented, 0, SMTP_MESSAGE_DEFAULT));
    EXPECT_EQ(0, SmtpAppendMessageW(hClient, awZeroed, 3, SMTP_MESSAGE_MEMORY));
    EXPECT_EQ(0, SmtpAppendMessageW(hClient, hWide, 0, SMTP_MESSAGE_HGLOBAL));
    EXPECT_EQ(0u, LockCount(hWide));
    // Neither the text nor the size of 3 may have an effect: the whole "[clip]" must arrive.
    EXPECT_EQ(0, SmtpAppendMessageW(hClient, W("[ignored]"), 3,
                                    SMTP_MESSAGE_CLIPBOARD));
    EXPECT_EQ(0, SmtpAppendMessageW(hClient, (const WCHAR *)wideFile.c_str(), 3,
                                    SMTP_MESSAGE_FILE));
    // The failing calls from here on are made while the message is open. They must add nothing to
    // it, which the wire text confirms, and the close after them still gets its 250.
    EXPECT_EQ(SMTP_ERROR, SmtpAppendMessageW(hClient, W("a"), 0, 5));
    EXPECT_EQ(WL_ERROR_INVALID_PARAMETER, SmtpGetLastError());
    EXPECT_EQ(SMTP_ERROR, SmtpAppendMessageW(hClient, nullptr, 0, 0));
    EXPECT_EQ(WL_ERROR_INVALID_PARAMETER, SmtpGetLastError());
    EXPECT_EQ(SMTP_ERROR,
              SmtpAppendMessageW(hClient, nullptr, 0, SMTP_MESSAGE_HGLOBAL));
    EXPECT_EQ(WL_ERROR_INVALID_PARAMETER, SmtpGetLastError());
    EXPECT_EQ(250, SmtpCloseMessage(hClient));
    EXPECT_TRUE(ClipboardLetGo());
    EmptyTheClipboard();
    GlobalFree(hWide);

    // The message of the wide send is bytes: "ab" and not the wide "a".
    EXPECT_EQ(0, SmtpSendMessageW(hClient, W("s@x.example"), W("r@x.example"),
                                  "ab\0\0", 0, SMTP_MESSAGE_MEMORY));
    EXPECT_EQ(0, SmtpDisconnect(hClient));
    // The accented text is compared in the process's own code page, so the test does not depend on
    // which one is set. The five appends of the first message follow each other without
    // separators.
    EXPECT_EQ(Printable(kEnvelopeSent + "DATA\r\n" +
                        Narrow(lpszAccented, -1).c_str() +
                        std::string("x\0y", 3) + "[block][clip][file]" +
                        "\r\n.\r\n" +
                        "RSET\r\nMAIL FROM:<s@x.example>\r\n"
                        "RCPT TO:<r@x.example>\r\nDATA\r\nab\r\n.\r\n"
                        "QUIT\r\n"),
              Printable(Sent()));
}

// ---------------------------------------------------------------------------
// SmtpSendMessage
// ---------------------------------------------------------------------------

// A list with display names, quotes and a comment goes to the envelope as
// it is; the refused recipient is left out and the call succeeds. The size
// of the loaded message becomes the SIZE parameter.
TEST_F(AppendTest, SendToAListThatIsPartlyRefused) {
    Serve({smtptest::Greet("220 hi\r\n"),
           smtptest::Reply(Crlf({"250-mx.example", "250 SIZE 100000"})),
           smtptest::ReplyTo("RSET", "250 reset\r\n"),
           smtptest::ReplyTo("MAIL", "250 ok\r\n"),
           smtptest::ReplyTo("RCPT", "250 ok\r\n"),
           smtptest::ReplyTo("RCPT", "550 no such user\r\n"),
           smtptest::ReplyTo("RCPT", "251 will forward\r\n"),
           smtptest::ReplyTo("DATA", "354 go ahead\r\n"),
           smtptest::ReadUntil("\r\n.\r\n"), smtptest::Send("250 queued\r\n"),
           smtptest::ReplyTo("QUIT", "221 bye\r\n")});
    // The extended option makes the client introduce itself with EHLO, and the answer offers SIZE,
    // without which no size parameter could be expected below.
    HCLIENT hClient = Connect(SMTP_OPTION_EXTENDED);
    ASSERT_NE(INVALID_CLIENT, hClient);
    EXPECT_EQ(0, SmtpSendMessageA(
                     hClient, "Sam Sender <s@x.example>",
                     "\"Smith, Ann\" <ann@x.example>; Bob <bob@x.example>,"
                     " carl@x.example (Carl)",
                     "Subject: t\n\nhello", 0, SMTP_MESSAGE_MEMORY));
    LPSMTPSESSION lpSession = FindSessionByHandle(hClient);
    // The replies 250 and 251 both count as accepted and 550 does not, so two of the three
    // recipients remain.
    EXPECT_EQ(2u, lpSession->nRecipients);
    EXPECT_FALSE(lpSession->bDataMode);
    EXPECT_EQ(0, SmtpDisconnect(hClient));
    // SIZE counts the source bytes: 10 for "Subject: t", 2 line feeds and 5 for "hello" make 17.
    // On the wire the two line ends take two bytes each.
    EXPECT_EQ("EHLO client\r\nRSET\r\nMAIL FROM:<s@x.example> SIZE=17\r\n"
              "RCPT TO:<ann@x.example>\r\nRCPT TO:<bob@x.example>\r\n"
              "RCPT TO:<carl@x.example>\r\nDATA\r\n"
              "Subject: t\r\n\r\nhello\r\n.\r\nQUIT\r\n",
              Sent());
}

// script and sent describe the same exchange from both sides, so a change to one needs the
// matching change to the other.
struct SendFailure {
    const char *lpszName;
    std::vector<Step> script; // after the introduction
    DWORD dwError;
    std::string sent; // after the introduction
};

// Each row fails one step later than the row before: at MAIL, after both recipients, at DATA. A
// single refused recipient is no failure, so the second row has to refuse both.
const SendFailure kSendFailures[] = {
    {"SenderRefused",
     {smtptest::ReplyTo("RSET", "250 reset\r\n"),
      smtptest::ReplyTo("MAIL", "553 sender rejected\r\n"),
      smtptest::ReplyTo("QUIT", "221 bye\r\n")},
     WL_ERROR_INVALID_DOMAIN, // the reply reader's error for 553
     "RSET\r\nMAIL FROM:<s@x.example>\r\nQUIT\r\n"},
    {"NoRecipientAccepted",
     {smtptest::ReplyTo("RSET", "250 reset\r\n"),
      smtptest::ReplyTo("MAIL", "250 ok\r\n"),
      smtptest::ReplyTo("RCPT", "550 unknown\r\n"),
      smtptest::ReplyTo("RCPT", "550 unknown\r\n"),
      smtptest::ReplyTo("QUIT", "221 bye\r\n")},
     WL_ERROR_NO_VALID_RECIPIENTS,
     "RSET\r\nMAIL FROM:<s@x.example>\r\nRCPT TO:<a@x.example>\r\n"
     "RCPT TO:<b@x.example>\r\nQUIT\r\n"},
    {"MessageRefused",
     {smtptest::ReplyTo("RSET", "250 reset\r\n"),
      smtptest::ReplyTo("MAIL", "250 ok\r\n"),
      smtptest::ReplyTo("RCPT", "250 ok\r\n"),
      smtptest::ReplyTo("RCPT", "250 ok\r\n"),
      smtptest::ReplyTo("DATA", "554 no data today\r\n"),
      smtptest::ReplyTo("QUIT", "221 bye\r\n")},
     WL_ERROR_UNEXPECTED_SERVER_RESPONSE,
     "RSET\r\nMAIL FROM:<s@x.example>\r\nRCPT TO:<a@x.example>\r\n"
     "RCPT TO:<b@x.example>\r\nDATA\r\nQUIT\r\n"},
};

void PrintTo(const SendFailure &c, std::ostream *os) {
    *os << c.lpszName;
}

class SendFailures : public AppendTest,
                     public testing::WithParamInterface<SendFailure> {};

// The first failing step gives its error and the later steps are skipped;
// nothing is sent to end the transaction.
TEST_P(SendFailures, FirstFailingStep) {
    const SendFailure &c = GetParam();
    std::vector<Step> script = {smtptest::Greet("220 hi\r\n"),
                                smtptest::Reply(kHelo)};
    // The row's steps go behind the greeting and the introduction, which the connection uses up
    // before the call under test.
    script.insert(script.end(), c.script.begin(), c.script.end());
    Serve(script);
    HCLIENT hClient = Connect();
    ASSERT_NE(INVALID_CLIENT, hClient);
    EXPECT_EQ(SMTP_ERROR,
              SmtpSendMessageA(hClient, "s@x.example",
                               "a@x.example, b@x.example", "text", 0, 0));
    EXPECT_EQ(c.dwError, SmtpGetLastError());
    EXPECT_EQ(0, SmtpDisconnect(hClient));
    // QUIT follows the refused command directly, with no RSET between them.
    EXPECT_EQ("HELO client\r\n" + c.sent, Sent());
}

INSTANTIATE_TEST_SUITE_P(Table, SendFailures, testing::ValuesIn(kSendFailures),
                         [](const testing::TestParamInfo<SendFailure> &info) {
                             return std::string(info.param.lpszName);
                         });

} // namespace
} // namespace sessiontest
