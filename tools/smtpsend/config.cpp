// config.cpp - the reader of smtpsend's configuration file. Each line is a
// comment (#), empty, a section start ("defaults", "account NAME") or one
// setting "key value" whose value is the rest of the line without the
// blanks at its ends. Settings before the first section belong to the
// defaults. The file is refused when it holds a password and its mode lets
// the group or others read it (on Linux; Windows has no such mode bits).
#include "config.h"

#include "text.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <vector>

namespace {

// One section's settings as the file makes them; the merge takes those
// that are set.
struct SECTION {
    std::string name;
    // Line of the section's "account" line. It stays 0 for the defaults, which is how the
    // duplicate check in LoadAccount skips them.
    int nLine = 0;
    // Starts out all unset, so after parsing only the fields named in the file differ from the
    // values Merge ignores.
    ACCOUNT settings;
};

// Applies one "key value" line to a section; false with the reason.
bool ApplySetting(const std::string &key, const std::string &value,
                  const std::string &origin, ACCOUNT *lpSettings,
                  std::string *lpError) {
    if (key == "server" || key == "host") {
        std::string host, port;
        if (!SplitServer(value, &host, &port)) {
            *lpError = "not a server: '" + value +
                       "' (an IPv6 address with "
                       "a port is written [ADDRESS]:PORT)";
            return false;
        }
        // A server value without a port leaves nPort alone. "server" and "port" write the same
        // field, so the later line in a section wins: a server with port 587 followed by "port 25"
        // ends as 25.
        if (!port.empty() && !ParseNumber(port, 1, 65535, &lpSettings->nPort)) {
            *lpError = "not a port: '" + port + "'";
            return false;
        }
        // nPort may already be written here, but a failure makes LoadAccount give up the whole
        // file, so a half-applied section is never merged.
        if (host.empty()) {
            *lpError = "no server name in '" + value + "'";
            return false;
        }
        lpSettings->host = host;
    } else if (key == "port") {
        // The range has to exclude 0, because Merge reads 0 as "not set".
        if (!ParseNumber(value, 1, 65535, &lpSettings->nPort)) {
            *lpError = "port takes a number from 1 to 65535";
            return false;
        }
    } else if (key == "tls") {
        std::string mode = Lower(value);
        // "none" is a setting of its own, distinct from TLS_UNSET, so an account can turn off the
        // TLS mode that the defaults chose.
        if (mode == "none")
            lpSettings->tls = TLS_NONE;
        else if (mode == "starttls")
            lpSettings->tls = TLS_STARTTLS;
        else if (mode == "tls")
            lpSettings->tls = TLS_IMPLICIT;
        else {
            *lpError = "tls takes none, starttls or tls, not '" + value + "'";
            return false;
        }
    } else if (key == "user") {
        lpSettings->user = value;
    } else if (key == "password" || key == "passwordeval" ||
               key == "passwordfile") {
        // The three keys share one slot: a later password line in the same section replaces the
        // earlier one, whatever its kind.
        lpSettings->passwordSource = key == "password"       ? PASSWORD_TEXT
                                     : key == "passwordeval" ? PASSWORD_EVAL
                                                             : PASSWORD_FILE;
        // Only a file name gets its "~/" expanded; a password or a command is kept as written.
        lpSettings->password =
            key == "passwordfile" ? ExpandHome(value) : value;
        lpSettings->passwordOrigin = origin;
    } else if (key == "cacert" || key == "capath") {
#ifdef _WIN32
        *lpError = key + " is not used on Windows: the system's certificate "
                         "store says which servers are trusted";
        return false;
#else
        (key == "cacert" ? lpSettings->cacert : lpSettings->capath) =
            ExpandHome(value);
#endif
    } else if (key == "from") {
        lpSettings->from = value;
    } else if (key == "localname") {
        lpSettings->localName = value;
    } else if (key == "timeout") {
        if (!ParseNumber(value, 1, 3600, &lpSettings->nTimeout)) {
            *lpError = "timeout takes seconds from 1 to 3600";
            return false;
        }
    } else {
        *lpError = "unknown key '" + key + "'";
        return false;
    }
    return true;
}

// Takes the settings that a section makes over those of the base.
void Merge(const ACCOUNT &over, ACCOUNT *lpBase) {
    // A field counts as set when it differs from its initial value in ACCOUNT. A new field needs a
    // line here, or its setting is read and then lost.
    if (!over.host.empty())
        lpBase->host = over.host;
    if (over.nPort != 0)
        lpBase->nPort = over.nPort;
    if (over.tls != TLS_UNSET)
        lpBase->tls = over.tls;
    if (!over.user.empty())
        lpBase->user = over.user;
    // Source, text and origin move together, so a command from one section is never paired with
    // the kind or line of another.
    if (over.passwordSource != PASSWORD_NONE) {
        lpBase->passwordSource = over.passwordSource;
        lpBase->password = over.password;
        lpBase->passwordOrigin = over.passwordOrigin;
    }
    if (!over.cacert.empty())
        lpBase->cacert = over.cacert;
    if (!over.capath.empty())
        lpBase->capath = over.capath;
    if (!over.from.empty())
        lpBase->from = over.from;
    if (!over.localName.empty())
        lpBase->localName = over.localName;
    if (over.nTimeout != 0)
        lpBase->nTimeout = over.nTimeout;
}

// Reads one line of any length; false at the end of the file.
bool ReadLine(FILE *in, std::string *lpLine) {
    lpLine->clear();
    char buffer[512]; // a piece of a line; longer lines take several
    // fgets takes at most 511 characters at a time, so a line of 1000 characters and its newline
    // arrives in two pieces and is joined here.
    while (fgets(buffer, sizeof(buffer), in) != nullptr) {
        *lpLine += buffer;
        if (!lpLine->empty() && lpLine->back() == '\n')
            return true;
    }
    // A last line without a newline still counts as a line; the next call then finds nothing and
    // ends the loop. A read error ends it the same way, so the caller has to ask ferror.
    return !lpLine->empty();
}

} // namespace

std::string ExpandHome(const std::string &path) {
    // A bare "~" or a "~name/" path does not match and comes back unchanged.
    if (path.compare(0, 2, "~/") != 0)
        return path;
    const char *lpszHome = getenv("HOME");
#ifdef _WIN32
    if (lpszHome == nullptr || *lpszHome == '\0')
        lpszHome = getenv("USERPROFILE");
#endif
    if (lpszHome == nullptr || *lpszHome == '\0')
        return path;
    // Dropping only the "~" keeps the slash: with HOME=/home/u, "~/ca.pem" becomes
    // "/home/u/ca.pem".
    return std::string(lpszHome) + path.substr(1);
}

std::string DefaultConfigPath() {
    const char *lpszConfig = getenv("XDG_CONFIG_HOME");
    if (lpszConfig != nullptr && *lpszConfig != '\0')
        return std::string(lpszConfig) + "/smtpsend/config";
#ifdef _WIN32
    const char *lpszAppData = getenv("APPDATA");
    if (lpszAppData != nullptr && *lpszAppData != '\0')
        return std::string(lpszAppData) + "\\smtpsend\\config";
#endif
    const char *lpszHome = getenv("HOME");
    if (lpszHome != nullptr && *lpszHome != '\0')
        return std::string(lpszHome) + "/.config/smtpsend/config";
    return "";
}

// Works in three stages: parse every line into sections, check the file as a whole, then merge the
// defaults and the chosen account. lpAccount is written only in the last stage, so it keeps its
// old contents on any result but CONFIG_OK.
CONFIGSTATUS LoadAccount(const std::string &path, bool bRequired,
                         const std::string &accountName, ACCOUNT *lpAccount,
                         std::string *lpError) {
    FILE *in = fopen(path.c_str(), "rb");
    if (in == nullptr) {
        // Saved at once, since building the message could change errno.
        int nError = errno;
        if (nError == ENOENT && !bRequired)
            return CONFIG_ABSENT;
        *lpError = "cannot open " + path + ": " + strerror(nError);
        return CONFIG_UNREADABLE;
    }

    std::vector<SECTION> sections(1); // [0]: the defaults
    // An index rather than a pointer, because push_back may move the sections.
    size_t nCurrent = 0;
    bool bPassword = false;
    std::string line;
    int nLine = 0;
    while (ReadLine(in, &line)) {
        // Comments and empty lines count too, so the numbers in messages match an editor's.
        nLine++;
        std::string origin = path + ":" + std::to_string(nLine);
        std::string text = Trim(line);
        if (text.empty() || text[0] == '#')
            continue;
        // "port 25" splits at 4 into "port" and "25". Without a blank the whole text is the key
        // and the value is empty.
        size_t blank = text.find_first_of(" \t");
        std::string key = text.substr(0, blank);
        std::string value =
            blank == std::string::npos ? "" : Trim(text.substr(blank));
        std::string error;
        if (key == "defaults") {
            if (!value.empty())
                error = "defaults takes no value";
            // "defaults" may come again after an account; its settings then add to the same first
            // section.
            nCurrent = 0;
        } else if (key == "account") {
            if (value.empty()) {
                error = "account needs a name";
            } else if (value.find_first_of(" \t") != std::string::npos) {
                error = "an account name is one word, not '" + value + "'";
            } else {
                for (const SECTION &section : sections)
                    if (section.nLine != 0 && section.name == value)
                        error = "account " + value + " is defined twice " +
                                "(first on line " +
                                std::to_string(section.nLine) + ")";
            }
            if (error.empty()) {
                SECTION section;
                section.name = value;
                section.nLine = nLine;
                sections.push_back(section);
                nCurrent = sections.size() - 1;
            }
        } else if (value.empty()) {
            error = key + " needs a value";
        } else {
            // The flag is set for a password in any section, not just the account asked for. The
            // other two password keys leave it alone, as they hold a command or a file name.
            if (ApplySetting(key, value, origin, &sections[nCurrent].settings,
                             &error) &&
                key == "password")
                bPassword = true;
        }
        if (!error.empty()) {
            fclose(in);
            *lpError = origin + ": " + error;
            return CONFIG_MALFORMED;
        }
    }
    // Asked before fclose, while the stream still exists.
    bool bFailed = ferror(in) != 0;
#ifndef _WIN32
    // Checks the open file rather than the path, so the mode belongs to the file that was read.
    // Mode 0640 counts as shared, 0600 does not.
    struct stat st;
    bool bShared =
        fstat(fileno(in), &st) == 0 && (st.st_mode & (S_IRGRP | S_IROTH)) != 0;
#else
    bool bShared = false;
#endif
    fclose(in);
    if (bFailed) {
        *lpError = "cannot read " + path;
        return CONFIG_UNREADABLE;
    }
    if (bPassword && bShared) {
        *lpError = path + " holds a password but the group or others may " +
                   "read it; make it private (chmod 600 " + path + ")";
        return CONFIG_INSECURE;
    }

    // The account named, or "default", over the defaults.
    std::string wanted = accountName.empty() ? "default" : accountName;
    const SECTION *lpChosen = nullptr;
    // Starts at 1 to pass over the defaults. The pointer stays valid because no section is added
    // after this.
    for (size_t i = 1; i < sections.size(); i++)
        if (sections[i].name == wanted)
            lpChosen = &sections[i];
    // A missing "default" account is an error only when the caller asked for it by name; with an
    // empty accountName the defaults alone will do.
    if (lpChosen == nullptr && !accountName.empty()) {
        *lpError = "no account " + accountName + " in " + path;
        return CONFIG_MALFORMED;
    }
    *lpAccount = ACCOUNT();
    // The order decides who wins: with "port 25" in the defaults and "port 587" in the account,
    // the second merge leaves 587, while fields the account does not set keep the defaults'
    // values.
    Merge(sections[0].settings, lpAccount);
    if (lpChosen != nullptr) {
        Merge(lpChosen->settings, lpAccount);
        lpAccount->name = lpChosen->name;
    }
    return CONFIG_OK;
}
