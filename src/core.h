// core.h - what every source file of the library includes: the platform's
// Windows interfaces (the real ones on Windows, the library's own layer
// elsewhere) and the public declarations.
#ifndef SMTPCLIENT_CORE_H
#define SMTPCLIENT_CORE_H

#include <windows.h>
#include <winsock.h>
#include <wincrypt.h>
// <sspi.h> declares the calls of an application (rather than of a kernel
// driver) only when SECURITY_WIN32 is defined: the name picks one of its
// interfaces, it tests no system.
#ifndef SECURITY_WIN32
#define SECURITY_WIN32
#endif
#include <sspi.h>
#include <schannel.h>

#include "smtpclient.h"

#endif
