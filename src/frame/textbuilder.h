// textbuilder.h - a bounded text builder over a caller's buffer: pieces of
// text appended one after another, the buffer terminated after each, and
// an overflow remembered so that the caller checks once, after the last
// piece, instead of after every one.
//
// On overflow the buffer holds the text cut at its end and terminated, and
// every later append does nothing. A caller whose text may carry a secret
// wipes the Length() bytes that were written when it drops the text. The
// builder copies only into the caller's buffer; it keeps no copy of its
// own.
#ifndef SMTPCLIENT_FRAME_TEXTBUILDER_H
#define SMTPCLIENT_FRAME_TEXTBUILDER_H

#include "core.h"

#include <stdarg.h>
#include <stddef.h>

// The format archetype of the printf-style functions: the one the C
// library's <stdio.h> names when it names one (it matches the vsnprintf in
// use), else printf's. A test of the C library, not of the system.
#include <stdio.h>
#ifdef __MINGW_PRINTF_FORMAT
#define TEXT_PRINTF_FORMAT __MINGW_PRINTF_FORMAT
#else
#define TEXT_PRINTF_FORMAT printf
#endif

struct TEXTBUILDER {
    // Builds into lpTarget, which holds cbTarget bytes, emptied. A buffer
    // of no bytes has no room even for the terminator: the builder starts
    // overflowed.
    TEXTBUILDER(char *lpTarget, size_t cbTarget);

    // Appends a terminated text.
    void Append(const char *lpszText);
    // Appends cchAdd bytes of lpText, which may hold NULs.
    void AppendCount(const char *lpText, size_t cchAdd);
    // Appends printf-style text. A format the C library cannot convert
    // counts as an overflow, and nothing of it is kept.
    void AppendFormat(const char *lpszFormat, ...)
        __attribute__((format(TEXT_PRINTF_FORMAT, 2, 3)));
    void AppendFormatV(const char *lpszFormat, va_list args)
        __attribute__((format(TEXT_PRINTF_FORMAT, 2, 0)));

    // Whether some text did not fit (or could not be formatted).
    BOOL Overflowed() const {
        return bOverflowed;
    }
    // The bytes written before the terminator.
    size_t Length() const {
        return cchText;
    }

  private:
    char *lpBuffer;
    size_t cbBuffer;
    size_t cchText;
    BOOL bOverflowed;
};

#endif
