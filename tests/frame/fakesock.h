// fakesock.h - the counters of the stand-in socket library, read by the
// tests through GetProcAddress on the module the library loaded.
#ifndef SMTPCLIENT_TESTS_FAKESOCK_H
#define SMTPCLIENT_TESTS_FAKESOCK_H

typedef struct FAKESOCKCOUNTERS {
    long nStartups;              // WSAStartup calls
    long nCleanups;              // WSACleanup calls
    long nHooksSet;              // WSASetBlockingHook calls
    long nUnhooks;               // WSAUnhookBlockingHook calls
    unsigned short wLastVersion; // version word of the last WSAStartup
    void *lpfnHook; // hook installed by the last WSASetBlockingHook
} FAKESOCKCOUNTERS;

#endif
