// trace.h - the trace facility as the rest of the library sees it: enabling
// and releasing the outside trace library, the lines and dumps the library
// writes into the trace itself, and the marking of sends that carry a
// secret.
#ifndef SMTPCLIENT_TRACE_H
#define SMTPCLIENT_TRACE_H

#include "core.h"
#include "frame/textbuilder.h"

// What the trace sees in place of the bytes of a send marked secret.
#define TRACE_HIDDEN_TEXT "[credentials hidden]"

// Loads the trace library on first use and switches tracing on: 0 when the
// socket library is not bound or the trace library cannot be loaded,
// otherwise the trace library's own result.
INT EnableTrace(LPCSTR lpszTraceFile, DWORD dwTraceFlags);

// Releases one enabling, as SmtpDisableTrace and the final uninitialisation
// do: 0 when none is outstanding, otherwise the trace library's result.
INT DisableTrace(void);

// Hands bytes to the trace library (a hex dump with TRACE_HEXDUMP; length 0
// means a terminated text line). 0 when the trace library is not loaded.
// While the calling thread is inside a secret section the bytes are
// replaced by TRACE_HIDDEN_TEXT.
INT TraceWrite(DWORD dwTraceFlags, LPCVOID lpBuffer, INT cbBuffer);

// The same for bytes the server sent, which never hold the caller's secret:
// they are recorded also inside a secret section (the replies of a login).
INT TraceWriteReceived(DWORD dwTraceFlags, LPCVOID lpBuffer, INT cbBuffer);

// Formats one text line (printf conventions, at most 1023 characters; a
// longer line is cut) and hands it to the trace library with TRACE_HEXDUMP
// cleared.
INT TraceFormat(DWORD dwTraceFlags, LPCSTR lpszFormat, ...)
    __attribute__((format(TEXT_PRINTF_FORMAT, 2, 3)));

// A secret section of the calling thread: between the two calls every send
// wrapper call and every TraceWrite of this thread hands TRACE_HIDDEN_TEXT
// to the trace instead of the real bytes, which still go to the socket
// unchanged. Sections nest; an end without a begin does nothing.
void TraceBeginSecret(void);
void TraceEndSecret(void);
BOOL TraceIsSecret(void);

#endif
