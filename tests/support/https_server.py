#!/usr/bin/env python3
"""Loopback HTTPS server for the HTTP client tests.

Usage: https_server.py CERT_PEM KEY_PEM [FOLDER]
Listens on 127.0.0.1 on two free ports, HTTPS and plain HTTP with the same routes, prints
both ports on one line ("HTTPS_PORT HTTP_PORT"), and serves until killed. Each path is one
behaviour the client must handle; see ROUTES and the special cases below.

With FOLDER, the files directly in it are served too, read at each request (so a test may
change them between requests):
  /files/NAME          the file (with its length)
  /slow/NAME           the file in 64 KiB pieces, 60 ms apart (a progress bar can move)
  /redirect/NAME       302 to /files/NAME on the same server
  /to-http/NAME        302 to /files/NAME on the plain HTTP port
  /to-credentials/NAME 302 to /files/NAME on the same server, its address carrying a user
                       name and a password
  /stall/NAME          the head and the first 1024 bytes of the file, then nothing for 120 s
  /held/NAME           as /files/NAME, but the request waits (up to 120 s) until the file exists
Without a folder as well:
  /unannounced/N       N letters "u" without a Content-Length (chunked)
  /announced/N         a head announcing N bytes, then nothing
"""
import http.server
import os
import sys
import time

import loopback_tls

TEXT = "text/plain"
LIMIT = 16 * 1024 * 1024  # the subscription body limit of the client under test
BLOCK = b"x" * (1024 * 1024)
PIECE = 64 * 1024
FOLDER_ROUTES = ("files", "slow", "redirect", "to-http", "to-credentials", "stall", "held")
ROUTES = {
    "/": (200, TEXT, b"203.0.113.7\n"),  # an IP-echo answer
    "/ok": (200, TEXT + "; charset=utf-8", b"vless://one\nvless://two\n"),
    "/empty": (200, TEXT, b""),
    "/missing": (404, TEXT, b"not here"),
    "/unavailable": (503, TEXT, b"busy"),
    "/cp1251": (200, TEXT + '; charset="windows-1251"', "Привет, мир".encode("cp1251")),
    "/invalid-utf8": (200, TEXT, b"ok\xff\xc3("),
    "/unknown-charset": (200, TEXT + "; charset=x-no-such-charset", "café".encode("utf-8")),
}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def head(self, status, content_type, length, extra=()):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(length))
        for name, value in extra:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.flush()

    def cut(self, body_bytes):
        """Sends a head that promises 100 bytes, then only `body_bytes`, then drops the connection."""
        self.head(200, TEXT, 100)
        self.wfile.write(b"x" * body_bytes)
        self.wfile.flush()
        self.close_connection = True
        self.request.close()

    def stream(self, total=None):
        """Sends `total` bytes of "x" (endlessly when None) as fast as the client reads them."""
        sent = 0
        while total is None or sent < total:
            block = BLOCK if total is None else BLOCK[: min(len(BLOCK), total - sent)]
            self.wfile.write(block)
            sent += len(block)
        self.wfile.flush()

    def body_of_length(self, total, announced):
        """`total` bytes; with `announced` a head that says so, else a body that ends with the connection."""
        self.send_response(200)
        self.send_header("Content-Type", TEXT)
        if announced:
            self.send_header("Content-Length", str(total))
        else:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        self.stream(total)

    def from_folder(self, route, name):
        """The folder routes (see the top of this file) for the file NAME of the folder."""
        if route == "redirect":
            self.head(302, TEXT, 0, [("Location", "/files/" + name)])
            return
        if route == "to-http":
            location = "http://127.0.0.1:%d/files/%s" % (self.server.plain_port, name)
            self.head(302, TEXT, 0, [("Location", location)])
            return
        if route == "to-credentials":
            self.to_credentials("/files/" + name)
            return
        file = os.path.join(self.server.folder, name)
        if route == "held" and "/" not in name and name not in ("", ".", ".."):
            until = time.monotonic() + 120
            while not os.path.isfile(file) and time.monotonic() < until:
                time.sleep(0.05)
        if "/" in name or name in ("", ".", "..") or not os.path.isfile(file):
            self.head(404, TEXT, 0)
            return
        with open(file, "rb") as f:
            body = f.read()
        self.head(200, "application/octet-stream", len(body))
        if route in ("files", "held"):
            self.wfile.write(body)
        elif route == "slow":
            for at in range(0, len(body), PIECE):
                self.wfile.write(body[at:at + PIECE])
                self.wfile.flush()
                time.sleep(0.06)
        else:  # stall
            self.wfile.write(body[:1024])
            self.wfile.flush()
            time.sleep(120)

    def to_credentials(self, path):
        """302 to `path` on this server by an address with a user name and a password."""
        location = "https://nerolan:secret@127.0.0.1:%d%s" % (self.server.server_address[1], path)
        self.head(302, TEXT, 0, [("Location", location)])

    def unannounced(self, total):
        """`total` letters "u", chunked, without a Content-Length."""
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        while total > 0:
            piece = min(total, PIECE)
            try:
                self.wfile.write(b"%x\r\n" % piece + b"u" * piece + b"\r\n")
            except OSError:  # the client hung up once it had enough
                return
            total -= piece
        self.wfile.write(b"0\r\n\r\n")

    def do_GET(self):
        path = self.path.split("?", 1)[0]
        route, slash, name = path[1:].partition("/")
        if path in ROUTES:
            status, content_type, body = ROUTES[path]
            self.head(status, content_type, len(body))
            self.wfile.write(body)
        elif slash and route in FOLDER_ROUTES and self.server.folder:
            self.from_folder(route, name)
        elif path.startswith("/unannounced/"):
            self.unannounced(int(path[len("/unannounced/"):]))
        elif path.startswith("/announced/"):
            self.head(200, "application/octet-stream", int(path[len("/announced/"):]))
            time.sleep(5)
        elif path.startswith("/bytes/"):  # /bytes/N: N bytes, byte i being i % 251
            count = int(path[len("/bytes/"):])
            self.head(200, "application/octet-stream", count)
            self.wfile.write(bytes(i % 251 for i in range(count)))
        elif path == "/user-agent":
            body = self.headers.get("User-Agent", "").encode()
            self.head(200, TEXT, len(body))
            self.wfile.write(body)
        elif path == "/authorization":  # the Authorization header that came, or nothing
            body = self.headers.get("Authorization", "").encode()
            self.head(200, TEXT, len(body))
            self.wfile.write(body)
        elif path == "/to-credentials":
            self.to_credentials("/authorization")
        elif path.startswith("/chain/"):  # /chain/N redirects N times before answering
            left = int(path[len("/chain/"):])
            if left == 0:
                self.head(200, TEXT, 12)
                self.wfile.write(b"end of chain")
            else:
                self.head(302, TEXT, 0, [("Location", "/chain/%d" % (left - 1))])
        elif path == "/to-http":
            port = self.server.plain_port  # a working plain server: only the client's refusal stops it
            self.head(302, TEXT, 0, [("Location", "http://127.0.0.1:%d/ok" % port)])
        elif path == "/cut-after-head":
            self.cut(0)
        elif path == "/cut-in-body":
            self.cut(5)
        elif path == "/endless":  # a body that never ends, without a length
            self.body_of_length(None, False)
        elif path == "/at-limit":  # exactly as long as the limit
            self.body_of_length(LIMIT, True)
        elif path == "/over-limit":  # one byte more, without a length
            self.body_of_length(LIMIT + 1, False)
        elif path == "/announced-over-limit":  # one byte more, announced by the head
            self.body_of_length(LIMIT + 1, True)
        elif path == "/stall":  # part of the body, then nothing for a long time
            self.head(200, TEXT, 100)
            self.wfile.write(b"start")
            self.wfile.flush()
            time.sleep(60)
        else:
            self.head(404, TEXT, 0)


if __name__ == "__main__":
    loopback_tls.serve(Handler, sys.argv[1], sys.argv[2], with_plain_http=True,
                       folder=sys.argv[3] if len(sys.argv) > 3 else None)
