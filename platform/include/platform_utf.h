/*
 * platform_utf.h - the Linux layer's one conversion between UTF-8 and
 * UTF-16. MultiByteToWideChar and WideCharToMultiByte are built on it (every
 * 8-bit code page of this platform is UTF-8), and the security module
 * compiles it in for the names it hands between the two forms. Internal to
 * the layer; C-compatible.
 */
#ifndef SMTPCLIENT_PLATFORM_UTF_H
#define SMTPCLIENT_PLATFORM_UTF_H

#include <windows.h>

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Converts cb bytes of UTF-8 into UTF-16 units at pwOut, or only counts
   them when pwOut is NULL; returns the unit count. Each byte that does not
   start a well-formed sequence (overlong forms, surrogates and values past
   U+10FFFF are ill-formed; so is a sequence cut off by the end) becomes one
   U+FFFD, and *pbReplaced tells whether any did. A zero byte converts like
   any other character. */
size_t PlatformUtf8ToUtf16(const char *pb, size_t cb, WCHAR *pwOut,
                           BOOL *pbReplaced);

/* Converts cch UTF-16 units into UTF-8 at pbOut, or only counts the bytes
   when pbOut is NULL; returns the byte count. A unit that is no character
   and not half of a surrogate pair becomes the cbReplacement bytes at
   pbReplacement, and *pbReplaced tells whether any did. */
size_t PlatformUtf16ToUtf8(const WCHAR *pw, size_t cch, char *pbOut,
                           const char *pbReplacement, size_t cbReplacement,
                           BOOL *pbReplaced);

#ifdef __cplusplus
}
#endif

#endif
