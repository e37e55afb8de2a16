/*
 * widths.h - compile-time checks, from C and from C++, that the prefixed
 * types of smtptypes.h have the widths and signedness of the Windows model
 * and that handles and the _PTR values are pointer-sized. Included after
 * smtpclient.h.
 */
#ifndef SMTPCLIENT_TESTS_HEADER_WIDTHS_H
#define SMTPCLIENT_TESTS_HEADER_WIDTHS_H

#ifdef __cplusplus
/* The assertion goes by the keyword that each language has without a further include: in C before
   C23, static_assert is a macro of <assert.h>. The macro is undefined again at the end, so the
   including file keeps the name free. */
#define SMTP_WIDTH_CHECK(condition, what) static_assert(condition, what)
#else
#define SMTP_WIDTH_CHECK(condition, what) _Static_assert(condition, what)
#endif

/* Four bytes rule out a plain long where long has 64 bits. HCLIENT belongs here and not with the
   pointer-sized handles below. */
SMTP_WIDTH_CHECK(sizeof(SMTP_BOOL) == 4 && sizeof(SMTP_INT) == 4 &&
                     sizeof(SMTP_UINT) == 4 && sizeof(SMTP_LONG) == 4 &&
                     sizeof(SMTP_ULONG) == 4 && sizeof(SMTP_DWORD) == 4 &&
                     sizeof(SMTP_HRESULT) == 4 && sizeof(HCLIENT) == 4,
                 "32-bit integers");
/* Two bytes for SMTP_WCHAR rule out wchar_t on Linux, where it has four. */
SMTP_WIDTH_CHECK(sizeof(SMTP_BYTE) == 1 && sizeof(SMTP_CHAR) == 1 &&
                     sizeof(SMTP_WORD) == 2 && sizeof(SMTP_SHORT) == 2 &&
                     sizeof(SMTP_WCHAR) == 2 && sizeof(SMTP_DWORD64) == 8 &&
                     sizeof(SMTP_LONGLONG) == 8,
                 "8-, 16- and 64-bit integers");
/* A pointer must survive the cast to SMTP_DWORD_PTR, as when coexist.c hands &data to
   SmtpInitializeA. */
SMTP_WIDTH_CHECK(sizeof(SMTP_HWND) == sizeof(void *) &&
                     sizeof(SMTP_HANDLE) == sizeof(void *) &&
                     sizeof(SMTP_HGLOBAL) == sizeof(void *) &&
                     sizeof(SMTP_HINSTANCE) == sizeof(void *) &&
                     sizeof(SMTP_DWORD_PTR) == sizeof(void *) &&
                     sizeof(SMTP_UINT_PTR) == sizeof(void *) &&
                     sizeof(SMTP_SIZE_T) == sizeof(void *) &&
                     sizeof(SMTP_WPARAM) == sizeof(void *) &&
                     sizeof(SMTP_LPARAM) == sizeof(void *),
                 "pointer-sized handles and values");
/* The cast of -1 stays below zero in a signed type alone. */
SMTP_WIDTH_CHECK((SMTP_BOOL)-1 < 0 && (SMTP_INT)-1 < 0 && (SMTP_LONG)-1 < 0 &&
                     (SMTP_HRESULT)-1 < 0 && (SMTP_LPARAM)-1 < 0,
                 "signed types");
/* In an unsigned type -1 wraps to the largest value, 255 for SMTP_BYTE. */
SMTP_WIDTH_CHECK((SMTP_DWORD)-1 > 0 && (SMTP_UINT)-1 > 0 && (SMTP_BYTE)-1 > 0 &&
                     (SMTP_WCHAR)-1 > 0 && (SMTP_DWORD_PTR)-1 > 0 &&
                     (SMTP_WPARAM)-1 > 0,
                 "unsigned types");
/* Eight 16-bit fields give 16 bytes and five 32-bit fields give 20, so padding or a widened field
   shows. */
SMTP_WIDTH_CHECK(sizeof(SMTP_SYSTEMTIME) == 16 &&
                     sizeof(SMTP_DLLVERSIONINFO) == 20,
                 "records of the Windows model");

#undef SMTP_WIDTH_CHECK

#endif /* SMTPCLIENT_TESTS_HEADER_WIDTHS_H */
