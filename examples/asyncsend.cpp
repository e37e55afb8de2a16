// asyncsend.cpp - an example of the smtpclient library in asynchronous mode.
//
//   asyncsend HOST PORT SENDER RECIPIENT
//
// The program creates a hidden window and starts an asynchronous connect
// with it: SmtpAsyncConnect returns at once, and everything else happens
// in the program's own message loop. The library reports the end of the
// connect as SMTP_EVENT_CONNECT; the handler of that event starts the
// transfer of a short generated message, whose progress comes as
// SMTP_EVENT_PROGRESS events, and when the server has accepted it the
// program disconnects and ends its loop. Exit code 0 when the message was
// accepted, 1 when something failed, 2 for a wrong command line.
//
// The same source builds on Windows and, with the library's own window
// layer, on Linux.
#include "smtpwin.h"
#include "smtpclient.h"

#include <stdio.h>
#include <stdlib.h>
#include <string>

namespace {

// The message the library sends the events as (any number from WM_USER).
const UINT WM_SMTP_EVENT = WM_USER + 100;
// The program's own message: send the message now.
const UINT WM_SEND_MESSAGE = WM_APP + 1;
// A guard against a server that never answers.
const UINT_PTR TIME_LIMIT_TIMER = 1;
const UINT TIME_LIMIT_MS = 60000;
// Seconds the library waits for each reply.
const INT REPLY_TIMEOUT = 30;
// Library error texts are well under this size.
const int ERROR_TEXT_SIZE = 256;

struct PROGRAM {
    const char *lpszSender;
    const char *lpszRecipient;
    std::string message;
    HCLIENT hClient = INVALID_CLIENT;
    int nExitCode = 1;
    bool bFinished = false;
};
PROGRAM g_Program;

void ReportError(const char *lpszWhat, DWORD dwError) {
    char szText[ERROR_TEXT_SIZE] = "";
    SmtpGetErrorStringA(dwError, szText, sizeof(szText));
    fprintf(stderr, "asyncsend: %s: %s (0x%08lX)\n", lpszWhat, szText,
            (unsigned long)dwError);
}

// Ends the session and, through WM_CLOSE, the window and the loop. It may
// run inside an event handler: the library allows a disconnect there, and
// the window goes only once the handler has returned.
void Finish(HWND hWnd, int nExitCode) {
    if (g_Program.bFinished)
        return;
    g_Program.bFinished = true;
    g_Program.nExitCode = nExitCode;
    if (g_Program.hClient != INVALID_CLIENT) {
        SmtpDisconnect(g_Program.hClient);
        g_Program.hClient = INVALID_CLIENT;
        printf("disconnected\n");
    }
    PostMessageA(hWnd, WM_CLOSE, 0, 0);
}

// A few kilobytes of text, so that the transfer takes several blocks.
std::string BuildMessage(const char *lpszSender, const char *lpszRecipient) {
    std::string message = std::string("From: <") + lpszSender + ">\r\n" +
                          "To: <" + lpszRecipient + ">\r\n" +
                          "Subject: asyncsend example\r\n\r\n";
    for (int i = 1; i <= 400; i++)
        message += "This is line " + std::to_string(i) +
                   " of a message sent in asynchronous mode.\r\n";
    return message;
}

void OnConnect(HWND hWnd, DWORD dwError) {
    if (dwError != 0) {
        ReportError("connect", dwError);
        Finish(hWnd, 1);
        return;
    }
    printf("connected\n");
    // The transfer runs the session in blocking mode for its duration,
    // which a session cannot switch to while one of its events is being
    // delivered; the handler therefore queues it for the message loop.
    PostMessageA(hWnd, WM_SEND_MESSAGE, 0, 0);
}

void OnProgress(void) {
    SMTPTRANSFERSTATUS status;
    if (SmtpGetTransferStatus(g_Program.hClient, &status) == 0)
        printf("progress: %lu of %lu bytes\n",
               (unsigned long)status.dwBytesCopied,
               (unsigned long)status.dwBytesTotal);
}

void SendTheMessage(HWND hWnd) {
    const std::string &message = g_Program.message;
    if (SmtpSendMessageA(g_Program.hClient, g_Program.lpszSender,
                         g_Program.lpszRecipient, message.data(),
                         (DWORD)message.size(), SMTP_MESSAGE_MEMORY) != 0) {
        ReportError("send", SmtpGetLastError());
        Finish(hWnd, 1);
        return;
    }
    printf("message accepted\n");
    Finish(hWnd, 0);
}

// The library's event message: the client handle, and the event with the
// low 16 bits of its error. The whole error is the thread's last error
// while the event is being handled.
void OnSmtpEvent(HWND hWnd, UINT nEventId, WORD wError) {
    DWORD dwError = wError != 0 ? SmtpGetLastError() : 0;
    switch (nEventId) {
    case SMTP_EVENT_CONNECT:
        OnConnect(hWnd, dwError);
        break;
    case SMTP_EVENT_PROGRESS:
        OnProgress();
        break;
    case SMTP_EVENT_DISCONNECT:
        if (!g_Program.bFinished) {
            fprintf(stderr, "asyncsend: the server closed the connection\n");
            Finish(hWnd, 1);
        }
        break;
    default:
        break; // replies, data to read: nothing to do here
    }
}

LRESULT CALLBACK WindowProc(HWND hWnd, UINT uMsg, WPARAM wParam,
                            LPARAM lParam) {
    if (uMsg == WM_SMTP_EVENT) {
        OnSmtpEvent(hWnd, LOWORD(lParam), HIWORD(lParam));
        return 0;
    }
    switch (uMsg) {
    case WM_SEND_MESSAGE:
        SendTheMessage(hWnd);
        return 0;
    case WM_TIMER:
        fprintf(stderr, "asyncsend: no answer in time\n");
        Finish(hWnd, 1);
        return 0;
    case WM_CLOSE:
        DestroyWindow(hWnd);
        return 0;
    case WM_DESTROY:
        KillTimer(hWnd, TIME_LIMIT_TIMER);
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcA(hWnd, uMsg, wParam, lParam);
    }
}

HWND CreateHiddenWindow(void) {
    WNDCLASSA wc = {};
    wc.lpfnWndProc = WindowProc;
    wc.lpszClassName = "AsyncSendWindow";
    if (RegisterClassA(&wc) == 0)
        return nullptr;
    // Never shown: the window exists to receive messages.
    return CreateWindowExA(0, "AsyncSendWindow", "asyncsend",
                           WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                           CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr,
                           nullptr, nullptr);
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 5) {
        fprintf(stderr, "usage: asyncsend HOST PORT SENDER RECIPIENT\n");
        return 2;
    }
    const char *lpszHost = argv[1];
    int nPort = atoi(argv[2]);
    g_Program.lpszSender = argv[3];
    g_Program.lpszRecipient = argv[4];
    g_Program.message = BuildMessage(argv[3], argv[4]);
    setvbuf(stdout, nullptr, _IONBF, 0);

    if (!SmtpInitializeA(0)) {
        ReportError("initialise", SmtpGetLastError());
        return 1;
    }
    HWND hWnd = CreateHiddenWindow();
    if (hWnd == nullptr) {
        fprintf(stderr, "asyncsend: cannot create a window\n");
        SmtpUninitialize();
        return 1;
    }
    SetTimer(hWnd, TIME_LIMIT_TIMER, TIME_LIMIT_MS, nullptr);

    // Returns at once; SMTP_EVENT_CONNECT follows from the message loop.
    g_Program.hClient =
        SmtpAsyncConnectA(lpszHost, nPort, REPLY_TIMEOUT, SMTP_OPTION_NONE,
                          nullptr, nullptr, hWnd, WM_SMTP_EVENT);
    if (g_Program.hClient == INVALID_CLIENT) {
        ReportError("connect", SmtpGetLastError());
        DestroyWindow(hWnd);
        SmtpUninitialize();
        return 1;
    }
    printf("connecting to %s port %d\n", lpszHost, nPort);

    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    SmtpUninitialize();
    return g_Program.nExitCode;
}
