// stream.cpp - the encrypted stream of an established secure channel:
// ReadDecrypted turns the server's records, however they are split over
// TCP segments, into plaintext taken in pieces of any size, keeping both
// undecrypted and undelivered bytes in the session between calls;
// WriteEncrypted makes records of the caller's bytes and sends them, many
// records in one socket send. The bytes go through the session I/O seam.
#include "security/provider.h"
#include "security/secure.h"
#include "frame/frame.h"
#include "net/trace.h"
#include "session/sessionio.h"

#include <new>
#include <string.h>

// Records made from one write and sent in one socket send: with records of
// 16 KiB, 256 KiB of plaintext per send.
#define RECORDS_PER_SEND 16

BOOL AllocateStreamBuffers(LPSMTPSESSION lpSession) {
    if (lpSession->lpRecvBuffer == nullptr)
        lpSession->lpRecvBuffer = new (std::nothrow) BYTE[SESSION_STREAM_SIZE];
    if (lpSession->lpPlainBuffer == nullptr)
        lpSession->lpPlainBuffer = new (std::nothrow) BYTE[SESSION_STREAM_SIZE];
    if (lpSession->lpRecvBuffer != nullptr &&
        lpSession->lpPlainBuffer != nullptr)
        return TRUE;
    FreeStreamBuffers(lpSession);
    SmtpSetLastError(WL_ERROR_OUT_OF_MEMORY);
    return FALSE;
}

void FreeStreamBuffers(LPSMTPSESSION lpSession) {
    delete[] lpSession->lpRecvBuffer;
    delete[] lpSession->lpPlainBuffer;
    delete[] lpSession->lpRecordBuffer;
    lpSession->lpRecvBuffer = nullptr;
    lpSession->lpPlainBuffer = nullptr;
    lpSession->lpRecordBuffer = nullptr;
    lpSession->cbRecordBuffer = 0;
    lpSession->cbRecvBuffer = 0;
    lpSession->cbPlainBuffer = 0;
    lpSession->bExtraData = FALSE;
}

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

INT ReadSecureStream(HCLIENT hClient, LPVOID lpBuffer, INT cbBuffer,
                     const IODEADLINE *lpDeadline) {
    LPSMTPSESSION lpSession = FindSessionByHandle(hClient);
    if (lpSession == nullptr)
        return -1;
    if (!IsSecurityAvailable())
        return -1;
    if (lpBuffer == nullptr || cbBuffer < 1) {
        SmtpSetLastError(WL_ERROR_INVALID_PARAMETER);
        return -1;
    }
    if (lpSession->lpRecvBuffer == nullptr) {
        SmtpSetLastError(WL_ERROR_SECURITY_NOT_INITIALIZED);
        return -1;
    }
    DWORD dwSerial = lpSession->dwSerial;
    if (lpSession->cbPlainBuffer != 0)
        return DeliverPlaintext(lpSession, lpBuffer, cbBuffer);

    SECURITY_STATUS nStatus = SEC_E_INCOMPLETE_MESSAGE;
    for (;;) {
        if (nStatus == SEC_E_INCOMPLETE_MESSAGE && !lpSession->bExtraData) {
            // A full buffer that still makes no record reads as a closed
            // connection: no record of a TLS stream is that large.
            INT nRead = 0;
            if (lpSession->cbRecvBuffer < SESSION_STREAM_SIZE) {
                nRead = ReceiveSessionBytes(
                    hClient, dwSerial,
                    lpSession->lpRecvBuffer + lpSession->cbRecvBuffer,
                    (INT)(SESSION_STREAM_SIZE - lpSession->cbRecvBuffer),
                    lpDeadline);
                lpSession = FindSessionAgain(hClient, dwSerial);
                if (lpSession == nullptr)
                    return -1;
                if (nRead < 0) {
                    lpSession->nSecurityStatus = SEC_E_INTERNAL_ERROR;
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
            // The new handshake runs within the read's own time.
            if (!RenegotiateSecureChannel(hClient, lpDeadline))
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

INT ReadDecrypted(HCLIENT hClient, LPVOID lpBuffer, INT cbBuffer) {
    LPSMTPSESSION lpSession = FindSessionByHandle(hClient);
    if (lpSession == nullptr)
        return -1;
    IODEADLINE deadline;
    StartDeadline(lpSession, IO_LIMIT_SEND, &deadline);
    return ReadSecureStream(hClient, lpBuffer, cbBuffer,
                            lpSession->hAsyncWnd == nullptr ? &deadline
                                                            : nullptr);
}

// Encrypts cbRecord bytes into one record at lpRecord (room for the
// header, the data and the trailer as the sizes give them). The record's
// length as the provider left it, or 0 with the error set.
static DWORD MakeRecord(LPSMTPSESSION lpSession,
                        const SecPkgContext_StreamSizes &sizes, LPBYTE lpRecord,
                        const BYTE *lpbData, DWORD cbRecord) {
    memcpy(lpRecord + sizes.cbHeader, lpbData, cbRecord);
    SecBuffer buffers[4];
    buffers[0].cbBuffer = sizes.cbHeader;
    buffers[0].BufferType = SECBUFFER_STREAM_HEADER;
    buffers[0].pvBuffer = lpRecord;
    buffers[1].cbBuffer = cbRecord;
    buffers[1].BufferType = SECBUFFER_DATA;
    buffers[1].pvBuffer = lpRecord + sizes.cbHeader;
    buffers[2].cbBuffer = sizes.cbTrailer;
    buffers[2].BufferType = SECBUFFER_STREAM_TRAILER;
    buffers[2].pvBuffer = lpRecord + sizes.cbHeader + cbRecord;
    buffers[3].cbBuffer = 0;
    buffers[3].BufferType = SECBUFFER_EMPTY;
    buffers[3].pvBuffer = nullptr;
    SecBufferDesc message = {SECBUFFER_VERSION, 4, buffers};
    lpSession->nSecurityStatus =
        g_Provider.EncryptMessage(&lpSession->hContext, 0, &message, 0);
    // The provider may have used less trailer than it announced; the three
    // parts go out back to back as it left them.
    if (FAILED(lpSession->nSecurityStatus) ||
        buffers[1].pvBuffer != lpRecord + buffers[0].cbBuffer ||
        buffers[2].pvBuffer !=
            lpRecord + buffers[0].cbBuffer + buffers[1].cbBuffer ||
        buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer >
            sizes.cbHeader + cbRecord + sizes.cbTrailer) {
        SmtpSetLastError(WL_ERROR_SECURITY_ENCRYPTION);
        return 0;
    }
    return buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer;
}

BOOL WriteSecureStream(HCLIENT hClient, LPCVOID lpBuffer, DWORD cbBuffer,
                       const IODEADLINE *lpDeadline) {
    LPSMTPSESSION lpSession = FindSessionByHandle(hClient);
    if (lpSession == nullptr)
        return FALSE;
    if (!IsSecurityAvailable())
        return FALSE;
    if (cbBuffer > 0 && lpBuffer == nullptr) {
        SmtpSetLastError(WL_ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (cbBuffer == 0)
        return TRUE;
    if (!lpSession->bHasContext) {
        SmtpSetLastError(WL_ERROR_SECURITY_NOT_INITIALIZED);
        return FALSE;
    }
    DWORD dwSerial = lpSession->dwSerial;
    // A copy: a renegotiation may change the session's sizes.
    const SecPkgContext_StreamSizes sizes = lpSession->streamSizes;
    DWORD cbMaximum = sizes.cbMaximumMessage;
    DWORD cbSlot = sizes.cbHeader + cbMaximum + sizes.cbTrailer;
    DWORD nRecords = (cbBuffer + cbMaximum - 1) / cbMaximum;
    DWORD nBatch = nRecords < RECORDS_PER_SEND ? nRecords : RECORDS_PER_SEND;
    if (lpSession->cbRecordBuffer < nBatch * cbSlot) {
        delete[] lpSession->lpRecordBuffer;
        lpSession->cbRecordBuffer = 0;
        lpSession->lpRecordBuffer = new (std::nothrow) BYTE[nBatch * cbSlot];
        if (lpSession->lpRecordBuffer == nullptr) {
            SmtpSetLastError(WL_ERROR_OUT_OF_MEMORY);
            return FALSE;
        }
        lpSession->cbRecordBuffer = nBatch * cbSlot;
    }

    // Records of at most the provider's largest message, several to a
    // send. A record once made has been counted by the provider and must go
    // out whole; the send waits for room as often as it needs.
    const BYTE *lpbNext = static_cast<const BYTE *>(lpBuffer);
    DWORD cbLeft = cbBuffer;
    while (cbLeft > 0) {
        LPBYTE lpRecords = lpSession->lpRecordBuffer;
        DWORD cbRecords = 0;
        for (DWORD i = 0; i < nBatch && cbLeft > 0; i++) {
            DWORD cbRecord = cbLeft < cbMaximum ? cbLeft : cbMaximum;
            DWORD cbMade = MakeRecord(lpSession, sizes, lpRecords + cbRecords,
                                      lpbNext, cbRecord);
            if (cbMade == 0)
                return FALSE;
            cbRecords += cbMade;
            lpbNext += cbRecord;
            cbLeft -= cbRecord;
        }
        // The records live in the session, which is looked up again after
        // every wait of the send; a failed send touches them no more.
        if (!SendSessionBytes(hClient, dwSerial, lpRecords, cbRecords,
                              lpDeadline))
            return FALSE;
        lpSession = FindSessionAgain(hClient, dwSerial);
        if (lpSession == nullptr)
            return FALSE;
    }
    // A login's line keeps its length out of the trace too.
    if (TraceIsSecret())
        TraceFormat(TRACE_INFO, "Encrypted buffer of %s", TRACE_HIDDEN_TEXT);
    else
        TraceFormat(TRACE_INFO, "Encrypted buffer of %ld bytes",
                    (long)cbBuffer);
    TraceWrite(TRACE_HEXDUMP, lpBuffer, (INT)cbBuffer);
    return TRUE;
}

INT WriteEncrypted(HCLIENT hClient, LPCVOID lpBuffer, INT cbBuffer) {
    LPSMTPSESSION lpSession = FindSessionByHandle(hClient);
    if (lpSession == nullptr)
        return -1;
    if (cbBuffer < 0) {
        SmtpSetLastError(WL_ERROR_INVALID_PARAMETER);
        return -1;
    }
    IODEADLINE deadline;
    StartDeadline(lpSession, IO_LIMIT_SEND, &deadline);
    return WriteSecureStream(hClient, lpBuffer, (DWORD)cbBuffer, &deadline)
               ? cbBuffer
               : -1;
}
