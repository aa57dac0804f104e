#!/usr/bin/python3
"""Web server for the update check's tests, on loopback and a free port.

  update_server.py FOLDER

Prints the port, then serves until it is ended. Every request path is
appended to FOLDER/requests.log. For a path P:
  FOLDER/raw/P exists   its bytes are sent as the whole reply, then the
                        connection is closed (status lines, redirects)
  /slow                 headers and half the body, then nothing more
  /chunked/P            FOLDER/P in small chunks (chunked transfer coding)
  /loop                 a redirect to itself
  FOLDER/P exists       served with Content-Length; the connection is kept
                        open, as a keep-alive server does
  otherwise             404
"""
import http.server
import os
import sys
import threading
import time

folder = sys.argv[1]
log_lock = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        with log_lock, open(os.path.join(folder, "requests.log"), "a") as log:
            log.write(self.path + "\n")
        path = self.path.lstrip("/")
        raw = os.path.join(folder, "raw", path)
        if os.path.isfile(raw):
            with open(raw, "rb") as f:
                self.wfile.write(f.read())
            self.wfile.flush()
            self.close_connection = True
            return
        if self.path == "/slow":
            self.send_response(200)
            self.send_header("Content-Length", "1000")
            self.end_headers()
            self.wfile.write(b"<OvikIM-Client>" + b" " * 100)
            self.wfile.flush()
            time.sleep(60)
            return
        if self.path == "/loop":
            self.send_response(302)
            self.send_header("Location", "/loop")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        chunked = path.startswith("chunked/")
        if chunked:
            path = path[len("chunked/"):]
        name = os.path.join(folder, path)
        if not os.path.isfile(name):
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        with open(name, "rb") as f:
            body = f.read()
        self.send_response(200)
        self.send_header("Content-Type", "text/xml")
        if chunked:
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            for i in range(0, len(body), 7):
                piece = body[i:i + 7]
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
            self.wfile.write(b"0\r\n\r\n")
        else:
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
        self.wfile.flush()


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True


server = Server(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
