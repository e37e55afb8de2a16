// wide.h - wide-text helpers shared by the tests: literals as the library's
// WCHAR on both builds, and comparison of wide results.
#ifndef SMTPCLIENT_TESTS_WIDE_H
#define SMTPCLIENT_TESTS_WIDE_H

#include <string>

#include "smtpwin.h"

// u"..." literals are UTF-16 on every compiler; WCHAR is a 16-bit unit on
// both builds, so the cast only changes the element's type name.
#define W(s) reinterpret_cast<const WCHAR *>(u"" s)

inline std::u16string ToU16(const WCHAR *lpsz) {
    return std::u16string(reinterpret_cast<const char16_t *>(lpsz));
}

#endif
