"""Exceptions of the smtpclient package.

Every failing library call raises ``SmtpError`` or one of its subclasses;
none returns the library's failure value. The exception carries the
library's error code (``code``, an ``ErrorCode`` when the code is one of the
library's), its message text (``text``, from SmtpGetErrorString) and, when
the failure came with a server reply, that reply (``reply``: code and text
from SmtpGetResultCode and SmtpGetResultString), else None.
"""

import dataclasses

from .constants import ErrorCode

__all__ = [
    "Reply", "SmtpError", "AuthenticationError", "SenderRefused",
    "RecipientRefused", "SmtpTimeoutError", "SmtpConnectionError",
    "SecurityError", "CancelledError", "UnsupportedError", "error_class",
]


@dataclasses.dataclass(frozen=True)
class Reply:
    """A server reply: its code and its text (the lines joined by the
    library, without the codes, trailing blanks removed)."""
    code: int
    text: str

    def __str__(self):
        return ("%d %s" % (self.code, self.text)).rstrip()


def _as_error_code(code):
    try:
        return ErrorCode(code)
    except ValueError:
        return code


class SmtpError(Exception):
    """A call of the library failed.

    Attributes: ``code`` (the library's error code), ``text`` (its message
    text), ``reply`` (the server's reply that caused the failure, or None),
    ``function`` (the C function that failed, or None).
    """

    def __init__(self, code, text, reply=None, function=None, detail=None):
        self.code = _as_error_code(code)
        self.text = text
        self.reply = reply
        self.function = function
        self.detail = detail
        super().__init__(self._message())

    def _message(self):
        name = getattr(self.code, "name", None)
        parts = []
        if self.detail:
            parts.append(self.detail)
        if self.text:
            parts.append(self.text)
        message = ": ".join(parts) or "error"
        message += " (0x%08X%s)" % (int(self.code) & 0xFFFFFFFF,
                                   " WL_ERROR_" + name if name else "")
        if self.reply is not None:
            message += "; server replied %s" % self.reply
        return message


class AuthenticationError(SmtpError):
    """The server did not accept the user name or password, or the session
    cannot authenticate (no AUTH LOGIN offered, HELO session)."""


class SenderRefused(SmtpError):
    """The server refused the sender (MAIL FROM)."""


class RecipientRefused(SmtpError):
    """The server refused every recipient. ``recipients`` maps each given
    recipient to the server's reply."""

    def __init__(self, code, text, reply=None, function=None, detail=None,
                 recipients=None):
        self.recipients = dict(recipients or {})
        super().__init__(code, text, reply, function, detail)


class SmtpTimeoutError(SmtpError, TimeoutError):
    """A wait ran out of the session's time limit."""


class SmtpConnectionError(SmtpError, ConnectionError):
    """The connection could not be made, or was lost or closed."""


class SecurityError(SmtpError):
    """The secure channel could not be set up or failed; a server
    certificate that did not pass the check is
    ``ErrorCode.SECURITY_CERTIFICATE``."""


class CancelledError(SmtpError):
    """A blocking operation was cancelled with ``Client.cancel``."""


class UnsupportedError(SmtpError):
    """The server or the session does not offer what was asked for (for
    example STARTTLS on a server that does not announce it)."""


_E = ErrorCode
_CLASSES = {}
for _class, _codes in (
        (SmtpTimeoutError, [_E.OPERATION_TIMEOUT]),
        (CancelledError, [_E.OPERATION_CANCELED]),
        (AuthenticationError, [
            _E.AUTHENTICATION_FAILED, _E.AUTHENTICATION_REQUIRED,
            _E.INVALID_USERNAME, _E.INVALID_PASSWORD,
            _E.INVALID_AUTHENTICATION_TYPE]),
        (SecurityError, [
            _E.SECURITY_NOT_INITIALIZED, _E.SECURITY_CONTEXT,
            _E.SECURITY_CREDENTIALS, _E.SECURITY_CERTIFICATE,
            _E.SECURITY_DECRYPTION, _E.SECURITY_ENCRYPTION]),
        (UnsupportedError, [
            _E.OPTION_NOT_SUPPORTED, _E.FEATURE_NOT_SUPPORTED,
            _E.COMMAND_NOT_IMPLEMENTED, _E.OPERATION_NOT_SUPPORTED]),
        (SmtpConnectionError, [
            _E.CONNECTION_REFUSED, _E.CONNECTION_RESET,
            _E.CONNECTION_ABORTED, _E.CONNECTION_CLOSED,
            _E.CONNECTION_SHUTDOWN, _E.NOT_CONNECTED, _E.NETWORK_RESET,
            _E.NETWORK_UNREACHABLE, _E.NETWORK_UNAVAILABLE,
            _E.HOST_UNREACHABLE, _E.HOST_UNAVAILABLE, _E.REMOTE_SHUTDOWN,
            _E.INVALID_HOSTNAME, _E.HOSTNAME_NOT_FOUND,
            _E.HOSTNAME_REFUSED, _E.HOSTNAME_NOT_RESOLVED,
            _E.SERVICE_UNAVAILABLE, _E.NO_SERVER_RESPONSE])):
    for _code in _codes:
        _CLASSES[int(_code)] = _class
del _class, _codes, _code, _E


def error_class(code):
    """The exception class for a library error code (SmtpError when no
    subclass is more specific)."""
    return _CLASSES.get(int(code), SmtpError)
