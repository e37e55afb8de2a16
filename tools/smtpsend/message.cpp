// message.cpp - the header block of the message smtpsend sends: reading its
// fields, splitting their address lists, dropping Bcc, the sendmail end of
// input at a lone dot, and the Date, From and Message-ID fields it adds.
#include "message.h"

#include "text.h"

#include <chrono>
#include <random>
#include <stdio.h>
#include <time.h>

namespace {

// The line at pos: where its text ends (before CR LF or LF) and where the
// next line starts.
void LineAt(const std::string &data, size_t pos, size_t *lpTextEnd,
            size_t *lpNext) {
    size_t eol = data.find('\n', pos);
    *lpNext = eol == std::string::npos ? data.size() : eol + 1;
    size_t end = eol == std::string::npos ? data.size() : eol;
    if (end > pos && data[end - 1] == '\r')
        end--;
    *lpTextEnd = end;
}

// A field name is one or more printable characters other than the colon;
// a blank or a control character means the line is no field.
bool IsFieldName(const std::string &line, size_t colon) {
    if (colon == 0 || colon == std::string::npos)
        return false;
    for (size_t i = 0; i < colon; i++)
        if (line[i] <= ' ' || line[i] > '~')
            return false;
    return true;
}

// Whether a character may stand in a display name without quotes: the
// atom characters of RFC 5322, blanks between words, and the bytes of
// UTF-8 text.
bool IsPhraseChar(char c) {
    if ((unsigned char)c >= 0x80)
        return true;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
        (c >= '0' && c <= '9') || c == ' ')
        return true;
    static const char kAtext[] = "!#$%&'*+-/=?^_`{|}~";
    for (const char *p = kAtext; *p != '\0'; p++)
        if (c == *p)
            return true;
    return false;
}

// The address of one item of an address list, without unquoted blanks: an
// address has none, and the obsolete forms allow them around its dots and
// at sign. A route before the mailbox (<@relay:ann@example.org>) is dropped.
std::string FinishAddress(const std::string &text) {
    std::string address;
    bool bQuoted = false;
    for (size_t i = 0; i < text.size(); i++) {
        char c = text[i];
        if (bQuoted && c == '\\' && i + 1 < text.size()) {
            address += c;
            address += text[++i];
            continue;
        }
        if (c == '"')
            bQuoted = !bQuoted;
        if (!bQuoted && (c == ' ' || c == '\t' || c == '\r' || c == '\n'))
            continue;
        address += c;
    }
    if (!address.empty() && address[0] == '@') {
        size_t colon = address.find(':');
        address = colon == std::string::npos ? "" : address.substr(colon + 1);
    }
    return address;
}

} // namespace

HEADERBLOCK ScanHeader(const std::string &data) {
    HEADERBLOCK header;
    size_t pos = 0;
    while (pos < data.size()) {
        size_t textEnd = 0;
        size_t next = 0;
        LineAt(data, pos, &textEnd, &next);
        std::string line = data.substr(pos, textEnd - pos);
        if (line.empty()) {
            // The empty line that ends the header block: a message that
            // begins with one has a header block without fields.
            header.bPresent = true;
            break;
        }
        if (line[0] == ' ' || line[0] == '\t') {
            if (header.fields.empty())
                break; // a continuation before any field: the body
            header.fields.back().value += line;
            header.fields.back().end = next;
        } else {
            size_t colon = line.find(':');
            if (!IsFieldName(line, colon))
                break; // not a field: the body starts here
            HEADERFIELD field;
            field.name = line.substr(0, colon);
            field.value = line.substr(colon + 1);
            field.begin = pos;
            field.end = next;
            header.fields.push_back(field);
        }
        pos = next;
    }
    if (!header.fields.empty())
        header.bPresent = true;
    return header;
}

bool HasField(const HEADERBLOCK &header, const char *lpszName) {
    std::string name = Lower(lpszName);
    for (const HEADERFIELD &field : header.fields)
        if (Lower(field.name) == name)
            return true;
    return false;
}

std::vector<std::string> SplitAddressList(const std::string &list) {
    std::vector<std::string> addresses;
    // What the current item holds outside angle brackets, and inside them.
    std::string plain;
    std::string angle;
    bool bAngle = false;
    bool bAngleSeen = false;
    bool bQuoted = false;
    int nComment = 0;
    auto endItem = [&]() {
        std::string address = FinishAddress(bAngleSeen ? angle : plain);
        if (!address.empty())
            addresses.push_back(address);
        plain.clear();
        angle.clear();
        bAngle = false;
        bAngleSeen = false;
    };
    for (size_t i = 0; i < list.size(); i++) {
        char c = list[i];
        std::string &target = bAngle ? angle : plain;
        if (nComment > 0) {
            // Comments nest and may escape a parenthesis; all of it goes.
            if (c == '\\')
                i++;
            else if (c == '(')
                nComment++;
            else if (c == ')')
                nComment--;
            continue;
        }
        if (bQuoted) {
            target += c;
            if (c == '\\' && i + 1 < list.size())
                target += list[++i];
            else if (c == '"')
                bQuoted = false;
            continue;
        }
        switch (c) {
        case '"':
            bQuoted = true;
            target += c;
            break;
        case '(':
            nComment = 1;
            break;
        case '<':
            // Only the last angle address of an item counts.
            bAngle = true;
            bAngleSeen = true;
            angle.clear();
            break;
        case '>':
            if (bAngle)
                bAngle = false;
            else
                plain += c;
            break;
        case ',':
        case ';':
            // Inside angle brackets a comma belongs to a route.
            if (bAngle)
                angle += c;
            else
                endItem();
            break;
        case ':':
            // Outside angle brackets a colon ends a group's name, which is
            // no address; inside them it ends a route.
            if (bAngle)
                angle += c;
            else
                plain.clear();
            break;
        default:
            target += c;
            break;
        }
    }
    endItem();
    return addresses;
}

std::vector<std::string> HeaderRecipients(const HEADERBLOCK &header) {
    std::vector<std::string> addresses;
    for (const HEADERFIELD &field : header.fields) {
        std::string name = Lower(field.name);
        if (name != "to" && name != "cc" && name != "bcc")
            continue;
        for (const std::string &address : SplitAddressList(field.value))
            addresses.push_back(address);
    }
    return addresses;
}

void RemoveBccFields(std::string *lpData) {
    HEADERBLOCK header = ScanHeader(*lpData);
    // From the last field to the first, so that the earlier offsets hold.
    for (size_t i = header.fields.size(); i-- > 0;) {
        const HEADERFIELD &field = header.fields[i];
        if (Lower(field.name) == "bcc")
            lpData->erase(field.begin, field.end - field.begin);
    }
}

void EndAtDotLine(std::string *lpData) {
    size_t pos = 0;
    while (pos < lpData->size()) {
        size_t textEnd = 0;
        size_t next = 0;
        LineAt(*lpData, pos, &textEnd, &next);
        if (textEnd - pos == 1 && (*lpData)[pos] == '.') {
            lpData->resize(pos);
            return;
        }
        pos = next;
    }
}

void AddMissingFields(std::string *lpData, const ADDEDFIELDS &fields) {
    HEADERBLOCK header = ScanHeader(*lpData);
    std::string text;
    if (!fields.date.empty() && !HasField(header, "Date"))
        text += "Date: " + fields.date + "\r\n";
    if (!fields.from.empty() && !HasField(header, "From"))
        text += "From: " + fields.from + "\r\n";
    if (!fields.messageId.empty() && !HasField(header, "Message-ID"))
        text += "Message-ID: " + fields.messageId + "\r\n";
    if (text.empty())
        return;
    if (!header.bPresent)
        text += "\r\n";
    lpData->insert(0, text);
}

std::string FormatMailbox(const std::string &fullName,
                          const std::string &address) {
    std::string name = Trim(fullName);
    if (name.empty())
        return address;
    bool bPlain = true;
    for (char c : name)
        if (!IsPhraseChar(c))
            bPlain = false;
    if (!bPlain) {
        std::string quoted = "\"";
        for (char c : name) {
            if (c == '"' || c == '\\')
                quoted += '\\';
            // A line break would end the field; it becomes a blank.
            quoted += (c == '\r' || c == '\n') ? ' ' : c;
        }
        name = quoted + "\"";
    }
    return name + " <" + address + ">";
}

std::string MakeMessageId(const std::string &domain) {
    // 128 random bits: no two messages of any sender share an identifier.
    unsigned int aRandom[4];
    try {
        std::random_device device;
        for (unsigned int &value : aRandom)
            value = device();
    } catch (...) {
        // Without a source of randomness, the clock's finest count mixed
        // up; still unique enough for the messages of one host.
        std::seed_seq seed{
            (unsigned int)std::chrono::high_resolution_clock::now()
                .time_since_epoch()
                .count(),
            (unsigned int)(size_t)&aRandom};
        std::mt19937 engine(seed);
        for (unsigned int &value : aRandom)
            value = engine();
    }
    char szText[64]; // 32 hex digits, a dot and 20 digits at most
    snprintf(szText, sizeof(szText), "%08x%08x%08x%08x.%lld", aRandom[0],
             aRandom[1], aRandom[2], aRandom[3], (long long)time(nullptr));
    return std::string("<") + szText + "@" +
           (domain.empty() ? std::string("localhost") : domain) + ">";
}
