#!/usr/bin/env python3
"""Loopback HTTPS server for the updater tests: serves the files of one folder.

Usage: update_server.py CERT_PEM KEY_PEM FOLDER
Listens on 127.0.0.1 on two free ports, HTTPS and plain HTTP with the same routes, prints
both ports on one line ("HTTPS_PORT HTTP_PORT"), and serves until killed. Files are read
from FOLDER at each request, so a test may change them between requests. Routes:
  /files/NAME          the file
  /slow/NAME           the file in 64 KiB pieces, 60 ms apart (a progress bar can move)
  /redirect/NAME       302 to /files/NAME on the same server
  /to-http/NAME        302 to /files/NAME on the plain HTTP port
  /stall/NAME          the head and the first 1024 bytes of the file, then nothing for 120 s
  /unannounced/N       N bytes without a Content-Length (chunked)
  /announced/N         a head announcing N bytes, then nothing
"""
import http.server
import os
import sys
import time

import loopback_tls

CHUNK = 64 * 1024


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def head(self, status, length=None, extra=()):
        self.send_response(status)
        self.send_header("Content-Type", "application/octet-stream")
        if length is not None:
            self.send_header("Content-Length", str(length))
        for name, value in extra:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.flush()

    def read(self, name):
        path = os.path.join(self.server.folder, os.path.basename(name))
        try:
            with open(path, "rb") as f:
                return f.read()
        except OSError:
            return None

    def do_GET(self):
        path = self.path.split("?", 1)[0]
        route, _, name = path[1:].partition("/")
        if route in ("files", "slow", "stall"):
            body = self.read(name)
            if body is None:
                self.head(404, 0)
                return
            self.head(200, len(body))
            if route == "files":
                self.wfile.write(body)
            elif route == "slow":
                for at in range(0, len(body), CHUNK):
                    self.wfile.write(body[at:at + CHUNK])
                    self.wfile.flush()
                    time.sleep(0.06)
            else:
                self.wfile.write(body[:1024])
                self.wfile.flush()
                time.sleep(120)
        elif route == "redirect":
            self.head(302, 0, [("Location", "/files/" + name)])
        elif route == "to-http":
            self.head(302, 0, [("Location", "http://127.0.0.1:%d/files/%s" % (self.server.plain_port, name))])
        elif route == "unannounced":
            left = int(name)
            self.head(200, None, [("Transfer-Encoding", "chunked")])
            while left > 0:
                piece = min(left, CHUNK)
                try:
                    self.wfile.write(b"%x\r\n" % piece + b"u" * piece + b"\r\n")
                except OSError:  # the client hung up once it had enough
                    return
                left -= piece
            self.wfile.write(b"0\r\n\r\n")
        elif route == "announced":
            self.head(200, int(name))
            time.sleep(5)
        else:
            self.head(404, 0)


if __name__ == "__main__":
    loopback_tls.serve(Handler, sys.argv[1], sys.argv[2], with_plain_http=True, folder=sys.argv[3])
