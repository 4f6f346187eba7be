# Answering servers for the probe benchmarks: 150 listening ports, each reachable on every
# loopback address (a long list gives its answering servers addresses of their own). Each
# accepts every connection and closes it at once, as a server that answers does; connections
# left in the accept queues would hold the kernel's TCP memory, which is the machine's, not the
# namespace's. Prints the ports on one line, then serves until it is ended.
import selectors
import socket

sel = selectors.DefaultSelector()
ports = []
for _ in range(150):
    s = socket.socket()
    s.bind(("0.0.0.0", 0))
    s.listen(4096)
    s.setblocking(False)
    sel.register(s, selectors.EVENT_READ)
    ports.append(s.getsockname()[1])
print(" ".join(map(str, ports)), flush=True)
while True:
    for key, _ in sel.select():
        while True:
            try:
                conn, _ = key.fileobj.accept()
            except BlockingIOError:
                break
            conn.close()
