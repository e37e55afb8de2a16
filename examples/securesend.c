/*
 * securesend.c - an example of the smtpclient library: a secured, logged-in
 * submission of a message kept in a file.
 *
 *   securesend [--implicit-tls] HOST PORT USER SENDER RECIPIENT FILE
 *
 * The password is taken from the environment variable SMTP_PASSWORD, never
 * from the command line, where other users of the machine could read it.
 *
 * Without --implicit-tls the program connects in the clear and upgrades the
 * connection with STARTTLS (port 587 or 25 as a rule); with it, TLS starts
 * with the first byte (port 465 as a rule). The two differ in the connect
 * options only: STARTTLS is SMTP_OPTION_SECURE beside SMTP_OPTION_EXTENDED,
 * TLS from the first byte needs SMTP_OPTION_SECURE_NOEXT as well (port 465
 * alone does not select it). Either way the session is never left
 * unencrypted, and the server's certificate must be trusted and issued for
 * HOST.
 *
 * The program prints the security details of the session, logs in with
 * AUTH LOGIN, which a server commonly offers on a secured session only, and
 * sends the file as it is: the library changes its line ends to CR LF and
 * doubles the periods that start a line, and uses the file's size for the
 * SIZE parameter. Exit code 0 when the server accepted the message, 1 when
 * a step failed, 2 for a wrong command line.
 */
#include <smtpclient.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Library error texts and reply texts shown here fit this size; longer
 * reply texts are cut. */
#define TEXT_SIZE 512

/* Reports a failed step: the library's text of the error and, when the
 * server refused, its reply. Returns the exit code of a failure. */
static int Fail(HCLIENT hClient, const char *lpszStep) {
    char szError[TEXT_SIZE] = "";
    SMTP_DWORD dwError = SmtpGetLastError();
    SmtpGetErrorStringA(dwError, szError, sizeof(szError));
    fprintf(stderr, "securesend: %s: %s (0x%08lX)\n", lpszStep, szError,
            (unsigned long)dwError);
    int nCode =
        hClient != INVALID_CLIENT ? SmtpGetResultCode(hClient) : SMTP_ERROR;
    if (nCode >= 400) {
        char szReply[TEXT_SIZE] = "";
        SmtpGetResultStringA(hClient, szReply, sizeof(szReply));
        fprintf(stderr, "securesend: the server said: %d %s\n", nCode, szReply);
    }
    return 1;
}

/* Prints the protocol side of the secured session and the server's
 * certificate. */
static void PrintSecurity(HCLIENT hClient) {
    SECURITYINFOA info;
    memset(&info, 0, sizeof(info));
    info.dwSize = sizeof(info);
    if (!SmtpGetSecurityInformationA(hClient, &info) ||
        info.dwCertStatus != SECURITY_CERTIFICATE_VALID)
        return;
    printf("secured, %lu-bit cipher\n", (unsigned long)info.dwCipherStrength);
    printf("server certificate: %s\n",
           info.lpszCertSubject != NULL ? info.lpszCertSubject : "");
    printf("issued by: %s\n",
           info.lpszCertIssuer != NULL ? info.lpszCertIssuer : "");
    printf("valid until: %04u-%02u-%02u\n", info.stCertExpires.wYear,
           info.stCertExpires.wMonth, info.stCertExpires.wDay);
}

int main(int argc, char **argv) {
    int nArg = 1;
    SMTP_DWORD dwOptions = SMTP_OPTION_EXTENDED | SMTP_OPTION_SECURE;
    if (argc > 1 && strcmp(argv[1], "--implicit-tls") == 0) {
        dwOptions |= SMTP_OPTION_SECURE_NOEXT;
        nArg++;
    }
    if (argc - nArg != 6) {
        fprintf(stderr, "usage: securesend [--implicit-tls] HOST PORT USER "
                        "SENDER RECIPIENT FILE\n");
        return 2;
    }
    const char *lpszHost = argv[nArg];
    int nPort = atoi(argv[nArg + 1]);
    const char *lpszUser = argv[nArg + 2];
    const char *lpszSender = argv[nArg + 3];
    const char *lpszRecipient = argv[nArg + 4];
    const char *lpszFile = argv[nArg + 5];
    const char *lpszPassword = getenv("SMTP_PASSWORD");
    if (lpszPassword == NULL || lpszPassword[0] == '\0') {
        fprintf(stderr, "securesend: set SMTP_PASSWORD to the password\n");
        return 2;
    }

    if (!SmtpInitializeA(0))
        return Fail(INVALID_CLIENT, "the library cannot start");
    int nResult = 0;
    /* Null credentials: the default protocols and no client certificate. */
    HCLIENT hClient = SmtpConnectA(lpszHost, nPort, 30, dwOptions, NULL, NULL);
    if (hClient == INVALID_CLIENT) {
        nResult = Fail(hClient, "cannot connect");
    } else {
        PrintSecurity(hClient);
        if (SmtpAuthenticateA(hClient, SMTP_AUTH_LOGIN, lpszUser,
                              lpszPassword) == SMTP_ERROR)
            nResult = Fail(hClient, "cannot log in");
        else if (SmtpSendMessageA(hClient, lpszSender, lpszRecipient, lpszFile,
                                  0, SMTP_MESSAGE_FILE) == SMTP_ERROR)
            nResult = Fail(hClient, "the message was not sent");
        else
            printf("message accepted (%d)\n", SmtpGetResultCode(hClient));
        SmtpDisconnect(hClient);
    }
    SmtpUninitialize();
    return nResult;
}
