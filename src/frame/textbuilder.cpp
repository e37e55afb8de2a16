// textbuilder.cpp - the bounded text builder: appends that cut at the
// buffer's end, keep the terminator, and remember the overflow.
#include "frame/textbuilder.h"

#include <string.h>

TEXTBUILDER::TEXTBUILDER(char *lpTarget, size_t cbTarget)
    : lpBuffer(lpTarget), cbBuffer(cbTarget), cchText(0),
      bOverflowed(cbTarget == 0) {
    if (cbTarget > 0)
        lpTarget[0] = '\0';
}

void TEXTBUILDER::Append(const char *lpszText) {
    AppendCount(lpszText, strlen(lpszText));
}

void TEXTBUILDER::AppendCount(const char *lpText, size_t cchAdd) {
    if (bOverflowed)
        return;
    // The room for text: the terminator keeps the last byte.
    size_t cchRoom = cbBuffer - 1 - cchText;
    if (cchAdd > cchRoom) {
        cchAdd = cchRoom;
        bOverflowed = TRUE;
    }
    if (cchAdd > 0)
        memcpy(lpBuffer + cchText, lpText, cchAdd);
    cchText += cchAdd;
    lpBuffer[cchText] = '\0';
}

void TEXTBUILDER::AppendFormat(const char *lpszFormat, ...) {
    va_list args;
    va_start(args, lpszFormat);
    AppendFormatV(lpszFormat, args);
    va_end(args);
}

void TEXTBUILDER::AppendFormatV(const char *lpszFormat, va_list args) {
    if (bOverflowed)
        return;
    size_t cbRoom = cbBuffer - cchText;
    int n = vsnprintf(lpBuffer + cchText, cbRoom, lpszFormat, args);
    if (n < 0) {
        // What a failed conversion left in the buffer is undefined.
        lpBuffer[cchText] = '\0';
        bOverflowed = TRUE;
    } else if ((size_t)n >= cbRoom) {
        cchText = cbBuffer - 1;
        lpBuffer[cchText] = '\0';
        bOverflowed = TRUE;
    } else {
        cchText += (size_t)n;
    }
}
