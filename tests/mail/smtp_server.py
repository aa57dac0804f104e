#!/usr/bin/python3
"""SMTP server for the mail layer's tests, on loopback and a free port.

  smtp_server.py FOLDER MODE [CERT KEY [starttls]]

MODE is "open" (no AUTH), "auth" (accepts login "user" with password
"secret" and refuses any other), "refuse" (refuses every login) or
"rcpt" (no AUTH; refuses recipients whose address starts with "nobody"
with 550 and those starting with "full" with 452). With a
certificate and key it speaks SMTP over TLS from the first byte, or, with
"starttls" after them, plain SMTP that requires STARTTLS. Prints the
port, then serves until it is ended.

Every accepted message becomes a folder FOLDER/<n>/ with one file per item,
so the test reads plain files: raw, mail_from, rcpt_tos, auth_login, From,
To, Cc, Subject, X-Priority, X-Mailer, MIME-Version, body (the text part),
html (the HTML part), inline-<content id> (each part with a Content-ID) and
attachment-<name>.
"""
import asyncio
import email
import email.header
import email.policy
import os
import ssl
import sys
import warnings

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

warnings.simplefilter("ignore")  # AUTH without TLS is what these tests want
folder, mode = sys.argv[1], sys.argv[2]
count = 0


def authenticate(server, session, envelope, mechanism, auth_data):
    if mode == "refuse" or not isinstance(auth_data, LoginPassword):
        return AuthResult(success=False, handled=False)
    ok = auth_data.login == b"user" and auth_data.password == b"secret"
    return AuthResult(success=ok, handled=False, auth_data=auth_data.login if ok else None)


def write(path, data):
    with open(path, "wb") as out:
        out.write(data if isinstance(data, bytes) else data.encode("utf-8"))


class Handler:
    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if mode == "rcpt" and address.startswith("nobody"):
            return "550 no such user"
        if mode == "rcpt" and address.startswith("full"):
            return "452 too many recipients"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        global count
        count += 1
        where = os.path.join(folder, str(count))
        tmp = where + ".tmp"
        os.makedirs(tmp)
        write(os.path.join(tmp, "raw"), envelope.original_content)
        write(os.path.join(tmp, "mail_from"), envelope.mail_from)
        write(os.path.join(tmp, "rcpt_tos"), "\n".join(envelope.rcpt_tos))
        login = session.auth_data if isinstance(session.auth_data, bytes) else b""
        write(os.path.join(tmp, "auth_login"), login)
        message = email.message_from_bytes(envelope.original_content, policy=email.policy.default)
        for name in ("From", "To", "Cc", "Subject", "X-Priority", "X-Mailer", "MIME-Version"):
            if message[name] is not None:
                write(os.path.join(tmp, name), str(message[name]))
        for part in message.walk():
            if part.is_multipart():
                continue
            name = part.get_filename()
            content_id = part.get("Content-ID")
            if content_id:
                write(os.path.join(tmp, "inline-" + content_id.strip("<> ")), part.get_payload(decode=True))
            elif name:
                write(os.path.join(tmp, "attachment-" + name), part.get_payload(decode=True))
            elif part.get_content_type() == "text/plain":
                write(os.path.join(tmp, "body"), part.get_payload(decode=True))
            elif part.get_content_type() == "text/html":
                write(os.path.join(tmp, "html"), part.get_payload(decode=True))
        os.rename(tmp, where)  # the test sees a message only whole
        return "250 OK"


starttls = len(sys.argv) > 5 and sys.argv[5] == "starttls"
context = None
if len(sys.argv) > 4:
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(sys.argv[3], sys.argv[4])


def factory():
    if starttls:
        return SMTP(Handler(), authenticator=authenticate, auth_require_tls=True,
                    auth_required=(mode != "open"), hostname="localhost",
                    tls_context=context, require_starttls=True)
    return SMTP(Handler(), authenticator=authenticate, auth_require_tls=False,
                auth_required=(mode not in ("open", "rcpt")), hostname="localhost")


async def main():
    server = await asyncio.get_running_loop().create_server(
        factory, "127.0.0.1", 0, ssl=None if starttls else context)
    print(server.sockets[0].getsockname()[1], flush=True)
    await server.serve_forever()


asyncio.run(main())
