"""What the loopback HTTPS servers of the tests share.

serve() listens on free ports of 127.0.0.1, prints them on one line, and serves a request
handler until killed or until the process that started it is gone, however that ended.
"""
import http.server
import os
import ssl
import threading
import time


class TlsServer(http.server.ThreadingHTTPServer):
    """HTTPS: each connection's handshake runs in that connection's own thread, so a client
    that stalls or refuses the certificate holds up no other."""

    daemon_threads = True

    def __init__(self, handler, context, port=0, host="127.0.0.1"):
        super().__init__((host, port), handler)
        self.context = context

    def finish_request(self, request, client_address):
        try:
            tls = self.context.wrap_socket(request, server_side=True)
        except OSError:  # a client that refused the certificate
            return
        self.RequestHandlerClass(tls, client_address, self)

    def handle_error(self, request, client_address):
        pass


def exit_with_parent():
    """Ends this process once the one that started it is gone."""
    parent = os.getppid()
    while os.getppid() == parent:
        time.sleep(0.5)
    os._exit(0)


def serve(handler, cert_pem, key_pem, with_plain_http=False, port=0, host="127.0.0.1", **attributes):
    """Serves `handler` over HTTPS with the certificate and key given (on `host` and `port`: a
    free port of 127.0.0.1 unless given), and with `with_plain_http` also over plain HTTP on a
    second port. Prints "HTTPS_PORT" or
    "HTTPS_PORT HTTP_PORT". Each server carries `attributes`; with plain HTTP also
    `plain_port`, the plain server's port."""
    threading.Thread(target=exit_with_parent, daemon=True).start()
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert_pem, key_pem)
    servers = [TlsServer(handler, context, port, host)]
    if with_plain_http:
        plain = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        plain.daemon_threads = True
        servers.append(plain)
        attributes["plain_port"] = plain.server_address[1]
    for server in servers:
        for name, value in attributes.items():
            setattr(server, name, value)
    for server in servers[1:]:
        threading.Thread(target=server.serve_forever, daemon=True).start()
    print(*(server.server_address[1] for server in servers), flush=True)
    servers[0].serve_forever()
