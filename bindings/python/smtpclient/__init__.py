"""Python bindings of the smtpclient library (ctypes, no compiled code).

    import smtpclient

    with smtpclient.Client("localhost", 25) as client:
        client.send_message("me@example.org", ["you@example.org"],
                            "Subject: hello\\r\\n\\r\\nHello.\\r\\n")

``smtpclient.lowlevel`` declares every exported C function with its
prototype; ``smtpclient.constants`` holds the constant groups; the names
below are the Pythonic layer. Where the shared library is looked for is
described in ``smtpclient._loader`` (``$SMTPCLIENT_LIBRARY`` first).
"""

from . import constants, lowlevel
from ._loader import LibraryNotFoundError
from .client import (
    Client, LibraryInfo, MessageRefused, SecurityInfo, TransferStatus,
    current_date, error_text, initialize, library_version)
from .constants import (
    AuthType, CertificateStatus, CertStore, Cipher, Delivery, ErrorCode,
    Event, Extension, Hash, InitOption, KeyExchange, MessageSource, Option,
    SecurityProtocol, Status, Trace)
from .errors import (
    AuthenticationError, CancelledError, RecipientRefused, Reply,
    SecurityError, SenderRefused, SmtpConnectionError, SmtpError,
    SmtpTimeoutError, UnsupportedError)

__version__ = "4.50.4510"

__all__ = [
    "constants", "lowlevel", "LibraryNotFoundError",
    "Client", "LibraryInfo", "SecurityInfo", "TransferStatus", "Reply",
    "current_date", "error_text", "initialize", "library_version",
    "AuthType", "CertificateStatus", "CertStore", "Cipher", "Delivery",
    "ErrorCode", "Event", "Extension", "Hash", "InitOption", "KeyExchange",
    "MessageSource", "Option", "SecurityProtocol", "Status", "Trace",
    "SmtpError", "AuthenticationError", "SenderRefused", "RecipientRefused",
    "MessageRefused", "SmtpTimeoutError", "SmtpConnectionError",
    "SecurityError", "CancelledError", "UnsupportedError",
]
