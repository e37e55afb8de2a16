"""Fixtures of the binding's tests.

The real servers are the ones scripts/test starts and names in the
environment (SMTP_TEST_SERVER with SMTP_TEST_MAILDIR, SMTP_TEST_STARTTLS_*,
SMTP_TEST_TLS_*, SMTP_TEST_CERTS); tests that need one skip when it is not
named. ``scripted_server`` is an aiosmtpd server run inside the test
process, for replies the real servers never give (refusals, VRFY, EXPN, a
slow command).
"""

import asyncio
import os
import pathlib
import socket
import sys
import threading
import time
import uuid

import pytest

HERE = pathlib.Path(__file__).resolve().parent
PACKAGE_ROOT = HERE.parent
SOURCE_ROOT = PACKAGE_ROOT.parents[1]
# Importable straight from the source folder.
sys.path.insert(0, str(PACKAGE_ROOT))

# The test CA, when the test command made one and did not say what to trust
# (it sets SSL_CERT_FILE for its Linux runs). The library's security module
# reads these variables at each check.
if os.environ.get("SMTP_TEST_CERTS") and not os.environ.get("SSL_CERT_FILE"):
    os.environ["SSL_CERT_FILE"] = os.path.join(os.environ["SMTP_TEST_CERTS"],
                                               "ca.pem")

# The user and password of the test servers (tests/support/smtp-server).
USER = "tester"
PASSWORD = os.environ.get("SMTP_TEST_PASSWORD", "secret")


class Server:
    """A server named in the environment: host, port and mail folder."""

    def __init__(self, variable, maildir_variable=None, host=None):
        address = os.environ.get(variable)
        if not address:
            pytest.skip("%s is not set (scripts/test starts the servers)"
                        % variable)
        address_host, _, port = address.rpartition(":")
        self.host = host or address_host
        self.port = int(port)
        self.maildir = None
        if maildir_variable:
            if not os.environ.get(maildir_variable):
                pytest.skip("%s is not set" % maildir_variable)
            self.maildir = pathlib.Path(os.environ[maildir_variable])

    def find_message(self, tag, timeout=15):
        """The stored message (bytes) holding ``tag`` and its envelope
        lines; the folder is shared with other tests, so messages are told
        apart by a tag of their own."""
        deadline = time.monotonic() + timeout
        while True:
            for path in sorted(self.maildir.glob("*.eml")):
                # Other tests take their own messages away meanwhile.
                try:
                    data = path.read_bytes()
                except FileNotFoundError:
                    continue
                if tag.encode() in data:
                    envelope = path.with_suffix(".envelope").read_text()
                    return data, envelope.splitlines()
            if time.monotonic() > deadline:
                raise AssertionError("no message with %s in %s"
                                     % (tag, self.maildir))
            time.sleep(0.1)


@pytest.fixture
def tag():
    """A text that marks one test's message."""
    return "tag-" + uuid.uuid4().hex


@pytest.fixture
def plain_server():
    return Server("SMTP_TEST_SERVER", "SMTP_TEST_MAILDIR")


@pytest.fixture
def starttls_server():
    _require_certs()
    # By the name in the server's certificate.
    return Server("SMTP_TEST_STARTTLS_SERVER", "SMTP_TEST_STARTTLS_MAILDIR",
                  host="localhost")


@pytest.fixture
def clientcert_server():
    _require_certs()
    return Server("SMTP_TEST_TLS_CLIENTCERT_SERVER",
                  "SMTP_TEST_TLS_CLIENTCERT_MAILDIR", host="localhost")


def _require_certs():
    if not os.environ.get("SMTP_TEST_CERTS"):
        pytest.skip("SMTP_TEST_CERTS is not set")


@pytest.fixture
def certs():
    _require_certs()
    return pathlib.Path(os.environ["SMTP_TEST_CERTS"])


@pytest.fixture(scope="session")
def scripted_server():
    """An aiosmtpd server in a thread of the test process. Recipients
    refuse@... are refused with 550, a message to nodata@... is refused
    after its data with 554; VRFY answers with an address, EXPN with a
    three-line list; XDELAY N answers after N seconds. The messages it
    accepted are in ``.messages`` (envelope sender, recipients, data)."""
    smtp = pytest.importorskip("aiosmtpd.smtp")

    messages = []

    class Handler:
        async def handle_RCPT(self, server, session, envelope, address,
                              options):
            if address.startswith("refuse@"):
                return "550 5.1.1 no such mailbox here"
            envelope.rcpt_tos.append(address)
            return "250 OK"

        async def handle_VRFY(self, server, session, envelope, address):
            return "250 Jane Doe <%s>" % address

        async def handle_DATA(self, server, session, envelope):
            if any(r.startswith("nodata@") for r in envelope.rcpt_tos):
                return "554 5.6.0 message refused by the test server"
            messages.append((envelope.mail_from, list(envelope.rcpt_tos),
                             envelope.original_content))
            return "250 OK stored"

    class ScriptedSMTP(smtp.SMTP):
        async def smtp_EXPN(self, arg):
            await self.push("250-Ann <ann@example.org>")
            await self.push("250-Bob <bob@example.org>")
            await self.push("250 Cy <cy@example.org>")

        async def smtp_XDELAY(self, arg):
            await asyncio.sleep(float(arg or 1))
            await self.push("250 late")

    loop = asyncio.new_event_loop()
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    server = loop.run_until_complete(loop.create_server(
        lambda: ScriptedSMTP(Handler(), hostname="scripted.test", loop=loop),
        sock=listener))
    thread = threading.Thread(target=loop.run_forever, daemon=True)
    thread.start()

    class Scripted:
        host = "127.0.0.1"
        port = listener.getsockname()[1]

    Scripted.messages = messages
    yield Scripted
    loop.call_soon_threadsafe(loop.stop)
    thread.join(10)
    server.close()


@pytest.fixture
def silent_server():
    """A listening socket that takes connections and never greets."""
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(4)
    yield listener.getsockname()[1]
    listener.close()
