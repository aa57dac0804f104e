#!/usr/bin/python3
"""SMTP sink for the service's crash-mail tests, on loopback and a free port.

Prints the port, then one JSON line per accepted message: sender name and
address, subject, recipients, the text body and each attachment's name and
Base64 content. Serves until it is ended.
"""
import asyncio
import base64
import email
import email.policy
import email.utils
import json
import sys

from aiosmtpd.smtp import SMTP


class Handler:
    async def handle_DATA(self, server, session, envelope):
        message = email.message_from_bytes(envelope.original_content, policy=email.policy.default)
        name, address = email.utils.parseaddr(str(message["From"] or ""))
        record = {"from_name": name, "from": address, "subject": str(message["Subject"] or ""),
                  "rcpt": envelope.rcpt_tos, "mailer": str(message["X-Mailer"] or ""),
                  "body": "", "attachments": {}}
        for part in message.walk():
            if part.is_multipart():
                continue
            filename = part.get_filename()
            payload = part.get_payload(decode=True) or b""
            if filename:
                record["attachments"][filename] = base64.b64encode(payload).decode()
            elif part.get_content_type() == "text/plain":
                record["body"] += payload.decode("utf-8", "replace")
        print(json.dumps(record), flush=True)
        return "250 OK"


async def main():
    server = await asyncio.get_running_loop().create_server(
        lambda: SMTP(Handler(), hostname="localhost"), "127.0.0.1", 0)
    print(server.sockets[0].getsockname()[1], flush=True)
    await server.serve_forever()


asyncio.run(main())
