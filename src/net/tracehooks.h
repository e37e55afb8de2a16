// tracehooks.h - the tables bound from the trace library: its nine
// functions (tracefunctions.h) and its 38 hooks on the socket calls. A bound
// hook receives the wrapped call's result followed by its arguments, after the
// call, and returns the result the wrapper hands on. Every entry is empty until
// the first enabling loads the trace library; an entry whose name the library
// does not export stays empty and is never called.
#ifndef SMTPCLIENT_TRACEHOOKS_H
#define SMTPCLIENT_TRACEHOOKS_H

#include "core.h"
#include "net/socketfunctions.h"
#include "net/tracefunctions.h"

#define TRACE_FUNCTION_ENTRY(type, name, args) type(WINAPI *pfn_##name) args;
typedef struct TRACEFUNCTIONS {
    TRACE_FUNCTIONS(TRACE_FUNCTION_ENTRY)
} TRACEFUNCTIONS;
#undef TRACE_FUNCTION_ENTRY

// The hooks, one for each TRACED entry of the socket table, in table order:
// the result type, and the parameters of SOCKET_HOOK_PARAMS (the call's
// result first, then the call's own parameters; a call without a result
// gives only its parameters).
#define TRACE_HOOK_ENTRY(trace, module, form, type, name, Word, ...)           \
    SOCKET_IF_##trace(type(WINAPI *pfn_TX_##name)                              \
                          SOCKET_HOOK_PARAMS(form, type, __VA_ARGS__);)
typedef struct TRACEHOOKS {
    SOCKET_TABLE_FUNCTIONS(TRACE_HOOK_ENTRY)
} TRACEHOOKS;
#undef TRACE_HOOK_ENTRY

// Zero at load; filled once by the first enabling that loads the trace
// library, and never cleared: the library is never unloaded.
extern HMODULE volatile g_hTraceLibrary;
extern TRACEFUNCTIONS g_TraceFunctions;
extern TRACEHOOKS g_TraceHooks;
// Enablings not yet released; changed only by atomic operations.
extern volatile LONG g_nTraceUsers;

#endif
