#!/usr/bin/python3
"""Mail peers for the net tests, all on loopback addresses.

Started by the test with --back HOST:PORT: it connects there, sends one
JSON line with its ports and the PEM of its throwaway certificate authority,
then answers "mails" with one JSON line of every mail received. It ends
when that connection closes, and in any case after a few minutes.

Peers: "tls" (STARTTLS with a certificate for localhost and 127.0.0.1,
PLAIN only under TLS), "badname" (the same with a certificate for another
name), "plain2" (no STARTTLS, on 127.0.0.2, PLAIN offered in the clear),
"plain" (no STARTTLS, on 127.0.0.1), "tlsecho" (a bare TLS server that
greets and waits, for session resumption).
"""
import argparse
import logging
import asyncio
import base64
import json
import os
import socket
import ssl
import subprocess
import sys
import tempfile

USER = "sender@example.com"
PASSWORD = "s3cret"
LIFETIME = 300


def openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_certs(d):
    """A CA and two server certificates signed by it (EC keys: quick)."""
    openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
            "-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=net test CA",
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=d)
    for name, san in (("good", "DNS:localhost,IP:127.0.0.1,IP:127.0.0.2"), ("bad", "DNS:other.invalid")):
        openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                "-keyout", f"{name}.key", "-out", f"{name}.csr", "-subj", f"/CN={san.split(',')[0][4:]}", cwd=d)
        with open(os.path.join(d, f"{name}.ext"), "w") as f:
            f.write(f"subjectAltName={san}\nextendedKeyUsage=serverAuth\n")
        openssl("x509", "-req", "-in", f"{name}.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                "-CAcreateserial", "-out", f"{name}.pem", "-days", "2", "-extfile", f"{name}.ext", cwd=d)


def server_context(d, name):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(os.path.join(d, f"{name}.pem"), os.path.join(d, f"{name}.key"))
    return ctx


class Store:
    def __init__(self):
        self.mails = []
        self.auth = []


def make_handler(store, peer):
    class Handler:
        async def handle_DATA(self, server, session, envelope):
            store.mails.append({
                "peer": peer,
                "from": envelope.mail_from,
                "to": envelope.rcpt_tos,
                "login": session.auth_data.login.decode() if session.auth_data else None,
                "tls": session.ssl is not None,
                "data": base64.b64encode(envelope.original_content).decode(),
            })
            return "250 Message accepted for delivery"
    return Handler()


def make_authenticator(store, peer):
    from aiosmtpd.smtp import AuthResult

    def check(server, session, envelope, mechanism, auth_data):
        login = auth_data.login.decode()
        store.auth.append({"peer": peer, "login": login})
        ok = login == USER and auth_data.password.decode() == PASSWORD
        return AuthResult(success=ok, handled=False, auth_data=auth_data)
    return check


async def main():
    if os.environ.get("NET_PEER_DEBUG"):
        logging.basicConfig(level=logging.DEBUG, stream=sys.stderr)
    ap = argparse.ArgumentParser()
    ap.add_argument("--back", required=True)
    args = ap.parse_args()
    host, port = args.back.rsplit(":", 1)
    back_r, back_w = await asyncio.open_connection(host, int(port))

    def send(obj):
        back_w.write((json.dumps(obj) + "\n").encode())

    try:
        from aiosmtpd.smtp import SMTP
    except ImportError:
        send({"skip": "python3-aiosmtpd is not installed"})
        await back_w.drain()
        return

    with tempfile.TemporaryDirectory(prefix="net-peer-") as d:
        make_certs(d)
        await serve(d, back_r, send, back_w)


async def serve(d, back_r, send, back_w):
    from aiosmtpd.smtp import SMTP
    store = Store()
    loop = asyncio.get_running_loop()
    ports = {}
    servers = []  # a server that is not referenced is collected, and its socket closed

    async def smtp(name, addr, tls_name=None, require_tls=True):
        ctx = server_context(d, tls_name) if tls_name else None

        def factory():
            return SMTP(make_handler(store, name), hostname="peer.test", tls_context=ctx,
                        require_starttls=ctx is not None, auth_require_tls=require_tls,
                        authenticator=make_authenticator(store, name), timeout=30)
        srv = await loop.create_server(factory, addr, 0)
        servers.append(srv)
        ports[name] = srv.sockets[0].getsockname()[1]

    await smtp("tls", "127.0.0.1", "good")
    await smtp("badname", "127.0.0.1", "bad")
    await smtp("plain2", "127.0.0.2", None, require_tls=False)
    await smtp("plain", "127.0.0.1", None, require_tls=False)

    async def echo(reader, writer):
        writer.write(b"hello\r\n")
        await writer.drain()
        try:
            await reader.read()
        except (ConnectionError, ssl.SSLError):
            pass
        writer.close()
    srv = await asyncio.start_server(echo, "127.0.0.1", 0, ssl=server_context(d, "good"))
    servers.append(srv)
    ports["tlsecho"] = srv.sockets[0].getsockname()[1]

    with open(os.path.join(d, "ca.pem")) as f:
        send({"ports": ports, "ca": f.read()})
    while True:
        line = await back_r.readline()
        if not line:
            return
        if line.strip() == b"mails":
            send({"mails": store.mails, "auth": store.auth})
            await back_w.drain()


if __name__ == "__main__":
    try:
        asyncio.run(asyncio.wait_for(main(), LIFETIME))
    except (asyncio.TimeoutError, ConnectionError, KeyboardInterrupt):
        pass
    sys.exit(0)
