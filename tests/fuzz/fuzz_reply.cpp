// fuzz_reply.cpp - the reply reader fed from memory: a session whose socket
// functions are replaced by ones that hand out the input in pieces of the
// sizes the input itself chooses, read reply after reply until the reader
// fails or the bytes run out. Every reply read must give a three-digit code
// and a terminated text within its buffer.
#include "frame/frame.h"
#include "net/socketlib.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

namespace {

// The bytes the server "sends": g_pbInput[g_cbDone, g_cbInput), in pieces
// of 1 to 256 bytes whose sizes come from g_pbSizes, round and round.
const uint8_t *g_pbInput;
size_t g_cbInput;
size_t g_cbDone;
const uint8_t *g_pbSizes;
size_t g_cbSizes;
size_t g_nPiece;

int WINAPI ReadySelect(int, fd_set *, fd_set *, fd_set *,
                       const struct timeval *) {
    return 1;
}

int WINAPI PieceRecv(SOCKET, char *buf, int len, int) {
    size_t cbLeft = g_cbInput - g_cbDone;
    if (cbLeft == 0)
        return 0; // the server closed the connection
    size_t cbPiece = 1 + g_pbSizes[g_nPiece++ % g_cbSizes];
    if (cbPiece > cbLeft)
        cbPiece = cbLeft;
    if (cbPiece > (size_t)len)
        cbPiece = (size_t)len;
    memcpy(buf, g_pbInput + g_cbDone, cbPiece);
    g_cbDone += cbPiece;
    return (int)cbPiece;
}

HCLIENT g_hClient = INVALID_CLIENT;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    if (!SmtpInitializeA(0))
        abort();
    g_Sockets.pfn_select = ReadySelect;
    g_Sockets.pfn_recv = PieceRecv;
    return 0;
}

// Input: one byte N (1..16), N bytes of piece sizes, then the server bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2)
        return 0;
    size_t cbSizes = 1 + data[0] % 16;
    if (size < 1 + cbSizes)
        return 0;
    g_pbSizes = data + 1;
    g_cbSizes = cbSizes;
    g_nPiece = 0;
    g_pbInput = data + 1 + cbSizes;
    g_cbInput = size - 1 - cbSizes;
    g_cbDone = 0;

    g_hClient = AllocateSession();
    LPSMTPSESSION lpSession = FindSessionByHandle(g_hClient);
    if (lpSession == nullptr)
        abort();
    // Any number serves: the replaced functions never look at it.
    lpSession->hSocket = (SOCKET)4242;
    lpSession->bConnected = TRUE;
    for (int nReply = 0; nReply < 64; nReply++) {
        lpSession->bReplyPending = TRUE;
        INT nCode = SmtpGetResultCode(g_hClient);
        if (nCode == SMTP_ERROR)
            break;
        if (nCode < 0 || nCode > 999)
            abort();
        CHAR szText[64];
        INT cch = SmtpGetResultStringA(g_hClient, szText, sizeof(szText));
        if (cch < 0 || cch >= (INT)sizeof(szText) ||
            strlen(szText) != (size_t)cch)
            abort();
        if (g_cbDone > g_cbInput)
            abort();
    }
    // Kept bytes never exceed what arrived or the buffer.
    if (lpSession->cbIoStart > lpSession->cbIoEnd ||
        lpSession->cbIoEnd > sizeof(lpSession->szIoBuffer))
        abort();
    lpSession->hSocket = INVALID_SOCKET;
    ReleaseSession(g_hClient);
    return 0;
}
