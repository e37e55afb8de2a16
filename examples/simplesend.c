/* simplesend.c - one message in one call, in blocking mode, with
 * smtpclient.h alone.   simplesend HOST PORT SENDER RECIPIENT
 * Exit code 0 when the server accepted the message, 1 when it was not sent
 * (the library's text of the error on stderr), 2 for a wrong command line. */
#include <smtpclient.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char **argv) {
    if (argc != 5) {
        fprintf(stderr, "usage: simplesend HOST PORT SENDER RECIPIENT\n");
        return 2;
    }
    /* Headers, an empty line, the body; the library sends the lines with
     * CR LF, and the size 0 stands for the text's own length. */
    static const char szMessage[] = "Subject: simplesend example\n\n"
                                    "One message, sent in one call.\n";
    HCLIENT hClient = INVALID_CLIENT;
    char szError[256] = "";
    int nResult = 1;
    if (SmtpInitializeA(0) &&
        (hClient = SmtpConnectA(argv[1], atoi(argv[2]), 30,
                                SMTP_OPTION_EXTENDED, NULL, NULL)) !=
            INVALID_CLIENT &&
        SmtpSendMessageA(hClient, argv[3], argv[4], szMessage, 0,
                         SMTP_MESSAGE_MEMORY) == 0)
        nResult = 0;
    else /* the text of the calling thread's last error (code 0) */
        SmtpGetErrorStringA(0, szError, sizeof(szError));
    if (hClient != INVALID_CLIENT)
        SmtpDisconnect(hClient); /* QUIT; the handle is released */
    SmtpUninitialize();
    if (nResult != 0)
        fprintf(stderr, "simplesend: not sent: %s\n", szError);
    return nResult;
}
