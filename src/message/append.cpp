// append.cpp - whole messages from memory, a file, the clipboard or a global
// memory block, sent in blocks with progress events.
#include "core.h"

// Not built yet: each export fails plainly with WL_ERROR_NOT_IMPLEMENTED.
template <typename T> static T NotImplemented(T failure) {
    SmtpSetLastError(WL_ERROR_NOT_IMPLEMENTED);
    return failure;
}

extern "C" {

INT WINAPI SmtpAppendMessageA(HCLIENT, LPCVOID, DWORD, DWORD) {
    return NotImplemented<INT>(SMTP_ERROR);
}

INT WINAPI SmtpAppendMessageW(HCLIENT, LPCVOID, DWORD, DWORD) {
    return NotImplemented<INT>(SMTP_ERROR);
}

INT WINAPI SmtpSendMessageA(HCLIENT, LPCSTR, LPCSTR, LPCVOID, DWORD, DWORD) {
    return NotImplemented<INT>(SMTP_ERROR);
}

INT WINAPI SmtpSendMessageW(HCLIENT, LPCWSTR, LPCWSTR, LPCVOID, DWORD,
                            DWORD) {
    return NotImplemented<INT>(SMTP_ERROR);
}

} // extern "C"
