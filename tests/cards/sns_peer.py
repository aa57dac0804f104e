"""A personal-space server for the card's space-page tests.

    sns_peer.py PORT

Listens on 127.0.0.1:PORT, prints the port, then serves:
  /space/<name>  a space summary chosen by name (see SPACES), "slow" after
                 a few seconds, "big" larger than any summary, "notxml" text;
  /img/<n>.png   an 80 x 60 picture, coloured by n;
  /img/wide.png  a 120 x 40 picture, red on the left third.
"""
import struct
import sys
import time
import zlib
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

PORT = int(sys.argv[1])
BASE = "http://127.0.0.1:%d" % PORT


def png(width, height, pixel):
    raw = b"".join(b"\x00" + b"".join(bytes(pixel(x, y)) for x in range(width)) for y in range(height))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")


COLOURS = [(61, 124, 201), (60, 176, 67), (217, 52, 43), (242, 180, 24), (224, 113, 154), (27, 79, 116),
           (120, 80, 160), (20, 150, 150)]


def photos(count, link=lambda i: BASE + "/photo/%d" % i, img=lambda i: BASE + "/img/%d.png" % i):
    return "".join("<photo><url>%s</url><img>%s</img></photo>" % (link(i), img(i)) for i in range(count))


def space(blogs="", photo_xml=""):
    return ("<?xml version=\"1.0\" encoding=\"UTF-8\"?><ovik><sns><bloglist>%s</bloglist>"
            "<photolist>%s</photolist></sns></ovik>" % (blogs, photo_xml))


def blog(subject, pre, url):
    return "<blog><subject>%s</subject><pre>%s</pre><url>%s</url></blog>" % (subject, pre, url)


LONG_PRE = "周末和团队去了郊外，天气很好。" * 8
SPACES = {
    "six": space(photo_xml=photos(6)),
    "sixblog": space(blog("旧的一篇", "旧", BASE + "/blog/0") + blog("春天的第一次远足记录", LONG_PRE, BASE + "/blog/1"),
                     photos(6)),
    "twelve": space(photo_xml=photos(12)),
    "blogonly": space(blog("十五个字的标题正好十五个字的标", "短文\r\n第二行", BASE + "/blog/2")),
    "hostile": space(photo_xml=photos(3, img=lambda i: [BASE + "/img/../../evil%d.png" % i,
                                                        BASE + "/img/..%2F..%2Fescape.png",
                                                        BASE + "/img/wide.png?x=/tmp/abs.png"][i])),
    "links": space(blog("链接", "javascript 地址", "javascript:alert(1)"),
                   photos(3, link=lambda i: ["file:///etc/passwd", "javascript:alert(1)", BASE + "/photo/ok"][i])),
}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, body, kind):
        self.send_response(200)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        path = self.path
        if path.startswith("/space/"):
            name = path[len("/space/"):]
            if name == "slow":
                time.sleep(4)
                return self.reply(SPACES["six"].encode(), "text/xml")
            if name == "big":
                return self.reply(space(photo_xml=photos(1) + "<!--" + "x" * (1 << 20) + "-->").encode(), "text/xml")
            if name == "notxml":
                return self.reply(b"not a document", "text/plain")
            if name in SPACES:
                return self.reply(SPACES[name].encode("utf-8"), "text/xml; charset=utf-8")
        if path.startswith("/img/wide.png"):
            return self.reply(png(120, 40, lambda x, y: (200, 30, 30) if x < 40 else (30, 30, 200)), "image/png")
        if path.startswith("/img/"):
            name = path[len("/img/"):].split(".")[0]
            if name.isdigit():
                colour = COLOURS[int(name) % len(COLOURS)]
                return self.reply(png(80, 60, lambda x, y: colour), "image/png")
        self.send_response(404)
        self.send_header("Content-Length", "0")
        self.end_headers()


server = ThreadingHTTPServer(("127.0.0.1", PORT), Handler)
server.daemon_threads = True
print(PORT, flush=True)
server.serve_forever()
