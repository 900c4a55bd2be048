#!/usr/bin/env python3
"""Local HTTPS registry server for tests (Python standard library only).

Serves the files under --root over HTTPS on 127.0.0.1, with a CA and server
certificate made by the openssl command-line tool, so clients trust it through
SSL_CERT_FILE=<cert-dir>/ca.pem.

Usage:
  registry_server.py --root DIR --port-file FILE --cert-dir DIR [--rules FILE] [--log FILE] [--port N]
  registry_server.py --make-certs DIR      (only make a CA and server certificate, then exit)

  --root DIR       directory served; GET /a/b.json returns DIR/a/b.json
  --port-file F    written (atomically) with the port once the server listens
  --port N         port to listen on (default 0: chosen by the system)
  --cert-dir DIR   holds ca.pem, server.pem, server.key; made there when missing
  --rules FILE     JSON object from request path to a fault rule, read again on
                   every request so a test can change it while the server runs:
                     {"status": 404}           answer with that status and a short body
                     {"redirect": "/other"}    302 to another path (or absolute URL)
                     {"redirect_loop": true}   302 to the same path, for ever
                     {"cut": N}                announce the full length, send N bytes, close
                     {"stall": S}              send the headers, wait S seconds, then the body
                     {"stall": S, "stall_after": N}  the headers and N bytes first, then the wait
                     {"endless": true}         200 and a body that never ends
                     {"corrupt": true}         flip bytes in the middle of the body
  --plain          serve plain http instead of https (for the tests that it is refused)
  --log FILE       one line "GET <path> <client port>" appended per request (the
                   port tells whether a client reused its connection)

In files whose name ends in ".json", the text @BASE_URL@ is replaced by
https://127.0.0.1:<port>, so fixtures can point at the running server.
Stops on SIGTERM or SIGINT, and when the process that started it ends.
"""
import argparse
import http.server
import json
import os
import signal
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse


def make_certs(cert_dir):
    os.makedirs(cert_dir, exist_ok=True)
    ca_pem = os.path.join(cert_dir, "ca.pem")
    if os.path.exists(ca_pem) and os.path.exists(os.path.join(cert_dir, "server.pem")):
        return
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    run = lambda *a: subprocess.run(["openssl", *a], check=True, cwd=cert_dir,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    run("req", "-x509", *ec, "-keyout", "ca.key", "-out", "ca.tmp", "-days", "2",
        "-subj", "/CN=ostrel test CA", "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    run("req", *ec, "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1")
    with open(os.path.join(cert_dir, "ext.cnf"), "w") as f:
        f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
    run("x509", "-req", "-in", "server.csr", "-CA", "ca.tmp", "-CAkey", "ca.key", "-CAcreateserial",
        "-out", "server.pem", "-days", "2", "-extfile", "ext.cnf")
    os.replace(os.path.join(cert_dir, "ca.tmp"), ca_pem)


class QuietServer(http.server.ThreadingHTTPServer):
    def handle_error(self, request, client_address):
        pass  # clients that hang up early are part of the fault tests


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"  # keep-alive, so clients can reuse connections

    def log_message(self, fmt, *args):
        pass

    def rules(self):
        path = self.server.rules_file
        if not path or not os.path.exists(path):
            return {}
        with open(path) as f:
            return json.load(f)

    def record(self):
        if self.server.log_file:
            with self.server.log_lock, open(self.server.log_file, "a") as f:
                f.write("GET %s %d\n" % (self.path, self.client_address[1]))

    def send_plain(self, status, text):
        body = text.encode()
        self.send_response(status)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def redirect(self, location):
        self.send_response(302)
        self.send_header("Location", location)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def do_GET(self):
        self.record()
        path = urllib.parse.urlsplit(self.path).path
        rule = self.rules().get(path, {})
        if "status" in rule:
            return self.send_plain(int(rule["status"]), "fault rule\n")
        if "redirect" in rule:
            return self.redirect(rule["redirect"])
        if rule.get("redirect_loop"):
            return self.redirect(path)
        if rule.get("endless"):
            return self.send_endless()
        file = os.path.realpath(os.path.join(self.server.root, urllib.parse.unquote(path).lstrip("/")))
        if not file.startswith(self.server.root + os.sep) or not os.path.isfile(file):
            return self.send_plain(404, "not found\n")
        self.send_file(file, rule)

    def send_endless(self):
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.end_headers()
        chunk = b"[" * (1 << 16)
        self.close_connection = True
        while True:
            self.wfile.write(chunk)

    def send_file(self, file, rule):
        size = os.path.getsize(file)
        body = None
        if file.endswith(".json"):
            with open(file, "rb") as f:
                body = f.read().replace(b"@BASE_URL@", self.server.base_url.encode())
            size = len(body)
        if rule.get("corrupt"):
            with open(file, "rb") as f:
                body = bytearray(body if body is not None else f.read())
            for i in range(len(body) // 2, min(len(body), len(body) // 2 + 64)):
                body[i] ^= 0xFF
            body = bytes(body)
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(size))
        self.end_headers()
        self.wfile.flush()
        start = 0
        if "stall_after" in rule:
            start = int(rule["stall_after"])
            with open(file, "rb") as f:
                self.wfile.write((body if body is not None else f.read(start))[:start])
            self.wfile.flush()
        if "stall" in rule:
            time.sleep(float(rule["stall"]))
        limit = int(rule["cut"]) if "cut" in rule else size
        if body is not None:
            self.wfile.write(body[start:limit])
        else:
            with open(file, "rb") as f:
                f.seek(start)
                remaining = limit - start
                while remaining > 0:
                    chunk = f.read(min(1 << 20, remaining))
                    if not chunk:
                        break
                    self.wfile.write(chunk)
                    remaining -= len(chunk)
        if limit < size:
            self.wfile.flush()
            self.close_connection = True
            self.connection.shutdown(2)


def main():
    p = argparse.ArgumentParser(description="local HTTPS registry server for tests")
    p.add_argument("--make-certs")
    p.add_argument("--root")
    p.add_argument("--port-file")
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--cert-dir")
    p.add_argument("--rules")
    p.add_argument("--log")
    p.add_argument("--plain", action="store_true")
    a = p.parse_args()
    if a.make_certs:
        make_certs(a.make_certs)
        return
    if not (a.root and a.port_file and a.cert_dir):
        p.error("--root, --port-file and --cert-dir are required")
    make_certs(a.cert_dir)

    server = QuietServer(("127.0.0.1", a.port), Handler)
    server.daemon_threads = True
    if not a.plain:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(os.path.join(a.cert_dir, "server.pem"), os.path.join(a.cert_dir, "server.key"))
        server.socket = ctx.wrap_socket(server.socket, server_side=True)
    port = server.server_address[1]
    server.root = os.path.realpath(a.root)
    server.base_url = "%s://127.0.0.1:%d" % ("http" if a.plain else "https", port)
    server.rules_file = a.rules
    server.log_file = a.log
    server.log_lock = threading.Lock()

    fd, tmp = tempfile.mkstemp(dir=os.path.dirname(os.path.abspath(a.port_file)))
    with os.fdopen(fd, "w") as f:
        f.write("%d\n" % port)
    os.replace(tmp, a.port_file)

    signal.signal(signal.SIGTERM, lambda *_: threading.Thread(target=server.shutdown).start())
    parent = os.getppid()

    def watch_parent():
        # A test that crashes must not leave its server behind.
        while os.getppid() == parent:
            time.sleep(0.5)
        server.shutdown()

    threading.Thread(target=watch_parent, daemon=True).start()
    try:
        server.serve_forever(poll_interval=0.05)
    except KeyboardInterrupt:
        pass
    server.server_close()


if __name__ == "__main__":
    sys.exit(main())
