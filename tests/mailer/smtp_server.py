#!/usr/bin/python3
"""SMTP peer for the mailer tests, built on aiosmtpd.

  smtp_server.py certs DIR      write a throwaway test CA and server certificates into DIR
  smtp_server.py serve [opts]   listen on a free port, print "READY <port>" and serve until killed

The account is taken from the environment (SMTP_TEST_USER, SMTP_TEST_PASSWORD) so the generated
password never shows on a command line. Everything the server sees that a test wants to check is
appended, one JSON object per line, to the --events file.
"""

import argparse
import asyncio
import base64
import binascii
import json
import logging
import os
import ssl
import subprocess
import sys

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

EC_KEY = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]


def openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def make_ca(cwd, name, cn):
    openssl("req", "-x509", *EC_KEY, "-keyout", f"{name}.key", "-out", f"{name}.pem",
            "-days", "2", "-subj", f"/CN={cn}",
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=cwd)


def make_leaf(cwd, name, ca, cn, san):
    openssl("req", *EC_KEY, "-keyout", f"{name}.key", "-out", f"{name}.csr",
            "-subj", f"/CN={cn}", cwd=cwd)
    ext = f"{name}.ext"
    with open(os.path.join(cwd, ext), "w") as f:
        f.write(f"subjectAltName={san}\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
    openssl("x509", "-req", "-in", f"{name}.csr", "-CA", f"{ca}.pem", "-CAkey", f"{ca}.key",
            "-CAcreateserial", "-out", f"{name}.pem", "-days", "2", "-extfile", ext, cwd=cwd)


def certs(directory):
    """ca.pem signs server.pem (localhost, 127.0.0.1) and wrongname.pem (mail.invalid);
    other-ca.pem is a second CA that signs nothing the server uses."""
    os.makedirs(directory, exist_ok=True)
    make_ca(directory, "ca", "Nookery test CA")
    make_ca(directory, "other-ca", "Nookery untrusted CA")
    make_leaf(directory, "server", "ca", "localhost", "DNS:localhost,IP:127.0.0.1")
    make_leaf(directory, "wrongname", "ca", "mail.invalid", "DNS:mail.invalid")


class Recorder:
    def __init__(self, path):
        self.path = path

    def __call__(self, **event):
        # One write per event, flushed before the server answers, so a client that has its
        # reply can read the event.
        with open(self.path, "a", encoding="utf-8") as f:
            f.write(json.dumps(event) + "\n")


class Handler:
    def __init__(self, opts, record):
        self.opts = opts
        self.record = record

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        self.record(event="ehlo", hostname=hostname, tls=server._tls_protocol is not None)
        if self.opts.refuse_ehlo:
            return ["502 5.5.2 EHLO not here, try HELO"]
        session.host_name = hostname
        return responses

    async def handle_HELO(self, server, session, envelope, hostname):
        self.record(event="helo", hostname=hostname)
        session.host_name = hostname
        return "250 {}".format(server.hostname)

    async def handle_MAIL(self, server, session, envelope, address, mail_options):
        self.record(event="mail", address=address, options=mail_options,
                    tls=server._tls_protocol is not None, authenticated=bool(session.authenticated))
        envelope.mail_from = address
        envelope.mail_options.extend(mail_options)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        self.record(event="message", mail_from=envelope.mail_from, rcpt_tos=envelope.rcpt_tos,
                    options=envelope.mail_options,
                    data=base64.b64encode(envelope.original_content).decode())
        return "250 Message accepted"

    async def handle_QUIT(self, server, session, envelope):
        self.record(event="quit")
        return "221 Bye"


class TestSMTP(SMTP):
    def __init__(self, handler, opts, record, **kwargs):
        super().__init__(handler, **kwargs)
        self.opts = opts
        self.record = record

    async def push(self, status):
        # The injected line rides in the same write as the 220, before the handshake; a client
        # that kept it would take it for the answer to its next command.
        if self.opts.inject_after_starttls and status == "220 Ready to start TLS":
            status = status + "\r\n250 injected before the handshake"
        await super().push(status)

    async def auth_LOGIN(self, _, args):
        answers = {}
        for challenge in self.opts.challenge:
            await self.push(b"334 " + base64.b64encode(challenge.encode()))
            line = (await self._reader.readline()).strip()
            self.record(event="auth-response", challenge=challenge, line=line.decode("latin-1"))
            if line == b"*":
                await self.push("501 5.7.0 Auth aborted")
                return AuthResult(success=False, handled=True)
            try:
                answers["".join(challenge.strip().rstrip(":").split()).lower()] = base64.b64decode(line, validate=True)
            except binascii.Error:
                await self.push("501 5.5.2 Can't decode base64")
                return AuthResult(success=False, handled=True)
        login = answers.get("username", b"")
        password = answers.get("password", b"")
        ok = (login == os.environb[b"SMTP_TEST_USER"] and password == os.environb[b"SMTP_TEST_PASSWORD"])
        self.record(event="auth", success=ok, tls=self._tls_protocol is not None)
        # handled=False: aiosmtpd then answers a failure with its 535 itself.
        return AuthResult(success=ok, handled=False, auth_data=LoginPassword(login, password))


async def serve(opts):
    record = Recorder(opts.events)
    tls_context = None
    if opts.cert:
        tls_context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        tls_context.load_cert_chain(opts.cert, opts.key)
    handler = Handler(opts, record)

    def factory():
        record(event="connect")
        return TestSMTP(handler, opts, record, hostname="nookery-test", tls_context=tls_context,
                        auth_require_tls=not opts.auth_without_tls,
                        auth_exclude_mechanism=["PLAIN"], enable_SMTPUTF8=opts.smtputf8,
                        timeout=60)

    server = await asyncio.get_running_loop().create_server(factory, opts.bind, 0)
    port = server.sockets[0].getsockname()[1]
    print(f"READY {port}", flush=True)
    async with server:
        await server.serve_forever()


def main():
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest="command", required=True)
    c = sub.add_parser("certs")
    c.add_argument("directory")
    s = sub.add_parser("serve")
    s.add_argument("--bind", default="127.0.0.1")
    s.add_argument("--events", required=True)
    s.add_argument("--cert", help="offer STARTTLS with this certificate")
    s.add_argument("--key")
    s.add_argument("--auth-without-tls", action="store_true", help="offer AUTH on a plain connection")
    s.add_argument("--refuse-ehlo", action="store_true")
    s.add_argument("--smtputf8", action="store_true")
    s.add_argument("--inject-after-starttls", action="store_true")
    s.add_argument("--challenge", action="append",
                   help="LOGIN challenges in order (default: Username:, Password:)")
    opts = parser.parse_args()
    if opts.command == "certs":
        certs(opts.directory)
        return
    logging.basicConfig(level=logging.WARNING, stream=sys.stderr)
    if not opts.challenge:
        opts.challenge = ["Username:", "Password:"]
    try:
        asyncio.run(serve(opts))
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
