// pending.cpp - exports whose operations are not built yet. Each one exists
// so that the export table is complete, and fails plainly with
// WL_ERROR_NOT_IMPLEMENTED and its usual failure value. Entries leave this
// file as their operations are written.
#include "core.h"

template <typename T> static T NotImplemented(T failure) {
    SmtpSetLastError(WL_ERROR_NOT_IMPLEMENTED);
    return failure;
}

extern "C" {

BOOL WINAPI SmtpGetSecurityInformationA(HCLIENT, LPSECURITYINFOA) {
    return NotImplemented<BOOL>(FALSE);
}
BOOL WINAPI SmtpGetSecurityInformationW(HCLIENT, LPSECURITYINFOW) {
    return NotImplemented<BOOL>(FALSE);
}

} // extern "C"
