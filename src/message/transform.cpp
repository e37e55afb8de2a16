// transform.cpp - the line transformation of the message text. It gives
// exactly what a machine gives that emits one byte per step and takes the
// input byte or leaves it for the next step, but copies the bytes between
// two line-ending characters as whole runs and writes the line ending that
// ends a run together with it.
#include "message/transform.h"

#include <string.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Copies the bytes from p up to the first CR or LF, at most cbLimit of
// them, to q; returns how many. Where the processor has 16-byte vectors,
// sixteen bytes are looked at and copied at once; elsewhere the next LF and
// the next CR are searched for with memchr, and each result is kept for the
// rest of the call (*lppNextLf, *lppNextCr: no LF before the one, no CR
// before the other; at or before p they are yet to be searched), so text
// without CRs, or without LFs, is searched once per call and not once per
// line.
static size_t CopyRun(const BYTE *p, size_t cbLimit, char *q,
                      const BYTE **lppNextLf, const BYTE **lppNextCr) {
#if defined(__SSE2__)
    (void)lppNextLf;
    (void)lppNextCr;
    const __m128i vCr = _mm_set1_epi8('\r');
    const __m128i vLf = _mm_set1_epi8('\n');
    size_t n = 0;
    while (cbLimit - n >= 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + n));
        int nMask = _mm_movemask_epi8(
            _mm_or_si128(_mm_cmpeq_epi8(v, vCr), _mm_cmpeq_epi8(v, vLf)));
        if (nMask != 0) {
            size_t cbHead = (size_t)__builtin_ctz((unsigned)nMask);
            memcpy(q + n, p + n, cbHead);
            return n + cbHead;
        }
        _mm_storeu_si128(reinterpret_cast<__m128i *>(q + n), v);
        n += 16;
    }
    while (n < cbLimit && p[n] != '\r' && p[n] != '\n') {
        q[n] = (char)p[n];
        n++;
    }
    return n;
#else
    if (*lppNextLf <= p) {
        const BYTE *pLf = (const BYTE *)memchr(p, '\n', cbLimit);
        *lppNextLf = pLf != nullptr ? pLf : p + cbLimit;
    }
    if (*lppNextCr <= p) {
        const BYTE *pCr = (const BYTE *)memchr(p, '\r', cbLimit);
        *lppNextCr = pCr != nullptr ? pCr : p + cbLimit;
    }
    // Every run but a call's first starts just past the CR or LF that
    // stopped the run before, so the search for that byte is fresh and the
    // run ends within the room; the cut only guards the copy.
    const BYTE *pStop = *lppNextLf < *lppNextCr ? *lppNextLf : *lppNextCr;
    size_t cbRun = (size_t)(pStop - p);
    if (cbRun > cbLimit)
        cbRun = cbLimit;
    memcpy(q, p, cbRun);
    return cbRun;
#endif
}

INT TransformText(const BYTE *lpInput, INT cbInput, INT *lpnTaken,
                  UINT *lpnLineState, char *lpOut, INT cbOut) {
    const BYTE *p = lpInput + *lpnTaken;
    const BYTE *const pEnd = lpInput + cbInput;
    char *q = lpOut;
    char *const qEnd = lpOut + (cbOut > 0 ? cbOut : 0);
    UINT nState = *lpnLineState;

    // For CopyRun without vectors: the next LF and the next CR at or after
    // p, or, where none was found, the end of the stretch searched: there is no
    // LF before pNextLf and no CR before pNextCr; at or before p they are yet
    // to be searched. A stretch reaches as far as the room, and each byte taken
    // writes at least one byte, so the room left shrinks at least as fast as p
    // advances and a stretch searched earlier still reaches the room now.
    // Text without CRs, or without LFs, is searched for them once per call,
    // not once per line.
    const BYTE *pNextLf = p;
    const BYTE *pNextCr = p;

    while (p < pEnd && q < qEnd) {
        BYTE c = *p;
        if (nState == LINE_AFTER_CR) {
            // The owed LF; a LF of the input is that LF.
            *q++ = '\n';
            if (c == '\n')
                p++;
            nState = LINE_START;
            continue;
        }
        if (c <= '.') {
            if (c == '\n') {
                // A lone LF gets its CR first; the LF is taken as the owed
                // one.
                *q++ = '\r';
                nState = LINE_AFTER_CR;
                continue;
            }
            if (c == '\r') {
                *q++ = '\r';
                p++;
                nState = LINE_AFTER_CR;
                continue;
            }
            if (c == '.' && nState == LINE_START) {
                // A leading period goes out twice: this one, then the
                // input's own as the first byte of a run.
                *q++ = '.';
                nState = LINE_MIDDLE;
                continue;
            }
        }

        // The run of bytes before the next CR or LF, cut at the end of the
        // input or of the room; it holds at least the byte at p.
        size_t cbRoom = (size_t)(qEnd - q);
        size_t cbLimit = (size_t)(pEnd - p);
        if (cbRoom < cbLimit)
            cbLimit = cbRoom;
        size_t cbRun = CopyRun(p, cbLimit, q, &pNextLf, &pNextCr);
        const BYTE *pStop = p + cbRun;
        q += cbRun;
        nState = LINE_MIDDLE;

        // The line ending that stopped the run, in one go when there is
        // room for its CR LF and the byte after it is in the input: a LF
        // turns into CR LF; a CR gets its LF, and a LF after it is that LF.
        // Anything else is left to the steps above.
        if (cbRoom - cbRun >= 2 && pStop + 1 < pEnd) {
            c = *pStop;
            if (c == '\n' || c == '\r') {
                q[0] = '\r';
                q[1] = '\n';
                q += 2;
                p = pStop + 1;
                if (c == '\r' && *p == '\n')
                    p++;
                nState = LINE_START;
                continue;
            }
        }
        p = pStop;
    }

    *lpnTaken = (INT)(p - lpInput);
    *lpnLineState = nState;
    return (INT)(q - lpOut);
}
