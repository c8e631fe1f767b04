#!/usr/bin/python3
"""A mail server for the tests, on 127.0.0.1 only: implicit TLS, STARTTLS or
no TLS at all, AUTH PLAIN and LOGIN, and switches that make it refuse a
recipient, put a mail off once or drop the connection. Every accepted mail is
kept as NNNN.eml in --out with its envelope in envelopes.jsonl, and every
command the server received (the command word only) in commands.log.

Prints "READY <port>" once it listens."""
import argparse
import asyncio
import json
import os
import ssl
import subprocess
import sys

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

import loopback


def make_certificates(folder):
    """A CA and a server certificate for 127.0.0.1 and localhost, signed by it."""
    ca_key, ca = os.path.join(folder, "ca.key"), os.path.join(folder, "ca.pem")
    key, csr, cert = (os.path.join(folder, name) for name in ("server.key", "server.csr", "server.pem"))
    if os.path.exists(cert):
        return cert, key

    def openssl(*args):
        subprocess.run(["openssl", *args], check=True, capture_output=True)

    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key, "-out", ca, "-days", "2",
            "-subj", "/CN=Brevantis test CA")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr, "-subj", "/CN=127.0.0.1")
    extensions = os.path.join(folder, "san.ext")
    with open(extensions, "w") as f:
        f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n")
    openssl("x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial", "-out", cert, "-days", "2",
            "-extfile", extensions)
    return cert, key


class Recorder:
    def __init__(self, args):
        self.args = args
        self.accepted = 0
        self.put_off = 0
        os.makedirs(args.out, exist_ok=True)

    def note(self, command):
        with open(os.path.join(self.args.out, "commands.log"), "a") as f:
            f.write(command + "\n")

    async def handle_MAIL(self, server, session, envelope, address, mail_options):
        gone = self.args.gone_after and self.accepted >= self.args.gone_after
        if gone or (self.args.drop_after and getattr(session, "accepted_here", 0) >= self.args.drop_after):
            # Gone without a word, as a server that ends long sessions is.
            server.transport.close()
            return "421 4.4.2 gone"
        envelope.mail_from = address
        envelope.mail_options.extend(mail_options)
        return "250 OK"

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.lower() in (a.lower() for a in self.args.refuse):
            return "550 5.1.1 <%s>: Recipient address rejected: User unknown" % address
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        if self.put_off < self.args.put_off:
            self.put_off += 1
            return "451 4.7.1 Sending rate exceeded, try again later"
        self.accepted += 1
        name = "%04d.eml" % self.accepted
        with open(os.path.join(self.args.out, name), "wb") as f:
            f.write(envelope.original_content)
        with open(os.path.join(self.args.out, "envelopes.jsonl"), "a") as f:
            f.write(json.dumps({"file": name, "from": envelope.mail_from, "to": envelope.rcpt_tos}) + "\n")
        session.accepted_here = getattr(session, "accepted_here", 0) + 1
        return "250 2.0.0 Ok: queued as %s" % name


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--out", required=True)
    parser.add_argument("--certs", required=True, help="folder for the CA and the server's certificate")
    parser.add_argument("--security", choices=("tls", "starttls", "none"), default="starttls")
    parser.add_argument("--user", default="nguoigui@example.test")
    parser.add_argument("--password", default="mat-khau-thu")
    parser.add_argument("--oauth-only", action="store_true", help="offer only AUTH XOAUTH2")
    parser.add_argument("--refuse", action="append", default=[], help="a recipient refused with 550")
    parser.add_argument("--put-off", type=int, default=0, help="how many DATA are answered 451 first")
    parser.add_argument("--drop-after", type=int, default=0, help="close a connection after N mails")
    parser.add_argument("--gone-after", type=int, default=0,
                        help="after N mails in all, close every connection at once, as a server gone away")
    args = parser.parse_args()

    recorder = Recorder(args)
    cert, key = make_certificates(args.certs)
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(cert, key)

    def authenticate(server, session, envelope, mechanism, auth_data):
        recorder.note("AUTH " + mechanism)
        ok = (isinstance(auth_data, LoginPassword) and auth_data.login.decode() == args.user
              and auth_data.password.decode() == args.password)
        return AuthResult(success=ok, handled=False)

    class Server(SMTP):
        def connection_made(self, transport):
            super().connection_made(transport)
            if args.gone_after and recorder.accepted >= args.gone_after:
                transport.close()

        async def smtp_EHLO(self, hostname):
            recorder.note("EHLO")
            return await super().smtp_EHLO(hostname)

        async def smtp_STARTTLS(self, arg):
            recorder.note("STARTTLS")
            return await super().smtp_STARTTLS(arg)

        async def smtp_MAIL(self, arg):
            recorder.note("MAIL")
            return await super().smtp_MAIL(arg)

        async def smtp_NOOP(self, arg):
            recorder.note("NOOP")
            return await super().smtp_NOOP(arg)

    def factory():
        options = dict(hostname="mail.test", authenticator=authenticate, auth_required=True)
        if args.oauth_only:
            options["auth_exclude_mechanism"] = ["PLAIN", "LOGIN"]
        if args.security == "starttls":
            options.update(tls_context=context, require_starttls=True, auth_require_tls=True)
        else:
            # Implicit TLS is TLS from the first byte; "none" offers AUTH in the clear
            # so the tests can see that the client never uses it there.
            options.update(auth_require_tls=False)
        server = Server(recorder, **options)
        if args.oauth_only:
            server._auth_methods["XOAUTH2"] = lambda *a: None
        return server

    async def listen():
        return await asyncio.get_running_loop().create_server(
            factory, "127.0.0.1", 0, ssl=context if args.security == "tls" else None)

    loopback.serve(listen)


if __name__ == "__main__":
    sys.exit(main())
