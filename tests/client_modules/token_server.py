"""A webmail token endpoint for the sign-on tests.

Prints "PORT <port> <pid>" once it listens on 127.0.0.1, then one JSON line
per request it receives (request line, headers, body). The auth_key field of
the request picks the reply: "error" a 500 status, "big" a 200 reply larger
than any token reply, "noblank" a 200 reply without the blank line after
the headers, "slow" no reply for several seconds, anything else a 200 reply
whose body is a token followed by a zero byte and more text.
"""
import json
import os
import sys
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

TOKEN = b"tok en+1"


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length).decode("utf-8", "replace")
        print(json.dumps({"line": self.requestline, "headers": list(self.headers.items()), "body": body}),
              flush=True)
        mode = urllib.parse.parse_qs(body).get("auth_key", [""])[0]
        self.close_connection = True
        if mode == "slow":
            time.sleep(5)
            return
        if mode == "noblank":
            self.wfile.write(b"HTTP/1.1 200 OK\r\nConnection: close\r\n" + TOKEN)
            return
        if mode == "error":
            self.send_response(500)
            payload = b"no"
        elif mode == "big":
            self.send_response(200)
            payload = b"x" * 2000
        else:
            self.send_response(200)
            payload = TOKEN + b"\0after the zero"
        self.send_header("Content-Length", str(len(payload)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(payload)


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
print("PORT %d %d" % (server.server_address[1], os.getpid()), flush=True)
server.serve_forever()
