// transform.cpp - the line transformation of the message text. It gives
// exactly what a machine gives that emits one byte per step and takes the
// input byte or leaves it for the next step, but copies the bytes between
// two line-ending characters as whole runs and writes the line ending that
// ends a run together with it.
#include "message/transform.h"

#include <string.h>

INT TransformText(const BYTE *lpInput, INT cbInput, INT *lpnTaken,
                  UINT *lpnLineState, char *lpOut, INT cbOut) {
    const BYTE *p = lpInput + *lpnTaken;
    const BYTE *const pEnd = lpInput + cbInput;
    char *q = lpOut;
    char *const qEnd = lpOut + (cbOut > 0 ? cbOut : 0);
    UINT nState = *lpnLineState;

    // The next LF and the next CR at or after p, or, where none was found,
    // the end of the stretch searched: there is no LF before pNextLf and no
    // CR before pNextCr; at or before p they are yet to be searched. A
    // stretch reaches as far as the room, and each byte taken writes at
    // least one byte, so the room left shrinks at least as fast as p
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
        if (pNextLf <= p) {
            const BYTE *pLf = (const BYTE *)memchr(p, '\n', cbLimit);
            pNextLf = pLf != nullptr ? pLf : p + cbLimit;
        }
        if (pNextCr <= p) {
            const BYTE *pCr = (const BYTE *)memchr(p, '\r', cbLimit);
            pNextCr = pCr != nullptr ? pCr : p + cbLimit;
        }
        // Every run but a call's first starts just past the CR or LF that
        // stopped the run before, so the search for that byte is fresh and
        // the run ends within the room; the cut only guards the copy.
        const BYTE *pStop = pNextLf < pNextCr ? pNextLf : pNextCr;
        size_t cbRun = (size_t)(pStop - p);
        if (cbRun > cbLimit) {
            cbRun = cbLimit;
            pStop = p + cbRun;
        }
        memcpy(q, p, cbRun);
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
