#!/usr/bin/env python3
"""A small HTTP/1.1 server on loopback whose paths misbehave on purpose, for
the tests of the ranged fetcher, and that checks the AWS Signature Version 4
of every request that carries one (with hashlib and hmac, independently of
the program's own signer).

    fault_server.py LOG [ACCESS_KEY SECRET REGION]

prints its port on a line, then serves until it is killed. Each request
ends with a line in LOG: "METHOD PATH RANGE SENT ACTIVE", SENT the bytes of
body written, ACTIVE the requests in progress when it began. Paths (the
first part after an optional bucket "obj" of path-style addressing):

  /obj/SIZE/...           an object of SIZE bytes, byte i = (31 i + 7) % 251;
                          Range honoured (206, or 416 past the end)
  /norange/SIZE/...       the same object, Range ignored: 200 and all of it
  /slow/MS/SIZE/...       the object, after MS milliseconds
  /stall/...              nothing at all, for 60 s
  /reset/N/SIZE/...       the first N requests of the path cut by a reset
  /fail/N/CODE/SIZE/...   the first N requests answered CODE with an S3 error
  /truncate/N/SIZE/...    the first N requests send half their body, then close
  /deny/...               403 AccessDenied
  /moved/REGION/SIZE/...  the object to a request signed for REGION; else
                          301 PermanentRedirect with x-amz-bucket-region
  anything else           404 NoSuchKey
"""
import hashlib
import hmac
import socket
import socketserver
import struct
import sys
import threading
import time
import urllib.parse

LOG = sys.argv[1]
KEYS = sys.argv[2:5] if len(sys.argv) >= 5 else None
lock = threading.Lock()
seen = {}
active = [0]


PATTERN = bytes((31 * i + 7) % 251 for i in range(251))


def object_bytes(size):
    return (PATTERN * (size // 251 + 1))[:size]


def log(line):
    with lock, open(LOG, "a", encoding="utf-8") as f:
        f.write(line + "\n")


def encode(text, keep_slash):
    safe = "-._~" + ("/" if keep_slash else "")
    return urllib.parse.quote(text, safe=safe)


def signature_problem(method, raw_path, headers, other_region):
    """Returns why the request's signature is wrong, or None. It may be
    signed for the server's region or for other_region."""
    auth = headers.get("authorization")
    if auth is None:
        return None
    if KEYS is None:
        return "no keys to check against"
    access, secret, region = KEYS
    try:
        algorithm, rest = auth.split(" ", 1)
        fields = dict(p.strip().split("=", 1) for p in rest.split(","))
        credential = fields["Credential"].split("/")
        signed = fields["SignedHeaders"].split(";")
        given = fields["Signature"]
    except (ValueError, KeyError):
        return "malformed Authorization"
    if algorithm != "AWS4-HMAC-SHA256" or credential[0] != access or credential[2] not in (region, other_region):
        return "wrong key, region or algorithm"
    region = credential[2]
    for name in ("host", "x-amz-date", "x-amz-content-sha256") + (("range",) if "range" in headers else ()):
        if name not in signed:
            return "header %s not signed" % name
    path, _, query = raw_path.partition("?")
    canonical_path = encode(urllib.parse.unquote_to_bytes(path).decode("utf-8", "surrogateescape"), True)
    if canonical_path != path:
        return "path sent as %s, not in canonical form %s" % (path, canonical_path)
    pairs = urllib.parse.parse_qsl(query, keep_blank_values=True)
    canonical_query = "&".join(sorted("%s=%s" % (encode(k, False), encode(v, False)) for k, v in pairs))
    if query and canonical_query != query:
        return "query not sent sorted and encoded"
    canonical_headers = "".join("%s:%s\n" % (n, " ".join(headers.get(n, "").split())) for n in signed)
    request = "\n".join([method, path, canonical_query, canonical_headers, ";".join(signed),
                         headers.get("x-amz-content-sha256", "")])
    day = credential[1]
    to_sign = "\n".join(["AWS4-HMAC-SHA256", headers.get("x-amz-date", ""), "/".join(credential[1:]),
                         hashlib.sha256(request.encode("utf-8", "surrogateescape")).hexdigest()])
    key = ("AWS4" + secret).encode()
    for part in (day, region, "s3", "aws4_request"):
        key = hmac.new(key, part.encode(), hashlib.sha256).digest()
    if hmac.new(key, to_sign.encode(), hashlib.sha256).hexdigest() != given:
        return "signature does not match"
    return None


def error_body(code, message):
    return ('<?xml version="1.0" encoding="UTF-8"?><Error><Code>%s</Code><Message>%s</Message></Error>'
            % (code, message)).encode()


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        self.buffer = b""
        while self.serve_one():
            pass

    def read_request(self):
        while b"\r\n\r\n" not in self.buffer:
            chunk = self.request.recv(65536)
            if not chunk:
                return None
            self.buffer += chunk
        head, self.buffer = self.buffer.split(b"\r\n\r\n", 1)
        lines = head.decode("latin-1").split("\r\n")
        method, target, _ = lines[0].split(" ", 2)
        headers = {}
        for line in lines[1:]:
            name, _, value = line.partition(":")
            headers[name.strip().lower()] = value.strip()
        return method, target, headers

    def send(self, status, reason, body, extra=(), length=None, cut=None):
        head = "HTTP/1.1 %d %s\r\nContent-Length: %d\r\n" % (status, reason, len(body) if length is None else length)
        head += "".join("%s: %s\r\n" % h for h in extra) + "\r\n"
        self.request.sendall(head.encode())
        data = body if cut is None else body[:cut]
        sent = 0
        try:
            for i in range(0, len(data), 16384):
                self.request.sendall(data[i:i + 16384])
                sent += len(data[i:i + 16384])
        except OSError:
            pass
        return sent

    def serve_one(self):
        try:
            got = self.read_request()
        except OSError:
            return False
        if got is None:
            return False
        method, target, headers = got
        with lock:
            active[0] += 1
            now_active = active[0]
            count = seen[target] = seen.get(target, 0) + 1
        sent, keep = 0, True
        try:
            sent, keep = self.answer(method, target, headers, count)
        finally:
            with lock:
                active[0] -= 1
            log("%s %s %s %d %d" % (method, target, headers.get("range", "-"), sent, now_active))
        return keep

    def answer(self, method, target, headers, count):
        parts = urllib.parse.unquote(target.partition("?")[0]).lstrip("/").split("/")
        if parts and parts[0] == "obj" and len(parts) > 1 and not parts[1].isdigit():
            parts = parts[1:]  # path-style: the bucket "obj" before the key
        kind, args = parts[0], parts[1:]
        moved_to = args[0] if kind == "moved" and args else None
        problem = signature_problem(method, target, headers, moved_to)
        if problem:
            return self.send(403, "Forbidden", error_body("SignatureDoesNotMatch", problem)), True
        if moved_to:
            if "/%s/" % moved_to not in headers.get("authorization", ""):
                return self.send(301, "Moved Permanently", error_body("PermanentRedirect", "Use the bucket's region"),
                                 [("x-amz-bucket-region", moved_to)]), True
            kind, args = "obj", args[1:]
        if kind == "stall":
            time.sleep(60)
            return 0, False
        if kind == "deny":
            return self.send(403, "Forbidden", error_body("AccessDenied", "Access Denied")), True
        if kind == "reset" and count <= int(args[0]):
            self.request.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            return 0, False
        if kind == "fail" and count <= int(args[0]):
            return self.send(int(args[1]), "Failing", error_body("InternalError", "We encountered an internal error")), True
        if kind == "slow":
            time.sleep(int(args[0]) / 1000)
        sizes = {"obj": 0, "norange": 0, "slow": 1, "reset": 1, "fail": 2, "truncate": 1}
        if kind not in sizes or len(args) <= sizes[kind] or not args[sizes[kind]].isdigit():
            return self.send(404, "Not Found", error_body("NoSuchKey", "The specified key does not exist.")), True
        body = object_bytes(int(args[sizes[kind]]))
        if kind == "truncate" and count <= int(args[0]):
            sent = self.send(200, "OK", body, cut=len(body) // 2)
            return sent, False
        wanted = headers.get("range")
        if wanted and kind != "norange":
            first, _, last = wanted[len("bytes="):].partition("-")
            first = int(first)
            last = min(int(last) if last else len(body) - 1, len(body) - 1)
            if first >= len(body):
                return self.send(416, "Range Not Satisfiable", error_body("InvalidRange", "The requested range is not satisfiable"),
                                 [("Content-Range", "bytes */%d" % len(body))]), True
            return self.send(206, "Partial Content", body[first:last + 1],
                             [("Content-Range", "bytes %d-%d/%d" % (first, last, len(body)))]), True
        return self.send(200, "OK", body), True


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


server = Server(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
