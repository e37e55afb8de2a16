// config.h - smtpsend's configuration file: settings for all accounts (the
// defaults section and the lines before the first account) and named
// accounts, one "key value" line each. The man page smtpsend(1) describes
// the format; this reader checks every line of the file, so a mistake in
// an account that is not used is still reported.
#ifndef SMTPSEND_CONFIG_H
#define SMTPSEND_CONFIG_H

#include <string>

// Where an account's password comes from.
enum PASSWORDSOURCE {
    PASSWORD_NONE, // the file names none
    PASSWORD_TEXT, // password: the text itself
    PASSWORD_EVAL, // passwordeval: the first line a command prints
    PASSWORD_FILE  // passwordfile: the first line of a file
};

// Connection security of an account.
enum TLSMODE { TLS_UNSET, TLS_NONE, TLS_STARTTLS, TLS_IMPLICIT };

// The settings of one account, the defaults merged in. Empty texts and
// zero numbers are settings the file does not make.
struct ACCOUNT {
    std::string name; // empty: the defaults alone
    std::string host;
    int nPort = 0;
    TLSMODE tls = TLS_UNSET;
    std::string user;
    PASSWORDSOURCE passwordSource = PASSWORD_NONE;
    std::string password;       // the text, the command or the file name
    std::string passwordOrigin; // "FILE:LINE" of the password's line
    std::string cacert;
    std::string capath;
    std::string from;
    std::string localName;
    int nTimeout = 0;
};

// How reading the configuration ended.
enum CONFIGSTATUS {
    CONFIG_OK,         // the account is filled in
    CONFIG_ABSENT,     // there is no file (only for a file not asked for)
    CONFIG_UNREADABLE, // the file cannot be opened or read
    CONFIG_MALFORMED,  // a line is wrong, or no such account
    CONFIG_INSECURE    // the file holds a password and others may read it
};

// The default place of the file: ${XDG_CONFIG_HOME:-~/.config}/smtpsend/
// config, on Windows under %APPDATA% when XDG_CONFIG_HOME is not set. Empty
// when neither the variable nor a home folder is known.
std::string DefaultConfigPath();

// Reads the file and fills lpAccount with the account named (empty: the
// account "default" when there is one, else the defaults alone). A missing
// file is CONFIG_ABSENT when bRequired is false. On a failure lpError holds
// one line naming the file, and the line where there is one.
CONFIGSTATUS LoadAccount(const std::string &path, bool bRequired,
                         const std::string &accountName, ACCOUNT *lpAccount,
                         std::string *lpError);

// A leading "~/" of a file name, as the home folder.
std::string ExpandHome(const std::string &path);

#endif
