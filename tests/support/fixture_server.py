#!/usr/bin/python3
"""Loopback HTTP/HTTPS fixture server for the tests (driven by fixture_server.h).

Serves --root over HTTPS and HTTP on random loopback ports, honours Range, records every
request and misbehaves per path as the control port tells it. Prints one JSON line with the
ports on standard output, then stays quiet. Ends when its parent goes away.

Control: connect to the control port, send one JSON line, read one JSON line back.
  {"op": "behaviour", "rule": {...}}   add a rule (replaces one for the same path/method/scheme)
  {"op": "clearBehaviours"}
  {"op": "requests"}                  -> {"ok": true, "requests": [...]}
  {"op": "clearRequests"}
Strings that may carry arbitrary bytes (path, header values, bodies) travel as hex.
"""

import argparse
import json
import os
import socket
import socketserver
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class State:
    def __init__(self, root):
        self.root = os.path.realpath(root)
        self.lock = threading.Lock()
        self.requests = []
        self.rules = []
        self.connections = 0

    def next_connection(self):
        with self.lock:
            self.connections += 1
            return self.connections

    def record(self, entry):
        with self.lock:
            self.requests.append(entry)

    def add_rule(self, rule):
        key = (rule.get("path"), rule.get("method", ""), rule.get("scheme", ""))
        with self.lock:
            self.rules = [r for r in self.rules
                          if (r.get("path"), r.get("method", ""), r.get("scheme", "")) != key]
            self.rules.append(rule)

    def take_rule(self, scheme, method, path):
        """The first rule that applies; rules with a count lapse when it runs out."""
        bare = path.split("?", 1)[0]
        with self.lock:
            for rule in self.rules:
                if rule.get("path") not in (path, bare):
                    continue
                if rule.get("method") and rule["method"] != method:
                    continue
                if rule.get("scheme") and rule["scheme"] != scheme:
                    continue
                times = rule.get("times", -1)
                if times == 0:
                    continue
                if times > 0:
                    rule["times"] = times - 1
                return dict(rule)
        return {}


ENDLESS_LIMIT_S = 120


class PacedWriter:
    """Stands in for the handler's output while one answer goes out slowly."""

    def __init__(self, raw, rule):
        self.raw = raw
        self.start = time.monotonic()
        trickle = rule.get("trickle") or {}
        self.trickle_bytes = trickle.get("bytes", 0)
        self.trickle_s = trickle.get("everyMs", 0) / 1000.0
        # The status line and headers go out in one write, ahead of the body.
        self.headers_at_once = trickle.get("afterHeaders", False)
        throttle = rule.get("throttle") or {}
        self.rate = throttle.get("kibPerSecond", 0) * 1024
        self.rate_until = self.start + throttle.get("forMs", 0) / 1000.0
        self.throttled = 0

    def write(self, data):
        if self.headers_at_once:
            self.headers_at_once = False
            self.raw.write(data)
            self.raw.flush()
            return None
        data = memoryview(data)
        while len(data):
            if self.trickle_bytes > 0:
                piece = data[:self.trickle_bytes]
                self.raw.write(piece)
                self.raw.flush()
                time.sleep(self.trickle_s)
            elif self.rate > 0 and time.monotonic() < self.rate_until:
                piece = data[:max(1, self.rate // 20)]
                self.raw.write(piece)
                self.raw.flush()
                self.throttled += len(piece)
                delay = self.start + self.throttled / self.rate - time.monotonic()
                if delay > 0:
                    time.sleep(delay)
            else:
                piece = data
                self.raw.write(piece)
            data = data[len(piece):]
        return None

    def flush(self):
        self.raw.flush()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "FixtureServer"
    sys_version = ""

    def log_message(self, *args):
        pass

    def handle(self):
        try:
            super().handle()
        except (OSError, ssl.SSLError):
            self.close_connection = True

    def do_GET(self):
        self.answer()

    def do_HEAD(self):
        self.answer()

    def do_POST(self):
        self.answer()

    def do_PUT(self):
        self.answer()

    def setup(self):
        super().setup()
        self.connection_number = self.server.state.next_connection()

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = b""
        while len(body) < length:
            chunk = self.rfile.read(length - len(body))
            if not chunk:
                break
            body += chunk
        return body

    def answer(self):
        state = self.server.state
        scheme = self.server.scheme
        body = self.read_body()
        secure = isinstance(self.request, ssl.SSLSocket)
        state.record({
            "scheme": scheme,
            "tls": self.request.version() if secure else "",
            "connection": self.connection_number,
            "resumed": secure and self.request.session_reused,
            "method": self.command,
            "path": self.path.encode("latin-1").hex(),
            "headers": [[k, v.encode("latin-1", "replace").hex()]
                        for k, v in self.headers.items()],
            "body": body.hex(),
        })
        rule = state.take_rule(scheme, self.command, self.local_path())
        if rule.get("delayMs"):
            time.sleep(rule["delayMs"] / 1000.0)
        paced = rule.get("trickle", {}).get("bytes") or rule.get("throttle", {}).get("kibPerSecond")
        if paced:
            self.wfile = PacedWriter(self.wfile, rule)
        try:
            if rule.get("endlessBody"):
                self.send_endless(rule)
            else:
                status, headers, content = self.build_answer(rule)
                self.send(rule, status, headers, content)
        finally:
            if paced:
                self.wfile = self.wfile.raw

    def local_path(self):
        """The path, also of a request that came through the server as a proxy."""
        if not self.path.startswith(("http://", "https://")):
            return self.path
        parts = urllib.parse.urlsplit(self.path)
        return (parts.path or "/") + ("?" + parts.query if parts.query else "")

    def build_answer(self, rule):
        """Status, headers and body (bytes, or an open file with its offset and length)."""
        extra = list(rule.get("headers", []))
        if rule.get("body") is not None:
            return rule.get("status") or 200, extra, bytes.fromhex(rule["body"])
        if rule.get("status") and rule["status"] not in (200, 206):
            return rule["status"], extra, ("status %d\n" % rule["status"]).encode()
        if self.command == "POST":
            return rule.get("status") or 200, extra, b""
        return self.file_answer(rule, extra)

    def file_answer(self, rule, headers):
        root = self.server.state.root
        relative = urllib.parse.unquote(self.local_path().split("?", 1)[0]).lstrip("/")
        full = os.path.realpath(os.path.join(root, relative))
        if not full.startswith(root + os.sep) or not os.path.isfile(full):
            return 404, headers, b"not found\n"
        size = os.path.getsize(full)
        first, last = 0, size - 1
        status = rule.get("status") or 200
        wanted = self.headers.get("Range")
        # An empty file is answered whole, as common servers do with any range.
        if wanted and size > 0 and not rule.get("ignoreRange"):
            span = parse_range(wanted, size)
            if span is None:
                headers.append(["Content-Range", "bytes */%d" % size])
                return 416, headers, b""
            first, last = span
            status = 206
            headers.append(["Content-Range", "bytes %d-%d/%d" % (first, last, size)])
        return status, headers, (full, first, last - first + 1)

    def send(self, rule, status, headers, content):
        length = len(content) if isinstance(content, bytes) else content[2]
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        if rule.get("noContentLength"):
            self.send_header("Connection", "close")
            self.close_connection = True
        else:
            self.send_header("Content-Length", str(length))
        self.end_headers()
        if self.command == "HEAD":
            return
        limit = rule.get("truncateAfter", -1)
        if limit < 0 or limit > length:
            limit = length
        self.write_content(content, limit)
        self.wfile.flush()
        if limit < length:
            # Broken off: no close_notify, so the client sees the connection end early.
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
        elif rule.get("noContentLength") and isinstance(self.connection, ssl.SSLSocket):
            # The body ends with the connection; close it cleanly so the end is not an error.
            self.connection.unwrap()
        elif rule.get("closeAfterAnswer"):
            # A complete answer that announced nothing, then the connection goes away, as a
            # server's idle time-out would end it.
            self.close_connection = True

    def send_endless(self, rule):
        self.send_response(rule.get("status") or 200)
        for name, value in rule.get("headers", []):
            self.send_header(name, value)
        self.send_header("Connection", "close")
        self.close_connection = True
        self.end_headers()
        if self.command == "HEAD":
            return
        chunk = b"0123456789abcdef" * 4096
        deadline = time.monotonic() + ENDLESS_LIMIT_S
        # Ends when the client goes away (the write fails) or at the deadline.
        while time.monotonic() < deadline:
            self.wfile.write(chunk)

    def write_content(self, content, limit):
        if isinstance(content, bytes):
            self.wfile.write(content[:limit])
            return
        path, offset, _ = content
        with open(path, "rb") as f:
            f.seek(offset)
            left = limit
            while left > 0:
                chunk = f.read(min(left, 1 << 16))
                if not chunk:
                    break
                self.wfile.write(chunk)
                left -= len(chunk)


def parse_range(text, size):
    """(first, last) of a single "bytes=a-b" range; None when it cannot be satisfied."""
    if not text.startswith("bytes=") or "," in text:
        return 0, size - 1
    first_text, _, last_text = text[6:].strip().partition("-")
    try:
        if first_text == "":
            count = int(last_text)
            return (max(size - count, 0), size - 1) if count > 0 else None
        first = int(first_text)
        last = int(last_text) if last_text else size - 1
    except ValueError:
        return 0, size - 1
    if first >= size or last < first:
        return None
    return first, min(last, size - 1)


def end_tls(connection):
    """Ends a TLS connection with close_notify: OpenSSL forgets the session of one that ends
    without, and then no later connection could resume it."""
    try:
        connection.settimeout(0.2)
        connection.unwrap()
    except (OSError, ValueError):
        pass
    connection.close()


class FixtureHTTPServer(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, state, scheme, tls_context=None):
        super().__init__(("127.0.0.1", 0), Handler)
        self.state = state
        self.scheme = scheme
        self.tls_context = tls_context

    def finish_request(self, request, client_address):
        # An answer's headers and body go out in separate writes: without this, the body would
        # wait for the client's delayed acknowledgement of the headers.
        request.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        # The handshake runs on the connection's own thread so a stalled client blocks no one.
        if self.tls_context is None:
            super().finish_request(request, client_address)
            return
        try:
            request = self.tls_context.wrap_socket(request, server_side=True)
        except (OSError, ssl.SSLError):
            request.close()
            return
        try:
            super().finish_request(request, client_address)
        finally:
            end_tls(request)

    def handle_error(self, request, client_address):
        pass


class ControlHandler(socketserver.StreamRequestHandler):
    def handle(self):
        line = self.rfile.readline()
        try:
            command = json.loads(line)
            reply = self.run(command)
        except Exception as error:  # the test sees the reason instead of a hang
            reply = {"ok": False, "error": str(error)}
        self.wfile.write(json.dumps(reply).encode() + b"\n")

    def run(self, command):
        state = self.server.state
        op = command.get("op")
        if op == "behaviour":
            state.add_rule(command["rule"])
        elif op == "clearBehaviours":
            with state.lock:
                state.rules = []
        elif op == "requests":
            with state.lock:
                return {"ok": True, "requests": list(state.requests)}
        elif op == "clearRequests":
            with state.lock:
                state.requests = []
        else:
            raise ValueError("unknown op %r" % op)
        return {"ok": True}


class ControlServer(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def tls_context(cert, key, tls13_only):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.minimum_version = ssl.TLSVersion.TLSv1_3 if tls13_only else ssl.TLSVersion.TLSv1_2
    context.maximum_version = ssl.TLSVersion.TLSv1_3
    context.load_cert_chain(cert, key)
    return context


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--tls13-only", action="store_true")
    args = parser.parse_args()

    state = State(args.root)
    https = FixtureHTTPServer(state, "https", tls_context(args.cert, args.key, args.tls13_only))
    http = FixtureHTTPServer(state, "http")
    control = ControlServer(("127.0.0.1", 0), ControlHandler)
    control.state = state
    for server in (https, http, control):
        threading.Thread(target=server.serve_forever, daemon=True).start()

    sys.stdout.write(json.dumps({"https": https.server_address[1],
                                 "http": http.server_address[1],
                                 "control": control.server_address[1]}) + "\n")
    sys.stdout.flush()

    parent = os.getppid()
    while os.getppid() == parent:
        time.sleep(0.5)


if __name__ == "__main__":
    main()
