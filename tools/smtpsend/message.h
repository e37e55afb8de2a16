// message.h - what smtpsend does to a message before it goes out: it finds
// the header block, takes recipients from the To, Cc and Bcc fields, drops
// Bcc, ends the text at a line with a single dot (the sendmail default),
// and puts in front the Date, From and Message-ID fields the header lacks.
// Only the header block is ever looked at or changed; the body is sent as
// it was read.
#ifndef SMTPSEND_MESSAGE_H
#define SMTPSEND_MESSAGE_H

#include <stddef.h>
#include <string>
#include <vector>

// One field of the header block: its name as written, its value with the
// continuation lines joined (their line breaks removed, their blanks kept),
// and the bytes it takes in the message, line ends included.
struct HEADERFIELD {
    std::string name;
    std::string value;
    size_t begin = 0;
    size_t end = 0;
};

// The header block of a message: its fields in order, and whether the
// message starts with one at all (a first line that is neither a field nor
// empty starts the body right away).
struct HEADERBLOCK {
    std::vector<HEADERFIELD> fields;
    bool bPresent = false;
};

HEADERBLOCK ScanHeader(const std::string &data);

// Whether the header block has a field of this name (letter case ignored).
bool HasField(const HEADERBLOCK &header, const char *lpszName);

// The bare addresses of an address list as header fields write it
// ("Doe, John" <john@example.org>, ann@example.org (Ann), team: a@x, b@y;),
// in order: display names, comments and group names dropped, quoted text
// and its commas kept whole, route prefixes of angle addresses removed.
std::vector<std::string> SplitAddressList(const std::string &list);

// The addresses of the message's To, Cc and Bcc fields, in order.
std::vector<std::string> HeaderRecipients(const HEADERBLOCK &header);

// Removes every Bcc field, its continuation lines included.
void RemoveBccFields(std::string *lpData);

// Cuts the message at the first line that holds a single dot: without -i,
// such a line ends the input of a sendmail command.
void EndAtDotLine(std::string *lpData);

// The fields smtpsend may add, each when the header has none.
struct ADDEDFIELDS {
    std::string date;      // empty: no Date field is added
    std::string from;      // the From value; empty: none is added
    std::string messageId; // with its angle brackets; empty: none
};

// Puts the fields the header block lacks in front of the message; a message
// without a header block gets an empty line after them, so that its first
// line stays the first line of the body.
void AddMissingFields(std::string *lpData, const ADDEDFIELDS &fields);

// A From value of a full name and an address: the name as a quoted string
// when it holds characters that a bare display name cannot.
std::string FormatMailbox(const std::string &fullName,
                          const std::string &address);

// A new Message-ID, "<random-hex.seconds@domain>".
std::string MakeMessageId(const std::string &domain);

#endif
