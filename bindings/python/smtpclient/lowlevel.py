"""The C interface of the smtpclient library, declared with ctypes.

Every exported function is declared with the prototype of
``include/smtpclient.h`` (``argtypes`` and ``restype``); the records are
``ctypes.Structure`` classes with the header's field layout, and
``SMTPEVENTPROC`` is the callback type with the library's calling
convention. ``library()`` loads the library once (see ``_loader`` for where
it is looked for) and returns it with every function declared::

    from smtpclient import lowlevel
    lib = lowlevel.library()
    lib.SmtpInitializeA(0)

Widths are those of the Windows model on every platform: BOOL, INT, LONG,
DWORD and UINT are 32 bits, handles and the _PTR types pointer-sized, and
WCHAR a 16-bit UTF-16 unit. The wide (W) functions therefore take
``POINTER(c_uint16)`` text, never ``c_wchar`` (32 bits on Linux); the
Pythonic layer uses the 8-bit (A) functions with UTF-8 text.
"""

import ctypes
import sys
import threading
from ctypes import POINTER

from . import _loader

__all__ = [
    "BOOL", "INT", "UINT", "DWORD", "DWORD_PTR", "HRESULT", "HCLIENT",
    "WCHAR", "LPWSTR", "LPDWORD", "HWND", "CALLBACK_FACTORY",
    "SYSTEMTIME", "DLLVERSIONINFO", "INITDATAA", "INITDATAW",
    "SECURITYCREDENTIALSA", "SECURITYCREDENTIALSW", "SECURITYINFOA",
    "SECURITYINFOW", "SMTPTRANSFERSTATUS", "SMTPEVENTPROC",
    "INITDATA", "SECURITYCREDENTIALS", "SECURITYINFO",
    "LPSECURITYCREDENTIALSA", "LPSECURITYCREDENTIALSW",
    "PROTOTYPES", "EXPORTS", "declare", "library", "library_path",
]

# Fundamental types (smtptypes.h).
BOOL = ctypes.c_int32
INT = ctypes.c_int32
UINT = ctypes.c_uint32
DWORD = ctypes.c_uint32
WORD = ctypes.c_uint16
DWORD_PTR = ctypes.c_size_t  # uintptr_t
HRESULT = ctypes.c_int32
HCLIENT = ctypes.c_int32
WCHAR = ctypes.c_uint16  # a UTF-16 unit, not ctypes.c_wchar
LPSTR = ctypes.c_char_p
LPCSTR = ctypes.c_char_p
LPWSTR = POINTER(WCHAR)
LPCWSTR = POINTER(WCHAR)
LPVOID = ctypes.c_void_p
LPCVOID = ctypes.c_void_p
LPDWORD = POINTER(DWORD)
HWND = ctypes.c_void_p

# The callback convention: __stdcall on 32-bit Windows (WINFUNCTYPE is the
# platform's one convention on 64-bit Windows), the C convention elsewhere.
if sys.platform == "win32":
    CALLBACK_FACTORY = ctypes.WINFUNCTYPE
else:
    CALLBACK_FACTORY = ctypes.CFUNCTYPE


class SYSTEMTIME(ctypes.Structure):
    """A date and time in the Windows layout (eight 16-bit fields)."""
    _fields_ = [
        ("wYear", WORD),
        ("wMonth", WORD),
        ("wDayOfWeek", WORD),
        ("wDay", WORD),
        ("wHour", WORD),
        ("wMinute", WORD),
        ("wSecond", WORD),
        ("wMilliseconds", WORD),
    ]


class DLLVERSIONINFO(ctypes.Structure):
    """Version record of DllGetVersion."""
    _fields_ = [
        ("cbSize", DWORD),
        ("dwMajorVersion", DWORD),
        ("dwMinorVersion", DWORD),
        ("dwBuildNumber", DWORD),
        ("dwPlatformID", DWORD),
    ]


class INITDATAA(ctypes.Structure):
    """Initialisation record of SmtpInitializeA and SmtpInitializeExA."""
    _fields_ = [
        ("dwSize", DWORD),
        ("dwVersionMajor", DWORD),
        ("dwVersionMinor", DWORD),
        ("dwVersionBuild", DWORD),
        ("dwOptions", DWORD),
        ("dwReserved1", DWORD),
        ("dwReserved2", DWORD_PTR),
        ("szDescription", ctypes.c_char * 132),
    ]


class INITDATAW(ctypes.Structure):
    """Initialisation record of SmtpInitializeW and SmtpInitializeExW."""
    _fields_ = [
        ("dwSize", DWORD),
        ("dwVersionMajor", DWORD),
        ("dwVersionMinor", DWORD),
        ("dwVersionBuild", DWORD),
        ("dwOptions", DWORD),
        ("dwReserved1", DWORD),
        ("dwReserved2", DWORD_PTR),
        ("szDescription", WCHAR * 130),
    ]


class SECURITYCREDENTIALSA(ctypes.Structure):
    """Security credentials of a secure connection, 8-bit strings."""
    _fields_ = [
        ("dwSize", DWORD),
        ("dwProtocol", DWORD),
        ("dwOptions", DWORD),
        ("dwReserved1", DWORD),
        ("dwReserved2", DWORD),
        ("lpszUserName", LPSTR),
        ("lpszPassword", LPSTR),
        ("lpszCertStore", LPSTR),
        ("lpszCertName", LPSTR),
        ("dwReserved3", DWORD),
    ]


class SECURITYCREDENTIALSW(ctypes.Structure):
    """Security credentials of a secure connection, wide strings."""
    _fields_ = [
        ("dwSize", DWORD),
        ("dwProtocol", DWORD),
        ("dwOptions", DWORD),
        ("dwReserved1", DWORD),
        ("dwReserved2", DWORD),
        ("lpszUserName", LPWSTR),
        ("lpszPassword", LPWSTR),
        ("lpszCertStore", LPWSTR),
        ("lpszCertName", LPWSTR),
        ("dwReserved3", DWORD),
    ]


class SECURITYINFOA(ctypes.Structure):
    """Security details of a connection, 8-bit name strings."""
    _fields_ = [
        ("dwSize", DWORD),
        ("dwProtocol", DWORD),
        ("dwCipher", DWORD),
        ("dwCipherStrength", DWORD),
        ("dwHash", DWORD),
        ("dwHashStrength", DWORD),
        ("dwKeyExchange", DWORD),
        ("dwCertStatus", DWORD),
        ("stCertIssued", SYSTEMTIME),
        ("stCertExpires", SYSTEMTIME),
        # Read as bytes: reading the field copies the session's text.
        ("lpszCertIssuer", LPSTR),
        ("lpszCertSubject", LPSTR),
    ]


class SECURITYINFOW(ctypes.Structure):
    """Security details of a connection, wide name strings."""
    _fields_ = [
        ("dwSize", DWORD),
        ("dwProtocol", DWORD),
        ("dwCipher", DWORD),
        ("dwCipherStrength", DWORD),
        ("dwHash", DWORD),
        ("dwHashStrength", DWORD),
        ("dwKeyExchange", DWORD),
        ("dwCertStatus", DWORD),
        ("stCertIssued", SYSTEMTIME),
        ("stCertExpires", SYSTEMTIME),
        ("lpszCertIssuer", LPWSTR),
        ("lpszCertSubject", LPWSTR),
    ]


class SMTPTRANSFERSTATUS(ctypes.Structure):
    """Progress of the message being sent."""
    _fields_ = [
        ("dwBytesTotal", DWORD),
        ("dwBytesCopied", DWORD),
        ("dwBytesPerSecond", DWORD),
        ("dwTimeElapsed", DWORD),
        ("dwTimeEstimated", DWORD),
    ]


# The names without suffix are the 8-bit forms, as in a build without
# UNICODE.
INITDATA = INITDATAA
SECURITYCREDENTIALS = SECURITYCREDENTIALSA
SECURITYINFO = SECURITYINFOA

LPSECURITYCREDENTIALSA = POINTER(SECURITYCREDENTIALSA)
LPSECURITYCREDENTIALSW = POINTER(SECURITYCREDENTIALSW)

#: void (CALLBACK *)(HCLIENT hClient, UINT nEventId, DWORD dwError,
#: DWORD_PTR dwParam)
SMTPEVENTPROC = CALLBACK_FACTORY(None, HCLIENT, UINT, DWORD, DWORD_PTR)

#: name -> (restype, argtypes) of every exported function.
PROTOTYPES = {
    # Library lifecycle
    "DllGetVersion": (HRESULT, [POINTER(DLLVERSIONINFO)]),
    "SmtpInitializeA": (BOOL, [DWORD_PTR]),
    "SmtpInitializeW": (BOOL, [DWORD_PTR]),
    "SmtpInitializeExA": (BOOL, [LPCSTR, DWORD_PTR]),
    "SmtpInitializeExW": (BOOL, [LPCWSTR, DWORD_PTR]),
    "SmtpUninitialize": (None, []),
    # Errors
    "SmtpGetLastError": (DWORD, []),
    "SmtpSetLastError": (None, [DWORD]),
    "SmtpGetErrorStringA": (INT, [DWORD, LPSTR, INT]),
    "SmtpGetErrorStringW": (INT, [DWORD, LPWSTR, INT]),
    # Client handles
    "SmtpAttachThread": (DWORD, [HCLIENT, DWORD]),
    # Connecting
    "SmtpConnectA": (HCLIENT, [LPCSTR, INT, INT, DWORD, LPCSTR,
                               LPSECURITYCREDENTIALSA]),
    "SmtpConnectW": (HCLIENT, [LPCWSTR, INT, INT, DWORD, LPCWSTR,
                               LPSECURITYCREDENTIALSW]),
    "SmtpAsyncConnectA": (HCLIENT, [LPCSTR, INT, INT, DWORD, LPCSTR,
                                    LPSECURITYCREDENTIALSA, HWND, UINT]),
    "SmtpAsyncConnectW": (HCLIENT, [LPCWSTR, INT, INT, DWORD, LPCWSTR,
                                    LPSECURITYCREDENTIALSW, HWND, UINT]),
    # Commands and replies
    "SmtpCommandA": (INT, [HCLIENT, LPCSTR, LPCSTR]),
    "SmtpCommandW": (INT, [HCLIENT, LPCWSTR, LPCWSTR]),
    "SmtpGetResultCode": (INT, [HCLIENT]),
    "SmtpGetResultStringA": (INT, [HCLIENT, LPSTR, INT]),
    "SmtpGetResultStringW": (INT, [HCLIENT, LPWSTR, INT]),
    # Service extensions
    "SmtpGetExtendedOptions": (BOOL, [HCLIENT, LPDWORD]),
    # Connection control and state
    "SmtpDisconnect": (INT, [HCLIENT]),
    "SmtpReset": (INT, [HCLIENT]),
    "SmtpCancel": (INT, [HCLIENT]),
    "SmtpGetTimeout": (INT, [HCLIENT]),
    "SmtpSetTimeout": (INT, [HCLIENT, INT]),
    "SmtpIsBlocking": (BOOL, [HCLIENT]),
    "SmtpIsConnected": (BOOL, [HCLIENT]),
    "SmtpIsReadable": (BOOL, [HCLIENT, INT, LPDWORD]),
    "SmtpIsWritable": (BOOL, [HCLIENT, INT]),
    "SmtpGetDeliveryOptions": (BOOL, [HCLIENT, LPDWORD]),
    "SmtpSetDeliveryOptions": (BOOL, [HCLIENT, DWORD]),
    # Envelope
    "SmtpCreateMessageA": (INT, [HCLIENT, LPCSTR, DWORD, DWORD]),
    "SmtpCreateMessageW": (INT, [HCLIENT, LPCWSTR, DWORD, DWORD]),
    "SmtpAddRecipientA": (INT, [HCLIENT, LPCSTR]),
    "SmtpAddRecipientW": (INT, [HCLIENT, LPCWSTR]),
    # Message data
    "SmtpWrite": (INT, [HCLIENT, LPCVOID, INT]),
    "SmtpCloseMessage": (INT, [HCLIENT]),
    "SmtpGetStatus": (INT, [HCLIENT]),
    "SmtpGetTransferStatus": (INT, [HCLIENT, POINTER(SMTPTRANSFERSTATUS)]),
    # Whole messages
    "SmtpAppendMessageA": (INT, [HCLIENT, LPCVOID, DWORD, DWORD]),
    "SmtpAppendMessageW": (INT, [HCLIENT, LPCVOID, DWORD, DWORD]),
    "SmtpSendMessageA": (INT, [HCLIENT, LPCSTR, LPCSTR, LPCVOID, DWORD,
                               DWORD]),
    "SmtpSendMessageW": (INT, [HCLIENT, LPCWSTR, LPCWSTR, LPCVOID, DWORD,
                               DWORD]),
    # Authentication
    "SmtpAuthenticateA": (INT, [HCLIENT, INT, LPCSTR, LPCSTR]),
    "SmtpAuthenticateW": (INT, [HCLIENT, INT, LPCWSTR, LPCWSTR]),
    # Address checks
    "SmtpVerifyAddressA": (INT, [HCLIENT, LPCSTR, LPSTR, INT]),
    "SmtpVerifyAddressW": (INT, [HCLIENT, LPCWSTR, LPWSTR, INT]),
    "SmtpExpandAddressA": (INT, [HCLIENT, LPCSTR, LPSTR, INT]),
    "SmtpExpandAddressW": (INT, [HCLIENT, LPCWSTR, LPWSTR, INT]),
    # Date
    "SmtpGetCurrentDateA": (INT, [LPSTR, INT]),
    "SmtpGetCurrentDateW": (INT, [LPWSTR, INT]),
    # Security credentials
    "SmtpCreateSecurityCredentialsA": (
        BOOL, [DWORD, DWORD, LPCSTR, LPCSTR, LPCSTR, LPCSTR, LPVOID,
               POINTER(LPSECURITYCREDENTIALSA)]),
    "SmtpCreateSecurityCredentialsW": (
        BOOL, [DWORD, DWORD, LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR, LPVOID,
               POINTER(LPSECURITYCREDENTIALSW)]),
    "SmtpDeleteSecurityCredentialsA": (
        None, [POINTER(LPSECURITYCREDENTIALSA)]),
    "SmtpDeleteSecurityCredentialsW": (
        None, [POINTER(LPSECURITYCREDENTIALSW)]),
    # Security information
    "SmtpGetSecurityInformationA": (BOOL, [HCLIENT, POINTER(SECURITYINFOA)]),
    "SmtpGetSecurityInformationW": (BOOL, [HCLIENT, POINTER(SECURITYINFOW)]),
    # Events
    "SmtpEnableEvents": (INT, [HCLIENT, HWND, UINT]),
    "SmtpEnableEventsEx": (INT, [HCLIENT, HWND, UINT, UINT]),
    "SmtpDisableEvents": (INT, [HCLIENT]),
    "SmtpRegisterEvent": (INT, [HCLIENT, UINT, SMTPEVENTPROC, DWORD_PTR]),
    "SmtpFreezeEvents": (INT, [HCLIENT, BOOL]),
    # Trace
    "SmtpEnableTraceA": (INT, [LPCSTR, DWORD]),
    "SmtpEnableTraceW": (INT, [LPCWSTR, DWORD]),
    "SmtpDisableTrace": (INT, []),
}

#: The names of every exported function.
EXPORTS = tuple(PROTOTYPES)


def declare(dll):
    """Sets restype and argtypes of every exported function of ``dll``.

    A function the library does not export raises AttributeError.
    """
    for name, (restype, argtypes) in PROTOTYPES.items():
        function = getattr(dll, name)
        function.restype = restype
        function.argtypes = argtypes
    return dll


_lock = threading.Lock()
_library = None
_library_path = None


def library():
    """The loaded library with every function declared (loaded once)."""
    global _library, _library_path
    if _library is None:
        with _lock:
            if _library is None:
                dll, path = _loader.load_library()
                _library_path = path
                _library = declare(dll)
    return _library


def library_path():
    """The name or path the library was loaded from."""
    library()
    return _library_path
