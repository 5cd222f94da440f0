#!/usr/bin/env python3
"""A small HTTP CONNECT proxy on 127.0.0.1 for the tests.

It opens tunnels (CONNECT host:port) to any address and relays the bytes both ways,
so a TLS client still talks to (and verifies) the server at the far end. Every tunnel
request is logged as one line "CONNECT host:port STATUS" (200 opened, 407 refused for
want of credentials, 502 the target could not be reached).

Options:
  --port-file F   writes the listening port there once it listens
  --log F         the tunnel log
  --basic U:P     demands Basic authentication with this user name and password
                  (answers 407 with a Basic challenge otherwise)
  --pac           also answers GET /proxy.pac with a PAC file naming this proxy
  --lifetime N    ends after N seconds at the latest
"""
import argparse
import base64
import os
import select
import socket
import socketserver
import sys
import threading
import time

ARGS = None
LOG_LOCK = threading.Lock()


def log(line):
    with LOG_LOCK:
        with open(ARGS.log, "a", encoding="utf-8") as f:
            f.write(line + "\n")


def read_head(conn, pending):
    """Reads one request head; returns (head, rest) or (None, b"") when the peer closed."""
    data = pending
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(65536)
        if not chunk:
            return None, b""
        data += chunk
        if len(data) > 65536:
            return None, b""
    head, rest = data.split(b"\r\n\r\n", 1)
    return head.decode("latin-1"), rest


def relay(a, b):
    sockets = [a, b]
    while True:
        readable, _, _ = select.select(sockets, [], [], 60)
        if not readable:
            return
        for s in readable:
            try:
                data = s.recv(65536)
            except OSError:
                return
            if not data:
                return
            (b if s is a else a).sendall(data)


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        conn = self.request
        conn.settimeout(30)
        pending = b""
        try:
            while True:
                head, pending = read_head(conn, pending)
                if head is None:
                    return
                lines = head.split("\r\n")
                parts = lines[0].split()
                headers = {}
                for line in lines[1:]:
                    name, _, value = line.partition(":")
                    headers[name.strip().lower()] = value.strip()
                if len(parts) == 3 and parts[0] == "GET" and parts[1] == "/proxy.pac" and ARGS.pac:
                    body = ('function FindProxyForURL(url, host) { return "PROXY 127.0.0.1:%d"; }\n'
                            % self.server.server_address[1]).encode()
                    conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/x-ns-proxy-autoconfig\r\n"
                                 b"Content-Length: %d\r\nConnection: close\r\n\r\n" % len(body) + body)
                    log("GET /proxy.pac 200")
                    return
                if len(parts) != 3 or parts[0] != "CONNECT":
                    conn.sendall(b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n"
                                 b"Connection: close\r\n\r\n")
                    log("%s %s 405" % (parts[0] if parts else "?", parts[1] if len(parts) > 1 else "?"))
                    return
                target = parts[1]
                if ARGS.basic:
                    given = headers.get("proxy-authorization", "")
                    scheme, _, token = given.partition(" ")
                    try:
                        decoded = base64.b64decode(token.strip()).decode("utf-8")
                    except (ValueError, UnicodeDecodeError):
                        decoded = None
                    if scheme.lower() != "basic" or decoded != ARGS.basic:
                        log("CONNECT %s 407" % target)
                        conn.sendall(b"HTTP/1.1 407 Proxy Authentication Required\r\n"
                                     b"Proxy-Authenticate: Basic realm=\"test proxy\"\r\n"
                                     b"Content-Length: 0\r\n\r\n")
                        continue  # the client may ask again on this connection
                host, _, port = target.rpartition(":")
                try:
                    upstream = socket.create_connection((host.strip("[]"), int(port)), timeout=10)
                except (OSError, ValueError):
                    log("CONNECT %s 502" % target)
                    conn.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
                    return
                log("CONNECT %s 200" % target)
                conn.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
                with upstream:
                    if pending:
                        upstream.sendall(pending)
                    conn.settimeout(None)
                    upstream.settimeout(None)
                    relay(conn, upstream)
                return
        except OSError:
            return


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--basic", default="")
    parser.add_argument("--pac", action="store_true")
    parser.add_argument("--lifetime", type=int, default=600)
    ARGS = parser.parse_args()
    open(ARGS.log, "a").close()
    server = Server(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    temp = ARGS.port_file + ".tmp"
    with open(temp, "w") as f:
        f.write("%d\n" % server.server_address[1])
    os.replace(temp, ARGS.port_file)
    deadline = time.monotonic() + ARGS.lifetime
    parent = os.getppid()
    while time.monotonic() < deadline and os.getppid() == parent:
        time.sleep(0.2)
    server.shutdown()
    sys.exit(0)


if __name__ == "__main__":
    main()
