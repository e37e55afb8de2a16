// file.cpp - files opened for reading: CreateFileA, GetFileAttributesA,
// GetFileType, GetFileSizeEx, ReadFile and CloseHandle.
//
// A file handle is the address of a record that holds the descriptor.
// Every open file's record is on one list, so a handle that names no open
// file (never did, or was closed) is refused with ERROR_INVALID_HANDLE
// instead of being read. Files are the layer's only kernel objects, so
// CloseHandle closes files alone.
//
// A failure sets the error Windows gives for the same case: a missing file
// ERROR_FILE_NOT_FOUND, a missing folder on the way to it (or a file where
// the path wants a folder) ERROR_PATH_NOT_FOUND, no permission and a folder
// ERROR_ACCESS_DENIED.
//
// Where the stand-in differs from Windows:
// - CreateFileA opens an existing file for reading only: GENERIC_READ with
//   OPEN_EXISTING; any other access or disposition is refused with
//   ERROR_INVALID_PARAMETER. The share mode, the security attributes, the
//   flags and attributes and the template have no effect: POSIX has no
//   share modes, so another opener is never refused and never refuses.
// - The name is a path of this system as it stands ('/' separates folders).
// - A folder is refused (with ERROR_ACCESS_DENIED, as Windows refuses it
//   without FILE_FLAG_BACKUP_SEMANTICS, which the layer does not take).
//   Devices and FIFOs open; a FIFO opens without waiting for a writer, and
//   its reads then wait as on Windows. Every descriptor is opened with
//   O_CLOEXEC, so a program the process starts does not inherit it (a
//   Windows handle made without bInheritHandle is not inherited either),
//   and with O_NOCTTY, so a terminal never becomes the controlling one.
// - GetFileAttributesA reports FILE_ATTRIBUTE_DIRECTORY for a folder,
//   FILE_ATTRIBUTE_NORMAL for a regular file and FILE_ATTRIBUTE_DEVICE for
//   anything else (a device, a FIFO, a socket); never the read-only,
//   hidden, system or archive bits.
// - GetFileType reports a regular file and a block device as
//   FILE_TYPE_DISK, a character device as FILE_TYPE_CHAR, a FIFO and a
//   socket as FILE_TYPE_PIPE. GetFileSizeEx knows the size of a regular file
//   only; for anything else it fails with ERROR_INVALID_FUNCTION.
// - ReadFile reads synchronously (an OVERLAPPED is refused with
//   ERROR_INVALID_PARAMETER), and the end of a FIFO reads as the end of a
//   file: TRUE with no bytes, where Windows fails with ERROR_BROKEN_PIPE.
#include <windows.h>

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <new>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

struct FILE_RECORD {
    FILE_RECORD *lpNext;
    int fd;
};

static pthread_mutex_t g_FileLock = PTHREAD_MUTEX_INITIALIZER;
static FILE_RECORD *g_lpFiles;

// ---------------------------------------------------------------------------
// Handles
// ---------------------------------------------------------------------------

// The descriptor of an open file's handle; -1 (ERROR_INVALID_HANDLE) for
// any other handle.
static int DescriptorOf(HANDLE hFile) {
    int fd = -1;
    pthread_mutex_lock(&g_FileLock);
    for (FILE_RECORD *lpFile = g_lpFiles; lpFile != NULL;
         lpFile = lpFile->lpNext) {
        if (lpFile == hFile) {
            fd = lpFile->fd;
            break;
        }
    }
    pthread_mutex_unlock(&g_FileLock);
    if (fd < 0)
        SetLastError(ERROR_INVALID_HANDLE);
    return fd;
}

// Takes an open file's record off the list; NULL for any other handle.
static FILE_RECORD *UnlinkFile(HANDLE hFile) {
    FILE_RECORD *lpFound = NULL;
    pthread_mutex_lock(&g_FileLock);
    for (FILE_RECORD **lplpFile = &g_lpFiles; *lplpFile != NULL;
         lplpFile = &(*lplpFile)->lpNext) {
        if (*lplpFile == hFile) {
            lpFound = *lplpFile;
            *lplpFile = lpFound->lpNext;
            break;
        }
    }
    pthread_mutex_unlock(&g_FileLock);
    return lpFound;
}

// ---------------------------------------------------------------------------
// Errors
// ---------------------------------------------------------------------------

// Whether the folder that holds lpszName's last part exists: what tells a
// missing file from a missing folder on its path.
static bool ParentFolderExists(LPCSTR lpszName) {
    const char *lpSlash = strrchr(lpszName, '/');
    if (lpSlash == NULL)
        return true; // the current folder
    if (lpSlash == lpszName)
        return true; // the root
    char *lpszParent = strndup(lpszName, (size_t)(lpSlash - lpszName));
    if (lpszParent == NULL)
        return true;
    struct stat status;
    bool bExists = stat(lpszParent, &status) == 0 && S_ISDIR(status.st_mode);
    free(lpszParent);
    return bExists;
}

// The Windows error of a failed open or status query of lpszName.
static DWORD ErrorOfName(int nError, LPCSTR lpszName) {
    switch (nError) {
    case ENOENT:
        return ParentFolderExists(lpszName) ? ERROR_FILE_NOT_FOUND
                                            : ERROR_PATH_NOT_FOUND;
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case ENAMETOOLONG:
        return ERROR_FILENAME_EXCED_RANGE;
    case ELOOP:
        return ERROR_CANT_RESOLVE_FILENAME;
    case EMFILE:
    case ENFILE:
        return ERROR_TOO_MANY_OPEN_FILES;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    default:
        // EACCES, EPERM, EROFS, and a name that is there but cannot be
        // opened (ENXIO: a socket, ENODEV: a device without its driver).
        return ERROR_ACCESS_DENIED;
    }
}

// ---------------------------------------------------------------------------
// The calls
// ---------------------------------------------------------------------------

HANDLE WINAPI CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess,
                          DWORD dwShareMode,
                          LPSECURITY_ATTRIBUTES lpSecurityAttributes,
                          DWORD dwCreationDisposition,
                          DWORD dwFlagsAndAttributes, HANDLE hTemplateFile) {
    (void)dwShareMode;
    (void)lpSecurityAttributes;
    (void)dwFlagsAndAttributes;
    (void)hTemplateFile;
    if (dwDesiredAccess != GENERIC_READ ||
        dwCreationDisposition != OPEN_EXISTING) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    if (lpFileName == NULL || lpFileName[0] == '\0') {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    // Without O_NONBLOCK the open of a FIFO would wait for a writer.
    int fd;
    do {
        fd = open(lpFileName, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        SetLastError(ErrorOfName(errno, lpFileName));
        return INVALID_HANDLE_VALUE;
    }
    struct stat status;
    int nFlags = fcntl(fd, F_GETFL);
    DWORD dwError = ERROR_SUCCESS;
    if (fstat(fd, &status) != 0 || nFlags < 0 ||
        fcntl(fd, F_SETFL, nFlags & ~O_NONBLOCK) != 0)
        dwError = ErrorOfName(errno, lpFileName);
    else if (S_ISDIR(status.st_mode))
        dwError = ERROR_ACCESS_DENIED;
    FILE_RECORD *lpFile = NULL;
    if (dwError == ERROR_SUCCESS) {
        lpFile = new (std::nothrow) FILE_RECORD;
        if (lpFile == NULL)
            dwError = ERROR_NOT_ENOUGH_MEMORY;
    }
    if (dwError != ERROR_SUCCESS) {
        close(fd);
        SetLastError(dwError);
        return INVALID_HANDLE_VALUE;
    }
    lpFile->fd = fd;
    pthread_mutex_lock(&g_FileLock);
    lpFile->lpNext = g_lpFiles;
    g_lpFiles = lpFile;
    pthread_mutex_unlock(&g_FileLock);
    SetLastError(ERROR_SUCCESS);
    return lpFile;
}

DWORD WINAPI GetFileAttributesA(LPCSTR lpFileName) {
    if (lpFileName == NULL || lpFileName[0] == '\0') {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_FILE_ATTRIBUTES;
    }
    struct stat status;
    if (stat(lpFileName, &status) != 0) {
        SetLastError(ErrorOfName(errno, lpFileName));
        return INVALID_FILE_ATTRIBUTES;
    }
    if (S_ISDIR(status.st_mode))
        return FILE_ATTRIBUTE_DIRECTORY;
    return S_ISREG(status.st_mode) ? FILE_ATTRIBUTE_NORMAL
                                   : FILE_ATTRIBUTE_DEVICE;
}

// Sets NO_ERROR on success, as Windows does: FILE_TYPE_UNKNOWN is also
// what a failure returns.
DWORD WINAPI GetFileType(HANDLE hFile) {
    int fd = DescriptorOf(hFile);
    if (fd < 0)
        return FILE_TYPE_UNKNOWN;
    struct stat status;
    if (fstat(fd, &status) != 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FILE_TYPE_UNKNOWN;
    }
    SetLastError(NO_ERROR);
    if (S_ISREG(status.st_mode) || S_ISBLK(status.st_mode))
        return FILE_TYPE_DISK;
    if (S_ISCHR(status.st_mode))
        return FILE_TYPE_CHAR;
    if (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode))
        return FILE_TYPE_PIPE;
    return FILE_TYPE_UNKNOWN;
}

BOOL WINAPI GetFileSizeEx(HANDLE hFile, PLARGE_INTEGER lpFileSize) {
    int fd = DescriptorOf(hFile);
    if (fd < 0)
        return FALSE;
    if (lpFileSize == NULL) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    struct stat status;
    if (fstat(fd, &status) != 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!S_ISREG(status.st_mode)) {
        SetLastError(ERROR_INVALID_FUNCTION);
        return FALSE;
    }
    lpFileSize->QuadPart = (LONGLONG)status.st_size;
    return TRUE;
}

// One read of up to nNumberOfBytesToRead bytes; at the end of the file TRUE
// with no bytes.
BOOL WINAPI ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
                     LPDWORD lpNumberOfBytesRead, LPOVERLAPPED lpOverlapped) {
    if (lpNumberOfBytesRead != NULL)
        *lpNumberOfBytesRead = 0;
    int fd = DescriptorOf(hFile);
    if (fd < 0)
        return FALSE;
    if (lpOverlapped != NULL || lpNumberOfBytesRead == NULL ||
        (lpBuffer == NULL && nNumberOfBytesToRead > 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    size_t cbWanted = nNumberOfBytesToRead;
    if (cbWanted > SSIZE_MAX)
        cbWanted = SSIZE_MAX;
    ssize_t cbRead;
    do {
        cbRead = read(fd, lpBuffer, cbWanted);
    } while (cbRead < 0 && errno == EINTR);
    if (cbRead < 0) {
        SetLastError(errno == EISDIR ? ERROR_INVALID_FUNCTION
                     : errno == EACCES || errno == EPERM ? ERROR_ACCESS_DENIED
                     : errno == ENOMEM ? ERROR_NOT_ENOUGH_MEMORY
                                       : ERROR_READ_FAULT);
        return FALSE;
    }
    *lpNumberOfBytesRead = (DWORD)cbRead;
    return TRUE;
}

BOOL WINAPI CloseHandle(HANDLE hObject) {
    FILE_RECORD *lpFile = UnlinkFile(hObject);
    if (lpFile == NULL) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // The descriptor is gone even when close reports an error (Linux), so
    // it is never closed twice.
    close(lpFile->fd);
    delete lpFile;
    return TRUE;
}
