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
#define LINE_MIDDLE 0    // inside a line
#define LINE_AFTER_CR 13 // a CR was sent and its LF is still owed
#define LINE_START 10    // at the start of a line

#endif
