// message.h - what the message files share: the address parser with the
// limits of the addresses it writes, and the states of the line
// transformation of the message text.
#ifndef SMTPCLIENT_MESSAGE_H
#define SMTPCLIENT_MESSAGE_H

#include "frame/frame.h"

// Every parsed address is written into a buffer of this size; the parser
// accepts at most ADDRESS_BUFFER_SIZE - 2 (126) characters.
#define ADDRESS_BUFFER_SIZE 128

// Longest sender after parsing: the MAIL line keeps room for its SIZE and
// RET parameters within the parameter buffer.
#define SENDER_ADDRESS_MAX 120

// Takes the bare mailbox address out of an address as a user writes it
// (display name, quotes, comment, angle brackets, domain literal) into
// lpszAddress, which holds cbAddress bytes. Returns the address's length,
// or -1 with WL_ERROR_INVALID_PARAMETER (null argument, buffer below 2
// bytes, a token that fills the buffer) or WL_ERROR_INVALID_RECIPIENT (no
// usable address). The output is terminated when the call succeeds.
INT ParseAddress(LPCSTR lpszText, LPSTR lpszAddress, INT cbAddress);

// Values of nLineState: where the message text stands between two bytes.
// A zeroed session stands inside a line.
enum : UINT {
    LINE_MIDDLE = 0,   // inside a line
    LINE_START = 1,    // at the start of a line
    LINE_AFTER_CR = 2, // a CR was sent and its LF is still owed
};

// Whether a reply code accepts a sender, a recipient or a message.
inline BOOL IsPositiveReply(INT nCode) {
    return nCode >= 200 && nCode <= 299;
}

// The envelope's parts (envelope.cpp), shared with the pipelined envelope.
// PrepareSender starts a transaction's counters and builds the MAIL
// parameter for the sender (FALSE with the parser's error, or with
// WL_ERROR_INVALID_PARAMETER when the parameter does not fit cbParam);
// MarkSenderAccepted records an accepted sender; NextRecipient builds the
// RCPT parameter of the next usable item of a recipient list (items the
// parser refuses, and items whose parameter does not fit, are skipped with
// the error set) and returns where the list goes on, or null at its end.
//
// The parameter buffers: room for the longest sender with SIZE and RET, and
// for the longest address with its NOTIFY list and original recipient
// (whose xtext may take three bytes for each byte of the address), with
// bytes to spare. A parameter is never cut.
#define SENDER_PARAM_SIZE 256    // the MAIL parameter
#define RECIPIENT_PARAM_SIZE 640 // one RCPT parameter
BOOL PrepareSender(LPSMTPSESSION lpSession, LPCSTR lpszSender,
                   DWORD dwMessageSize, LPSTR lpszParam, INT cbParam);
void MarkSenderAccepted(LPSMTPSESSION lpSession);
LPCSTR NextRecipient(LPSMTPSESSION lpSession, LPCSTR lpszList, LPSTR lpszParam,
                     INT cbParam);

// The pipelined envelope (pipeline.cpp): whether SmtpSendMessage sends its
// envelope in one write, and that envelope: RSET, MAIL, every RCPT and,
// for a message of at least one byte, DATA, with the replies read in
// order. The result is that of SmtpCreateMessage and SmtpAddRecipient in
// lock-step (the last accepted recipient's code, or -1 with the first
// failure's error); the DATA phase is open after it when DATA was accepted.
BOOL UsePipelining(const SMTPSESSION *lpSession);
INT SendPipelinedEnvelope(HCLIENT hClient, LPCSTR lpszSender,
                          LPCSTR lpszRecipient, DWORD dwMessageSize);

// The output buffer of the message text (data.cpp). PrepareMessageText sizes
// it for a whole message of cbMessage bytes; FlushMessageText sends the
// text a whole-message transfer gathered (0, or -1 with the error set, the
// DATA phase then closed as after a failed SmtpWrite); ReleaseMessageText
// drops it.
BOOL PrepareMessageText(HCLIENT hClient, DWORD cbMessage);
INT FlushMessageText(HCLIENT hClient);
void ReleaseMessageText(LPSMTPSESSION lpSession);

#endif
