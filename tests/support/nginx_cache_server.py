"""nginx from the Debian package as a result cache server on 127.0.0.1: WebDAV PUT
and DELETE into a directory, plain HTTP or HTTPS with a CA made at test time,
optionally demanding one request header. Started and stopped by the tests."""
import os
import shutil
import signal
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from registry_server import make_certs  # noqa: E402

NGINX = shutil.which("nginx") or "/usr/sbin/nginx"

CONFIG = """daemon off;
master_process off;
worker_processes 1;
pid {dir}/nginx.pid;
error_log {dir}/error.log warn;
events {{ worker_connections 256; }}
http {{
  access_log {dir}/access.log;
  client_body_temp_path {dir}/body;
  proxy_temp_path {dir}/proxy;
  fastcgi_temp_path {dir}/fastcgi;
  uwsgi_temp_path {dir}/uwsgi;
  scgi_temp_path {dir}/scgi;
  server {{
    listen 127.0.0.1:{port}{ssl};
    {tls}
    root {dir}/store;
    client_max_body_size 1g;
    location / {{
      {guard}
      dav_methods PUT DELETE;
      create_full_put_path on;
      dav_access user:rw group:r all:r;
    }}
  }}
}}
"""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class NginxCacheServer:
    """`tls`: serve HTTPS with a certificate of a CA in `dir`/certs. `header`: a
    (name, value) every request must carry, else 401."""

    def __init__(self, dir, tls=False, header=None):
        self.dir = dir
        self.store = os.path.join(dir, "store")
        os.makedirs(self.store, exist_ok=True)
        self.tls = tls
        self.header = header
        self.proc = None
        self.ca = None
        self.port = None

    def _config(self):
        tls = ""
        if self.tls:
            certs = os.path.join(self.dir, "certs")
            make_certs(certs)
            self.ca = os.path.join(certs, "ca.pem")
            tls = "ssl_certificate %s/server.pem; ssl_certificate_key %s/server.key;" % (certs, certs)
        guard = ""
        if self.header:
            name, value = self.header
            var = "$http_" + name.lower().replace("-", "_")
            guard = 'if (%s != "%s") { return 401; }' % (var, value)
        return CONFIG.format(dir=self.dir, port=self.port, ssl=" ssl" if self.tls else "", tls=tls, guard=guard)

    def write_config(self):
        """Picks a free port and writes `dir`/nginx.conf for it; returns the file's path."""
        self.port = free_port()
        conf = os.path.join(self.dir, "nginx.conf")
        with open(conf, "w") as f:
            f.write(self._config())
        return conf

    def start(self):
        for _ in range(5):
            conf = self.write_config()
            self.proc = subprocess.Popen([NGINX, "-c", conf, "-p", self.dir], stdout=subprocess.DEVNULL,
                                         stderr=subprocess.DEVNULL)
            deadline = time.time() + 10
            while time.time() < deadline and self.proc.poll() is None:
                try:
                    socket.create_connection(("127.0.0.1", self.port), timeout=0.2).close()
                    return self
                except OSError:
                    time.sleep(0.05)
            self.stop()  # the port was taken meanwhile: try another
        raise RuntimeError("nginx did not start; see %s/error.log" % self.dir)

    @property
    def url(self):
        return "%s://127.0.0.1:%d" % ("https" if self.tls else "http", self.port)

    def env(self):
        """What points the program at this server (and makes it trust its certificate)."""
        env = {"OSTREL_REMOTE_CACHE": self.url}
        if self.ca:
            env["SSL_CERT_FILE"] = self.ca
        return env

    def files(self):
        """Every file the server holds, relative to its store."""
        found = []
        for root, _, names in os.walk(self.store):
            for n in names:
                found.append(os.path.relpath(os.path.join(root, n), self.store))
        return sorted(found)

    def stop(self):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc = None


if __name__ == "__main__":
    # For scripts that run nginx themselves: writes DIR/nginx.conf and prints the URL.
    server = NginxCacheServer(sys.argv[1])
    server.write_config()
    print(server.url)
