// wincrypt.h - certificate types of the platform layer: the handles and
// records the library's session keeps. The certificate functions themselves
// are bound by name at run time.
#ifndef SMTPCLIENT_PLATFORM_WINCRYPT_H
#define SMTPCLIENT_PLATFORM_WINCRYPT_H

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void *HCERTSTORE;
typedef unsigned int ALG_ID;

typedef struct _CERT_CONTEXT CERT_CONTEXT;
typedef const CERT_CONTEXT *PCCERT_CONTEXT;

#ifdef __cplusplus
}
#endif

#endif
