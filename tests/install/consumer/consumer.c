/*
 * consumer.c - a program built outside the source tree against an
 * installed smtpclient, by CMake (find_package) and by pkg-config alike.
 * It uses smtpclient.h alone, with its prefixed types, so the installed
 * headers must be complete without smtpwin.h. It checks that the installed
 * header's version is the library's, sends one message over STARTTLS, and
 * prints the files of the library and of its modules as the process mapped
 * them, one "mapped: PATH" line each, for consumer_test.sh to check where
 * they came from.
 *
 *   consumer HOST PORT RECIPIENT
 *
 * Exit code 0 when the server accepted the message, 1 when a step failed,
 * 2 for a wrong command line.
 */
#include <smtpclient.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Library error texts are well under this size. */
#define ERROR_TEXT_SIZE 256
/* A line of /proc/self/maps: the fields before the path take under 100
   characters, the path at most PATH_MAX (4096). */
#define MAPS_LINE_SIZE 4200

static int Fail(const char *lpszWhat) {
    char szText[ERROR_TEXT_SIZE] = "";
    SMTP_DWORD dwError = SmtpGetLastError();
    SmtpGetErrorStringA(dwError, szText, sizeof(szText));
    fprintf(stderr, "consumer: %s: %s (0x%08lX)\n", lpszWhat, szText,
            (unsigned long)dwError);
    return 1;
}

/* Prints each file of the process whose name holds "libsmtpclient", once. */
static void PrintMappedFiles(void) {
    char szLine[MAPS_LINE_SIZE];
    char szLast[MAPS_LINE_SIZE] = "";
    FILE *lpMaps = fopen("/proc/self/maps", "r");
    if (lpMaps == NULL)
        return;
    while (fgets(szLine, sizeof(szLine), lpMaps) != NULL) {
        const char *lpszPath = strchr(szLine, '/');
        if (lpszPath == NULL || strstr(lpszPath, "libsmtpclient") == NULL ||
            strcmp(lpszPath, szLast) == 0)
            continue;
        /* A file's mappings are next to each other. */
        strcpy(szLast, lpszPath);
        printf("mapped: %s", lpszPath);
    }
    fclose(lpMaps);
}

int main(int argc, char **argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: consumer HOST PORT RECIPIENT\n");
        return 2;
    }
    INITDATAA data;
    memset(&data, 0, sizeof(data));
    data.dwSize = sizeof(data);
    if (!SmtpInitializeA((SMTP_DWORD_PTR)&data))
        return Fail("the library cannot start");
    printf("version: %lu.%lu.%lu\n", (unsigned long)data.dwVersionMajor,
           (unsigned long)data.dwVersionMinor,
           (unsigned long)data.dwVersionBuild);
    if (data.dwVersionMajor != SMTPCLIENT_VERSION_MAJOR ||
        data.dwVersionMinor != SMTPCLIENT_VERSION_MINOR ||
        data.dwVersionBuild != SMTPCLIENT_VERSION_BUILD) {
        fprintf(stderr, "consumer: the header is version %d.%d.%d\n",
                SMTPCLIENT_VERSION_MAJOR, SMTPCLIENT_VERSION_MINOR,
                SMTPCLIENT_VERSION_BUILD);
        SmtpUninitialize();
        return 1;
    }

    HCLIENT hClient =
        SmtpConnectA(argv[1], atoi(argv[2]), 30,
                     SMTP_OPTION_EXTENDED | SMTP_OPTION_SECURE, NULL, NULL);
    if (hClient == INVALID_CLIENT) {
        int nResult = Fail("cannot connect");
        SmtpUninitialize();
        return nResult;
    }
    static const char szMessage[] =
        "From: consumer@install.test\r\n"
        "Subject: from the installed library\r\n"
        "\r\n"
        "One message from a program built against the installed library.\r\n";
    int nResult = 0;
    if (SmtpSendMessageA(hClient, "consumer@install.test", argv[3], szMessage,
                         sizeof(szMessage) - 1,
                         SMTP_MESSAGE_MEMORY) == SMTP_ERROR)
        nResult = Fail("the message was not accepted");
    PrintMappedFiles();
    if (SmtpDisconnect(hClient) == SMTP_ERROR && nResult == 0)
        nResult = Fail("cannot disconnect");
    SmtpUninitialize();
    return nResult;
}
