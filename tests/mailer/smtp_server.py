#!/usr/bin/python3
"""SMTP peer for the mailer tests: aiosmtpd's own SMTP class, configured and nothing more.

  smtp_server.py certs DIR      write a throwaway test CA and server certificates into DIR
  smtp_server.py serve [opts]   listen on a free port, print "READY <port>" and serve until killed

The server logs in with aiosmtpd's own LOGIN and PLAIN (its prompts, "User Name\0" and
"Password\0") through an authenticator that checks the account taken from the environment
(SMTP_TEST_USER, SMTP_TEST_PASSWORD), so the generated password never shows on a command line.
Without a certificate there is no STARTTLS, and AUTH is offered on the plain connection only
with --auth-without-tls, as aiosmtpd does by default. Everything the server sees that a test wants
to check is appended, one JSON object per line, to the --events file, from aiosmtpd's handler
hooks.

Two options make a misbehaving server instead, for the tests of how the client copes with one:
--inject-after-starttls and --unknown-prompt. Nothing else changes what aiosmtpd says.
"""

import argparse
import asyncio
import base64
import email
import email.policy
import email.utils
import json
import logging
import os
import ssl
import subprocess
import sys

from aiosmtpd.smtp import MISSING, SMTP, AuthResult, LoginPassword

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


def read_as_receiver(content):
    """The headers as Python's mail parser reads them, with every defect it finds."""
    message = email.message_from_bytes(content, policy=email.policy.default)
    defects = [type(d).__name__ for d in message.defects]
    for name, value in message.items():
        defects += [f"{name}: {type(d).__name__}" for d in getattr(value, "defects", ())]
    date = None
    try:
        when = email.utils.parsedate_to_datetime(message.get("Date", ""))
        if when.tzinfo is not None:
            date = int(when.timestamp())
    except (TypeError, ValueError):
        pass
    return {"date": date, "defects": defects,
            "counts": {n: len(message.get_all(n, [])) for n in ("Date", "Message-ID", "MIME-Version", "From")},
            "message_id": str(message.get("Message-ID", "")), "mime_version": str(message.get("MIME-Version", "")),
            "from": str(message.get("From", "")),
            "from_addresses": [a.addr_spec for a in getattr(message.get("From"), "addresses", ())]}


class Handler:
    def __init__(self, opts, record):
        self.opts = opts
        self.record = record

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        self.record(event="ehlo", hostname=hostname, tls=server._tls_protocol is not None,
                    extensions=responses[1:])
        if self.opts.refuse_ehlo:
            return ["502 5.5.2 EHLO not here, try HELO"]
        session.host_name = hostname
        return responses

    async def handle_HELO(self, server, session, envelope, hostname):
        self.record(event="helo", hostname=hostname)
        session.host_name = hostname
        return "250 {}".format(server.hostname)

    async def handle_AUTH(self, server, session, envelope, args):
        # Only watches: MISSING leaves the exchange to aiosmtpd's own mechanism.
        self.record(event="auth-command", mechanism=args[0], initial_response=len(args) > 1)
        return MISSING

    async def handle_MAIL(self, server, session, envelope, address, mail_options):
        self.record(event="mail", address=address, options=mail_options,
                    tls=server._tls_protocol is not None, authenticated=bool(session.authenticated))
        envelope.mail_from = address
        envelope.mail_options.extend(mail_options)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        self.record(event="message", mail_from=envelope.mail_from, rcpt_tos=envelope.rcpt_tos,
                    options=envelope.mail_options,
                    data=base64.b64encode(envelope.original_content).decode(),
                    read=read_as_receiver(envelope.original_content))
        return "250 Message accepted"

    async def handle_QUIT(self, server, session, envelope):
        self.record(event="quit")
        return "221 Bye"


class Authenticator:
    """The authenticator= callable of aiosmtpd: one account, any of its mechanisms."""

    def __init__(self, record):
        self.record = record

    def __call__(self, server, session, envelope, mechanism, auth_data):
        ok = (isinstance(auth_data, LoginPassword)
              and auth_data.login == os.environb[b"SMTP_TEST_USER"]
              and auth_data.password == os.environb[b"SMTP_TEST_PASSWORD"])
        self.record(event="auth", mechanism=mechanism, success=ok, tls=server._tls_protocol is not None)
        return AuthResult(success=ok, handled=False, auth_data=auth_data)


class MisbehavingSMTP(SMTP):
    """aiosmtpd with one fault a hostile or odd server may have, chosen by the options."""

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
        if not self.opts.unknown_prompt:
            return await super().auth_LOGIN(_, args)
        # A prompt that is neither the user name nor the password; what comes back is recorded.
        await self.push(b"334 " + base64.b64encode(self.opts.unknown_prompt.encode()))
        line = (await self._reader.readline()).strip()
        self.record(event="auth-response", prompt=self.opts.unknown_prompt, line=line.decode("latin-1"))
        await self.push("501 5.7.0 Auth aborted" if line == b"*" else "535 5.7.8 Authentication credentials invalid")
        return AuthResult(success=False, handled=True)


async def serve(opts):
    record = Recorder(opts.events)
    tls_context = None
    if opts.cert:
        tls_context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        tls_context.load_cert_chain(opts.cert, opts.key)
    handler = Handler(opts, record)
    authenticator = Authenticator(record)
    misbehaving = opts.inject_after_starttls or opts.unknown_prompt

    def factory():
        record(event="connect")
        settings = dict(hostname="nookery-test", tls_context=tls_context,
                        auth_require_tls=not opts.auth_without_tls, authenticator=authenticator,
                        enable_SMTPUTF8=opts.smtputf8, timeout=60)
        if misbehaving:
            return MisbehavingSMTP(handler, opts, record, **settings)
        return SMTP(handler, **settings)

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
    s.add_argument("--unknown-prompt", help="answer AUTH LOGIN with this prompt, then refuse")
    opts = parser.parse_args()
    if opts.command == "certs":
        certs(opts.directory)
        return
    logging.basicConfig(level=logging.WARNING, stream=sys.stderr)
    try:
        asyncio.run(serve(opts))
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
