// credentials.h - conversions of security credentials records between the
// 8-bit and the wide form.
#ifndef SMTPCLIENT_CREDENTIALS_H
#define SMTPCLIENT_CREDENTIALS_H

#include "core.h"

// An 8-bit copy of a wide record (null for a null record); FALSE with the
// last error set for a record below its size or without memory.
BOOL NarrowSecurityCredentials(LPSECURITYCREDENTIALSW lpCredentials,
                               LPSECURITYCREDENTIALSA *lppCopy);
// A wide copy of an 8-bit record.
BOOL WidenSecurityCredentials(LPSECURITYCREDENTIALSA lpCredentials,
                              LPSECURITYCREDENTIALSW *lppCopy);

#endif
