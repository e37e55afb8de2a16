"""Sends one message with the smtpclient Python bindings.

    python3 send.py HOST:PORT SENDER RECIPIENT [SUBJECT]
"""
import sys
from email.message import EmailMessage

import smtpclient

server, sender, recipient = sys.argv[1:4]
host, _, port = server.rpartition(":")
message = EmailMessage()
message["From"], message["To"] = sender, recipient
message["Subject"] = sys.argv[4] if len(sys.argv) > 4 else "smtpclient example"
message["Date"] = smtpclient.current_date()
message.set_content("Sent with the smtpclient Python bindings.\n")

with smtpclient.Client(host, int(port), timeout=30) as client:
    refused = client.send_message(sender, [recipient], message)
    print("sent;", client.last_reply, "; refused:", refused or "none")
