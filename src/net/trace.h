// trace.h - the trace facility as the rest of the library sees it.
#ifndef SMTPCLIENT_TRACE_H
#define SMTPCLIENT_TRACE_H

#include "core.h"

// Releases one enabling of the trace library, as the final uninitialisation
// does; nothing happens while tracing was never enabled.
void DisableTrace(void);

#endif
