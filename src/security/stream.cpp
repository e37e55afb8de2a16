// stream.cpp - the encrypted stream of an established secure channel:
// ReadDecrypted turns the server's records, however they are split over
// TCP segments, into plaintext taken in pieces of any size, keeping both
// undecrypted and undelivered bytes in the session between calls;
// WriteEncrypted makes records of the caller's bytes and sends them.
#include "security/provider.h"
#include "security/records.h"
#include "security/secure.h"
#include "frame/frame.h"
#include "net/trace.h"
#include "net/wrappers.h"

#include <memory>
#include <new>
#include <string.h>

// Decrypts what lpRecvBuffer holds. The plaintext goes to lpPlainBuffer,
// bytes of a further record move to the front of lpRecvBuffer.
static SECURITY_STATUS DecryptReceived(LPSMTPSESSION lpSession) {
    SecBuffer buffers[4];
    buffers[0].cbBuffer = lpSession->cbRecvBuffer;
    buffers[0].BufferType = SECBUFFER_DATA;
    buffers[0].pvBuffer = lpSession->lpRecvBuffer;
    for (int i = 1; i < 4; i++) {
        buffers[i].cbBuffer = 0;
        buffers[i].BufferType = SECBUFFER_EMPTY;
        buffers[i].pvBuffer = nullptr;
    }
    SecBufferDesc message = {SECBUFFER_VERSION, 4, buffers};
    SECURITY_STATUS nStatus =
        g_Provider.DecryptMessage(&lpSession->hContext, &message, 0, nullptr);
    lpSession->nSecurityStatus = nStatus;
    if (nStatus != SEC_E_OK && nStatus != SEC_I_RENEGOTIATE)
        return nStatus;

    const SecBuffer *lpData = nullptr;
    const SecBuffer *lpExtra = nullptr;
    for (int i = 1; i < 4; i++) {
        if (lpData == nullptr && buffers[i].BufferType == SECBUFFER_DATA)
            lpData = &buffers[i];
        if (lpExtra == nullptr && buffers[i].BufferType == SECBUFFER_EXTRA)
            lpExtra = &buffers[i];
    }
    // Only one record is decrypted while no plaintext is pending, so its
    // data always fits; anything else is a broken provider answer.
    if (lpData != nullptr && lpData->cbBuffer > 0) {
        if (lpData->cbBuffer > SESSION_STREAM_SIZE - lpSession->cbPlainBuffer)
            return SEC_E_INTERNAL_ERROR;
        memcpy(lpSession->lpPlainBuffer + lpSession->cbPlainBuffer,
               lpData->pvBuffer, lpData->cbBuffer);
        lpSession->cbPlainBuffer += lpData->cbBuffer;
    }
    if (lpExtra != nullptr && lpExtra->cbBuffer > 0 &&
        lpExtra->cbBuffer <= lpSession->cbRecvBuffer) {
        // The extra bytes are the end of what was offered; the pointer the
        // provider gave may point into the buffer or not be set at all.
        memmove(lpSession->lpRecvBuffer,
                lpSession->lpRecvBuffer + lpSession->cbRecvBuffer -
                    lpExtra->cbBuffer,
                lpExtra->cbBuffer);
        lpSession->cbRecvBuffer = lpExtra->cbBuffer;
        lpSession->bExtraData = TRUE;
    } else {
        lpSession->cbRecvBuffer = 0;
        lpSession->bExtraData = FALSE;
    }
    return nStatus;
}

// Hands up to cbBuffer pending plaintext bytes to the caller.
static INT DeliverPlaintext(LPSMTPSESSION lpSession, LPVOID lpBuffer,
                            INT cbBuffer) {
    if (lpSession->cbPlainBuffer == 0)
        return 0;
    DWORD cbDeliver = lpSession->cbPlainBuffer < (DWORD)cbBuffer
                          ? lpSession->cbPlainBuffer
                          : (DWORD)cbBuffer;
    memcpy(lpBuffer, lpSession->lpPlainBuffer, cbDeliver);
    lpSession->cbPlainBuffer -= cbDeliver;
    memmove(lpSession->lpPlainBuffer, lpSession->lpPlainBuffer + cbDeliver,
            lpSession->cbPlainBuffer);
    TraceFormat(TRACE_INFO, "Decrypted buffer of %ld bytes", (long)cbDeliver);
    TraceWriteReceived(TRACE_HEXDUMP, lpBuffer, (INT)cbDeliver);
    return (INT)cbDeliver;
}

INT ReadDecrypted(HCLIENT hClient, LPVOID lpBuffer, INT cbBuffer) {
    LPSMTPSESSION lpSession = FindSessionByHandle(hClient);
    if (lpSession == nullptr)
        return -1;
    if (!IsSecurityAvailable())
        return -1;
    if (lpBuffer == nullptr || cbBuffer < 1) {
        SmtpSetLastError(WL_ERROR_INVALID_PARAMETER);
        return -1;
    }
    DWORD dwSerial = lpSession->dwSerial;
    if (lpSession->cbPlainBuffer != 0)
        return DeliverPlaintext(lpSession, lpBuffer, cbBuffer);

    SECURITY_STATUS nStatus = SEC_E_INCOMPLETE_MESSAGE;
    for (;;) {
        if (nStatus == SEC_E_INCOMPLETE_MESSAGE && !lpSession->bExtraData) {
            if (lpSession->hAsyncWnd == nullptr) {
                if (!WaitForSecureSocket(hClient, dwSerial, FALSE))
                    return -1;
                lpSession = FindSessionAgain(hClient, dwSerial);
                if (lpSession == nullptr)
                    return -1;
            }
            // A full buffer that still makes no record reads as a closed
            // connection: no record of a TLS stream is that large.
            INT nRead = 0;
            if (lpSession->cbRecvBuffer < SESSION_STREAM_SIZE) {
                nRead = SockRecv(
                    lpSession->hSocket,
                    reinterpret_cast<char *>(lpSession->lpRecvBuffer) +
                        lpSession->cbRecvBuffer,
                    (INT)(SESSION_STREAM_SIZE - lpSession->cbRecvBuffer), 0);
                if (nRead < 0) {
                    lpSession->nSecurityStatus = SEC_E_INTERNAL_ERROR;
                    SetLastSocketError();
                    return -1;
                }
            }
            if (nRead == 0)
                break;
            lpSession->cbRecvBuffer += (DWORD)nRead;
        }

        nStatus = DecryptReceived(lpSession);
        if (nStatus == SEC_E_INCOMPLETE_MESSAGE) {
            lpSession->bExtraData = FALSE;
            continue;
        }
        if (nStatus == SEC_I_CONTEXT_EXPIRED)
            break;
        if (nStatus != SEC_E_OK && nStatus != SEC_I_RENEGOTIATE) {
            SmtpSetLastError(WL_ERROR_SECURITY_DECRYPTION);
            return -1;
        }
        if (nStatus == SEC_I_RENEGOTIATE) {
            if (!StartSecureHandshake(hClient))
                return -1;
            lpSession = FindSessionAgain(hClient, dwSerial);
            if (lpSession == nullptr)
                return -1;
        }
        if (lpSession->cbPlainBuffer > 0)
            break;
        // A record without data (some providers report the server's close
        // notification so, and the closed connection follows): the kept
        // bytes, if any, go first.
        nStatus = lpSession->bExtraData ? SEC_E_OK : SEC_E_INCOMPLETE_MESSAGE;
    }
    return DeliverPlaintext(lpSession, lpBuffer, cbBuffer);
}

// Encrypts cbRecord bytes into one record and sends it whole.
// The sizes are those the record buffer was made for.
static BOOL SendRecord(HCLIENT hClient, DWORD dwSerial,
                       const SecPkgContext_StreamSizes &sizes,
                       LPBYTE lpRecordBuffer, const BYTE *lpbData,
                       DWORD cbRecord) {
    LPSMTPSESSION lpSession = FindSessionAgain(hClient, dwSerial);
    if (lpSession == nullptr)
        return FALSE;
    memcpy(lpRecordBuffer + sizes.cbHeader, lpbData, cbRecord);
    SecBuffer buffers[4];
    buffers[0].cbBuffer = sizes.cbHeader;
    buffers[0].BufferType = SECBUFFER_STREAM_HEADER;
    buffers[0].pvBuffer = lpRecordBuffer;
    buffers[1].cbBuffer = cbRecord;
    buffers[1].BufferType = SECBUFFER_DATA;
    buffers[1].pvBuffer = lpRecordBuffer + sizes.cbHeader;
    buffers[2].cbBuffer = sizes.cbTrailer;
    buffers[2].BufferType = SECBUFFER_STREAM_TRAILER;
    buffers[2].pvBuffer = lpRecordBuffer + sizes.cbHeader + cbRecord;
    buffers[3].cbBuffer = 0;
    buffers[3].BufferType = SECBUFFER_EMPTY;
    buffers[3].pvBuffer = nullptr;
    SecBufferDesc message = {SECBUFFER_VERSION, 4, buffers};
    lpSession->nSecurityStatus =
        g_Provider.EncryptMessage(&lpSession->hContext, 0, &message, 0);
    if (FAILED(lpSession->nSecurityStatus)) {
        SmtpSetLastError(WL_ERROR_SECURITY_ENCRYPTION);
        return FALSE;
    }
    if (lpSession->hAsyncWnd == nullptr &&
        !WaitForSecureSocket(hClient, dwSerial, TRUE))
        return FALSE;
    // The provider may have used less trailer than it announced; the three
    // parts go out back to back as it left them.
    DWORD cbTotal =
        buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer;
    if (buffers[1].pvBuffer != lpRecordBuffer + buffers[0].cbBuffer ||
        buffers[2].pvBuffer !=
            lpRecordBuffer + buffers[0].cbBuffer + buffers[1].cbBuffer) {
        SmtpSetLastError(WL_ERROR_SECURITY_ENCRYPTION);
        return FALSE;
    }
    return SendSecureBytes(hClient, dwSerial, lpRecordBuffer, cbTotal);
}

INT WriteEncrypted(HCLIENT hClient, LPCVOID lpBuffer, INT cbBuffer) {
    LPSMTPSESSION lpSession = FindSessionByHandle(hClient);
    if (lpSession == nullptr)
        return -1;
    if (!IsSecurityAvailable())
        return -1;
    if (cbBuffer < 0 || (cbBuffer > 0 && lpBuffer == nullptr)) {
        SmtpSetLastError(WL_ERROR_INVALID_PARAMETER);
        return -1;
    }
    if (cbBuffer == 0)
        return 0;
    DWORD dwSerial = lpSession->dwSerial;
    // A copy: a renegotiation during a wait may change the session's sizes.
    const SecPkgContext_StreamSizes sizes = lpSession->streamSizes;
    std::unique_ptr<BYTE[]> lpRecord(
        new (std::nothrow)
            BYTE[sizes.cbHeader + sizes.cbMaximumMessage + sizes.cbTrailer]);
    if (!lpRecord) {
        SmtpSetLastError(WL_ERROR_OUT_OF_MEMORY);
        return -1;
    }
    // One record for each call; more than the provider's largest message
    // would otherwise be refused, so such a call makes several.
    DWORD cbMaximum = sizes.cbMaximumMessage;
    const BYTE *lpbNext = static_cast<const BYTE *>(lpBuffer);
    DWORD cbLeft = (DWORD)cbBuffer;
    do {
        DWORD cbRecord = cbLeft < cbMaximum ? cbLeft : cbMaximum;
        if (!SendRecord(hClient, dwSerial, sizes, lpRecord.get(), lpbNext,
                        cbRecord))
            return -1;
        lpbNext += cbRecord;
        cbLeft -= cbRecord;
    } while (cbLeft > 0);
    // A login's line keeps its length out of the trace too.
    if (TraceIsSecret())
        TraceFormat(TRACE_INFO, "Encrypted buffer of %s", TRACE_HIDDEN_TEXT);
    else
        TraceFormat(TRACE_INFO, "Encrypted buffer of %ld bytes",
                    (long)cbBuffer);
    TraceWrite(TRACE_HEXDUMP, lpBuffer, cbBuffer);
    return cbBuffer;
}
