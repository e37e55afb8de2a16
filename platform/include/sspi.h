// sspi.h - security provider types of the platform layer: handles, status
// codes and the stream sizes a session keeps. The provider's functions are
// reached through its function table, bound by name at run time.
#ifndef SMTPCLIENT_PLATFORM_SSPI_H
#define SMTPCLIENT_PLATFORM_SSPI_H

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef LONG SECURITY_STATUS;

typedef struct _SecHandle {
    ULONG_PTR dwLower;
    ULONG_PTR dwUpper;
} SecHandle, *PSecHandle;

typedef SecHandle CredHandle;
typedef PSecHandle PCredHandle;
typedef SecHandle CtxtHandle;
typedef PSecHandle PCtxtHandle;

typedef struct _SecPkgContext_StreamSizes {
    ULONG cbHeader;
    ULONG cbTrailer;
    ULONG cbMaximumMessage;
    ULONG cBuffers;
    ULONG cbBlockSize;
} SecPkgContext_StreamSizes, *PSecPkgContext_StreamSizes;

#ifdef __cplusplus
}
#endif

#endif
