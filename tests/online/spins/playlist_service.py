# A stand-in for the online playlist service, for the submission tests:
#   python3 playlist_service.py DIR CERT KEY
# HTTPS on 127.0.0.1 (the port chosen by the system is written to DIR/port).
# Every request is kept: DIR/requests/NNN.body (the raw body) and NNN.head
# (method, path and headers, one per line). How to answer comes from
# DIR/mode, read at each request:
#   ok       the service's answer to the request: guid, url and a session
#            element with history_id and session_id per session sent
#   no_url   the same without url
#   url TEXT the same with TEXT as the url
#   status N an empty answer with status N
#   empty    status 200 with an empty body
#   chunks   the ok answer sent in ten small chunks, a pause between them
#   huge     1.5 MiB of answer
#   deep     an answer nested 10,000 elements deep
import http.server, os, ssl, sys, time, zlib
import xml.etree.ElementTree as ET

folder, cert, key = sys.argv[1:4]
requests = os.path.join(folder, 'requests')
os.makedirs(requests, exist_ok=True)
count = [0]

def answer_for(body, with_url=True, url='https://playlists.example/set/1'):
    text = zlib.decompress(body).rstrip(b'\0')
    root = ET.fromstring(text)
    answer = ET.Element('tarvexSMSResponse', {'guid': 'service-guid-7'})
    if with_url:
        answer.set('url', url)
    for session in root.findall('session'):
        history_id = session.get('history_id')
        if history_id is not None:
            ET.SubElement(answer, 'session', {'history_id': history_id, 'session_id': 'svc-' + history_id})
    return ET.tostring(answer)

class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get('Content-Length', 0)))
        count[0] += 1
        name = os.path.join(requests, '%03d' % count[0])
        with open(name + '.body.tmp', 'wb') as f:
            f.write(body)
        with open(name + '.head.tmp', 'w') as f:
            f.write('%s %s\n' % (self.command, self.path))
            for k, v in self.headers.items():
                f.write('%s: %s\n' % (k, v))
        os.rename(name + '.head.tmp', name + '.head')
        os.rename(name + '.body.tmp', name + '.body')
        try:
            mode = open(os.path.join(folder, 'mode')).read().strip()
        except OSError:
            mode = 'ok'
        word, _, rest = mode.partition(' ')
        if word == 'status':
            self.reply(int(rest), b'')
        elif word == 'empty':
            self.reply(200, b'')
        elif word == 'huge':
            self.reply(200, b'<a>' + b'x' * (1536 * 1024) + b'</a>')
        elif word == 'deep':
            self.reply(200, b'<a>' * 10000 + b'</a>' * 10000)
        elif word == 'no_url':
            self.reply(200, answer_for(body, with_url=False))
        elif word == 'url':
            self.reply(200, answer_for(body, url=rest))
        elif word == 'chunks':
            data = answer_for(body)
            self.send_response(200)
            self.send_header('Transfer-Encoding', 'chunked')
            self.end_headers()
            step = (len(data) + 9) // 10
            for i in range(10):
                part = data[i * step:(i + 1) * step]
                if part:
                    self.wfile.write(b'%x\r\n%s\r\n' % (len(part), part))
                    self.wfile.flush()
                    time.sleep(0.05)
            self.wfile.write(b'0\r\n\r\n')
            self.wfile.flush()
        else:
            self.reply(200, answer_for(body))

    def reply(self, status, data):
        self.send_response(status)
        self.send_header('Content-Length', str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, *args):
        pass

server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
port = os.path.join(folder, 'port')
open(port + '.tmp', 'w').write(str(server.server_address[1]))
os.rename(port + '.tmp', port)
server.serve_forever()
