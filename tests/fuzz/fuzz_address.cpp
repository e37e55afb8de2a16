// fuzz_address.cpp - the address parser and the envelope lines it feeds:
// the input is taken as a sender and as a recipient list. A parsed address
// fits its buffer and holds no blank or line break, and a MAIL or RCPT
// parameter made from it is one line that fits its buffer.
#include "frame/frame.h"
#include "message/message.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

namespace {

void CheckOneLine(const char *psz, size_t cbBuffer, const char *pszStart) {
    size_t cch = strlen(psz);
    if (cch >= cbBuffer || strncmp(psz, pszStart, strlen(pszStart)) != 0)
        abort();
    if (strpbrk(psz, "\r\n") != nullptr)
        abort();
}

} // namespace

// Input: one byte of delivery and extension choices, then the text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1)
        return 0;
    std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
    text = text.c_str(); // the text ends at its first zero byte

    CHAR szAddress[ADDRESS_BUFFER_SIZE];
    INT cch = ParseAddress(text.c_str(), szAddress, sizeof(szAddress));
    if (cch >= 0) {
        if (cch == 0 || cch > (INT)sizeof(szAddress) - 2 ||
            strlen(szAddress) != (size_t)cch)
            abort();
        if (strpbrk(szAddress, " \t\r\n\v\f") != nullptr)
            abort();
    }

    SMTPSESSION *lpSession = new SMTPSESSION();
    lpSession->bExtended = (data[0] & 1) != 0;
    lpSession->dwExtendedOptions = SMTP_EXTOPT_SIZE | SMTP_EXTOPT_DSN;
    lpSession->dwDeliveryOptions = data[0] >> 1;
    CHAR szParam[SENDER_PARAM_SIZE];
    if (PrepareSender(lpSession, text.c_str(), 0xFFFFFFFF, szParam,
                      sizeof(szParam)))
        CheckOneLine(szParam, sizeof(szParam), "FROM:<");
    CHAR szRecipient[RECIPIENT_PARAM_SIZE];
    LPCSTR p = text.c_str();
    int nRecipients = 0;
    while ((p = NextRecipient(lpSession, p, szRecipient,
                              sizeof(szRecipient))) != nullptr) {
        CheckOneLine(szRecipient, sizeof(szRecipient), "TO:<");
        if (++nRecipients > (int)text.size() + 1)
            abort(); // the list must shrink with every recipient
    }
    delete lpSession;
    return 0;
}
