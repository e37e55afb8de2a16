// text.h - the small text helpers that the parts of smtpsend share: ASCII
// letter case, blanks at either end, numbers, and a server's host and port.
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

// A decimal number of at most nine digits from nMin to nMax; false for
// anything else.
inline bool ParseNumber(const std::string &text, int nMin, int nMax,
                        int *lpnValue) {
    if (text.empty() || text.size() > 9)
        return false;
    int nValue = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        nValue = nValue * 10 + (c - '0');
    }
    if (nValue < nMin || nValue > nMax)
        return false;
    *lpnValue = nValue;
    return true;
}

// Splits SERVER[:PORT] into the host and the port's text (empty without
// one). An IPv6 address takes its port after brackets ("[::1]:2525"); an
// address without brackets ("::1") has no port. False for a bracket that
// is not closed, or text after it that is no ":PORT".
inline bool SplitServer(const std::string &text, std::string *lpHost,
                        std::string *lpPort) {
    lpPort->clear();
    if (!text.empty() && text[0] == '[') {
        size_t close = text.find(']');
        if (close == std::string::npos)
            return false;
        *lpHost = text.substr(0, close + 1);
        if (close + 1 == text.size())
            return true;
        if (text[close + 1] != ':')
            return false;
        *lpPort = text.substr(close + 2);
        return true;
    }
    size_t colon = text.find(':');
    if (colon == std::string::npos ||
        text.find(':', colon + 1) != std::string::npos) {
        *lpHost = text;
        return true;
    }
    *lpHost = text.substr(0, colon);
    *lpPort = text.substr(colon + 1);
    return true;
}

#endif
