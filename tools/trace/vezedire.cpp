// vezedire.cpp - the socket trace library: the trace file and its settings,
// one readable line per socket call handed to a TX_ hook, hex dumps of the
// data sent and received, and the program's own lines. Every record is
// written whole under one lock and goes to the file with one write, so
// lines of different threads never mix and nothing waits in a buffer.
//
// The library stands on its own: it uses the system's calls directly
// (Win32 on Windows, POSIX on Linux) and takes only types from <winsock.h>.
#include "vezedire.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <type_traits>

#if !defined(_WIN32)
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>
#endif

// Each trace function has the type the library binds it with.
#define TRACE_FUNCTION_CHECK(type, name, args)                                 \
    static_assert(std::is_same<decltype(&name), type(WINAPI *) args>::value,   \
                  #name " differs from its entry in tracefunctions.h");
TRACE_FUNCTIONS(TRACE_FUNCTION_CHECK)
#undef TRACE_FUNCTION_CHECK

// The checked format archetype of the formatting helpers: on mingw the one
// matching the C library's vsnprintf in use.
#if defined(__MINGW32__)
#define TRACE_PRINTF_FORMAT __MINGW_PRINTF_FORMAT
#else
#define TRACE_PRINTF_FORMAT printf
#endif

// ---------------------------------------------------------------------------
// The system beneath: file, lock, time, thread, saved errors
// ---------------------------------------------------------------------------

#if defined(_WIN32)
typedef HANDLE TRACEFILE;
#define NO_TRACE_FILE INVALID_HANDLE_VALUE
#define LINE_END "\r\n"
// A Windows path: MAX_PATH characters with the terminator.
#define TRACE_PATH_SIZE MAX_PATH
static SRWLOCK g_Lock = SRWLOCK_INIT;
#else
typedef int TRACEFILE;
#define NO_TRACE_FILE (-1)
#define LINE_END "\n"
// A Linux path: PATH_MAX with the terminator.
#define TRACE_PATH_SIZE 4096
static pthread_mutex_t g_Lock = PTHREAD_MUTEX_INITIALIZER;
#endif

static void LockTrace(void) {
#if defined(_WIN32)
    AcquireSRWLockExclusive(&g_Lock);
#else
    pthread_mutex_lock(&g_Lock);
#endif
}

static void UnlockTrace(void) {
#if defined(_WIN32)
    ReleaseSRWLockExclusive(&g_Lock);
#else
    pthread_mutex_unlock(&g_Lock);
#endif
}

// Opens a trace file for appending; a new file is readable by its owner
// only. The default file lies in a shared temporary directory, so there a
// link is not followed and a file of another user is refused.
static TRACEFILE OpenTraceFile(const char *pszPath, bool bDefault) {
#if defined(_WIN32)
    (void)bDefault;
    // Append access without general write access makes the system place every write at the current
    // end of the file. The sharing flags let other programs read, write, rename or delete the file
    // while it is open here; OPEN_ALWAYS creates it when it is missing.
    return CreateFileA(pszPath, FILE_APPEND_DATA,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
#else
    // O_APPEND moves each write to the end of the file, so several processes can share one trace.
    // O_CLOEXEC keeps the descriptor out of programs the traced process starts with exec.
    int nFlags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC;
    if (bDefault)
        nFlags |= O_NOFOLLOW;
    int fd = open(pszPath, nFlags, 0600);
    // The owner is read from the open descriptor, not from the path, so the file that is checked
    // is the very file that will be written, even if the name is changed in between.
    if (fd >= 0 && bDefault) {
        struct stat st;
        if (fstat(fd, &st) != 0 || st.st_uid != geteuid()) {
            close(fd);
            return NO_TRACE_FILE;
        }
    }
    return fd;
#endif
}

static void CloseTraceFile(TRACEFILE hFile) {
#if defined(_WIN32)
    CloseHandle(hFile);
#else
    close(hFile);
#endif
}

// Appends all bytes; a file that fails is left as it is (the trace never
// makes the traced call fail).
static void WriteTraceFile(TRACEFILE hFile, const char *lpBytes, size_t cb) {
    // One system call may take fewer bytes than asked, so the rest is offered again until nothing
    // is left. With 100 bytes and a first write of 60, the second round starts at byte 60 with 40
    // to go.
    while (cb > 0) {
#if defined(_WIN32)
        DWORD cbWritten = 0;
        // A write that succeeds with zero bytes also ends the loop, since it would otherwise spin
        // without progress.
        if (!WriteFile(hFile, lpBytes, (DWORD)cb, &cbWritten, nullptr) ||
            cbWritten == 0)
            return;
        size_t cbDone = cbWritten;
#else
        ssize_t nWritten = write(hFile, lpBytes, cb);
        // A signal interrupted the call before a byte was written: the same bytes are tried again.
        // Any other failure gives up the rest of the record.
        if (nWritten < 0 && errno == EINTR)
            continue;
        if (nWritten <= 0)
            return;
        size_t cbDone = (size_t)nWritten;
#endif
        lpBytes += cbDone;
        cb -= cbDone;
    }
}

// The default trace file: vezedire.log in the user's temporary directory
// (on Linux named after the user, since /tmp is shared).
static void GetDefaultTracePath(char (&szPath)[TRACE_PATH_SIZE]) {
#if defined(_WIN32)
    char szDirectory[TRACE_PATH_SIZE];
    // GetTempPathA returns 0 on failure and the needed size when the buffer is too small; both
    // leave an empty directory, and the file then lands in the current directory. On success the
    // path already ends in a backslash, so the format below adds none.
    DWORD cch = GetTempPathA(sizeof(szDirectory), szDirectory);
    if (cch == 0 || cch >= sizeof(szDirectory))
        szDirectory[0] = '\0';
    snprintf(szPath, sizeof(szPath), "%svezedire.log", szDirectory);
#else
    // TMPDIR counts only as an absolute path; unset, empty or relative it gives way to /tmp, so
    // the file does not depend on the current directory. User 1000 gets /tmp/vezedire-1000.log by
    // default.
    const char *pszDirectory = getenv("TMPDIR");
    if (pszDirectory == nullptr || pszDirectory[0] != '/')
        pszDirectory = "/tmp";
    snprintf(szPath, sizeof(szPath), "%s/vezedire-%u.log", pszDirectory,
             (unsigned)geteuid());
#endif
}

static unsigned long CurrentThreadId(void) {
#if defined(_WIN32)
    return GetCurrentThreadId();
#else
    // The kernel's thread number, the one that system tools display, rather than the opaque value
    // of pthread_self.
    return (unsigned long)syscall(SYS_gettid);
#endif
}

static unsigned long CurrentProcessId(void) {
#if defined(_WIN32)
    return GetCurrentProcessId();
#else
    return (unsigned long)getpid();
#endif
}

// The system's last error of the calling thread (errno on Linux), kept
// while the trace writes and put back afterwards: the traced program never
// sees an error of the trace's own file calls.
#if defined(_WIN32)
typedef DWORD SYSTEMERROR;
#else
typedef int SYSTEMERROR;
#endif

// Must run before any other call that could change the error, and is paired with
// RestoreSystemError after the last such call.
static SYSTEMERROR SaveSystemError(void) {
#if defined(_WIN32)
    return GetLastError();
#else
    return errno;
#endif
}

static void RestoreSystemError(SYSTEMERROR error) {
#if defined(_WIN32)
    SetLastError(error);
#else
    errno = error;
#endif
}

// "YYYY-MM-DD HH:MM:SS.mmm" in local time: 23 characters, with room for
// fields of any value the compiler must assume.
#define TIME_TEXT_SIZE 96

static void FormatNow(char (&szTime)[TIME_TEXT_SIZE]) {
#if defined(_WIN32)
    SYSTEMTIME st;
    GetLocalTime(&st);
    snprintf(szTime, sizeof(szTime), "%04u-%02u-%02u %02u:%02u:%02u.%03u",
             st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond,
             st.wMilliseconds);
#else
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    struct tm tm;
    time_t t = ts.tv_sec;
    localtime_r(&t, &tm);
    // tm_year counts from 1900 and tm_mon from 0, hence the two additions. Nanoseconds are cut to
    // milliseconds, not rounded: 7654321 becomes 007.
    snprintf(szTime, sizeof(szTime), "%04d-%02d-%02d %02d:%02d:%02d.%03ld",
             tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
             tm.tm_min, tm.tm_sec, (long)(ts.tv_nsec / 1000000));
#endif
}

// ---------------------------------------------------------------------------
// State
// ---------------------------------------------------------------------------

// Guarded by g_Lock, except g_nUsers, which the hooks also read without it
// to return at once while tracing is off.
static TRACEFILE g_hFile = NO_TRACE_FILE;
// Empty until a name is set or the default is first needed; a successful change replaces it. It
// keeps its value when the trace is closed, so a later enabling can go on in the same file.
static char g_szFile[TRACE_PATH_SIZE]; // file in use, or the one to use next
// Decides how OpenTraceFile opens the file, and whether an enabling without a name works the
// default path out again or reuses the stored one.
static bool g_bDefaultFile = true;     // g_szFile is the default's name
// One set of flags for the whole process; TRACE_HEXDUMP in it decides whether data is dumped.
static DWORD g_dwFlags;
// Enablings not yet matched by a disabling. The file is open while this is above zero and closed
// when it returns to zero.
static volatile LONG g_nUsers;

// The socket library's error functions, from WSASetupTrace.
static int(WINAPI *volatile g_lpfnGetLastError)(void);
// Both pointers are set without g_Lock, and either may be null. Users copy the pointer to a local
// first, so that the null test and the call see the same value.
static void(WINAPI *volatile g_lpfnSetLastError)(int);

// A cheap first test without the lock. The answer may be out of date a moment later, so code that
// writes a record tests the count and the file again once it holds the lock.
static bool IsTracing(void) {
    return __atomic_load_n(&g_nUsers, __ATOMIC_ACQUIRE) > 0;
}

// ---------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------

// One line of the trace: the head (time, thread) and up to 1023 characters
// of text; longer text is cut.
#define LINE_SIZE 1024
// The hex dump is written in pieces of this many lines (about 80 bytes
// each), so a dump of any size needs no more than this buffer.
#define DUMP_LINES_PER_WRITE 64
// Room for the longest dump line. Offset part 9, hex part 49, gap 2, text 16 and a line end of 2
// make 78 characters; an offset of eight digits instead of four makes 82, which still leaves space
// for the terminator.
#define DUMP_LINE_SIZE 96
// Bytes of one dump line.
#define DUMP_WIDTH 16

// Appends formatted text to a bounded buffer; the text is cut at the end of
// the buffer, which always stays terminated.
static void AppendFormat(char *lpBuffer, size_t cbBuffer, size_t *lpcch,
                         const char *pszFormat, ...)
    __attribute__((format(TRACE_PRINTF_FORMAT, 4, 5)));

// *lpcch is the number of characters in the buffer without the terminator. It is below cbBuffer on
// entry and on return, which lets callers chain calls without checking for space.
static void AppendFormat(char *lpBuffer, size_t cbBuffer, size_t *lpcch,
                         const char *pszFormat, ...) {
    // The buffer is full: only the terminator's place is left, so later pieces are dropped
    // silently.
    if (*lpcch + 1 >= cbBuffer)
        return;
    va_list args;
    va_start(args, pszFormat);
    // vsnprintf writes at most the remaining space but returns the length the whole text would
    // have had, so n can exceed what was stored.
    int n = vsnprintf(lpBuffer + *lpcch, cbBuffer - *lpcch, pszFormat, args);
    va_end(args);
    if (n < 0)
        return;
    *lpcch += (size_t)n;
    // Brings the count back to what really is in the buffer after a cut. With a buffer of 8, 5
    // characters present and "abcd" to add, "ab" is stored, the count becomes 9 and is set to 7.
    if (*lpcch >= cbBuffer)
        *lpcch = cbBuffer - 1;
}

// Appends bytes as text that stays on one line: controls and DEL become
// escapes, a trailing line end is dropped; at most cbText bytes are read.
static void AppendEscaped(char *lpBuffer, size_t cbBuffer, size_t *lpcch,
                          const char *lpText, size_t cbText) {
    // Every CR and LF at the end goes, not just one pair: "ready\r\n\r\n" is written as "ready".
    // The record gets its own line end later, and without this step the caller's would show up as
    // escapes.
    while (cbText > 0 &&
           (lpText[cbText - 1] == '\n' || lpText[cbText - 1] == '\r'))
        cbText--;
    // The text is counted, not terminated, so a zero byte does not end it but appears as \x00. The
    // loop stops when the buffer has no place for another character.
    for (size_t i = 0; i < cbText && *lpcch + 1 < cbBuffer; i++) {
        // Without the unsigned type, bytes from 0x80 up could be negative, would pass the test for
        // controls and print as long hex values. As it is they are copied unchanged. A backslash
        // is doubled so that a real one differs from the start of an escape.
        unsigned char ch = (unsigned char)lpText[i];
        if (ch == '\r')
            AppendFormat(lpBuffer, cbBuffer, lpcch, "\\r");
        else if (ch == '\n')
            AppendFormat(lpBuffer, cbBuffer, lpcch, "\\n");
        else if (ch == '\t')
            AppendFormat(lpBuffer, cbBuffer, lpcch, "\\t");
        else if (ch == '\\')
            AppendFormat(lpBuffer, cbBuffer, lpcch, "\\\\");
        else if (ch < 0x20 || ch == 0x7F)
            AppendFormat(lpBuffer, cbBuffer, lpcch, "\\x%02X", ch);
        else {
            lpBuffer[(*lpcch)++] = (char)ch;
            lpBuffer[*lpcch] = '\0';
        }
    }
}

// Writes one line: head, text, line end. Under the lock, with a file open.
static void WriteLineLocked(const char *pszText) {
    // Holds a full text, the time, and 32 more characters for the brackets, the thread number, the
    // blanks and the line end.
    char szLine[LINE_SIZE + TIME_TEXT_SIZE + 32];
    char szTime[TIME_TEXT_SIZE];
    FormatNow(szTime);
    size_t cch = 0;
    // The size passed is reduced so that AppendFormat stops early enough: at most sizeof(szLine) -
    // sizeof(LINE_END) characters are used, and the copy of the line end with its terminator then
    // fits exactly. Even a cut line therefore ends properly.
    AppendFormat(szLine, sizeof(szLine) - sizeof(LINE_END) + 1, &cch,
                 "%s [%lu] %s", szTime, CurrentThreadId(), pszText);
    memcpy(szLine + cch, LINE_END, sizeof(LINE_END));
    // The terminator was copied for convenience but is not written to the file. Head, text and
    // line end leave in one call, so another process that appends to the file does not get between
    // them.
    WriteTraceFile(g_hFile, szLine, cch + sizeof(LINE_END) - 1);
}

// Writes a hex dump: offset, 16 bytes in hex, the same as text. Under the
// lock, with a file open.
static void WriteDumpLocked(const unsigned char *lpBytes, size_t cbBytes) {
    // 64 * 96 = 6144 bytes on the stack, whatever the size of the dump.
    char szPiece[DUMP_LINES_PER_WRITE * DUMP_LINE_SIZE];
    size_t cchPiece = 0;
    for (size_t nOffset = 0; nOffset < cbBytes; nOffset += DUMP_WIDTH) {
        // The last line may be short: 20 bytes give one line of 16 and one of 4.
        size_t cbLine = cbBytes - nOffset;
        if (cbLine > DUMP_WIDTH)
            cbLine = DUMP_WIDTH;
        char szLine[DUMP_LINE_SIZE];
        size_t cch = 0;
        // At least four digits; the field grows for offsets above FFFF, which shifts the columns
        // but loses nothing.
        AppendFormat(szLine, sizeof(szLine), &cch, "    %04lX ",
                     (unsigned long)nOffset);
        for (size_t i = 0; i < DUMP_WIDTH; i++) {
            // An extra blank before the ninth byte splits the hex column into two halves.
            if (i == DUMP_WIDTH / 2)
                AppendFormat(szLine, sizeof(szLine), &cch, " ");
            // Missing bytes of a short last line take three blanks each, as wide as a printed
            // byte, so the text column starts at the same place on each line.
            if (i < cbLine)
                AppendFormat(szLine, sizeof(szLine), &cch, " %02X",
                             lpBytes[nOffset + i]);
            else
                AppendFormat(szLine, sizeof(szLine), &cch, "   ");
        }
        AppendFormat(szLine, sizeof(szLine), &cch, "  ");
        for (size_t i = 0; i < cbLine; i++) {
            unsigned char ch = lpBytes[nOffset + i];
            // Only printable ASCII is shown; other bytes become a dot, so the data cannot break
            // the line or send controls to a terminal.
            AppendFormat(szLine, sizeof(szLine), &cch, "%c",
                         ch >= 0x20 && ch < 0x7F ? ch : '.');
        }
        AppendFormat(szLine, sizeof(szLine), &cch, "%s", LINE_END);
        // The piece goes out when the next line would not fit, so it ends at a line boundary. The
        // test is by bytes: of lines with 78 characters, 78 fit into the 6144 bytes.
        if (cchPiece + cch > sizeof(szPiece)) {
            WriteTraceFile(g_hFile, szPiece, cchPiece);
            cchPiece = 0;
        }
        memcpy(szPiece + cchPiece, szLine, cch);
        cchPiece += cch;
    }
    // Writes what is still collected. The caller's lock is held over all pieces, so a long dump
    // stays together with its heading line although it takes several writes.
    WriteTraceFile(g_hFile, szPiece, cchPiece);
}

// ---------------------------------------------------------------------------
// Calls
// ---------------------------------------------------------------------------

// One socket call being recorded: the errors found on entry, restored on
// the way out, and the text of its line.
struct TRACECALL {
    // True when a function to read the socket error was set at entry. False means that
    // nSocketError is a mere 0 and is neither printed nor put back.
    bool bSocketError;
    int nSocketError;
    // Kept apart from the socket error because the two may be stored in different places; it is
    // restored last.
    SYSTEMERROR systemError;
    // Always terminated and built up piece by piece by BeginCall and CALL_APPEND. Text beyond 1023
    // characters is lost, which may include the result at the end of the line.
    char szText[LINE_SIZE];
    // Length of szText without the terminator, below LINE_SIZE at all times.
    size_t cchText;
};

// Windows Sockets error names, for the errors a trace reader meets.
static const struct {
    int nError;
    const char *pszName;
} kErrorNames[] = {
    {10004, "WSAEINTR"},           {10009, "WSAEBADF"},
    {10013, "WSAEACCES"},          {10014, "WSAEFAULT"},
    {10022, "WSAEINVAL"},          {10024, "WSAEMFILE"},
    {10035, "WSAEWOULDBLOCK"},     {10036, "WSAEINPROGRESS"},
    {10037, "WSAEALREADY"},        {10038, "WSAENOTSOCK"},
    {10039, "WSAEDESTADDRREQ"},    {10040, "WSAEMSGSIZE"},
    {10041, "WSAEPROTOTYPE"},      {10042, "WSAENOPROTOOPT"},
    {10043, "WSAEPROTONOSUPPORT"}, {10044, "WSAESOCKTNOSUPPORT"},
    {10045, "WSAEOPNOTSUPP"},      {10046, "WSAEPFNOSUPPORT"},
    {10047, "WSAEAFNOSUPPORT"},    {10048, "WSAEADDRINUSE"},
    {10049, "WSAEADDRNOTAVAIL"},   {10050, "WSAENETDOWN"},
    {10051, "WSAENETUNREACH"},     {10052, "WSAENETRESET"},
    {10053, "WSAECONNABORTED"},    {10054, "WSAECONNRESET"},
    {10055, "WSAENOBUFS"},         {10056, "WSAEISCONN"},
    {10057, "WSAENOTCONN"},        {10058, "WSAESHUTDOWN"},
    {10060, "WSAETIMEDOUT"},       {10061, "WSAECONNREFUSED"},
    {10063, "WSAENAMETOOLONG"},    {10064, "WSAEHOSTDOWN"},
    {10065, "WSAEHOSTUNREACH"},    {10091, "WSASYSNOTREADY"},
    {10092, "WSAVERNOTSUPPORTED"}, {10093, "WSANOTINITIALISED"},
    {11001, "WSAHOST_NOT_FOUND"},  {11002, "WSATRY_AGAIN"},
    {11003, "WSANO_RECOVERY"},     {11004, "WSANO_DATA"},
};

static const char *ErrorName(int nError) {
    // A plain search through a short table, run only for failed calls. A number that is not listed
    // yields null, and FinishCall then prints the number alone.
    for (const auto &entry : kErrorNames)
        if (entry.nError == nError)
            return entry.pszName;
    return nullptr;
}

// Starts a call's record: keeps the socket library's error and the
// system's, which writing the trace may change, and begins the line with
// the call's name and arguments.
static void BeginCall(TRACECALL *lpCall, const char *pszFormat, ...)
    __attribute__((format(TRACE_PRINTF_FORMAT, 2, 3)));

static void BeginCall(TRACECALL *lpCall, const char *pszFormat, ...) {
    // Comes first because the socket library's function and the formatting below may themselves
    // change the system's error.
    lpCall->systemError = SaveSystemError();
    // Read once into a local: WSASetupTrace may clear the pointer in another thread between the
    // test and the call.
    int(WINAPI * lpfnGet)(void) = g_lpfnGetLastError;
    lpCall->bSocketError = lpfnGet != nullptr;
    lpCall->nSocketError = lpfnGet != nullptr ? lpfnGet() : 0;
    lpCall->cchText = 0;
    lpCall->szText[0] = '\0';
    va_list args;
    va_start(args, pszFormat);
    // Written straight into the empty buffer. A negative result leaves the length at 0, and a
    // result of 1024 or more is lowered to 1023, the characters really stored.
    int n = vsnprintf(lpCall->szText, sizeof(lpCall->szText), pszFormat, args);
    va_end(args);
    if (n > 0)
        lpCall->cchText = (size_t)n < sizeof(lpCall->szText)
                              ? (size_t)n
                              : sizeof(lpCall->szText) - 1;
}

// sizeof works here because szText is an array inside TRACECALL. The first argument is evaluated
// three times, so it must be an expression without side effects.
#define CALL_APPEND(lpCall, ...)                                               \
    AppendFormat((lpCall)->szText, sizeof((lpCall)->szText),                   \
                 &(lpCall)->cchText, __VA_ARGS__)

// Ends a call's record: the socket error when the call failed, the line,
// the dump of its data when the trace asks for dumps, and the errors put
// back as the call left them.
static void FinishCall(TRACECALL *lpCall, bool bFailed, const void *lpData,
                       int cbData) {
    // Examples: ", error 10035 WSAEWOULDBLOCK" for a listed number, ", error 12345" for one that
    // is not. Without a function to read the error, a failed call shows its result alone.
    if (bFailed && lpCall->bSocketError) {
        const char *pszName = ErrorName(lpCall->nSocketError);
        CALL_APPEND(lpCall, ", error %d%s%s", lpCall->nSocketError,
                    pszName != nullptr ? " " : "",
                    pszName != nullptr ? pszName : "");
    }
    LockTrace();
    // Tested again under the lock, since the trace may have been switched off after the hook's
    // first look; the file could be closed by now and the record is then dropped.
    if (g_hFile != NO_TRACE_FILE && g_nUsers > 0) {
        // Line and dump are written under the same hold of the lock, so the bytes stand directly
        // below the call they belong to.
        WriteLineLocked(lpCall->szText);
        if ((g_dwFlags & TRACE_HEXDUMP) != 0 && lpData != nullptr && cbData > 0)
            WriteDumpLocked(static_cast<const unsigned char *>(lpData),
                            (size_t)cbData);
    }
    UnlockTrace();
    void(WINAPI * lpfnSet)(int) = g_lpfnSetLastError;
    // The error is set back only if it was read at entry; otherwise the 0 kept in its place would
    // wipe out a real error.
    if (lpCall->bSocketError && lpfnSet != nullptr)
        lpfnSet(lpCall->nSocketError);
    // Last, because the function that sets the socket error may change the system's error as well.
    RestoreSystemError(lpCall->systemError);
}

// Argument texts. Each appends to the call's line.

static void AppendSocket(TRACECALL *lpCall, SOCKET s) {
    // Printed by name, as the value would otherwise appear as a very large unsigned number.
    if (s == INVALID_SOCKET)
        CALL_APPEND(lpCall, "INVALID_SOCKET");
    else
        CALL_APPEND(lpCall, "%llu", (unsigned long long)s);
}

// An IPv6 address in its short form (RFC 5952): groups in lower-case hex
// without leading zeros, the longest run of two or more zero groups as
// "::".
static void AppendIpv6(TRACECALL *lpCall, const u_char *lpBytes) {
    unsigned anGroups[8];
    for (int i = 0; i < 8; i++)
        anGroups[i] = (unsigned)((lpBytes[2 * i] << 8) | lpBytes[2 * i + 1]);
    int nGap = -1, nGapLength = 1;
    for (int i = 0; i < 8;) {
        int nEnd = i;
        while (nEnd < 8 && anGroups[nEnd] == 0)
            nEnd++;
        if (nEnd - i > nGapLength) {
            nGap = i;
            nGapLength = nEnd - i;
        }
        i = nEnd > i ? nEnd : i + 1;
    }
    for (int i = 0; i < 8;) {
        if (i == nGap) {
            CALL_APPEND(lpCall, "::");
            i += nGapLength;
            continue;
        }
        CALL_APPEND(lpCall, "%s%x", i > 0 && i != nGap + nGapLength ? ":" : "",
                    anGroups[i]);
        i++;
    }
}

// An IPv4 address as a.b.c.d:port, an IPv6 one as [address%scope]:port
// (the scope only when there is one); anything else by its family.
static void AppendAddress(TRACECALL *lpCall, const struct sockaddr *lpAddress,
                          int cbAddress) {
    if (lpAddress == nullptr) {
        CALL_APPEND(lpCall, "NULL");
        return;
    }
    if (lpAddress->sa_family == AF_INET &&
        cbAddress >= (int)sizeof(struct sockaddr_in)) {
        const struct sockaddr_in *lpIn =
            reinterpret_cast<const struct sockaddr_in *>(lpAddress);
        const unsigned char *b =
            reinterpret_cast<const unsigned char *>(&lpIn->sin_addr);
        const unsigned char *p =
            reinterpret_cast<const unsigned char *>(&lpIn->sin_port);
        CALL_APPEND(lpCall, "%u.%u.%u.%u:%u", b[0], b[1], b[2], b[3],
                    (unsigned)((p[0] << 8) | p[1]));
    } else if (lpAddress->sa_family == TRACE_AF_INET6 &&
               cbAddress >= (int)sizeof(TRACESOCKADDRIN6)) {
        TRACESOCKADDRIN6 in6;
        memcpy(&in6, lpAddress, sizeof(in6));
        const unsigned char *p =
            reinterpret_cast<const unsigned char *>(&in6.sin6_port);
        CALL_APPEND(lpCall, "[");
        AppendIpv6(lpCall, in6.sin6_addr);
        if (in6.sin6_scope_id != 0)
            CALL_APPEND(lpCall, "%%%lu", (unsigned long)in6.sin6_scope_id);
        CALL_APPEND(lpCall, "]:%u", (unsigned)((p[0] << 8) | p[1]));
    } else {
        CALL_APPEND(lpCall, "family %d", (int)lpAddress->sa_family);
    }
}

static void AppendString(TRACECALL *lpCall, const char *psz) {
    if (psz == nullptr) {
        CALL_APPEND(lpCall, "NULL");
        return;
    }
    // The quotes tell an empty string ("") from a null pointer (NULL). At the end of a full line
    // the closing quote may be missing.
    CALL_APPEND(lpCall, "\"");
    // strnlen limits how far a string is read: no more than 1024 bytes, which is already more than
    // the line can show.
    AppendEscaped(lpCall->szText, sizeof(lpCall->szText), &lpCall->cchText, psz,
                  strnlen(psz, LINE_SIZE));
    CALL_APPEND(lpCall, "\"");
}

static void AppendSet(TRACECALL *lpCall, const fd_set *lpSet) {
    if (lpSet == nullptr) {
        CALL_APPEND(lpCall, "NULL");
        return;
    }
    CALL_APPEND(lpCall, "{");
    // The set is taken as a count followed by an array of sockets, the Windows Sockets layout, not
    // as a bit mask.
    u_int nCount = lpSet->fd_count;
    // The count comes from the caller; limiting it to FD_SETSIZE keeps the loop inside fd_array.
    if (nCount > FD_SETSIZE)
        nCount = FD_SETSIZE;
    for (u_int i = 0; i < nCount; i++) {
        if (i > 0)
            CALL_APPEND(lpCall, ",");
        AppendSocket(lpCall, lpSet->fd_array[i]);
    }
    CALL_APPEND(lpCall, "}");
}

// A host entry: its name and first IPv4 address.
static void AppendHost(TRACECALL *lpCall, const struct hostent *lpHost) {
    if (lpHost == nullptr) {
        CALL_APPEND(lpCall, "NULL");
        return;
    }
    AppendString(lpCall, lpHost->h_name);
    // The address list ends with a null pointer, so its first entry can be null. Only four-byte
    // addresses are printed; otherwise the name stands alone. Example: "localhost" 127.0.0.1.
    if (lpHost->h_addr_list != nullptr && lpHost->h_addr_list[0] != nullptr &&
        lpHost->h_length == 4) {
        const unsigned char *b =
            reinterpret_cast<const unsigned char *>(lpHost->h_addr_list[0]);
        CALL_APPEND(lpCall, " %u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    }
}

static void AppendPointer(TRACECALL *lpCall, const void *lp) {
    // NULL is spelled out because C libraries differ in how %p prints a null pointer.
    if (lp == nullptr)
        CALL_APPEND(lpCall, "NULL");
    else
        CALL_APPEND(lpCall, "%p", lp);
}

// The bytes a send or receive moved: the call's result, within the buffer.
static int MovedBytes(int nResult, int cbBuffer) {
    // An error (-1), an empty transfer or an empty buffer gives 0, and FinishCall writes no dump
    // for 0 bytes.
    if (nResult <= 0 || cbBuffer <= 0)
        return 0;
    // A result larger than the buffer is limited to the buffer, so the dump does not read beyond
    // it: result 1500 with a buffer of 1024 gives 1024.
    return nResult < cbBuffer ? nResult : cbBuffer;
}

// ---------------------------------------------------------------------------
// Set-up and settings
// ---------------------------------------------------------------------------

extern "C" {

VEZEDIRE_EXPORT INT WINAPI WSASetupTrace(const TRACESETUP *lpSetup) {
    // A null argument clears both functions; calls are still traced then, but without error
    // numbers. The pointers are replaced one after the other and without the lock, so calls
    // running in other threads may see either state.
    g_lpfnGetLastError =
        lpSetup != nullptr ? lpSetup->lpfnGetLastError : nullptr;
    g_lpfnSetLastError =
        lpSetup != nullptr ? lpSetup->lpfnSetLastError : nullptr;
    return TRUE;
}

// Makes pszPath (null: the default) the file to use; FALSE when too long.
static bool SetFileNameLocked(const char *pszPath) {
    // An empty name means the same as null. The default path is worked out anew each time, so a
    // change of the temporary directory is noticed.
    if (pszPath == nullptr || pszPath[0] == '\0') {
        GetDefaultTracePath(g_szFile);
        g_bDefaultFile = true;
        return true;
    }
    size_t cch = strlen(pszPath);
    // The terminator needs a place too, so a name as long as the array is refused. Nothing has
    // been changed at this point, and callers rely on that.
    if (cch >= sizeof(g_szFile))
        return false;
    // The name may be g_szFile itself when a closed trace is reopened.
    memmove(g_szFile, pszPath, cch + 1);
    g_bDefaultFile = false;
    return true;
}

static void WriteFormatLocked(const char *pszFormat, ...)
    __attribute__((format(TRACE_PRINTF_FORMAT, 1, 2)));

// For the library's own lines about its state. Needs the lock and an open file, as WriteLineLocked
// does; the text is cut at 1023 characters.
static void WriteFormatLocked(const char *pszFormat, ...) {
    char szText[LINE_SIZE];
    va_list args;
    va_start(args, pszFormat);
    if (vsnprintf(szText, sizeof(szText), pszFormat, args) < 0)
        szText[0] = '\0';
    va_end(args);
    WriteLineLocked(szText);
}

// Opens the named file in place of the one in use; the old one stays when
// the new one cannot be opened.
static bool SwitchFileLocked(const char *pszPath) {
    char szOld[TRACE_PATH_SIZE];
    bool bOldDefault = g_bDefaultFile;
    // The old name is kept because SetFileNameLocked overwrites it before it is known whether the
    // new file opens. pszPath may point to g_szFile itself.
    memcpy(szOld, g_szFile, sizeof(szOld));
    if (!SetFileNameLocked(pszPath))
        return false;
    // The new file is opened while the old one is still open, so a failure costs no records: name
    // and kind are put back and tracing goes on as before.
    TRACEFILE hFile = OpenTraceFile(g_szFile, g_bDefaultFile);
    if (hFile == NO_TRACE_FILE) {
        memcpy(g_szFile, szOld, sizeof(g_szFile));
        g_bDefaultFile = bOldDefault;
        return false;
    }
    if (g_hFile != NO_TRACE_FILE) {
        // The last line of the old file names its successor; g_szFile already holds the new name
        // here. At the first opening there is no old file and this step is skipped.
        WriteFormatLocked("trace continues in %s", g_szFile);
        CloseTraceFile(g_hFile);
    }
    g_hFile = hFile;
    return true;
}

// Enablings are counted, and each successful one needs its own WSADisableTrace. A failed one is
// not counted and changes neither the flags nor the file in use.
VEZEDIRE_EXPORT INT WINAPI WSAEnableTrace(LPCSTR lpszTraceFile,
                                          DWORD dwTraceFlags) {
    SYSTEMERROR systemError = SaveSystemError();
    LockTrace();
    bool bNamed = lpszTraceFile != nullptr && lpszTraceFile[0] != '\0';
    bool bOpen = true;
    // A name leads to a switch unless that very file is already in use as a named file. Without a
    // name an open file is kept; with none open, the last named file is opened again, or the
    // default when there was no name. Null is passed for the default, so its path is worked out
    // afresh.
    if (bNamed && (g_hFile == NO_TRACE_FILE || g_bDefaultFile ||
                   strcmp(lpszTraceFile, g_szFile) != 0))
        bOpen = SwitchFileLocked(lpszTraceFile);
    else if (g_hFile == NO_TRACE_FILE)
        bOpen = SwitchFileLocked(
            g_szFile[0] != '\0' && !g_bDefaultFile ? g_szFile : nullptr);
    if (bOpen) {
        // The flags of the latest enabling replace those of earlier ones for all users of the
        // trace.
        g_dwFlags = dwTraceFlags;
        // Counted only once the file is open and the flags are set; from here on the hooks start
        // to record. The increment comes before the line below, so the line shows the new number.
        LONG nUsers = __atomic_add_fetch(&g_nUsers, 1, __ATOMIC_RELEASE);
        WriteFormatLocked("trace enabled: process %lu, flags 0x%08lX, "
                          "enablings %ld",
                          CurrentProcessId(), (unsigned long)dwTraceFlags,
                          (long)nUsers);
    }
    UnlockTrace();
    // A file that did not open leaves the system's reason behind.
    if (bOpen)
        RestoreSystemError(systemError);
    return bOpen ? TRUE : FALSE;
}

VEZEDIRE_EXPORT INT WINAPI WSADisableTrace(void) {
    SYSTEMERROR systemError = SaveSystemError();
    LockTrace();
    // No enabling is left to undo. Returning here keeps the count from falling below zero, which
    // would swallow a later enabling.
    if (g_nUsers <= 0) {
        UnlockTrace();
        return FALSE;
    }
    // With the count at 0 the hooks return at once. A hook already past its first test waits for
    // the lock and then finds the trace off.
    LONG nUsers = __atomic_sub_fetch(&g_nUsers, 1, __ATOMIC_RELEASE);
    if (g_hFile != NO_TRACE_FILE) {
        // Written before the file is closed, so the last record of a trace reads "enablings 0".
        WriteFormatLocked("trace disabled: enablings %ld", (long)nUsers);
        if (nUsers == 0) {
            // Only the last disabling closes the file. Its name and the flags remain stored; the
            // handle is reset so that no later record goes to a closed file.
            CloseTraceFile(g_hFile);
            g_hFile = NO_TRACE_FILE;
        }
    }
    UnlockTrace();
    RestoreSystemError(systemError);
    return TRUE;
}

VEZEDIRE_EXPORT DWORD WINAPI WSAGetTraceUsage(void) {
    // Read without the lock: the number is right for this moment and may change before the caller
    // uses it.
    LONG nUsers = __atomic_load_n(&g_nUsers, __ATOMIC_ACQUIRE);
    return nUsers > 0 ? (DWORD)nUsers : 0;
}

VEZEDIRE_EXPORT BOOL WINAPI WSASetTraceFile(LPCSTR lpszTraceFile) {
    SYSTEMERROR systemError = SaveSystemError();
    LockTrace();
    // With an open file the switch happens now, and FALSE may mean that the new file did not open.
    // With tracing off only the name is stored, and whether it can be opened shows at the next
    // WSAEnableTrace. Null or an empty name chooses the default in both cases.
    bool bDone = g_hFile != NO_TRACE_FILE ? SwitchFileLocked(lpszTraceFile)
                                          : SetFileNameLocked(lpszTraceFile);
    UnlockTrace();
    if (bDone)
        RestoreSystemError(systemError);
    return bDone ? TRUE : FALSE;
}

VEZEDIRE_EXPORT INT WINAPI WSAGetTraceFile(LPSTR lpszTraceFile,
                                           INT cchTraceFile) {
    LockTrace();
    // If no name was set yet, the default is filled in, so the caller learns where a trace would
    // go even before the first enabling.
    if (g_szFile[0] == '\0')
        SetFileNameLocked(nullptr);
    size_t cch = strlen(g_szFile);
    INT nResult = 0;
    // All or nothing: a null or too small buffer is left untouched and the result is 0. A name of
    // 20 characters needs a buffer of at least 21; the result is then 20, without the terminator.
    if (lpszTraceFile != nullptr && cchTraceFile > 0 &&
        cch < (size_t)cchTraceFile) {
        memcpy(lpszTraceFile, g_szFile, cch + 1);
        nResult = (INT)cch;
    }
    UnlockTrace();
    return nResult;
}

VEZEDIRE_EXPORT DWORD WINAPI WSASetTraceFlags(DWORD dwTraceFlags) {
    LockTrace();
    // Exchanged under the lock, so the old value returned is the one this call replaced and a
    // caller can put it back later. A record being written finishes with the old flags.
    DWORD dwPrevious = g_dwFlags;
    g_dwFlags = dwTraceFlags;
    UnlockTrace();
    return dwPrevious;
}

VEZEDIRE_EXPORT DWORD WINAPI WSAGetTraceFlags(void) {
    LockTrace();
    DWORD dwFlags = g_dwFlags;
    UnlockTrace();
    return dwFlags;
}

VEZEDIRE_EXPORT INT WINAPI VEZEdireWrite(DWORD dwTraceFlags, LPCVOID lpBuffer,
                                         INT cbBuffer) {
    // A length of 0 is accepted and means text ended by a zero byte; a negative length is refused.
    if (!IsTracing() || lpBuffer == nullptr || cbBuffer < 0)
        return FALSE;
    const char *lpText = static_cast<const char *>(lpBuffer);
    char szText[LINE_SIZE];
    size_t cch = 0;
    szText[0] = '\0';
    // The leading dashes set the program's own lines apart from socket calls. With both flags
    // given, ERROR wins over WARNING.
    AppendFormat(szText, sizeof(szText), &cch, "-- %s",
                 (dwTraceFlags & TRACE_ERROR) != 0     ? "ERROR: "
                 : (dwTraceFlags & TRACE_WARNING) != 0 ? "WARNING: "
                                                       : "");
    // A dump needs a stated length. With TRACE_HEXDUMP but length 0 the buffer is written as text
    // instead.
    bool bDump = cbBuffer > 0 && (dwTraceFlags & TRACE_HEXDUMP) != 0;
    if (bDump)
        AppendFormat(szText, sizeof(szText), &cch, "%d bytes:", cbBuffer);
    else
        AppendEscaped(szText, sizeof(szText), &cch, lpText,
                      cbBuffer > 0 ? (size_t)cbBuffer
                                   : strnlen(lpText, LINE_SIZE));

    SYSTEMERROR systemError = SaveSystemError();
    bool bWritten = false;
    LockTrace();
    // A dump needs TRACE_HEXDUMP twice: in this call's flags and in the trace's settings. If the
    // settings lack it, the heading line is left out too and the result is FALSE.
    if (g_hFile != NO_TRACE_FILE && g_nUsers > 0 &&
        (!bDump || (g_dwFlags & TRACE_HEXDUMP) != 0)) {
        WriteLineLocked(szText);
        if (bDump)
            WriteDumpLocked(reinterpret_cast<const unsigned char *>(lpText),
                            (size_t)cbBuffer);
        bWritten = true;
    }
    UnlockTrace();
    RestoreSystemError(systemError);
    return bWritten ? TRUE : FALSE;
}

} // extern "C"

// ---------------------------------------------------------------------------
// The hooks
// ---------------------------------------------------------------------------

// What each traced call records: Record<Word>, after the Word of its entry
// in the list of socket functions (socketfunctions.h), with the parameters
// of its hook. The hooks, at the end, are made from that list.

static void RecordAccept(SOCKET nResult, SOCKET s, struct sockaddr *addr,
                         int *addrlen) {
    TRACECALL call;
    BeginCall(&call, "accept(s=");
    AppendSocket(&call, s);
    CALL_APPEND(&call, ", addr=");
    bool bFailed = nResult == INVALID_SOCKET;
    if (bFailed)
        AppendPointer(&call, addr);
    else
        AppendAddress(&call, addr, addrlen != nullptr ? *addrlen : 0);
    CALL_APPEND(&call, ") = ");
    AppendSocket(&call, nResult);
    FinishCall(&call, bFailed, nullptr, 0);
}

static void RecordBind(int nResult, SOCKET s, const struct sockaddr *name,
                       int namelen) {
    TRACECALL call;
    BeginCall(&call, "bind(s=");
    AppendSocket(&call, s);
    CALL_APPEND(&call, ", addr=");
    AppendAddress(&call, name, namelen);
    CALL_APPEND(&call, ", len=%d) = %d", namelen, nResult);
    FinishCall(&call, nResult == SOCKET_ERROR, nullptr, 0);
}

static void RecordCloseSocket(int nResult, SOCKET s) {
    TRACECALL call;
    BeginCall(&call, "closesocket(s=");
    AppendSocket(&call, s);
    CALL_APPEND(&call, ") = %d", nResult);
    FinishCall(&call, nResult == SOCKET_ERROR, nullptr, 0);
}

static void RecordConnect(int nResult, SOCKET s, const struct sockaddr *name,
                          int namelen) {
    TRACECALL call;
    BeginCall(&call, "connect(s=");
    AppendSocket(&call, s);
    CALL_APPEND(&call, ", addr=");
    AppendAddress(&call, name, namelen);
    CALL_APPEND(&call, ", len=%d) = %d", namelen, nResult);
    FinishCall(&call, nResult == SOCKET_ERROR, nullptr, 0);
}

static void RecordIoctlSocket(int nResult, SOCKET s, LONG cmd, u_long *argp) {
    TRACECALL call;
    BeginCall(&call, "ioctlsocket(s=");
    AppendSocket(&call, s);
    if ((DWORD)cmd == 0x8004667EU)
        CALL_APPEND(&call, ", cmd=FIONBIO");
    else if ((DWORD)cmd == 0x4004667FU)
        CALL_APPEND(&call, ", cmd=FIONREAD");
    else
        CALL_APPEND(&call, ", cmd=0x%08lX", (unsigned long)cmd);
    if (argp != nullptr)
        CALL_APPEND(&call, ", arg=%lu) = %d", (unsigned long)*argp, nResult);
    else
        CALL_APPEND(&call, ", arg=NULL) = %d", nResult);
    FinishCall(&call, nResult == SOCKET_ERROR, nullptr, 0);
}

// getpeername and getsockname: the address the call filled in.
static void RecordNameCall(const char *pszCall, int nResult, SOCKET s,
                           const struct sockaddr *name, const int *namelen) {
    TRACECALL call;
    BeginCall(&call, "%s(s=", pszCall);
    AppendSocket(&call, s);
    CALL_APPEND(&call, ", addr=");
    if (nResult == 0)
        AppendAddress(&call, name, namelen != nullptr ? *namelen : 0);
    else
        AppendPointer(&call, name);
    CALL_APPEND(&call, ") = %d", nResult);
    FinishCall(&call, nResult == SOCKET_ERROR, nullptr, 0);
}

static void RecordGetPeerName(int nResult, SOCKET s, struct sockaddr *name,
                              int *namelen) {
    RecordNameCall("getpeername", nResult, s, name, namelen);
}

static void RecordGetSockName(int nResult, SOCKET s, struct sockaddr *name,
                              int *namelen) {
    RecordNameCall("getsockname", nResult, s, name, namelen);
}

static void RecordGetSockOpt(int nResult, SOCKET s, int level, int optname,
                             char *optval, int *optlen) {
    TRACECALL call;
    BeginCall(&call, "getsockopt(s=");
    AppendSocket(&call, s);
    CALL_APPEND(&call, ", level=0x%X, option=0x%X", (unsigned)level,
                (unsigned)optname);
    if (nResult == 0 && optval != nullptr && optlen != nullptr &&
        *optlen >= (int)sizeof(int)) {
        int nValue;
        memcpy(&nValue, optval, sizeof(nValue));
        CALL_APPEND(&call, ", value=%d", nValue);
    }
    CALL_APPEND(&call, ") = %d", nResult);
    FinishCall(&call, nResult == SOCKET_ERROR, nullptr, 0);
}

static void RecordListen(int nResult, SOCKET s, int backlog) {
    TRACECALL call;
    BeginCall(&call, "listen(s=");
    AppendSocket(&call, s);
    CALL_APPEND(&call, ", backlog=%d) = %d", backlog, nResult);
    FinishCall(&call, nResult == SOCKET_ERROR, nullptr, 0);
}

static void RecordRecv(int nResult, SOCKET s, char *buf, int len, int flags) {
    TRACECALL call;
    BeginCall(&call, "recv(s=");
    AppendSocket(&call, s);
    CALL_APPEND(&call, ", len=%d, flags=%d) = %d", len, flags, nResult);
    FinishCall(&call, nResult == SOCKET_ERROR, buf, MovedBytes(nResult, len));
}

static void RecordRecvFrom(int nResult, SOCKET s, char *buf, int len, int flags,
                           struct sockaddr *from, int *fromlen) {
    TRACECALL call;
    BeginCall(&call, "recvfrom(s=");
    AppendSocket(&call, s);
    CALL_APPEND(&call, ", len=%d, flags=%d, from=", len, flags);
    if (nResult >= 0)
        AppendAddress(&call, from, fromlen != nullptr ? *fromlen : 0);
    else
        AppendPointer(&call, from);
    CALL_APPEND(&call, ") = %d", nResult);
    FinishCall(&call, nResult == SOCKET_ERROR, buf, MovedBytes(nResult, len));
}

static void RecordSelect(int nResult, int nfds, fd_set *readfds,
                         fd_set *writefds, fd_set *exceptfds,
                         const struct timeval *timeout) {
    TRACECALL call;
    BeginCall(&call, "select(nfds=%d, read=", nfds);
    AppendSet(&call, readfds);
    CALL_APPEND(&call, ", write=");
    AppendSet(&call, writefds);
    CALL_APPEND(&call, ", except=");
    AppendSet(&call, exceptfds);
    if (timeout != nullptr)
        CALL_APPEND(&call, ", timeout=%ld.%06lds) = %d", (long)timeout->tv_sec,
                    (long)timeout->tv_usec, nResult);
    else
        CALL_APPEND(&call, ", timeout=none) = %d", nResult);
    FinishCall(&call, nResult == SOCKET_ERROR, nullptr, 0);
}

static void RecordSend(int nResult, SOCKET s, const char *buf, int len,
                       int flags) {
    TRACECALL call;
    BeginCall(&call, "send(s=");
    AppendSocket(&call, s);
    CALL_APPEND(&call, ", len=%d, flags=%d) = %d", len, flags, nResult);
    FinishCall(&call, nResult == SOCKET_ERROR, buf, MovedBytes(nResult, len));
}

static void RecordSendTo(int nResult, SOCKET s, const char *buf, int len,
                         int flags, const struct sockaddr *to, int tolen) {
    TRACECALL call;
    BeginCall(&call, "sendto(s=");
    AppendSocket(&call, s);
    CALL_APPEND(&call, ", len=%d, flags=%d, to=", len, flags);
    AppendAddress(&call, to, tolen);
    CALL_APPEND(&call, ") = %d", nResult);
    FinishCall(&call, nResult == SOCKET_ERROR, buf, MovedBytes(nResult, len));
}

static void RecordSetSockOpt(int nResult, SOCKET s, int level, int optname,
                             const char *optval, int optlen) {
    TRACECALL call;
    BeginCall(&call, "setsockopt(s=");
    AppendSocket(&call, s);
    CALL_APPEND(&call, ", level=0x%X, option=0x%X", (unsigned)level,
                (unsigned)optname);
    if (optval != nullptr && optlen >= (int)sizeof(int)) {
        int nValue;
        memcpy(&nValue, optval, sizeof(nValue));
        CALL_APPEND(&call, ", value=%d", nValue);
    }
    CALL_APPEND(&call, ", len=%d) = %d", optlen, nResult);
    FinishCall(&call, nResult == SOCKET_ERROR, nullptr, 0);
}

static void RecordShutdown(int nResult, SOCKET s, int how) {
    TRACECALL call;
    BeginCall(&call, "shutdown(s=");
    AppendSocket(&call, s);
    CALL_APPEND(&call, ", how=%d) = %d", how, nResult);
    FinishCall(&call, nResult == SOCKET_ERROR, nullptr, 0);
}

static void RecordSocket(SOCKET nResult, int af, int type, int protocol) {
    TRACECALL call;
    BeginCall(&call, "socket(af=%d, type=%d, protocol=%d) = ", af, type,
              protocol);
    AppendSocket(&call, nResult);
    FinishCall(&call, nResult == INVALID_SOCKET, nullptr, 0);
}

static void RecordGetHostByAddr(struct hostent *lpResult, const char *addr,
                                int len, int type) {
    TRACECALL call;
    BeginCall(&call, "gethostbyaddr(addr=");
    if (addr != nullptr && len == 4) {
        const unsigned char *b = reinterpret_cast<const unsigned char *>(addr);
        CALL_APPEND(&call, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    } else {
        AppendPointer(&call, addr);
    }
    CALL_APPEND(&call, ", len=%d, type=%d) = ", len, type);
    AppendHost(&call, lpResult);
    FinishCall(&call, lpResult == nullptr, nullptr, 0);
}

static void RecordGetHostByName(struct hostent *lpResult, const char *name) {
    TRACECALL call;
    BeginCall(&call, "gethostbyname(name=");
    AppendString(&call, name);
    CALL_APPEND(&call, ") = ");
    AppendHost(&call, lpResult);
    FinishCall(&call, lpResult == nullptr, nullptr, 0);
}

static void RecordGetHostName(int nResult, char *name, int namelen) {
    TRACECALL call;
    BeginCall(&call, "gethostname(name=");
    if (nResult == 0 && name != nullptr && namelen > 0 &&
        memchr(name, '\0', (size_t)namelen) != nullptr)
        AppendString(&call, name);
    else
        AppendPointer(&call, name);
    CALL_APPEND(&call, ", len=%d) = %d", namelen, nResult);
    FinishCall(&call, nResult == SOCKET_ERROR, nullptr, 0);
}

// A service entry: its name, port (network order in the record) and
// protocol.
static void AppendService(TRACECALL *lpCall, const struct servent *lpService) {
    if (lpService == nullptr) {
        CALL_APPEND(lpCall, "NULL");
        return;
    }
    AppendString(lpCall, lpService->s_name);
    // The first two bytes of the field are the port with the high byte first, so 00 50 prints as
    // 80.
    const unsigned char *p =
        reinterpret_cast<const unsigned char *>(&lpService->s_port);
    CALL_APPEND(lpCall, " port %u ", (unsigned)((p[0] << 8) | p[1]));
    AppendString(lpCall, lpService->s_proto);
}

static void RecordGetServByPort(struct servent *lpResult, int port,
                                const char *proto) {
    TRACECALL call;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(&port);
    BeginCall(&call,
              "getservbyport(port=%u, proto=", (unsigned)((p[0] << 8) | p[1]));
    AppendString(&call, proto);
    CALL_APPEND(&call, ") = ");
    AppendService(&call, lpResult);
    FinishCall(&call, lpResult == nullptr, nullptr, 0);
}

static void RecordGetServByName(struct servent *lpResult, const char *name,
                                const char *proto) {
    TRACECALL call;
    BeginCall(&call, "getservbyname(name=");
    AppendString(&call, name);
    CALL_APPEND(&call, ", proto=");
    AppendString(&call, proto);
    CALL_APPEND(&call, ") = ");
    AppendService(&call, lpResult);
    FinishCall(&call, lpResult == nullptr, nullptr, 0);
}

static void AppendProtocol(TRACECALL *lpCall,
                           const struct protoent *lpProtocol) {
    if (lpProtocol == nullptr) {
        CALL_APPEND(lpCall, "NULL");
        return;
    }
    // Example: "tcp" 6.
    AppendString(lpCall, lpProtocol->p_name);
    CALL_APPEND(lpCall, " %d", (int)lpProtocol->p_proto);
}

static void RecordGetProtoByNumber(struct protoent *lpResult, int number) {
    TRACECALL call;
    BeginCall(&call, "getprotobynumber(number=%d) = ", number);
    AppendProtocol(&call, lpResult);
    FinishCall(&call, lpResult == nullptr, nullptr, 0);
}

static void RecordGetProtoByName(struct protoent *lpResult, const char *name) {
    TRACECALL call;
    BeginCall(&call, "getprotobyname(name=");
    AppendString(&call, name);
    CALL_APPEND(&call, ") = ");
    AppendProtocol(&call, lpResult);
    FinishCall(&call, lpResult == nullptr, nullptr, 0);
}

static void RecordIsBlocking(BOOL bResult) {
    TRACECALL call;
    BeginCall(&call, "WSAIsBlocking() = %d", (int)bResult);
    FinishCall(&call, false, nullptr, 0);
}

static void RecordUnhookBlockingHook(int nResult) {
    TRACECALL call;
    BeginCall(&call, "WSAUnhookBlockingHook() = %d", nResult);
    FinishCall(&call, nResult == SOCKET_ERROR, nullptr, 0);
}

static void RecordSetBlockingHook(FARPROC lpfnResult, FARPROC lpBlockFunc) {
    TRACECALL call;
    BeginCall(&call, "WSASetBlockingHook(hook=");
    AppendPointer(&call, reinterpret_cast<const void *>(
                             reinterpret_cast<UINT_PTR>(lpBlockFunc)));
    CALL_APPEND(&call, ") = ");
    AppendPointer(&call, reinterpret_cast<const void *>(
                             reinterpret_cast<UINT_PTR>(lpfnResult)));
    FinishCall(&call, lpfnResult == nullptr, nullptr, 0);
}

static void RecordCancelBlockingCall(int nResult) {
    TRACECALL call;
    BeginCall(&call, "WSACancelBlockingCall() = %d", nResult);
    FinishCall(&call, nResult == SOCKET_ERROR, nullptr, 0);
}

// The asynchronous look-ups: window, message, what is looked up, buffer
// length, and the task handle (0 = failed).
static void FinishAsyncCall(TRACECALL *lpCall, int buflen, HANDLE hResult) {
    // Closes the parenthesis opened by BeginAsyncCall; the caller has added what is looked up in
    // between.
    CALL_APPEND(lpCall, ", buflen=%d) = ", buflen);
    AppendPointer(lpCall, hResult);
    // Covers only a request that could not be started. The outcome of a started look-up reaches
    // the window later as a message and is not part of this record.
    FinishCall(lpCall, hResult == nullptr, nullptr, 0);
}

// First half of the line for the asynchronous look-ups. The text ends in a comma and blank, so the
// caller appends its own arguments directly and then must call FinishAsyncCall, which writes the
// record.
static void BeginAsyncCall(TRACECALL *lpCall, const char *pszCall, HWND hWnd,
                           u_int wMsg) {
    BeginCall(lpCall, "%s(hwnd=", pszCall);
    AppendPointer(lpCall, hWnd);
    CALL_APPEND(lpCall, ", msg=0x%X, ", wMsg);
}

static void RecordAsyncGetServByName(HANDLE hResult, HWND hWnd, u_int wMsg,
                                     const char *name, const char *proto,
                                     char *, int buflen) {
    TRACECALL call;
    BeginAsyncCall(&call, "WSAAsyncGetServByName", hWnd, wMsg);
    CALL_APPEND(&call, "name=");
    AppendString(&call, name);
    CALL_APPEND(&call, ", proto=");
    AppendString(&call, proto);
    FinishAsyncCall(&call, buflen, hResult);
}

static void RecordAsyncGetServByPort(HANDLE hResult, HWND hWnd, u_int wMsg,
                                     int port, const char *proto, char *,
                                     int buflen) {
    TRACECALL call;
    BeginAsyncCall(&call, "WSAAsyncGetServByPort", hWnd, wMsg);
    const unsigned char *p = reinterpret_cast<const unsigned char *>(&port);
    CALL_APPEND(&call, "port=%u, proto=", (unsigned)((p[0] << 8) | p[1]));
    AppendString(&call, proto);
    FinishAsyncCall(&call, buflen, hResult);
}

static void RecordAsyncGetProtoByName(HANDLE hResult, HWND hWnd, u_int wMsg,
                                      const char *name, char *, int buflen) {
    TRACECALL call;
    BeginAsyncCall(&call, "WSAAsyncGetProtoByName", hWnd, wMsg);
    CALL_APPEND(&call, "name=");
    AppendString(&call, name);
    FinishAsyncCall(&call, buflen, hResult);
}

static void RecordAsyncGetProtoByNumber(HANDLE hResult, HWND hWnd, u_int wMsg,
                                        int number, char *, int buflen) {
    TRACECALL call;
    BeginAsyncCall(&call, "WSAAsyncGetProtoByNumber", hWnd, wMsg);
    CALL_APPEND(&call, "number=%d", number);
    FinishAsyncCall(&call, buflen, hResult);
}

static void RecordAsyncGetHostByName(HANDLE hResult, HWND hWnd, u_int wMsg,
                                     const char *name, char *, int buflen) {
    TRACECALL call;
    BeginAsyncCall(&call, "WSAAsyncGetHostByName", hWnd, wMsg);
    CALL_APPEND(&call, "name=");
    AppendString(&call, name);
    FinishAsyncCall(&call, buflen, hResult);
}

static void RecordAsyncGetHostByAddr(HANDLE hResult, HWND hWnd, u_int wMsg,
                                     const char *addr, int len, int type,
                                     char *, int buflen) {
    TRACECALL call;
    BeginAsyncCall(&call, "WSAAsyncGetHostByAddr", hWnd, wMsg);
    CALL_APPEND(&call, "addr=");
    if (addr != nullptr && len == 4) {
        const unsigned char *b = reinterpret_cast<const unsigned char *>(addr);
        CALL_APPEND(&call, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    } else {
        AppendPointer(&call, addr);
    }
    CALL_APPEND(&call, ", len=%d, type=%d", len, type);
    FinishAsyncCall(&call, buflen, hResult);
}

static void RecordCancelAsyncRequest(int nResult, HANDLE hAsyncTaskHandle) {
    TRACECALL call;
    BeginCall(&call, "WSACancelAsyncRequest(task=");
    AppendPointer(&call, hAsyncTaskHandle);
    CALL_APPEND(&call, ") = %d", nResult);
    FinishCall(&call, nResult == SOCKET_ERROR, nullptr, 0);
}

static void RecordAsyncSelect(int nResult, SOCKET s, HWND hWnd, u_int wMsg,
                              LONG lEvent) {
    TRACECALL call;
    BeginCall(&call, "WSAAsyncSelect(s=");
    AppendSocket(&call, s);
    CALL_APPEND(&call, ", hwnd=");
    AppendPointer(&call, hWnd);
    CALL_APPEND(&call, ", msg=0x%X, events=0x%lX) = %d", wMsg,
                (unsigned long)lEvent, nResult);
    FinishCall(&call, nResult == SOCKET_ERROR, nullptr, 0);
}

// The hints by their fields; the list by the addresses of its entries.
static void RecordGetAddrInfo(int nResult, const char *node,
                              const char *service, const ADDRESSINFO *hints,
                              ADDRESSINFO **res) {
    TRACECALL call;
    BeginCall(&call, "getaddrinfo(node=");
    AppendString(&call, node);
    CALL_APPEND(&call, ", service=");
    AppendString(&call, service);
    CALL_APPEND(&call, ", hints=");
    if (hints != nullptr)
        CALL_APPEND(&call, "{flags=0x%X, family=%d, type=%d, protocol=%d}",
                    (unsigned)hints->ai_flags, hints->ai_family,
                    hints->ai_socktype, hints->ai_protocol);
    else
        CALL_APPEND(&call, "NULL");
    CALL_APPEND(&call, ") = %d", nResult);
    if (nResult == 0 && res != nullptr) {
        CALL_APPEND(&call, " {");
        for (const ADDRESSINFO *lpEntry = *res; lpEntry != nullptr;
             lpEntry = lpEntry->ai_next) {
            if (lpEntry != *res)
                CALL_APPEND(&call, ", ");
            AppendAddress(&call, lpEntry->ai_addr, (int)lpEntry->ai_addrlen);
        }
        CALL_APPEND(&call, "}");
    }
    FinishCall(&call, nResult != 0, nullptr, 0);
}

static void RecordFreeAddrInfo(ADDRESSINFO *ai) {
    TRACECALL call;
    BeginCall(&call, "freeaddrinfo(ai=");
    AppendPointer(&call, ai);
    CALL_APPEND(&call, ")");
    FinishCall(&call, false, nullptr, 0);
}

// The hooks' parameters with names, nResult for the call's result and a1,
// a2, ... for the call's own, and those names as arguments: for the up to
// seven parameters of a socket call.
#define HOOK_COUNT(...) HOOK_COUNT_OF(__VA_ARGS__, 7, 6, 5, 4, 3, 2, 1, 0)
#define HOOK_COUNT_OF(t1, t2, t3, t4, t5, t6, t7, n, ...) n
#define HOOK_JOIN(a, b) HOOK_JOIN_NOW(a, b)
#define HOOK_JOIN_NOW(a, b) a##b
#define HOOK_NAMED(...)                                                        \
    HOOK_JOIN(HOOK_NAMED_, HOOK_COUNT(__VA_ARGS__))(__VA_ARGS__)
#define HOOK_NAMED_1(t1) t1 a1
#define HOOK_NAMED_2(t1, t2) t1 a1, t2 a2
#define HOOK_NAMED_3(t1, t2, t3) t1 a1, t2 a2, t3 a3
#define HOOK_NAMED_4(t1, t2, t3, t4) t1 a1, t2 a2, t3 a3, t4 a4
#define HOOK_NAMED_5(t1, t2, t3, t4, t5) t1 a1, t2 a2, t3 a3, t4 a4, t5 a5
#define HOOK_NAMED_6(t1, t2, t3, t4, t5, t6)                                   \
    t1 a1, t2 a2, t3 a3, t4 a4, t5 a5, t6 a6
#define HOOK_NAMED_7(t1, t2, t3, t4, t5, t6, t7)                               \
    t1 a1, t2 a2, t3 a3, t4 a4, t5 a5, t6 a6, t7 a7
#define HOOK_NAMES(...) HOOK_JOIN(HOOK_NAMES_, HOOK_COUNT(__VA_ARGS__))
#define HOOK_NAMES_1 a1
#define HOOK_NAMES_2 a1, a2
#define HOOK_NAMES_3 a1, a2, a3
#define HOOK_NAMES_4 a1, a2, a3, a4
#define HOOK_NAMES_5 a1, a2, a3, a4, a5
#define HOOK_NAMES_6 a1, a2, a3, a4, a5, a6
#define HOOK_NAMES_7 a1, a2, a3, a4, a5, a6, a7

// Every hook has one shape: while tracing is on it records the call, and
// it hands back the result it received (a call without a result has none
// to hand back).
#define TRACE_HOOK(trace, module, form, type, name, Word, ...)                 \
    SOCKET_IF_##trace(TRACE_HOOK_##form(type, name, Word, __VA_ARGS__))
#define TRACE_HOOK_ARGS(type, name, Word, ...)                                 \
    VEZEDIRE_EXPORT type WINAPI TX_##name(type nResult,                        \
                                          HOOK_NAMED(__VA_ARGS__)) {           \
        if (IsTracing())                                                       \
            Record##Word(nResult, HOOK_NAMES(__VA_ARGS__));                    \
        return nResult;                                                        \
    }
#define TRACE_HOOK_NO_ARGS(type, name, Word, ...)                              \
    VEZEDIRE_EXPORT type WINAPI TX_##name(type nResult) {                      \
        if (IsTracing())                                                       \
            Record##Word(nResult);                                             \
        return nResult;                                                        \
    }
#define TRACE_HOOK_NO_RESULT(type, name, Word, ...)                            \
    VEZEDIRE_EXPORT void WINAPI TX_##name(HOOK_NAMED(__VA_ARGS__)) {           \
        if (IsTracing())                                                       \
            Record##Word(HOOK_NAMES(__VA_ARGS__));                             \
    }

extern "C" {
SOCKET_TABLE_FUNCTIONS(TRACE_HOOK)
} // extern "C"
