// faketrace.h - the record kept by the stand-in trace library, read by the
// tests through FakeTraceLog on the module the library loaded. Plain types
// only, so the tests include it beside the library's own headers.
#ifndef SMTPCLIENT_TESTS_FAKETRACE_H
#define SMTPCLIENT_TESTS_FAKETRACE_H

// Bytes of a send or receive, or of a written line, kept per call: enough
// for the test data and a 1023-character line with its terminator.
#define FAKE_DATA_SIZE 2048
// Hook calls kept, the latest last.
#define FAKE_HOOK_CALLS 32

typedef struct FAKEHOOKCALL {
    char szHook[40];           // "TX_send"
    long long nResult;         // the call's result as the hook received it
    unsigned long long s;      // the socket argument, where there is one
    int nSocketError;          // read through WSASetupTrace's function
    int cbData;                // bytes of a send or receive, as passed
    char data[FAKE_DATA_SIZE]; // those bytes (at most FAKE_DATA_SIZE)
} FAKEHOOKCALL;

typedef struct FAKETRACELOG {
    long nSetups;
    void *lpfnGetLastError; // as WSASetupTrace received them
    void *lpfnSetLastError;

    long nEnables;
    int bFileNull;               // the last WSAEnableTrace's name was null
    char szFile[FAKE_DATA_SIZE]; // or this name
    unsigned long dwFlags;       // and these flags
    int nEnableResult;           // what WSAEnableTrace returns
    long nDisables;
    int nDisableResult; // what WSADisableTrace returns

    long nWrites;
    unsigned long dwWriteFlags; // the last VEZEdireWrite
    int cbWrite;
    char write[FAKE_DATA_SIZE]; // its bytes, or its line with terminator

    long nHookCalls;
    FAKEHOOKCALL calls[FAKE_HOOK_CALLS]; // ring: call n at n % size
    int bReplaceResult; // int-result hooks return nReplacement instead
    int nReplacement;
} FAKETRACELOG;

#endif
