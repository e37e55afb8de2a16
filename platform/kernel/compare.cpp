// compare.cpp - wide texts compared without regard to letter case
// (lstrcmpiW).
//
// Each UTF-16 unit is folded to its small letter, one unit for one unit,
// and the folded texts are compared unit by unit. The fold takes every
// capital (and title-case digraph) whose small letter is a single unit in
// these blocks:
// - Basic Latin, Latin-1, Latin Extended-A and Latin Extended-B, with
//   U+0178 (capital Y with diaeresis) to U+00FF and the capitals of
//   Extended-B whose small letter is in the phonetic block or in Latin
//   Extended-C (U+023A to U+2C65); not U+0130 (capital I with dot above),
//   whose small letter takes two units;
// - Latin Extended Additional, with U+1E9E (capital sharp s) to U+00DF;
// - Greek and Coptic, with final sigma (U+03C2) folded to sigma, so that
//   capital sigma matches both;
// - Cyrillic and Cyrillic Supplement (to U+052F), with U+04C0 (palochka)
//   to U+04CF;
// - Armenian (U+0531-U+0556), and the fullwidth Latin letters.
// Three capitals stay as they are, as Windows leaves them unmatched too:
// U+01A6 (yr), U+037F (yot) and U+03F4 (theta symbol). Other units, the
// halves of a surrogate pair among them, stay as they are.
//
// Where the stand-in differs from Windows: Windows compares linguistically
// in the user's locale, so the order of texts that differ in more than case
// (punctuation against letters, letters of different alphabets) may differ
// from the order of the folded units given here; equality without regard to
// case, for the letters above, is the same.
#include <windows.h>

// How the units of a run fold.
enum FOLD_KIND {
    FOLD_SHIFT, // every unit is a capital: add the shift
    FOLD_EVEN,  // capitals at even units, each followed by its small letter
    FOLD_ODD,   // capitals at odd units, each followed by its small letter
};

struct FOLD_RUN {
    WCHAR wFirst;
    WCHAR wLast;
    FOLD_KIND kind;
    int nShift; // FOLD_SHIFT only
};

// In ascending order; made from the simple lower-case mappings of
// Unicode for the blocks above.
static const FOLD_RUN kFoldRuns[] = {
    {0x0041, 0x005A, FOLD_SHIFT, 0x20},
    {0x00C0, 0x00D6, FOLD_SHIFT, 0x20},
    {0x00D8, 0x00DE, FOLD_SHIFT, 0x20},
    {0x0100, 0x012F, FOLD_EVEN, 0},
    {0x0132, 0x0137, FOLD_EVEN, 0},
    {0x0139, 0x0148, FOLD_ODD, 0},
    {0x014A, 0x0177, FOLD_EVEN, 0},
    {0x0178, 0x0178, FOLD_SHIFT, 0x00FF - 0x0178},
    {0x0179, 0x017E, FOLD_ODD, 0},
    {0x0181, 0x0181, FOLD_SHIFT, 0x0253 - 0x0181},
    {0x0182, 0x0185, FOLD_EVEN, 0},
    {0x0186, 0x0186, FOLD_SHIFT, 0x0254 - 0x0186},
    {0x0187, 0x0187, FOLD_SHIFT, 0x0188 - 0x0187},
    {0x0189, 0x018A, FOLD_SHIFT, 0x0256 - 0x0189},
    {0x018B, 0x018B, FOLD_SHIFT, 0x018C - 0x018B},
    {0x018E, 0x018E, FOLD_SHIFT, 0x01DD - 0x018E},
    {0x018F, 0x018F, FOLD_SHIFT, 0x0259 - 0x018F},
    {0x0190, 0x0190, FOLD_SHIFT, 0x025B - 0x0190},
    {0x0191, 0x0191, FOLD_SHIFT, 0x0192 - 0x0191},
    {0x0193, 0x0193, FOLD_SHIFT, 0x0260 - 0x0193},
    {0x0194, 0x0194, FOLD_SHIFT, 0x0263 - 0x0194},
    {0x0196, 0x0196, FOLD_SHIFT, 0x0269 - 0x0196},
    {0x0197, 0x0197, FOLD_SHIFT, 0x0268 - 0x0197},
    {0x0198, 0x0198, FOLD_SHIFT, 0x0199 - 0x0198},
    {0x019C, 0x019C, FOLD_SHIFT, 0x026F - 0x019C},
    {0x019D, 0x019D, FOLD_SHIFT, 0x0272 - 0x019D},
    {0x019F, 0x019F, FOLD_SHIFT, 0x0275 - 0x019F},
    {0x01A0, 0x01A5, FOLD_EVEN, 0},
    {0x01A7, 0x01A7, FOLD_SHIFT, 0x01A8 - 0x01A7},
    {0x01A9, 0x01A9, FOLD_SHIFT, 0x0283 - 0x01A9},
    {0x01AC, 0x01AC, FOLD_SHIFT, 0x01AD - 0x01AC},
    {0x01AE, 0x01AE, FOLD_SHIFT, 0x0288 - 0x01AE},
    {0x01AF, 0x01AF, FOLD_SHIFT, 0x01B0 - 0x01AF},
    {0x01B1, 0x01B2, FOLD_SHIFT, 0x028A - 0x01B1},
    {0x01B3, 0x01B6, FOLD_ODD, 0},
    {0x01B7, 0x01B7, FOLD_SHIFT, 0x0292 - 0x01B7},
    {0x01B8, 0x01B8, FOLD_SHIFT, 0x01B9 - 0x01B8},
    {0x01BC, 0x01BC, FOLD_SHIFT, 0x01BD - 0x01BC},
    {0x01C4, 0x01C4, FOLD_SHIFT, 0x01C6 - 0x01C4},
    {0x01C5, 0x01C5, FOLD_SHIFT, 0x01C6 - 0x01C5},
    {0x01C7, 0x01C7, FOLD_SHIFT, 0x01C9 - 0x01C7},
    {0x01C8, 0x01C8, FOLD_SHIFT, 0x01C9 - 0x01C8},
    {0x01CA, 0x01CA, FOLD_SHIFT, 0x01CC - 0x01CA},
    {0x01CB, 0x01DC, FOLD_ODD, 0},
    {0x01DE, 0x01EF, FOLD_EVEN, 0},
    {0x01F1, 0x01F1, FOLD_SHIFT, 0x01F3 - 0x01F1},
    {0x01F2, 0x01F5, FOLD_EVEN, 0},
    {0x01F6, 0x01F6, FOLD_SHIFT, 0x0195 - 0x01F6},
    {0x01F7, 0x01F7, FOLD_SHIFT, 0x01BF - 0x01F7},
    {0x01F8, 0x021F, FOLD_EVEN, 0},
    {0x0220, 0x0220, FOLD_SHIFT, 0x019E - 0x0220},
    {0x0222, 0x0233, FOLD_EVEN, 0},
    {0x023A, 0x023A, FOLD_SHIFT, 0x2C65 - 0x023A},
    {0x023B, 0x023B, FOLD_SHIFT, 0x023C - 0x023B},
    {0x023D, 0x023D, FOLD_SHIFT, 0x019A - 0x023D},
    {0x023E, 0x023E, FOLD_SHIFT, 0x2C66 - 0x023E},
    {0x0241, 0x0241, FOLD_SHIFT, 0x0242 - 0x0241},
    {0x0243, 0x0243, FOLD_SHIFT, 0x0180 - 0x0243},
    {0x0244, 0x0244, FOLD_SHIFT, 0x0289 - 0x0244},
    {0x0245, 0x0245, FOLD_SHIFT, 0x028C - 0x0245},
    {0x0246, 0x024F, FOLD_EVEN, 0},
    {0x0370, 0x0373, FOLD_EVEN, 0},
    {0x0376, 0x0376, FOLD_SHIFT, 0x0377 - 0x0376},
    {0x0386, 0x0386, FOLD_SHIFT, 0x03AC - 0x0386},
    {0x0388, 0x038A, FOLD_SHIFT, 0x03AD - 0x0388},
    {0x038C, 0x038C, FOLD_SHIFT, 0x03CC - 0x038C},
    {0x038E, 0x038F, FOLD_SHIFT, 0x03CD - 0x038E},
    {0x0391, 0x03A1, FOLD_SHIFT, 0x20},
    {0x03A3, 0x03AB, FOLD_SHIFT, 0x20},
    {0x03C2, 0x03C2, FOLD_SHIFT, 0x03C3 - 0x03C2},
    {0x03CF, 0x03CF, FOLD_SHIFT, 0x03D7 - 0x03CF},
    {0x03D8, 0x03EF, FOLD_EVEN, 0},
    {0x03F7, 0x03F7, FOLD_SHIFT, 0x03F8 - 0x03F7},
    {0x03F9, 0x03F9, FOLD_SHIFT, 0x03F2 - 0x03F9},
    {0x03FA, 0x03FA, FOLD_SHIFT, 0x03FB - 0x03FA},
    {0x03FD, 0x03FF, FOLD_SHIFT, 0x037B - 0x03FD},
    {0x0400, 0x040F, FOLD_SHIFT, 0x50},
    {0x0410, 0x042F, FOLD_SHIFT, 0x20},
    {0x0460, 0x0481, FOLD_EVEN, 0},
    {0x048A, 0x04BF, FOLD_EVEN, 0},
    {0x04C0, 0x04C0, FOLD_SHIFT, 0x04CF - 0x04C0},
    {0x04C1, 0x04CE, FOLD_ODD, 0},
    {0x04D0, 0x052F, FOLD_EVEN, 0},
    {0x0531, 0x0556, FOLD_SHIFT, 0x30},
    {0x1E00, 0x1E95, FOLD_EVEN, 0},
    {0x1E9E, 0x1E9E, FOLD_SHIFT, 0x00DF - 0x1E9E},
    {0x1EA0, 0x1EFF, FOLD_EVEN, 0},
    {0xFF21, 0xFF3A, FOLD_SHIFT, 0x20},
};

static WCHAR FoldCase(WCHAR w) {
    if (w < 0x80)
        return w >= 'A' && w <= 'Z' ? (WCHAR)(w + 0x20) : w;
    for (const FOLD_RUN &run : kFoldRuns) {
        if (w < run.wFirst)
            break;
        if (w > run.wLast)
            continue;
        switch (run.kind) {
        case FOLD_SHIFT:
            return (WCHAR)(w + run.nShift);
        case FOLD_EVEN:
            return (w & 1) == 0 ? (WCHAR)(w + 1) : w;
        case FOLD_ODD:
            return (w & 1) != 0 ? (WCHAR)(w + 1) : w;
        }
    }
    return w;
}

// A null text comes before every other, as on Windows; -1, 0 or 1.
int WINAPI lstrcmpiW(LPCWSTR lpString1, LPCWSTR lpString2) {
    if (lpString1 == NULL || lpString2 == NULL)
        return lpString1 == lpString2 ? 0 : lpString1 == NULL ? -1 : 1;
    for (;; lpString1++, lpString2++) {
        WCHAR w1 = FoldCase(*lpString1);
        WCHAR w2 = FoldCase(*lpString2);
        if (w1 != w2)
            return w1 < w2 ? -1 : 1;
        if (w1 == 0)
            return 0;
    }
}
