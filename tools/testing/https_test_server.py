#!/usr/bin/env python3
"""Local HTTPS server for the HOJINAVI tests (Python standard library only).

Serves the files of --root over TLS on 127.0.0.1 only, with special behaviours
chosen by the request path (GET and POST alike; request bodies are ignored):

  /<path>                          the file <root>/<path>, 404 when there is none
  /status/<code>[/...]             that status code with a short text body
  /redirect/<rest>                 302 to /<rest> (query kept)
  /stall/<seconds>/<rest>          headers and the first part of /<rest>, then
                                   silence for <seconds>, then the remainder
  /stall-headers/<seconds>/<rest>  silence for <seconds>, then /<rest>
  /throttle/<bytes>/<rest>         headers of /<rest> at once, then its body at
                                   <bytes> bytes a second (one piece a second)
  /truncate/<bytes>/<rest>         full Content-Length of /<rest>, but only <bytes>
                                   bytes sent before the connection is closed
  /gzip/<rest>                     the file /<rest> as it is (already gzip data),
                                   announced with "Content-Encoding: gzip"

--routes FILE (re-read at every request) holds lines "TARGET<TAB>REPLACEMENT":
a request whose target (path and query as sent) equals TARGET is handled as
REPLACEMENT. Without a route, a target with a query is handled by its path.
--log FILE records each request as "METHOD TARGET".

Two listeners: --cert/--key (the trusted one) and optionally --untrusted-cert/
--untrusted-key. Their ports go to --port-file as "PORT UNTRUSTED_PORT" (0 when
there is no second listener). The server stops after --lifetime seconds, when its
parent process goes away, or on SIGTERM.
"""
import argparse
import http.server
import os
import signal
import socketserver
import ssl
import sys
import threading
import time
import urllib.parse

CHUNK = 64 * 1024


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def make_handler(args):
    root = os.path.realpath(args.root)

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, fmt, *fmt_args):  # quiet
            pass

        def do_GET(self):
            self.handle_request("GET")

        def do_POST(self):
            length = int(self.headers.get("Content-Length") or 0)
            if length > 0:
                self.rfile.read(length)
            self.handle_request("POST")

        def record(self, method):
            if args.log:
                with open(args.log, "a", encoding="utf-8") as f:
                    f.write(f"{method} {self.path}\n")

        def routed_target(self):
            if args.routes and os.path.exists(args.routes):
                with open(args.routes, encoding="utf-8") as f:
                    for line in f:
                        line = line.rstrip("\n")
                        if "\t" in line:
                            target, replacement = line.split("\t", 1)
                            if target == self.path:
                                return replacement
            return self.path

        def handle_request(self, method):
            self.record(method)
            target = self.routed_target()
            parsed = urllib.parse.urlsplit(target)
            try:
                self.dispatch(parsed.path, parsed.query)
            except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
                pass

        def send_text(self, code, text):
            body = text.encode("utf-8")
            self.send_response(code)
            self.send_header("Content-Type", "text/plain; charset=utf-8")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def file_for(self, path):
            relative = urllib.parse.unquote(path).lstrip("/")
            full = os.path.realpath(os.path.join(root, relative))
            if not (full == root or full.startswith(root + os.sep)):
                return None
            return full if os.path.isfile(full) else None

        def dispatch(self, path, query, stall=0.0, stall_headers=0.0, truncate=None, gzip=False, rate=0):
            parts = path.lstrip("/").split("/")
            head = parts[0]
            if head == "gzip" and len(parts) >= 2:
                return self.dispatch("/" + "/".join(parts[1:]), query, stall=stall, truncate=truncate, gzip=True)
            if head == "status" and len(parts) >= 2 and parts[1].isdigit():
                code = int(parts[1])
                return self.send_text(code, f"status {code}\n")
            if head == "redirect" and len(parts) >= 2:
                location = "/" + "/".join(parts[1:]) + (("?" + query) if query else "")
                body = b"moved\n"
                self.send_response(302)
                self.send_header("Location", location)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)
                return None
            if head == "throttle" and len(parts) >= 3 and parts[1].isdigit() and int(parts[1]) > 0:
                rest = "/" + "/".join(parts[2:])
                return self.dispatch(rest, query, stall=stall, truncate=truncate, gzip=gzip, rate=int(parts[1]))
            if head in ("stall", "stall-headers", "truncate") and len(parts) >= 3:
                try:
                    number = float(parts[1])
                except ValueError:
                    return self.send_text(400, "bad number\n")
                rest = "/" + "/".join(parts[2:])
                if head == "stall":
                    return self.dispatch(rest, query, stall=number, truncate=truncate)
                if head == "stall-headers":
                    time.sleep(number)
                    return self.dispatch(rest, query, stall=stall, truncate=truncate)
                return self.dispatch(rest, query, stall=stall, truncate=int(number))
            full = self.file_for(path)
            if full is None:
                return self.send_text(404, "not found\n")
            size = os.path.getsize(full)
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(size))
            if gzip:
                self.send_header("Content-Encoding", "gzip")
            self.end_headers()
            limit = size if truncate is None else min(truncate, size)
            first = min(CHUNK, size // 2) if stall > 0 else limit
            sent = 0
            with open(full, "rb") as f:
                if rate > 0:
                    self.wfile.flush()
                    while sent < limit:
                        data = f.read(min(rate, limit - sent))
                        if not data:
                            break
                        self.wfile.write(data)
                        self.wfile.flush()
                        sent += len(data)
                        time.sleep(1.0)
                while sent < limit:
                    if stall > 0 and sent == first:
                        self.wfile.flush()
                        time.sleep(stall)
                    want = min(CHUNK, limit - sent)
                    if stall > 0 and sent < first:
                        want = min(want, first - sent)
                    data = f.read(want)
                    if not data:
                        break
                    self.wfile.write(data)
                    sent += len(data)
            self.wfile.flush()
            if truncate is not None and limit < size:
                self.close_connection = True
                try:
                    self.connection.shutdown(2)
                except OSError:
                    pass
            return None

    return Handler


def start_listener(handler, cert, key):
    server = Server(("127.0.0.1", 0), handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    return server


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--untrusted-cert")
    parser.add_argument("--untrusted-key")
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--routes")
    parser.add_argument("--log")
    parser.add_argument("--lifetime", type=float, default=600.0)
    args = parser.parse_args()

    parent = os.getppid()
    handler = make_handler(args)
    trusted = start_listener(handler, args.cert, args.key)
    untrusted_port = 0
    if args.untrusted_cert and args.untrusted_key:
        untrusted = start_listener(handler, args.untrusted_cert, args.untrusted_key)
        untrusted_port = untrusted.server_address[1]
    temp = args.port_file + ".tmp"
    with open(temp, "w", encoding="ascii") as f:
        f.write(f"{trusted.server_address[1]} {untrusted_port}\n")
    os.replace(temp, args.port_file)

    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    deadline = time.monotonic() + args.lifetime
    while not stop.is_set() and time.monotonic() < deadline:
        if os.getppid() != parent:
            break
        stop.wait(0.5)
    os._exit(0)


if __name__ == "__main__":
    sys.exit(main())
