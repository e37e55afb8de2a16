// utf.cpp - UTF-8 to UTF-16 and back, code point by code point, with one
// replacement for each unit that is not part of a well-formed character.
#include <platform_utf.h>

#define REPLACEMENT_CHARACTER 0xFFFD

// The code point at p (cbLeft bytes remain, at least one); *pcbTaken is the
// length of its sequence. An ill-formed sequence takes one byte and gives
// U+FFFD.
static unsigned long NextUtf8(const unsigned char *p, size_t cbLeft,
                              size_t *pcbTaken) {
    unsigned long ulFirst = p[0];
    size_t nTrail = ulFirst < 0x80             ? 0
                    : (ulFirst & 0xE0) == 0xC0 ? 1
                    : (ulFirst & 0xF0) == 0xE0 ? 2
                    : (ulFirst & 0xF8) == 0xF0 ? 3
                                               : 4;
    *pcbTaken = 1;
    if (nTrail == 4 || nTrail >= cbLeft)
        return REPLACEMENT_CHARACTER;
    unsigned long ul = nTrail == 0   ? ulFirst
                       : nTrail == 1 ? (ulFirst & 0x1F)
                       : nTrail == 2 ? (ulFirst & 0x0F)
                                     : (ulFirst & 0x07);
    for (size_t i = 1; i <= nTrail; i++) {
        if ((p[i] & 0xC0) != 0x80)
            return REPLACEMENT_CHARACTER;
        ul = (ul << 6) | (p[i] & 0x3F);
    }
    static const unsigned long aulMin[] = {0, 0x80, 0x800, 0x10000};
    if (ul < aulMin[nTrail] || ul > 0x10FFFF || (ul >= 0xD800 && ul < 0xE000))
        return REPLACEMENT_CHARACTER;
    *pcbTaken = 1 + nTrail;
    return ul;
}

size_t PlatformUtf8ToUtf16(const char *pb, size_t cb, WCHAR *pwOut,
                           BOOL *pbReplaced) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(pb);
    size_t nUnits = 0;
    *pbReplaced = FALSE;
    while (cb > 0) {
        size_t cbTaken = 0;
        unsigned long ul = NextUtf8(p, cb, &cbTaken);
        // A well-formed U+FFFD takes three bytes; the replacement one.
        if (ul == REPLACEMENT_CHARACTER && cbTaken == 1)
            *pbReplaced = TRUE;
        p += cbTaken;
        cb -= cbTaken;
        if (ul >= 0x10000) {
            if (pwOut != NULL) {
                ul -= 0x10000;
                pwOut[nUnits] = static_cast<WCHAR>(0xD800 + (ul >> 10));
                pwOut[nUnits + 1] = static_cast<WCHAR>(0xDC00 + (ul & 0x3FF));
            }
            nUnits += 2;
        } else {
            if (pwOut != NULL)
                pwOut[nUnits] = static_cast<WCHAR>(ul);
            nUnits++;
        }
    }
    return nUnits;
}

// The UTF-8 length of a code point, and its bytes at p when p is not NULL.
static size_t PutUtf8(char *p, unsigned long ul) {
    size_t cb = ul < 0x80 ? 1 : ul < 0x800 ? 2 : ul < 0x10000 ? 3 : 4;
    if (p == NULL)
        return cb;
    if (cb == 1) {
        p[0] = static_cast<char>(ul);
        return 1;
    }
    static const unsigned char abLead[] = {0, 0, 0xC0, 0xE0, 0xF0};
    for (size_t i = cb - 1; i > 0; i--) {
        p[i] = static_cast<char>(0x80 | (ul & 0x3F));
        ul >>= 6;
    }
    p[0] = static_cast<char>(abLead[cb] | ul);
    return cb;
}

size_t PlatformUtf16ToUtf8(const WCHAR *pw, size_t cch, char *pbOut,
                           const char *pbReplacement, size_t cbReplacement,
                           BOOL *pbReplaced) {
    size_t cbOut = 0;
    *pbReplaced = FALSE;
    for (size_t i = 0; i < cch; i++) {
        unsigned long ul = pw[i];
        if (ul >= 0xD800 && ul < 0xDC00 && i + 1 < cch && pw[i + 1] >= 0xDC00 &&
            pw[i + 1] < 0xE000) {
            ul = 0x10000 + ((ul - 0xD800) << 10) + (pw[i + 1] - 0xDC00);
            i++;
        } else if (ul >= 0xD800 && ul < 0xE000) {
            *pbReplaced = TRUE;
            for (size_t j = 0; j < cbReplacement && pbOut != NULL; j++)
                pbOut[cbOut + j] = pbReplacement[j];
            cbOut += cbReplacement;
            continue;
        }
        cbOut += PutUtf8(pbOut != NULL ? pbOut + cbOut : NULL, ul);
    }
    return cbOut;
}
