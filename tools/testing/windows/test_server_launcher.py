#!/usr/bin/env python3
"""Starts the local HTTPS test servers for Windows test programs that run under Wine.

A Windows program cannot start the Linux python3 that runs tools/testing/https_test_server.py,
so tools/test_windows.sh runs this launcher on the Linux side and points the tests at
its spool folder (HOJINAVI_TEST_SERVER_SPOOL). A test's server fixture writes a request
file <name>.req into the spool, three lines:

    WORK_DIR      the fixture's own folder (a Wine path such as Z:\\tmp\\hojinavi-https-ab12cd)
    ROOT          the folder of files to serve
    LIFETIME      seconds

or, for a CONNECT proxy (tools/testing/connect_proxy.py), three more lines: "proxy", its Basic
credentials (may be empty) and "pac" when it is to serve a PAC file.

The launcher makes the test CA, the server certificate and the untrusted certificate in
WORK_DIR (as the Linux fixture does), starts the server with its port file, routes and
request log in WORK_DIR, and stops it when WORK_DIR/stop appears or WORK_DIR goes away,
writing WORK_DIR/stopped once it has ended. A failure to start is written to WORK_DIR/error.
The launcher ends when the spool folder goes away or when its parent process ends.
"""
import os
import re
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SERVER = os.path.join(os.path.dirname(HERE), "https_test_server.py")
PROXY = os.path.join(os.path.dirname(HERE), "connect_proxy.py")


def unix_path(path):
    """Z:\\tmp\\x -> /tmp/x (Wine's Z: drive is the Unix root)."""
    m = re.match(r"^[Zz]:(.*)$", path)
    if m:
        path = m.group(1)
    return path.replace("\\", "/")


def make_certificates(d):
    log = open(os.path.join(d, "openssl.log"), "ab")
    with open(os.path.join(d, "server.ext"), "w") as f:
        f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                "basicConstraints=critical,CA:FALSE\n"
                "keyUsage=critical,digitalSignature,keyEncipherment\n"
                "extendedKeyUsage=serverAuth\n")
    p = lambda name: os.path.join(d, name)
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    steps = [
        ["openssl", "req", "-x509", *ec, "-keyout", p("ca.key"), "-out", p("ca.pem"), "-days", "2",
         "-subj", "/CN=HOJINAVI Test CA", "-addext", "basicConstraints=critical,CA:TRUE",
         "-addext", "keyUsage=critical,keyCertSign,cRLSign"],
        ["openssl", "req", *ec, "-keyout", p("server.key"), "-out", p("server.csr"), "-subj", "/CN=127.0.0.1"],
        ["openssl", "x509", "-req", "-in", p("server.csr"), "-CA", p("ca.pem"), "-CAkey", p("ca.key"),
         "-CAcreateserial", "-out", p("server.pem"), "-days", "2", "-extfile", p("server.ext")],
        ["openssl", "req", "-x509", *ec, "-keyout", p("untrusted.key"), "-out", p("untrusted.pem"),
         "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost"],
    ]
    for step in steps:
        if subprocess.call(step, stdout=log, stderr=log) != 0:
            return False
    return True


def start(request_file):
    with open(request_file, encoding="utf-8") as f:
        lines = f.read().splitlines()
    os.remove(request_file)
    work, root, lifetime = unix_path(lines[0]), unix_path(lines[1]), lines[2]
    if len(lines) > 3 and lines[3] == "proxy":
        # A CONNECT proxy (tools/testing/connect_proxy.py): lines 5 and 6 are its Basic
        # credentials (may be empty) and "pac" when it serves a PAC file.
        log = open(os.path.join(work, "proxy.log"), "ab")
        options = ["--basic", lines[4]] if len(lines) > 4 and lines[4] else []
        options += ["--pac"] if len(lines) > 5 and lines[5] == "pac" else []
        return work, subprocess.Popen(
            [sys.executable, PROXY, "--port-file", os.path.join(work, "ports"),
             "--log", os.path.join(work, "requests.log"), "--lifetime", lifetime, *options],
            stdout=log, stderr=log)
    if not make_certificates(work):
        with open(os.path.join(work, "error"), "w") as f:
            f.write("openssl failed (see openssl.log)")
        return work, None
    log = open(os.path.join(work, "server.log"), "ab")
    p = lambda name: os.path.join(work, name)
    proc = subprocess.Popen(
        [sys.executable, SERVER, "--root", root, "--cert", p("server.pem"), "--key", p("server.key"),
         "--untrusted-cert", p("untrusted.pem"), "--untrusted-key", p("untrusted.key"),
         "--port-file", p("ports"), "--routes", p("routes.txt"), "--log", p("requests.log"),
         "--lifetime", lifetime], stdout=log, stderr=log)
    return work, proc


def main():
    spool = sys.argv[1]
    parent = os.getppid()
    servers = {}
    while os.path.isdir(spool) and os.getppid() == parent:
        for name in sorted(os.listdir(spool)):
            if name.endswith(".req"):
                try:
                    work, proc = start(os.path.join(spool, name))
                    if proc is not None:
                        servers[work] = proc
                except (OSError, IndexError) as e:
                    print("launcher: %s: %s" % (name, e), file=sys.stderr)
        for work, proc in list(servers.items()):
            gone = not os.path.isdir(work)
            if gone or os.path.exists(os.path.join(work, "stop")) or proc.poll() is not None:
                if proc.poll() is None:
                    proc.terminate()
                    try:
                        proc.wait(5)
                    except subprocess.TimeoutExpired:
                        proc.kill()
                        proc.wait()
                del servers[work]
                if not gone:
                    open(os.path.join(work, "stopped"), "w").close()
        time.sleep(0.02)
    for proc in servers.values():
        proc.terminate()


if __name__ == "__main__":
    main()
