// credentials.cpp - security credentials records. A record made by the
// library is one block: the record followed by its strings.
#include "core.h"

#include <stdlib.h>

extern "C" VOID WINAPI
SmtpDeleteSecurityCredentialsA(LPSECURITYCREDENTIALSA *lppCredentials) {
    if (lppCredentials == nullptr || *lppCredentials == nullptr)
        return;
    free(*lppCredentials);
    *lppCredentials = nullptr;
}

// The wide form is the same operation; on Windows both names are one export.
extern "C" VOID WINAPI
SmtpDeleteSecurityCredentialsW(LPSECURITYCREDENTIALSW *lppCredentials) {
    SmtpDeleteSecurityCredentialsA(
        reinterpret_cast<LPSECURITYCREDENTIALSA *>(lppCredentials));
}
