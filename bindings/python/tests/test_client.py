"""The Pythonic layer against real servers: the ones the test command starts
and an aiosmtpd server inside the test process for the replies those never
give."""

import email
import email.policy
import os
import socket
import subprocess
import sys
import threading
import time
from email.message import EmailMessage

import pytest

from conftest import PASSWORD, SOURCE_ROOT, USER

import smtpclient
from smtpclient import ErrorCode, Event, Extension

SENDER = "sender@example.org"


def text_message(tag, body="Hello.\r\n"):
    return ("From: <%s>\r\nTo: <rcpt@example.org>\r\nSubject: %s\r\n\r\n%s"
            % (SENDER, tag, body))


def test_plain_send_arrives_in_the_maildir(plain_server, tag):
    with smtpclient.Client(plain_server.host, plain_server.port,
                           timeout=30) as client:
        assert Extension.SIZE in client.extensions
        assert client.security is None
        message = text_message(tag).encode()
        refused = client.send_message(
            SENDER, ["one@example.org", '"Two, Esq." <two@example.org>'],
            message)
        assert refused == {}
        assert client.last_reply.code == 250
        status = client.transfer_status
        assert status.bytes_copied == status.bytes_total > len(tag)
    data, envelope = plain_server.find_message(tag)
    assert data == message
    assert envelope[:4] == ["from: " + SENDER, "options: SIZE=%d" % len(data),
                            "to: one@example.org", "to: two@example.org"]
    assert client.closed


def _email_message(tag):
    message = EmailMessage()
    message["From"] = SENDER
    message["To"] = "rcpt@example.org"
    message["Subject"] = tag
    message.set_content("Grüße aus Python.\n.a line with a leading dot\n")
    return message


# How each form of message goes out: the bytes sent as they are, text as
# UTF-8 with its line ends made CR LF, an EmailMessage serialised with CR LF.
MESSAGE_FORMS = {
    "bytes": lambda tag: text_message(tag, "caf\xe9\r\n").encode("latin-1"),
    "str": lambda tag: text_message(tag).replace("\r\n", "\n")
    + "Grüße\n.leading dot\n",
    "EmailMessage": _email_message,
}


@pytest.mark.parametrize("form", sorted(MESSAGE_FORMS))
def test_message_forms(plain_server, tag, form):
    message = MESSAGE_FORMS[form](tag)
    with smtpclient.Client(plain_server.host, plain_server.port,
                           timeout=30) as client:
        client.send_message(SENDER, "rcpt@example.org", message)
    data, _ = plain_server.find_message(tag)
    assert b"\n" not in data.replace(b"\r\n", b"")
    if form == "bytes":
        assert data == message
    elif form == "str":
        assert data == message.replace("\n", "\r\n").encode("utf-8")
    else:
        assert data == message.as_bytes(policy=email.policy.SMTP)
        received = email.message_from_bytes(data, policy=email.policy.SMTP)
        assert received["Subject"] == tag
        assert received.get_content() == \
            "Grüße aus Python.\r\n.a line with a leading dot\r\n"


def test_starttls_with_the_test_ca_and_login(starttls_server, tag):
    with smtpclient.Client(starttls_server.host, starttls_server.port,
                           starttls=True, timeout=30) as client:
        security = client.security
        assert security.certificate_status == \
            smtpclient.CertificateStatus.VALID
        assert "CN=localhost" in security.certificate_subject
        assert "smtpclient Test CA" in security.certificate_issuer
        assert security.cipher_strength > 0
        assert security.protocol != smtpclient.SecurityProtocol.NONE
        assert security.certificate_issued < security.certificate_expires
        # The server offers AUTH only on the secured connection.
        assert Extension.AUTHLOGIN in client.extensions
        assert client.login(USER, PASSWORD).code == 235
        client.send_message(SENDER, "rcpt@example.org", text_message(tag))
    _, envelope = starttls_server.find_message(tag)
    assert "auth: " + USER in envelope


@pytest.mark.parametrize("source", ["store", "pfx"])
def test_implicit_tls_with_a_client_certificate(clientcert_server, certs,
                                                tag, source):
    if source == "store":
        store = os.path.join(os.environ.get("XDG_CONFIG_HOME", "/nonexistent"),
                             "smtpclient", "certstore", "MY")
        if not os.path.isdir(store):
            pytest.skip("no certificate store MY (XDG_CONFIG_HOME)")
        options = {"client_certificate": "smtpclient test client"}
    else:
        options = {"client_certificate": "smtpclient test client",
                   "pfx_file": certs / "client.p12",
                   "pfx_password": "clientpass"}
    with smtpclient.Client(clientcert_server.host, clientcert_server.port,
                           implicit_tls=True, timeout=30, **options) as client:
        assert client.security is not None
        client.send_message(SENDER, "rcpt@example.org", text_message(tag))
    _, envelope = clientcert_server.find_message(tag)
    assert "client: O=smtpclient tests, CN=smtpclient test client" in envelope


@pytest.mark.parametrize("name", ["EXPIRED", "WRONGNAME", "SELFSIGNED"])
def test_a_bad_server_certificate_fails_the_connect(certs, name):
    address = os.environ.get("SMTP_TEST_TLS_" + name)
    if not address:
        pytest.skip("SMTP_TEST_TLS_%s is not set" % name)
    with pytest.raises(smtpclient.SecurityError) as raised:
        smtpclient.Client("localhost", int(address.rpartition(":")[2]),
                          implicit_tls=True, timeout=30)
    assert raised.value.code == ErrorCode.SECURITY_CERTIFICATE


@pytest.mark.parametrize("mechanism", [smtpclient.AuthType.PLAIN,
                                       smtpclient.AuthType.AUTO])
def test_login_with_plain_and_the_automatic_choice(plain_server, mechanism):
    with smtpclient.Client(plain_server.host, plain_server.port,
                           timeout=30) as client:
        assert Extension.AUTHPLAIN in client.extensions
        with pytest.raises(smtpclient.AuthenticationError):
            client.login(USER, "wrong " + PASSWORD, mechanism)
        assert client.login(USER, PASSWORD, mechanism).code == 235


def test_login_failures_raise_authentication_error(plain_server):
    with smtpclient.Client(plain_server.host, plain_server.port,
                           timeout=30) as client:
        with pytest.raises(smtpclient.AuthenticationError) as raised:
            client.login(USER, "wrong " + PASSWORD)
        assert raised.value.code == ErrorCode.AUTHENTICATION_FAILED
        assert raised.value.reply.code == 535
        assert raised.value.text == \
            smtpclient.error_text(ErrorCode.AUTHENTICATION_FAILED)
        # The session goes on, and the right password is taken.
        assert client.login(USER, PASSWORD).code == 235

    # Introduced with HELO: nothing can be offered, nothing is sent.
    with smtpclient.Client(plain_server.host, plain_server.port, timeout=30,
                           extended=False) as client:
        assert client.extensions == Extension(0)
        with pytest.raises(smtpclient.AuthenticationError) as raised:
            client.login(USER, PASSWORD)
        assert raised.value.reply is None


def test_refusals_by_the_server(scripted_server):
    server = scripted_server
    with smtpclient.Client(server.host, server.port, timeout=30) as client:
        # Some recipients refused: the message goes to the others.
        refused = client.send_message(
            SENDER, ["ok@example.org", "refuse@example.org"],
            "Subject: partly\r\n\r\nbody\r\n")
        assert list(refused) == ["refuse@example.org"]
        assert refused["refuse@example.org"].code == 550
        assert "no such mailbox" in refused["refuse@example.org"].text
        assert server.messages[-1][:2] == (SENDER, ["ok@example.org"])

        # Every recipient refused: nothing is sent.
        count = len(server.messages)
        with pytest.raises(smtpclient.RecipientRefused) as raised:
            client.send_message(SENDER, ["refuse@example.org"], "body\r\n")
        assert raised.value.code == ErrorCode.NO_VALID_RECIPIENTS
        assert raised.value.reply.code == 550
        assert raised.value.recipients["refuse@example.org"].code == 550
        assert len(server.messages) == count

        # The message refused after its data.
        with pytest.raises(smtpclient.MessageRefused) as raised:
            client.send_message(SENDER, "nodata@example.org", "body\r\n")
        assert raised.value.reply.code == 554
        assert raised.value.code == ErrorCode.SERVER_TRANSACTION_FAILED

        # The session is still usable.
        assert client.send_message(SENDER, "ok@example.org",
                                   "Subject: after\r\n\r\nx\r\n") == {}
        assert len(server.messages) == count + 1


def test_connect_failures(silent_server):
    started = time.monotonic()
    with pytest.raises(smtpclient.SmtpTimeoutError) as raised:
        smtpclient.Client("127.0.0.1", silent_server, timeout=1)
    assert time.monotonic() - started < 5
    assert raised.value.code == ErrorCode.OPERATION_TIMEOUT
    assert isinstance(raised.value, TimeoutError)

    # A port where nothing listens.
    with socket.socket() as unused:
        unused.bind(("127.0.0.1", 0))
        port = unused.getsockname()[1]
    with pytest.raises(smtpclient.SmtpConnectionError) as raised:
        smtpclient.Client("127.0.0.1", port, timeout=5)
    assert isinstance(raised.value, ConnectionError)

    with pytest.raises(ValueError):
        smtpclient.Client("127.0.0.1", port, starttls=True, implicit_tls=True)


def test_verify_and_expand(scripted_server, plain_server):
    with smtpclient.Client(scripted_server.host, scripted_server.port,
                           timeout=30) as client:
        assert client.verify("Jane Doe <jane@example.org>") == \
            "jane@example.org"
        assert client.expand("list@example.org") == [
            "ann@example.org", "bob@example.org", "cy@example.org"]

    # aiosmtpd declines VRFY with 252 and has no EXPN.
    with smtpclient.Client(plain_server.host, plain_server.port,
                           timeout=30) as client:
        with pytest.raises(smtpclient.UnsupportedError) as raised:
            client.verify("someone@example.org")
        assert raised.value.reply.code == 252
        with pytest.raises(smtpclient.SmtpError) as raised:
            client.expand("list@example.org")
        assert raised.value.reply.code == 502


def test_commands_reset_and_settings(plain_server):
    client = smtpclient.Client(plain_server.host, plain_server.port,
                               timeout=30)
    with client:
        assert client.command("NOOP").code == 250
        with pytest.raises(smtpclient.SmtpError) as raised:
            client.command("XBOGUS")
        assert raised.value.reply.code >= 500
        assert client.reset().code == 250
        client.timeout = 1000
        assert client.timeout == 600
        assert client.status == smtpclient.Status.IDLE
        # aiosmtpd offers no DSN.
        with pytest.raises(smtpclient.UnsupportedError):
            client.delivery_options = smtpclient.Delivery.NOTIFY_FAILURE
    with pytest.raises(smtpclient.SmtpError) as raised:
        client.command("NOOP")
    assert raised.value.code == ErrorCode.INVALID_HANDLE


def test_event_handlers(scripted_server):
    events = []

    def record(client, event, error):
        events.append((event, error))

    with smtpclient.Client(scripted_server.host, scripted_server.port,
                           timeout=30) as client:
        client.on(Event.COMMAND | Event.PROGRESS, record)
        client.send_message(SENDER, ["ok@example.org", "refuse@example.org"],
                            "Subject: events\r\n\r\n" + "line\r\n" * 3000)
        progress = [e for e in events if e[0] == Event.PROGRESS]
        commands = [e for e in events if e[0] == Event.COMMAND]
        assert progress and all(error == 0 for _, error in progress)
        # RSET, MAIL, two RCPT, DATA, end of data; the refusal with its error.
        assert len(commands) == 6
        assert [error for _, error in commands].count(0) == 5
        assert ErrorCode.INVALID_SENDER in [error for _, error in commands]

        # A handler's exception comes out of the call that raised the event.
        def fail(client, event, error):
            raise KeyError("from the handler")

        client.on(Event.COMMAND, fail)
        with pytest.raises(KeyError):
            client.command("NOOP")
        client.off(Event.COMMAND | Event.PROGRESS)
        events.clear()
        assert client.command("NOOP").code == 250
        assert events == []


def test_cancel_from_another_thread(scripted_server):
    with smtpclient.Client(scripted_server.host, scripted_server.port,
                           timeout=30) as client:
        timer = threading.Timer(0.5, client.cancel)
        started = time.monotonic()
        timer.start()
        try:
            with pytest.raises(smtpclient.CancelledError) as raised:
                client.command("XDELAY", "5")
        finally:
            timer.join()
        assert time.monotonic() - started < 4
        assert raised.value.code == ErrorCode.OPERATION_CANCELED


def test_a_connection_belongs_to_one_thread(plain_server):
    with smtpclient.Client(plain_server.host, plain_server.port,
                           timeout=30) as client:
        results = []

        def other_thread():
            try:
                client.command("NOOP")
            except smtpclient.SmtpError as error:
                results.append(error.code)
            client.attach_thread()
            results.append(client.command("NOOP").code)

        thread = threading.Thread(target=other_thread)
        thread.start()
        thread.join(30)
        assert results == [ErrorCode.NOT_HANDLE_OWNER, 250]
        with pytest.raises(smtpclient.SmtpError) as raised:
            client.command("NOOP")
        assert raised.value.code == ErrorCode.NOT_HANDLE_OWNER
        client.attach_thread()


def test_the_example_sends_a_message(plain_server, tag):
    example = SOURCE_ROOT / "examples" / "python" / "send.py"
    result = subprocess.run(
        [sys.executable, str(example), "%s:%d" % (plain_server.host,
                                                  plain_server.port),
         SENDER, "rcpt@example.org", tag],
        env=dict(os.environ, PYTHONPATH=str(SOURCE_ROOT / "bindings" /
                                            "python")),
        capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result.stderr
    data, envelope = plain_server.find_message(tag)
    assert "to: rcpt@example.org" in envelope
    assert b"Subject: " + tag.encode() in data
