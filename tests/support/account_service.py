#!/usr/bin/env python3
"""Loopback stand-in for the service's account API, for the window tests.

Usage: account_service.py STATE_DIR
Listens on 127.0.0.1 on a free port and writes it to STATE_DIR/port. One account:
user "alice", password "right-pass". Answers:
  POST /api/desktop/login   {"username","password"} -> 200 {"token": "tok-N"} or 401
  GET  /api/desktop/me      Bearer of a live token   -> 200 {"username": "alice"}, else 401
  POST /api/desktop/logout  Bearer                   -> 200 {} and the token is no longer live
Every request is appended to STATE_DIR/requests.jsonl (method, path, authorization, body).
Checkpoints let a page script wait for the test driver:
  POST /e2e/reached?name=X  writes STATE_DIR/reached-X
  GET  /e2e/released?name=X answers {"released": true} once STATE_DIR/release-X exists
Cross-origin requests from the interface's own scheme are allowed.
"""
import json
import os
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlparse

STATE = sys.argv[1]
USER, PASSWORD = "alice", "right-pass"
live_tokens = set()
issued = [0]
lock = threading.Lock()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def cors(self):
        self.send_header("Access-Control-Allow-Origin", self.headers.get("Origin") or "*")
        self.send_header("Access-Control-Allow-Headers", "Authorization, Content-Type")
        self.send_header("Access-Control-Allow-Methods", "GET, POST, OPTIONS")

    def reply(self, status, value):
        body = json.dumps(value).encode()
        self.send_response(status)
        self.cors()
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(body)

    def do_OPTIONS(self):
        self.send_response(204)
        self.cors()
        self.send_header("Content-Length", "0")
        self.end_headers()

    def body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length).decode("utf-8", "replace") if length else ""

    def bearer(self):
        value = self.headers.get("Authorization") or ""
        return value[len("Bearer "):] if value.startswith("Bearer ") else None

    def handle_request(self, method):
        url = urlparse(self.path)
        body = self.body()
        if url.path.startswith("/e2e/"):
            name = "".join(c for c in parse_qs(url.query).get("name", [""])[0] if c.isalnum() or c in "-_")
            if url.path == "/e2e/reached":
                open(os.path.join(STATE, f"reached-{name}"), "w").close()
                return self.reply(200, {})
            return self.reply(200, {"released": os.path.exists(os.path.join(STATE, f"release-{name}"))})
        with lock, open(os.path.join(STATE, "requests.jsonl"), "a") as log:
            log.write(json.dumps({"method": method, "path": url.path, "authorization": self.headers.get("Authorization"),
                                  "body": body}) + "\n")
        if method == "POST" and url.path == "/api/desktop/login":
            try:
                sent = json.loads(body)
            except ValueError:
                return self.reply(400, {"error": "bad request"})
            if sent.get("username") != USER or sent.get("password") != PASSWORD:
                return self.reply(401, {"error": "invalid credentials"})
            with lock:
                issued[0] += 1
                token = f"tok-{issued[0]}-{os.getpid()}"
                live_tokens.add(token)
            return self.reply(200, {"token": token})
        if method == "GET" and url.path == "/api/desktop/me":
            if self.bearer() in live_tokens:
                return self.reply(200, {"username": USER})
            return self.reply(401, {"error": "unauthorized"})
        if method == "POST" and url.path == "/api/desktop/logout":
            live_tokens.discard(self.bearer())
            return self.reply(200, {})
        return self.reply(404, {"error": "not found"})

    def do_GET(self):
        self.handle_request("GET")

    def do_POST(self):
        self.handle_request("POST")


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    with open(os.path.join(STATE, "port.tmp"), "w") as f:
        f.write(str(server.server_address[1]))
    os.replace(os.path.join(STATE, "port.tmp"), os.path.join(STATE, "port"))
    server.serve_forever()


if __name__ == "__main__":
    main()
