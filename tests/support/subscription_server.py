#!/usr/bin/env python3
"""Loopback HTTPS server that serves one subscription body.

Usage: subscription_server.py CERT_PEM KEY_PEM BODY_FILE
Listens on a free port of 127.0.0.1, prints the port, and answers GET /sub with the file's
bytes (read at each request) and every other path with 404, until killed or until the
process that started it is gone.
"""
import http.server
import sys

import loopback_tls


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        if self.path.split("?", 1)[0] == "/sub":
            with open(sys.argv[3], "rb") as f:
                body = f.read()
            self.send_response(200)
        else:
            body = b"not here"
            self.send_response(404)
        self.send_header("Content-Type", "text/plain; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


if __name__ == "__main__":
    loopback_tls.serve(Handler, sys.argv[1], sys.argv[2])
