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

/* Algorithm ids reported in the connection info: classes, types, ids. */
#define ALG_CLASS_SIGNATURE (1 << 13)
#define ALG_CLASS_DATA_ENCRYPT (3 << 13)
#define ALG_CLASS_HASH (4 << 13)
#define ALG_CLASS_KEY_EXCHANGE (5 << 13)

#define CALG_MD5 0x00008003
#define CALG_SHA1 0x00008004
#define CALG_SHA_256 0x0000800C
#define CALG_SHA_384 0x0000800D
#define CALG_SHA_512 0x0000800E
#define CALG_RC4 0x00006801
#define CALG_3DES 0x00006603
#define CALG_AES_128 0x0000660E
#define CALG_AES_192 0x0000660F
#define CALG_AES_256 0x00006610
#define CALG_AES 0x00006611
#define CALG_RSA_KEYX 0x0000A400
#define CALG_DH_EPHEM 0x0000AA02
#define CALG_ECDH 0x0000AA05
#define CALG_ECDH_EPHEM 0x0000AE06

#ifdef __cplusplus
}
#endif

#endif
