// text.h - the small text helpers that the parts of smtpsend share: ASCII
// letter case and blanks at either end.
#ifndef SMTPSEND_TEXT_H
#define SMTPSEND_TEXT_H

#include <string>

// The text with ASCII capitals made small; other bytes are kept.
inline std::string Lower(std::string text) {
    for (char &c : text)
        if (c >= 'A' && c <= 'Z')
            c = (char)(c - 'A' + 'a');
    return text;
}

// The text without blanks and line ends at either end.
inline std::string Trim(const std::string &text) {
    size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return "";
    size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

#endif
