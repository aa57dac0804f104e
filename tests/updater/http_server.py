#!/usr/bin/python3
"""Update server for the updater's tests: serves a folder on loopback and adds
a few paths that misbehave on purpose. Prints the port it listens on, then
serves until it is ended.

  /redirect/<n>/<path>  redirects n times, then serves <path>
  /status/<code>        answers <code> with a small HTML page
  /slow                 sends half a body, then stalls
  /empty                answers 200 with an empty body

With a certificate and key file after the folder it speaks HTTPS.
"""
import functools
import http.server
import ssl
import sys
import time


class Handler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        if self.special(True):
            return
        super().do_GET()

    def do_HEAD(self):
        if self.special(False):
            return
        super().do_HEAD()

    def special(self, with_body):
        parts = self.path.split("/")
        if len(parts) >= 3 and parts[1] == "redirect":
            count = int(parts[2])
            rest = "/".join(parts[3:])
            target = "/redirect/%d/%s" % (count - 1, rest) if count > 1 else "/" + rest
            self.send_response(302)
            self.send_header("Location", target)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return True
        if len(parts) == 3 and parts[1] == "status":
            body = b"<html><body>error page</body></html>"
            self.send_response(int(parts[2]))
            self.send_header("Content-Type", "text/html")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            if with_body:
                self.wfile.write(body)
            return True
        if self.path == "/slow":
            self.send_response(200)
            self.send_header("Content-Length", "1000")
            self.end_headers()
            if with_body:
                self.wfile.write(b"x" * 500)
                self.wfile.flush()
                time.sleep(30)
            return True
        if self.path == "/empty":
            self.send_response(200)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return True
        return False


def main():
    folder = sys.argv[1]
    handler = functools.partial(Handler, directory=folder)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    server.daemon_threads = True
    if len(sys.argv) >= 4:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[2], sys.argv[3])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
