// fuzz_inetaddr.cpp - the dotted-address parser against a model of its
// grammar, written from the grammar and not from the parser: one to four
// parts separated by "." (or ":"), each decimal digits or "0x" and hex
// digits (a leading zero stays decimal), every part but the last at most
// 255, the last filling the bits left (32, 24, 16 or 8), ended by the end
// of the text or white space. Anything else is INADDR_NONE.
#include "frame/frame.h"
#include "net/wrappers.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

// The value of one part, or -1 when it is not a number; values past 32 bits
// stay past them.
long long PartValue(const std::string &part) {
    bool bHex = part.size() >= 2 && part[0] == '0' &&
                (part[1] == 'x' || part[1] == 'X');
    std::string digits = bHex ? part.substr(2) : part;
    if (digits.empty())
        return -1;
    long long llValue = 0;
    for (char c : digits) {
        int nDigit;
        if (c >= '0' && c <= '9')
            nDigit = c - '0';
        else if (bHex && c >= 'a' && c <= 'f')
            nDigit = c - 'a' + 10;
        else if (bHex && c >= 'A' && c <= 'F')
            nDigit = c - 'A' + 10;
        else
            return -1;
        if (llValue <= 0xFFFFFFFFLL)
            llValue = llValue * (bHex ? 16 : 10) + nDigit;
    }
    return llValue;
}

u_long Model(const std::string &text) {
    size_t cchAddress = text.find_first_of(" \t\r\n");
    std::string address = text.substr(0, cchAddress);
    std::vector<std::string> parts(1);
    for (char c : address) {
        if (c == '.' || c == ':')
            parts.emplace_back();
        else
            parts.back() += c;
    }
    if (parts.size() > 4)
        return INADDR_NONE;
    std::vector<long long> values;
    for (const std::string &part : parts) {
        long long llValue = PartValue(part);
        if (llValue < 0)
            return INADDR_NONE;
        values.push_back(llValue);
    }
    uint32_t dwAddress = 0;
    for (size_t i = 0; i + 1 < values.size(); i++) {
        if (values[i] > 255)
            return INADDR_NONE;
        dwAddress |= (uint32_t)values[i] << (24 - 8 * i);
    }
    int nLastBits = 32 - 8 * (int)(values.size() - 1);
    long long llLast = values.back();
    if (llLast > (long long)((1ULL << nLastBits) - 1))
        return INADDR_NONE;
    dwAddress |= (uint32_t)llLast;
    // Network byte order.
    uint8_t ab[4] = {(uint8_t)(dwAddress >> 24), (uint8_t)(dwAddress >> 16),
                     (uint8_t)(dwAddress >> 8), (uint8_t)dwAddress};
    u_long ulResult = 0;
    memcpy(&ulResult, ab, 4);
    return ulResult;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);
    text = text.c_str();
    if (SockInetAddr(text.c_str()) != Model(text))
        abort();
    return 0;
}
