"""The Pythonic layer: ``Client`` and the library-wide helpers.

A ``Client`` is one connection. It connects in its constructor (a failing
connect raises and leaves nothing open), is used as a context manager that
sends QUIT on leaving, and turns every failing library call into an
``SmtpError``::

    with smtpclient.Client("mail.example.org", 587, starttls=True) as c:
        c.login("user", "password")
        c.send_message("me@example.org", ["you@example.org"], message)

Threads: the library must be initialised on every thread that uses it; the
package does that by itself on a thread's first call (SmtpInitializeA, once
per thread, never undone: the library then stays initialised for the life
of the process). A connection belongs to the thread that made it; only
``cancel`` may be called from another thread, and ``attach_thread`` moves
the connection to the calling thread.
"""

import ctypes
import dataclasses
import datetime
import email.message
import math
import re
import threading
import warnings
import weakref

from . import lowlevel
from .constants import (
    AuthType, CertificateStatus, CertStore, Cipher, Delivery, ErrorCode,
    Event, Extension, Hash, KeyExchange, MessageSource, Option,
    SecurityProtocol, Status, SMTP_PORT_DEFAULT, SMTP_PORT_SECURE)
from .errors import (
    AuthenticationError, CancelledError, RecipientRefused, Reply,
    SecurityError, SenderRefused, SmtpConnectionError, SmtpError,
    SmtpTimeoutError, error_class)

__all__ = [
    "Client", "SecurityInfo", "TransferStatus", "LibraryInfo", "initialize",
    "library_version", "current_date", "error_text", "MessageRefused",
]

# Text goes to the 8-bit functions as UTF-8; the library passes it to the
# server unchanged.
ENCODING = "utf-8"
# Room for any reply text the library keeps (4095 characters).
_REPLY_BUFFER = 4096
_ERROR_BUFFER = 512
_ADDRESS_BUFFER = 1024

_thread_state = threading.local()


class MessageRefused(SmtpError):
    """The server refused the message after its data (end of DATA)."""


@dataclasses.dataclass(frozen=True)
class LibraryInfo:
    """What SmtpInitializeA reports about the library."""
    version: tuple
    description: str
    path: str


@dataclasses.dataclass(frozen=True)
class SecurityInfo:
    """How a connection is secured (SmtpGetSecurityInformationA).

    The dates are in UTC (None when the library reports none); the names
    are the certificate's issuer and subject as one-line X.500 text.
    """
    protocol: SecurityProtocol
    cipher: Cipher
    cipher_strength: int
    hash: Hash
    hash_strength: int
    key_exchange: KeyExchange
    certificate_status: CertificateStatus
    certificate_issued: datetime.datetime
    certificate_expires: datetime.datetime
    certificate_issuer: str
    certificate_subject: str


@dataclasses.dataclass(frozen=True)
class TransferStatus:
    """Progress of the message being sent (SmtpGetTransferStatus)."""
    bytes_total: int
    bytes_copied: int
    bytes_per_second: int
    time_elapsed: int
    time_estimated: int


def _lib():
    """The library, initialised for the calling thread."""
    lib = lowlevel.library()
    if not getattr(_thread_state, "initialized", False):
        _initialize(lib)
    return lib


def _initialize(lib):
    data = lowlevel.INITDATAA()
    data.dwSize = ctypes.sizeof(data)
    if not lib.SmtpInitializeA(ctypes.addressof(data)):
        raise _library_error(lib, "SmtpInitializeA")
    _thread_state.initialized = True
    _thread_state.info = LibraryInfo(
        (data.dwVersionMajor, data.dwVersionMinor, data.dwVersionBuild),
        data.szDescription.decode(ENCODING, "replace"),
        lowlevel.library_path())
    return _thread_state.info


def initialize():
    """Initialises the library for the calling thread (once; every call of
    the package does it when needed) and returns what the library reports
    about itself."""
    _lib()
    return _thread_state.info


def _text(data):
    return data.decode(ENCODING, "replace") if data is not None else None


def _bytes(value, name="argument"):
    if value is None:
        return None
    if isinstance(value, str):
        return value.encode(ENCODING)
    if isinstance(value, (bytes, bytearray)):
        return bytes(value)
    raise TypeError("%s must be str or bytes, not %s"
                    % (name, type(value).__name__))


def error_text(code):
    """The library's message text of an error code ('' when it has none)."""
    if not code:
        return ""
    buffer = ctypes.create_string_buffer(_ERROR_BUFFER)
    lowlevel.library().SmtpGetErrorStringA(int(code) & 0xFFFFFFFF, buffer,
                                            len(buffer))
    return _text(buffer.value)


def _library_error(lib, function, cls=None, reply=None, detail=None):
    code = lib.SmtpGetLastError()
    if cls is None:
        cls = error_class(code)
    return cls(code, error_text(code), reply, function, detail)


def library_version():
    """The library's version (major, minor, build) from DllGetVersion."""
    lib = lowlevel.library()
    info = lowlevel.DLLVERSIONINFO()
    info.cbSize = ctypes.sizeof(info)
    result = lib.DllGetVersion(ctypes.byref(info))
    if result != 0:
        raise OSError("DllGetVersion failed with 0x%08X"
                      % (result & 0xFFFFFFFF))
    return (info.dwMajorVersion, info.dwMinorVersion, info.dwBuildNumber)


def current_date():
    """The current local date and time in the form of a message header
    (SmtpGetCurrentDateA), for example 'Tue, 07 Mar 2006 14:05:09 -0800'."""
    lib = _lib()
    buffer = ctypes.create_string_buffer(64)
    if lib.SmtpGetCurrentDateA(buffer, len(buffer)) < 0:
        raise _library_error(lib, "SmtpGetCurrentDateA")
    return _text(buffer.value)


def _message_bytes(message):
    """The message as the bytes to send: bytes unchanged, str as UTF-8,
    email messages serialised with CR LF line ends (their own policy with
    linesep CR LF: email.policy.SMTP for the default policy)."""
    if isinstance(message, (bytes, bytearray, memoryview)):
        return bytes(message)
    if isinstance(message, str):
        return message.encode(ENCODING)
    if isinstance(message, email.message.Message):
        return message.as_bytes(policy=message.policy.clone(linesep="\r\n"))
    raise TypeError("message must be bytes, str or an email.message.Message,"
                    " not %s" % type(message).__name__)


def _systemtime(value):
    if not value.wYear:
        return None
    return datetime.datetime(value.wYear, value.wMonth, value.wDay,
                             value.wHour, value.wMinute, value.wSecond,
                             value.wMilliseconds * 1000,
                             tzinfo=datetime.timezone.utc)


def _member(group, value):
    try:
        return group(value)
    except ValueError:
        return value


def _timeout_seconds(timeout):
    if timeout is None:
        return 0  # the library's default, 60 seconds
    if timeout <= 0:
        raise ValueError("timeout must be positive")
    return int(math.ceil(timeout))


# Errors of the connection itself: a reply read earlier in the same call
# says nothing about them.
_TRANSPORT_ERRORS = (SmtpTimeoutError, SmtpConnectionError, CancelledError,
                     SecurityError)
_SLOTS = [Event(1 << bit) for bit in range(8)]


class Client:
    """One connection to an SMTP server.

    The constructor connects: it reads the greeting, introduces the client
    with EHLO (HELO when ``extended`` is false or the server refuses EHLO)
    and, with ``starttls``, secures the connection before it returns; with
    ``implicit_tls`` the connection is TLS from its first byte. The server's
    certificate must chain to a trusted root and name ``host``.

    ``port`` defaults to 25 (465 with ``implicit_tls``). ``timeout`` (in
    seconds, rounded up; None for the library's 60) bounds the connect,
    each reply and each send. ``local_name`` is the name given in EHLO.
    A client certificate is named with ``client_certificate`` (friendly name
    or text of its subject) in the system store ``certificate_store``
    ("MY" when None), or taken from the PFX file ``pfx_file`` opened with
    ``pfx_password``.
    """

    def __init__(self, host, port=None, *, starttls=False,
                 implicit_tls=False, timeout=None, local_name=None,
                 extended=True, client_certificate=None,
                 certificate_store=None, pfx_file=None, pfx_password=None):
        self._handle = None
        self._owner = None
        self._handlers = {}
        self._callback = None
        self._pending = None
        self._reply_seen = False
        self._reply_error = 0
        if starttls and implicit_tls:
            raise ValueError("starttls and implicit_tls exclude each other")
        if (client_certificate or pfx_file) and not (starttls or implicit_tls):
            raise ValueError("a client certificate needs starttls or "
                             "implicit_tls")
        if port is None:
            port = SMTP_PORT_SECURE if implicit_tls else SMTP_PORT_DEFAULT
        options = Option.EXTENDED if extended else Option.NONE
        if starttls:
            options |= Option.SECURE
        if implicit_tls:
            options |= Option.SECURE | Option.SECURE_NOEXT
        self.host = host
        self.port = port

        credentials = None
        keep = []  # the strings the record points to, alive for the call
        if client_certificate or pfx_file:
            credentials = lowlevel.SECURITYCREDENTIALSA()
            credentials.dwSize = ctypes.sizeof(credentials)
            if pfx_file:
                credentials.dwOptions = CertStore.PFXFILE
                store = _bytes(str(pfx_file), "pfx_file")
            else:
                credentials.dwOptions = CertStore.USER
                store = _bytes(certificate_store, "certificate_store")
            keep += [store, _bytes(pfx_password, "pfx_password"),
                     _bytes(client_certificate, "client_certificate")]
            credentials.lpszCertStore = keep[0]
            credentials.lpszPassword = keep[1]
            credentials.lpszCertName = keep[2]

        lib = _lib()
        handle = lib.SmtpConnectA(
            _bytes(host, "host"), int(port), _timeout_seconds(timeout),
            int(options), _bytes(local_name, "local_name"),
            ctypes.byref(credentials) if credentials is not None else None)
        if handle == -1:
            raise _library_error(lib, "SmtpConnectA",
                                 detail="connect to %s:%s" % (host, port))
        self._handle = handle
        self._owner = threading.get_ident()
        try:
            self._install_callback()
        except BaseException:
            lib.SmtpDisconnect(handle)
            self._forget()
            raise

    # -- context manager and lifetime ------------------------------------

    def __enter__(self):
        return self

    def __exit__(self, *exc_info):
        self.quit()

    def __repr__(self):
        state = "closed" if self._handle is None else "handle %d" % self._handle
        return "<smtpclient.Client %s:%s %s>" % (self.host, self.port, state)

    def __del__(self):
        handle = getattr(self, "_handle", None)
        if handle is None:
            return
        warnings.warn("unclosed %r" % self, ResourceWarning, source=self)
        try:
            lib = lowlevel.library()
            if threading.get_ident() != self._owner:
                lib.SmtpAttachThread(handle, 0)
            lib.SmtpDisconnect(handle)
        except Exception:  # the interpreter may be shutting down
            pass
        self._handle = None

    @property
    def handle(self):
        """The library's client handle (None once closed)."""
        return self._handle

    @property
    def closed(self):
        return self._handle is None

    def quit(self):
        """Sends QUIT and releases the connection; a closed client is left
        as it is. The handle is invalid afterwards."""
        if self._handle is None:
            return
        lib = _lib()
        self._pending = None
        if lib.SmtpDisconnect(self._handle) != 0:
            raise _library_error(lib, "SmtpDisconnect")
        self._forget()
        pending, self._pending = self._pending, None
        if pending is not None:
            raise pending

    close = quit

    def _forget(self):
        self._handle = None
        self._callback = None

    # -- calling the library -----------------------------------------------

    def _require_open(self):
        if self._handle is None:
            raise SmtpError(ErrorCode.INVALID_HANDLE,
                            error_text(ErrorCode.INVALID_HANDLE),
                            detail="the client is closed")

    def _call(self, function, *args, failed=lambda result: result == -1,
              cls=None, refusal=None, detail=None):
        """Calls a session function; raises when ``failed(result)``.

        The exception is of the class the error code selects; a failure
        that is not one of the connection itself is raised as ``cls`` when
        given, or as ``refusal`` when it came with a server reply."""
        self._require_open()
        lib = _lib()
        self._reply_seen = False
        self._pending = None
        result = getattr(lib, function)(self._handle, *args)
        pending, self._pending = self._pending, None
        if failed(result):
            error = self._error(lib, function, cls, refusal, detail)
            if pending is not None:
                pending.__context__ = error
                raise pending
            raise error
        if pending is not None:
            raise pending
        return result

    def _error(self, lib, function, cls=None, refusal=None, detail=None):
        code = lib.SmtpGetLastError()
        default = error_class(code)
        transport = issubclass(default, _TRANSPORT_ERRORS)
        reply = None
        # The reply read last belongs to the failure when it caused the
        # error, or when the error is not one of the connection itself.
        if self._reply_seen and (self._reply_error == code or not transport):
            reply = self._read_reply(lib)
        if transport or (cls is None and (refusal is None or reply is None)):
            cls = default
        elif cls is None:
            cls = refusal
        if code == ErrorCode.INVALID_HANDLE:
            self._forget()  # the library released the session
        return cls(code, error_text(code), reply, function, detail)

    def _read_reply(self, lib):
        code = lib.SmtpGetResultCode(self._handle)
        buffer = ctypes.create_string_buffer(_REPLY_BUFFER)
        lib.SmtpGetResultStringA(self._handle, buffer, len(buffer))
        return Reply(code, _text(buffer.value).rstrip())

    # -- events --------------------------------------------------------------

    def _install_callback(self):
        """Registers the trampoline for the reply event and every event
        that has a handler (again after a reconnect, which drops them)."""
        if self._callback is None:
            # One trampoline serves every event for the connection's whole
            # life, so no slot of the library ever points to a freed one.
            # It holds the client weakly: an abandoned client can still be
            # collected and closed.
            client = weakref.ref(self)

            def trampoline(handle, event, error, param):
                target = client()
                if target is not None:
                    target._dispatch(event, error)

            self._callback = lowlevel.SMTPEVENTPROC(trampoline)
        self._register(Event.COMMAND, self._callback)
        for event in self._handlers:
            self._register(event, self._callback)

    def _register(self, event, callback):
        lib = _lib()
        if lib.SmtpRegisterEvent(self._handle, int(event), callback,
                                 0) == -1:
            raise _library_error(lib, "SmtpRegisterEvent")

    def _dispatch(self, event, error):
        if event == Event.COMMAND:
            self._reply_seen = True
            self._reply_error = error
        handler = self._handlers.get(event)
        if handler is None:
            return
        try:
            handler(self, Event(event), _member(ErrorCode, error))
        except BaseException as exception:  # raised once the call returns
            if self._pending is None:
                self._pending = exception

    def on(self, events, handler):
        """Calls ``handler(client, event, error)`` for each of ``events``
        (Event bits), during the library call that raises it; ``error`` is 0
        or the event's ErrorCode. An exception the handler raises is raised
        by the call once the library returns. Replaces an earlier handler of
        the same event; the client keeps the handler alive."""
        self._require_open()
        if not callable(handler):
            raise TypeError("handler must be callable")
        for slot in _SLOTS:
            if Event(events) & slot:
                self._handlers[slot] = handler
                self._register(slot, self._callback)

    def off(self, events):
        """Removes the handlers of ``events``."""
        for slot in _SLOTS:
            if Event(events) & slot and \
                    self._handlers.pop(slot, None) is not None and \
                    slot != Event.COMMAND and self._handle is not None:
                # A null function pointer empties the library's slot.
                self._register(slot, lowlevel.SMTPEVENTPROC())

    # -- state ------------------------------------------------------------

    @property
    def extensions(self):
        """The service extensions the server announced (Extension bits);
        empty for a session introduced with HELO."""
        self._require_open()
        lib = _lib()
        value = lowlevel.DWORD()
        if not lib.SmtpGetExtendedOptions(self._handle, ctypes.byref(value)):
            code = lib.SmtpGetLastError()
            if code == ErrorCode.OPTION_NOT_SUPPORTED:
                return Extension(0)
            raise self._error(lib, "SmtpGetExtendedOptions")
        return Extension(value.value)

    @property
    def security(self):
        """How the connection is secured (SecurityInfo), or None when it is
        not secured."""
        info = lowlevel.SECURITYINFOA()
        info.dwSize = ctypes.sizeof(info)
        self._call("SmtpGetSecurityInformationA", ctypes.byref(info),
                   failed=lambda result: result == 0)
        if info.dwProtocol == 0 and info.dwCertStatus == 0:
            return None
        return SecurityInfo(
            protocol=_member(SecurityProtocol, info.dwProtocol),
            cipher=_member(Cipher, info.dwCipher),
            cipher_strength=info.dwCipherStrength,
            hash=_member(Hash, info.dwHash),
            hash_strength=info.dwHashStrength,
            key_exchange=_member(KeyExchange, info.dwKeyExchange),
            certificate_status=_member(CertificateStatus, info.dwCertStatus),
            certificate_issued=_systemtime(info.stCertIssued),
            certificate_expires=_systemtime(info.stCertExpires),
            certificate_issuer=_text(info.lpszCertIssuer),
            certificate_subject=_text(info.lpszCertSubject))

    @property
    def timeout(self):
        """The session's time limit in seconds (0: 60 for each reply and no
        limit for sends); setting caps it at 600."""
        return self._call("SmtpGetTimeout")

    @timeout.setter
    def timeout(self, seconds):
        self._call("SmtpSetTimeout", int(math.ceil(seconds)))

    @property
    def delivery_options(self):
        """The delivery status notification options (Delivery bits) of the
        following envelopes; setting needs a server that offers DSN."""
        value = lowlevel.DWORD()
        self._call("SmtpGetDeliveryOptions", ctypes.byref(value),
                   failed=lambda result: result == 0)
        return Delivery(value.value)

    @delivery_options.setter
    def delivery_options(self, options):
        self._call("SmtpSetDeliveryOptions", int(options),
                   failed=lambda result: result == 0)

    @property
    def status(self):
        """What the session is doing (Status)."""
        return Status(self._call("SmtpGetStatus"))

    @property
    def connected(self):
        """Whether the TCP connect completed (stays true after the server
        closed the connection, until the client is closed)."""
        if self._handle is None:
            return False
        return bool(self._call("SmtpIsConnected", failed=lambda r: False))

    @property
    def transfer_status(self):
        """Byte counts and times of the message being sent."""
        status = lowlevel.SMTPTRANSFERSTATUS()
        self._call("SmtpGetTransferStatus", ctypes.byref(status))
        return TransferStatus(status.dwBytesTotal, status.dwBytesCopied,
                              status.dwBytesPerSecond, status.dwTimeElapsed,
                              status.dwTimeEstimated)

    @property
    def last_reply(self):
        """The server's last reply (Reply)."""
        self._require_open()
        return self._read_reply(_lib())

    # -- commands -----------------------------------------------------------

    def command(self, command, parameter=None):
        """Sends one command line and returns the server's reply; a reply
        of 400 or above raises SmtpError with that reply."""
        self._call("SmtpCommandA", _bytes(command, "command"),
                   _bytes(parameter, "parameter"))
        return self.last_reply

    def login(self, user, password, mechanism=AuthType.LOGIN):
        """Logs in; returns the server's reply. ``mechanism`` is an
        AuthType: LOGIN (the default), PLAIN, XOAUTH2 (``password`` is the
        OAuth 2.0 access token) or AUTO (PLAIN when offered, else LOGIN). A
        refusal, or a server that does not offer the mechanism, raises
        AuthenticationError."""
        self._call("SmtpAuthenticateA", int(mechanism), _bytes(user, "user"),
                   _bytes(password, "password"), cls=AuthenticationError)
        return self.last_reply

    def reset(self):
        """Aborts the current transaction (RSET); while message data is
        open the library connects anew and restores the session. Returns
        the server's reply."""
        try:
            self._call("SmtpReset")
        finally:
            if self._handle is not None:
                # A reconnect drops the registered callbacks.
                self._install_callback()
        return self.last_reply

    def cancel(self):
        """Cancels a blocking operation of this connection; may be called
        from any thread. The operation fails with CancelledError."""
        self._require_open()
        lib = _lib()
        if lib.SmtpCancel(self._handle) == -1:
            raise _library_error(lib, "SmtpCancel")

    def attach_thread(self):
        """Makes the calling thread the owner of the connection."""
        self._require_open()
        lib = _lib()
        if lib.SmtpAttachThread(self._handle, 0) == 0xFFFFFFFF:
            raise _library_error(lib, "SmtpAttachThread")
        self._owner = threading.get_ident()

    def verify(self, address):
        """Asks the server to confirm a mailbox (VRFY); returns the address
        of its reply. A server that declines (for example 252 without an
        address) raises UnsupportedError."""
        buffer = ctypes.create_string_buffer(_ADDRESS_BUFFER)
        self._call("SmtpVerifyAddressA", _bytes(address, "address"), buffer,
                   len(buffer))
        return _text(buffer.value)

    def expand(self, address):
        """Asks the server to expand a mailing list (EXPN); returns the
        addresses of its reply, in order."""
        buffer = ctypes.create_string_buffer(_ADDRESS_BUFFER)
        self._call("SmtpExpandAddressA", _bytes(address, "address"), buffer,
                   len(buffer))
        first = _text(buffer.value)
        addresses = re.findall(r"<([^<>]*)>", self.last_reply.text)
        if first and (not addresses or addresses[0] != first):
            addresses.insert(0, first)
        return addresses

    def send_message(self, sender, recipients, message):
        """Sends one message in one transaction.

        ``recipients`` is one address or a list of addresses (each may be
        written with a display name, "Name <user@example.org>").
        ``message`` is bytes (sent as they are), str (sent as UTF-8) or an
        email.message.Message (serialised with CR LF line ends); the library
        makes every line end CR LF and doubles leading periods. The server
        receives the message as given: its last line end is the first part
        of the end-of-data marker (a message that does not end with a line
        end gets one).

        Returns the refused recipients, a dict mapping each refused address
        to the server's Reply (empty when all were accepted). Raises
        SenderRefused when the sender is refused, RecipientRefused when
        every recipient is refused, MessageRefused when the server refuses
        the message after its data, and SmtpError for an address the library
        cannot read or any other failure. After a failure during the data,
        ``reset()`` makes the connection usable again.
        """
        data = _message_bytes(message)
        size = len(data)
        # The end-of-data marker starts with a line end of its own.
        if data.endswith(b"\r\n"):
            data = data[:-2]
        elif data.endswith(b"\n"):
            data = data[:-1]
        if not data:
            raise ValueError("the message is empty")
        if size > 0xFFFFFFFF:
            raise ValueError("the message is larger than 4 GiB")
        if isinstance(recipients, (str, bytes)):
            recipients = [recipients]
        recipients = list(recipients)
        if not recipients:
            raise ValueError("no recipients")

        self._call("SmtpCreateMessageA", _bytes(sender, "sender"), size, 0,
                   refusal=SenderRefused)
        refused = {}
        last_refusal = None
        for recipient in recipients:
            try:
                self._call("SmtpAddRecipientA",
                           _bytes(recipient, "recipient"))
            except SmtpError as error:
                if error.code != ErrorCode.NO_VALID_RECIPIENTS:
                    raise
                if not self._reply_seen:
                    raise SmtpError(
                        ErrorCode.INVALID_RECIPIENT,
                        error_text(ErrorCode.INVALID_RECIPIENT),
                        None, "SmtpAddRecipientA",
                        "recipient %r" % (recipient,)) from None
                last_refusal = self.last_reply
                refused[recipient] = last_refusal
        if len(refused) == len(recipients):
            raise RecipientRefused(
                ErrorCode.NO_VALID_RECIPIENTS,
                error_text(ErrorCode.NO_VALID_RECIPIENTS), last_refusal,
                "SmtpAddRecipientA", recipients=refused)
        self._call("SmtpAppendMessageA", data, len(data),
                   int(MessageSource.MEMORY))
        self._call("SmtpCloseMessage", refusal=MessageRefused)
        return refused
