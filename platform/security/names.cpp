// names.cpp - name texts of the Linux security module: an encoded X.500
// name as one line of text (CertNameToStrA), the display names of a
// certificate (CertGetNameStringA), and the UTF-8/UTF-16 conversions and
// case-blind search the other parts use.
//
// The text form is the certificate library's: the name parts in the order
// of the encoding (CERT_NAME_STR_REVERSE_FLAG turns it round), each as
// KEY=value (the X.500 key, "OID.1.2.3" for attributes without one, the
// dotted OID alone in the OID form, the value alone in the simple form),
// parts joined by ", " (or "; ", or CR LF), the attributes of one
// multi-valued part by " + " (or one space). A value with white space at
// either end or one of , + = " < > # ; CR LF is quoted, its quotes doubled.
// A value that is no character string shows as # and the hex of its
// encoding. Text is UTF-8.
#include "security.h"

#include <platform_utf.h>

#include <openssl/asn1.h>
#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include <stdlib.h>
#include <string.h>

// A name's text is a few times its encoding, which certificates keep far
// below 64 KiB; a text past 1 MiB is refused rather than grown further.
#define NAME_TEXT_MAX (1024 * 1024)

// An object identifier as dotted text: OIDs in certificates stay far below
// 128 characters (X.660 arcs of a few digits each).
#define OID_TEXT_SIZE 128

// ---------------------------------------------------------------------------
// UTF-8 and UTF-16, through the layer's one converter
// ---------------------------------------------------------------------------

// U+FFFD in UTF-8.
static const char kUtf8Replacement[] = "\xEF\xBF\xBD";

WCHAR *Utf8ToWide(const char *psz) {
    size_t cb = strlen(psz);
    BOOL bReplaced = FALSE;
    size_t cch = PlatformUtf8ToUtf16(psz, cb, NULL, &bReplaced);
    WCHAR *pwsz = static_cast<WCHAR *>(malloc((cch + 1) * sizeof(WCHAR)));
    if (pwsz == NULL)
        return NULL;
    PlatformUtf8ToUtf16(psz, cb, pwsz, &bReplaced);
    pwsz[cch] = 0;
    return pwsz;
}

char *WideToUtf8(const WCHAR *pwsz) {
    size_t cch = 0;
    while (pwsz[cch] != 0)
        cch++;
    BOOL bReplaced = FALSE;
    size_t cb = PlatformUtf16ToUtf8(pwsz, cch, NULL, kUtf8Replacement,
                                    sizeof(kUtf8Replacement) - 1, &bReplaced);
    char *psz = static_cast<char *>(malloc(cb + 1));
    if (psz == NULL)
        return NULL;
    PlatformUtf16ToUtf8(pwsz, cch, psz, kUtf8Replacement,
                        sizeof(kUtf8Replacement) - 1, &bReplaced);
    psz[cb] = '\0';
    return psz;
}

static char FoldCase(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

BOOL ContainsIgnoringCase(const char *psz, const char *pszPart) {
    size_t cchPart = strlen(pszPart);
    for (const char *p = psz;; p++) {
        size_t i = 0;
        while (i < cchPart && p[i] != '\0' &&
               FoldCase(p[i]) == FoldCase(pszPart[i]))
            i++;
        if (i == cchPart)
            return TRUE;
        if (*p == '\0')
            return FALSE;
    }
}

// ---------------------------------------------------------------------------
// Growing text
// ---------------------------------------------------------------------------

struct NAME_TEXT {
    char *psz;
    size_t cch;    // without the terminator
    size_t cbSize; // allocated
    BOOL bFailed;  // out of memory or past NAME_TEXT_MAX
};

static void AppendBytes(NAME_TEXT *lpText, const char *pch, size_t cch) {
    if (lpText->bFailed)
        return;
    if (lpText->cch + cch + 1 > lpText->cbSize) {
        size_t cbNew = lpText->cbSize != 0 ? lpText->cbSize : 256;
        while (cbNew < lpText->cch + cch + 1)
            cbNew *= 2;
        char *pszNew = cbNew <= NAME_TEXT_MAX
                           ? static_cast<char *>(realloc(lpText->psz, cbNew))
                           : NULL;
        if (pszNew == NULL) {
            lpText->bFailed = TRUE;
            return;
        }
        lpText->psz = pszNew;
        lpText->cbSize = cbNew;
    }
    memcpy(lpText->psz + lpText->cch, pch, cch);
    lpText->cch += cch;
    lpText->psz[lpText->cch] = '\0';
}

static void AppendText(NAME_TEXT *lpText, const char *psz) {
    AppendBytes(lpText, psz, strlen(psz));
}

// The text made so far, handed over (NULL after a failure).
static char *TakeText(NAME_TEXT *lpText) {
    if (!lpText->bFailed && lpText->psz == NULL)
        AppendBytes(lpText, "", 0);
    if (lpText->bFailed) {
        free(lpText->psz);
        return NULL;
    }
    return lpText->psz;
}

// ---------------------------------------------------------------------------
// Attribute values
// ---------------------------------------------------------------------------

static BOOL IsUtf8(const unsigned char *pb, int cb) {
    if (memchr(pb, 0, static_cast<size_t>(cb)) != NULL)
        return FALSE;
    BOOL bReplaced = FALSE;
    PlatformUtf8ToUtf16(reinterpret_cast<const char *>(pb),
                        static_cast<size_t>(cb), NULL, &bReplaced);
    return !bReplaced;
}

// Appends UTF-16 text as UTF-8; unpaired surrogates become U+FFFD.
static void AppendUtf16(NAME_TEXT *lpText, const WCHAR *pw, size_t cch) {
    BOOL bReplaced = FALSE;
    size_t cb = PlatformUtf16ToUtf8(pw, cch, NULL, kUtf8Replacement,
                                    sizeof(kUtf8Replacement) - 1, &bReplaced);
    char *psz = static_cast<char *>(malloc(cb + 1));
    if (psz == NULL) {
        lpText->bFailed = TRUE;
        return;
    }
    PlatformUtf16ToUtf8(pw, cch, psz, kUtf8Replacement,
                        sizeof(kUtf8Replacement) - 1, &bReplaced);
    AppendBytes(lpText, psz, cb);
    free(psz);
}

// Whether a string type holds one character a byte (T.61 read as such
// when it is not well-formed UTF-8).
static BOOL IsOneByteString(int nType) {
    switch (nType) {
    case V_ASN1_T61STRING:
    case V_ASN1_PRINTABLESTRING:
    case V_ASN1_IA5STRING:
    case V_ASN1_NUMERICSTRING:
    case V_ASN1_VISIBLESTRING:
    case V_ASN1_VIDEOTEXSTRING:
    case V_ASN1_GRAPHICSTRING:
    case V_ASN1_GENERALSTRING:
        return TRUE;
    default:
        return FALSE;
    }
}

// The value as UTF-8 text when it is a character string; FALSE otherwise.
// UTF-8 goes as it is (T.61 too, which is often UTF-8 in practice, when it
// is well-formed); the other forms become UTF-16 in memory order first:
// one-byte strings byte by byte, BMP strings from big-endian UTF-16,
// universal strings from big-endian UCS-4.
static BOOL AppendStringValue(NAME_TEXT *lpText, const ASN1_STRING *lpValue) {
    const unsigned char *pb = ASN1_STRING_get0_data(lpValue);
    int cb = ASN1_STRING_length(lpValue);
    int nType = ASN1_STRING_type(lpValue);
    if (nType == V_ASN1_UTF8STRING ||
        (nType == V_ASN1_T61STRING && IsUtf8(pb, cb))) {
        AppendBytes(lpText, reinterpret_cast<const char *>(pb),
                    static_cast<size_t>(cb));
        return TRUE;
    }
    if (!IsOneByteString(nType) && nType != V_ASN1_BMPSTRING &&
        nType != V_ASN1_UNIVERSALSTRING)
        return FALSE;
    // At most one UTF-16 unit a byte.
    WCHAR *pw = static_cast<WCHAR *>(
        malloc((static_cast<size_t>(cb) + 1) * sizeof(WCHAR)));
    if (pw == NULL) {
        lpText->bFailed = TRUE;
        return TRUE;
    }
    size_t cch = 0;
    if (nType == V_ASN1_BMPSTRING) {
        for (int i = 0; i + 1 < cb; i += 2)
            pw[cch++] = static_cast<WCHAR>((pb[i] << 8) | pb[i + 1]);
    } else if (nType == V_ASN1_UNIVERSALSTRING) {
        for (int i = 0; i + 3 < cb; i += 4) {
            unsigned long ul = (static_cast<unsigned long>(pb[i]) << 24) |
                               (static_cast<unsigned long>(pb[i + 1]) << 16) |
                               (static_cast<unsigned long>(pb[i + 2]) << 8) |
                               pb[i + 3];
            if (ul > 0x10FFFF || (ul >= 0xD800 && ul < 0xE000)) {
                pw[cch++] = 0xFFFD;
            } else if (ul >= 0x10000) {
                ul -= 0x10000;
                pw[cch++] = static_cast<WCHAR>(0xD800 + (ul >> 10));
                pw[cch++] = static_cast<WCHAR>(0xDC00 + (ul & 0x3FF));
            } else {
                pw[cch++] = static_cast<WCHAR>(ul);
            }
        }
    } else {
        for (int i = 0; i < cb; i++)
            pw[cch++] = pb[i];
    }
    AppendUtf16(lpText, pw, cch);
    free(pw);
    return TRUE;
}

// # and the hex of the value's whole encoding.
static void AppendHexValue(NAME_TEXT *lpText, const ASN1_STRING *lpValue) {
    ASN1_TYPE *lpType = ASN1_TYPE_new();
    unsigned char *pbDer = NULL;
    int cbDer = -1;
    if (lpType != NULL &&
        ASN1_TYPE_set1(lpType, ASN1_STRING_type(lpValue), lpValue) == 1)
        cbDer = i2d_ASN1_TYPE(lpType, &pbDer);
    ASN1_TYPE_free(lpType);
    if (cbDer < 0) {
        lpText->bFailed = TRUE;
        return;
    }
    static const char szHex[] = "0123456789ABCDEF";
    AppendText(lpText, "#");
    for (int i = 0; i < cbDer; i++) {
        char ach[2] = {szHex[pbDer[i] >> 4], szHex[pbDer[i] & 0x0F]};
        AppendBytes(lpText, ach, 2);
    }
    OPENSSL_free(pbDer);
}

static BOOL IsNameSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

static BOOL NeedsQuotes(const char *psz, size_t cch) {
    if (cch == 0)
        return FALSE;
    if (IsNameSpace(psz[0]) || IsNameSpace(psz[cch - 1]))
        return TRUE;
    return strcspn(psz, ",+=\"<>#;\r\n") < cch;
}

// A value as it stands in the text: quoted when it has to be (and quoting
// is not switched off), as hex when it is no character string.
static void AppendValue(NAME_TEXT *lpText, const ASN1_STRING *lpValue,
                        BOOL bQuote) {
    NAME_TEXT value = {};
    if (!AppendStringValue(&value, lpValue)) {
        free(value.psz);
        AppendHexValue(lpText, lpValue);
        return;
    }
    char *psz = TakeText(&value);
    if (psz == NULL) {
        lpText->bFailed = TRUE;
        return;
    }
    size_t cch = strlen(psz);
    if (!bQuote || !NeedsQuotes(psz, cch)) {
        AppendBytes(lpText, psz, cch);
    } else {
        AppendText(lpText, "\"");
        for (size_t i = 0; i < cch; i++) {
            if (psz[i] == '"')
                AppendText(lpText, "\"");
            AppendBytes(lpText, psz + i, 1);
        }
        AppendText(lpText, "\"");
    }
    free(psz);
}

// ---------------------------------------------------------------------------
// Whole names
// ---------------------------------------------------------------------------

// The X.500 keys of the text form, by attribute OID.
static const struct {
    const char *pszOid;
    const char *pszKey;
} g_aKeys[] = {
    {"2.5.4.3", "CN"},
    {"2.5.4.7", "L"},
    {"2.5.4.10", "O"},
    {"2.5.4.11", "OU"},
    {"1.2.840.113549.1.9.1", "E"},
    {"2.5.4.6", "C"},
    {"2.5.4.8", "S"},
    {"2.5.4.9", "STREET"},
    {"2.5.4.12", "T"},
    {"2.5.4.42", "G"},
    {"2.5.4.43", "I"},
    {"2.5.4.4", "SN"},
    {"0.9.2342.19200300.100.1.25", "DC"},
    {"2.5.4.5", "SERIALNUMBER"},
    {"2.5.4.13", "Description"},
    {"2.5.4.17", "PostalCode"},
    {"2.5.4.18", "POBox"},
    {"2.5.4.20", "Phone"},
    {"2.5.4.24", "X21Address"},
    {"2.5.4.46", "dnQualifier"},
    {"1.2.840.113549.1.9.2", "UnstructuredName"},
    {"1.2.840.113549.1.9.8", "UnstructuredAddress"},
};

static void AppendKey(NAME_TEXT *lpText, const ASN1_OBJECT *lpObject,
                      DWORD dwForm) {
    char szOid[OID_TEXT_SIZE];
    if (OBJ_obj2txt(szOid, sizeof(szOid), lpObject, 1) <= 0 ||
        strlen(szOid) + 1 >= sizeof(szOid)) {
        lpText->bFailed = TRUE;
        return;
    }
    if (dwForm == CERT_X500_NAME_STR) {
        for (const auto &key : g_aKeys) {
            if (strcmp(key.pszOid, szOid) == 0) {
                AppendText(lpText, key.pszKey);
                AppendText(lpText, "=");
                return;
            }
        }
        AppendText(lpText, "OID.");
    }
    AppendText(lpText, szOid);
    AppendText(lpText, "=");
}

// Entries [iFirst, iEnd) of a name that form one multi-valued part.
static int PartEnd(const X509_NAME *lpName, int iFirst) {
    int nEntries = X509_NAME_entry_count(lpName);
    int nSet = X509_NAME_ENTRY_set(X509_NAME_get_entry(lpName, iFirst));
    int iEnd = iFirst + 1;
    while (iEnd < nEntries &&
           X509_NAME_ENTRY_set(X509_NAME_get_entry(lpName, iEnd)) == nSet)
        iEnd++;
    return iEnd;
}

static void AppendPart(NAME_TEXT *lpText, const X509_NAME *lpName, int iFirst,
                       int iEnd, DWORD dwStrType) {
    DWORD dwForm = dwStrType & 0xFFFF;
    for (int i = iFirst; i < iEnd; i++) {
        if (i > iFirst)
            AppendText(lpText,
                       dwStrType & CERT_NAME_STR_NO_PLUS_FLAG ? " " : " + ");
        const X509_NAME_ENTRY *lpEntry = X509_NAME_get_entry(lpName, i);
        if (dwForm != CERT_SIMPLE_NAME_STR)
            AppendKey(lpText, X509_NAME_ENTRY_get_object(lpEntry), dwForm);
        AppendValue(lpText, X509_NAME_ENTRY_get_data(lpEntry),
                    !(dwStrType & CERT_NAME_STR_NO_QUOTING_FLAG));
    }
}

// The text of a parsed name in a new block (free()); NULL for an unknown
// form or when out of memory.
static char *FormatName(const X509_NAME *lpName, DWORD dwStrType) {
    DWORD dwForm = dwStrType & 0xFFFF;
    if (dwForm != CERT_SIMPLE_NAME_STR && dwForm != CERT_OID_NAME_STR &&
        dwForm != CERT_X500_NAME_STR)
        return NULL;
    const char *pszJoin = dwStrType & CERT_NAME_STR_SEMICOLON_FLAG ? "; "
                          : dwStrType & CERT_NAME_STR_CRLF_FLAG    ? "\r\n"
                                                                   : ", ";
    // The parts' bounds in encoding order, so they can be walked either
    // way: one int a part, at most one part an entry.
    int nEntries = X509_NAME_entry_count(lpName);
    int *aiStart = static_cast<int *>(malloc((nEntries + 1) * sizeof(int)));
    if (aiStart == NULL)
        return NULL;
    int nParts = 0;
    for (int i = 0; i < nEntries; i = PartEnd(lpName, i))
        aiStart[nParts++] = i;
    aiStart[nParts] = nEntries;
    NAME_TEXT text = {};
    BOOL bReverse = (dwStrType & CERT_NAME_STR_REVERSE_FLAG) != 0;
    for (int n = 0; n < nParts; n++) {
        int iPart = bReverse ? nParts - 1 - n : n;
        if (n > 0)
            AppendText(&text, pszJoin);
        AppendPart(&text, lpName, aiStart[iPart], aiStart[iPart + 1],
                   dwStrType);
    }
    free(aiStart);
    return TakeText(&text);
}

static X509_NAME *ParseName(const CERT_NAME_BLOB *pName) {
    if (pName == NULL || pName->pbData == NULL || pName->cbData == 0 ||
        pName->cbData > NAME_TEXT_MAX)
        return NULL;
    const unsigned char *p = pName->pbData;
    return d2i_X509_NAME(NULL, &p, static_cast<long>(pName->cbData));
}

// Hands a text to the caller's buffer the certificate library's way: the
// count with the terminator; the size needed without a buffer; as much as
// fits, terminated, when it is too small.
static DWORD GiveText(const char *psz, LPSTR pszOut, DWORD cchOut) {
    size_t cch = strlen(psz);
    if (pszOut == NULL || cchOut == 0)
        return static_cast<DWORD>(cch + 1);
    if (cch > cchOut - 1)
        cch = cchOut - 1;
    memcpy(pszOut, psz, cch);
    pszOut[cch] = '\0';
    return static_cast<DWORD>(cch + 1);
}

// An undecodable name, an unknown form or no memory: 0, with an empty text
// where there is room for one.
SECURITY_EXPORT DWORD WINAPI CertNameToStrA(DWORD dwCertEncodingType,
                                            PCERT_NAME_BLOB pName,
                                            DWORD dwStrType, LPSTR psz,
                                            DWORD csz) {
    if (psz != NULL && csz != 0)
        psz[0] = '\0';
    if (!(dwCertEncodingType & X509_ASN_ENCODING))
        return 0;
    X509_NAME *lpName = ParseName(pName);
    if (lpName == NULL)
        return 0;
    char *pszText = FormatName(lpName, dwStrType);
    X509_NAME_free(lpName);
    if (pszText == NULL)
        return 0;
    DWORD dwResult = GiveText(pszText, psz, csz);
    free(pszText);
    return dwResult;
}

// ---------------------------------------------------------------------------
// Display names of a certificate
// ---------------------------------------------------------------------------

// The text of the first attribute of a name with the given NID, in a new
// block; NULL when there is none.
static char *AttributeText(const X509_NAME *lpName, int nNid) {
    int i = X509_NAME_get_index_by_NID(lpName, nNid, -1);
    if (i < 0)
        return NULL;
    NAME_TEXT text = {};
    AppendValue(&text, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(lpName, i)),
                FALSE);
    return TakeText(&text);
}

// The first entry of the given kind in the subject's (or issuer's)
// alternative name, in a new block; NULL when there is none.
static char *AlternativeName(X509 *lpX509, BOOL bIssuer, int nKind) {
    GENERAL_NAMES *lpNames = static_cast<GENERAL_NAMES *>(X509_get_ext_d2i(
        lpX509, bIssuer ? NID_issuer_alt_name : NID_subject_alt_name, NULL,
        NULL));
    char *pszResult = NULL;
    for (int i = 0; lpNames != NULL && i < sk_GENERAL_NAME_num(lpNames); i++) {
        const GENERAL_NAME *lpEntry = sk_GENERAL_NAME_value(lpNames, i);
        if (lpEntry->type != nKind)
            continue;
        const ASN1_IA5STRING *lpText = lpEntry->d.ia5;
        size_t cb = static_cast<size_t>(ASN1_STRING_length(lpText));
        pszResult = static_cast<char *>(malloc(cb + 1));
        if (pszResult != NULL) {
            memcpy(pszResult, ASN1_STRING_get0_data(lpText), cb);
            pszResult[cb] = '\0';
            // An embedded zero ends the text: never a valid name anyway.
        }
        break;
    }
    GENERAL_NAMES_free(lpNames);
    return pszResult;
}

// The simple display name: the common name, else the organizational unit,
// the organization, the e-mail attribute, the first e-mail alternative
// name.
static char *SimpleDisplayName(X509 *lpX509, const X509_NAME *lpName,
                               BOOL bIssuer) {
    static const int anNids[] = {NID_commonName, NID_organizationalUnitName,
                                 NID_organizationName, NID_pkcs9_emailAddress};
    for (int nNid : anNids) {
        char *psz = AttributeText(lpName, nNid);
        if (psz != NULL)
            return psz;
    }
    return AlternativeName(lpX509, bIssuer, GEN_EMAIL);
}

static char *FriendlyName(PCCERT_CONTEXT pCertContext) {
    DWORD cb = 0;
    if (!CertGetCertificateContextProperty(
            pCertContext, CERT_FRIENDLY_NAME_PROP_ID, NULL, &cb) ||
        cb < sizeof(WCHAR))
        return NULL;
    WCHAR *pwsz = static_cast<WCHAR *>(malloc(cb));
    char *psz = NULL;
    if (pwsz != NULL &&
        CertGetCertificateContextProperty(
            pCertContext, CERT_FRIENDLY_NAME_PROP_ID, pwsz, &cb)) {
        pwsz[cb / sizeof(WCHAR) - 1] = 0;
        psz = WideToUtf8(pwsz);
    }
    free(pwsz);
    return psz;
}

// The name of the given type in a new block; NULL when there is none.
static char *NameOfType(PCCERT_CONTEXT pCertContext, DWORD dwType,
                        DWORD dwFlags, void *pvTypePara) {
    X509 *lpX509 = CertificateX509(pCertContext);
    BOOL bIssuer = (dwFlags & CERT_NAME_ISSUER_FLAG) != 0;
    const X509_NAME *lpName =
        bIssuer ? X509_get_issuer_name(lpX509) : X509_get_subject_name(lpX509);
    char *psz = NULL;
    switch (dwType) {
    case CERT_NAME_EMAIL_TYPE:
        psz = AlternativeName(lpX509, bIssuer, GEN_EMAIL);
        return psz != NULL ? psz
                           : AttributeText(lpName, NID_pkcs9_emailAddress);
    case CERT_NAME_RDN_TYPE:
        return FormatName(lpName, pvTypePara != NULL
                                      ? *static_cast<DWORD *>(pvTypePara)
                                      : CERT_SIMPLE_NAME_STR);
    case CERT_NAME_ATTR_TYPE: {
        if (pvTypePara == NULL)
            return NULL;
        ASN1_OBJECT *lpObject =
            OBJ_txt2obj(static_cast<const char *>(pvTypePara), 1);
        if (lpObject == NULL)
            return NULL;
        int i = X509_NAME_get_index_by_OBJ(lpName, lpObject, -1);
        ASN1_OBJECT_free(lpObject);
        if (i < 0)
            return NULL;
        NAME_TEXT text = {};
        AppendValue(&text,
                    X509_NAME_ENTRY_get_data(X509_NAME_get_entry(lpName, i)),
                    FALSE);
        return TakeText(&text);
    }
    case CERT_NAME_FRIENDLY_DISPLAY_TYPE:
        if (!bIssuer && (psz = FriendlyName(pCertContext)) != NULL)
            return psz;
        return SimpleDisplayName(lpX509, lpName, bIssuer);
    case CERT_NAME_SIMPLE_DISPLAY_TYPE:
        return SimpleDisplayName(lpX509, lpName, bIssuer);
    case CERT_NAME_DNS_TYPE:
        psz = AlternativeName(lpX509, bIssuer, GEN_DNS);
        return psz != NULL ? psz : AttributeText(lpName, NID_commonName);
    default:
        return NULL;
    }
}

// A name that is not there gives the empty text (1).
SECURITY_EXPORT DWORD WINAPI CertGetNameStringA(PCCERT_CONTEXT pCertContext,
                                                DWORD dwType, DWORD dwFlags,
                                                void *pvTypePara,
                                                LPSTR pszNameString,
                                                DWORD cchNameString) {
    char *psz = pCertContext != NULL
                    ? NameOfType(pCertContext, dwType, dwFlags, pvTypePara)
                    : NULL;
    DWORD dwResult =
        GiveText(psz != NULL ? psz : "", pszNameString, cchNameString);
    free(psz);
    return dwResult;
}

// The name's text in a new block (free()); NULL when it cannot be made.
char *NameBlobText(const CERT_NAME_BLOB *pName, DWORD dwStrType) {
    X509_NAME *lpName = ParseName(pName);
    if (lpName == NULL)
        return NULL;
    char *psz = FormatName(lpName, dwStrType);
    X509_NAME_free(lpName);
    return psz;
}
