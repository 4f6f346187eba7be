#!/usr/bin/env python3
"""Stand-in for the public IP-echo service, on port 443 of 127.0.0.1 or of ADDRESS.

Usage: ip_echo_server.py CERT_PEM KEY_PEM FOLDER [ADDRESS]
Answers every GET with the text in FOLDER/address (read at each request), or without that
file with the address the request came from, as the real service does. While the file
FOLDER/silent exists it accepts requests and never answers them, as a tunnel that carries
nothing does. Each request appends a line to FOLDER/requests. Port 443 needs the rights of a
network namespace of the test's own.
"""
import http.server
import os
import sys
import time

import loopback_tls

FOLDER = sys.argv[3]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        silent = os.path.exists(os.path.join(FOLDER, "silent"))
        with open(os.path.join(FOLDER, "requests"), "a") as log:
            log.write(("silent " if silent else "answered ") + self.path + "\n")
        if silent:
            time.sleep(120)
            return
        try:
            with open(os.path.join(FOLDER, "address"), "rb") as f:
                body = f.read()
        except FileNotFoundError:
            body = self.client_address[0].encode() + b"\n"
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


if __name__ == "__main__":
    loopback_tls.serve(Handler, sys.argv[1], sys.argv[2], port=443, host=(sys.argv[4:] or ["127.0.0.1"])[0])
