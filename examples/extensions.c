/*
 * extensions.c - an example of the smtpclient library: what a server
 * offers. It connects with EHLO, prints the text of the server's EHLO reply
 * and then, one per line, the service extensions the library recognised in
 * it (SmtpGetExtendedOptions), and disconnects.
 *
 *   extensions [--starttls] HOST PORT
 *
 * With --starttls the connection is upgraded with STARTTLS first, and what
 * is printed is the reply to the EHLO of the secured session: servers often
 * offer AUTH only there, and no longer offer STARTTLS. Exit code 0 when the
 * server answered EHLO, 1 when the connect failed or the server refused
 * EHLO, 2 for a wrong command line.
 */
#include <smtpclient.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Library error texts fit this size; the reply text is cut to it. */
#define TEXT_SIZE 4096

/* The extension bits and how servers spell them. */
static const struct {
    SMTP_DWORD dwBit;
    const char *lpszName;
} kExtensions[] = {
    {SMTP_EXTOPT_EXPN, "EXPN"},
    {SMTP_EXTOPT_VRFY, "VRFY"},
    {SMTP_EXTOPT_DSN, "DSN"},
    {SMTP_EXTOPT_SIZE, "SIZE"},
    {SMTP_EXTOPT_ETRN, "ETRN"},
    {SMTP_EXTOPT_8BITMIME, "8BITMIME"},
    {SMTP_EXTOPT_AUTHLOGIN, "AUTH LOGIN"},
    {SMTP_EXTOPT_STARTTLS, "STARTTLS"},
    {SMTP_EXTOPT_PIPELINING, "PIPELINING"},
};

static int Fail(const char *lpszWhat) {
    char szError[TEXT_SIZE] = "";
    SMTP_DWORD dwError = SmtpGetLastError();
    SmtpGetErrorStringA(dwError, szError, sizeof(szError));
    fprintf(stderr, "extensions: %s: %s (0x%08lX)\n", lpszWhat, szError,
            (unsigned long)dwError);
    return 1;
}

int main(int argc, char **argv) {
    int nArg = 1;
    SMTP_DWORD dwOptions = SMTP_OPTION_EXTENDED;
    if (argc > 1 && strcmp(argv[1], "--starttls") == 0) {
        dwOptions |= SMTP_OPTION_SECURE;
        nArg++;
    }
    if (argc - nArg != 2) {
        fprintf(stderr, "usage: extensions [--starttls] HOST PORT\n");
        return 2;
    }
    if (!SmtpInitializeA(0))
        return Fail("the library cannot start");
    HCLIENT hClient = SmtpConnectA(argv[nArg], atoi(argv[nArg + 1]), 30,
                                   dwOptions, NULL, NULL);
    if (hClient == INVALID_CLIENT) {
        int nResult = Fail("cannot connect");
        SmtpUninitialize();
        return nResult;
    }

    /* The last reply of the connect is the one to EHLO: its lines joined
     * into one text, without their codes. */
    char szReply[TEXT_SIZE] = "";
    SmtpGetResultStringA(hClient, szReply, sizeof(szReply));
    printf("EHLO reply: %d %s\n", SmtpGetResultCode(hClient), szReply);

    /* A server that refused EHLO was greeted with HELO instead: the session
     * then has no extensions, and this call says so. */
    SMTP_DWORD dwOffered = 0;
    int nResult = 0;
    if (!SmtpGetExtendedOptions(hClient, &dwOffered)) {
        nResult = Fail("no extensions");
    } else {
        for (size_t i = 0; i < sizeof(kExtensions) / sizeof(kExtensions[0]);
             i++)
            if (dwOffered & kExtensions[i].dwBit)
                printf("offered: %s\n", kExtensions[i].lpszName);
    }
    SmtpDisconnect(hClient);
    SmtpUninitialize();
    return nResult;
}
