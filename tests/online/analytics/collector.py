# A Measurement Protocol collector for the usage-report tests and benchmark:
# python3 collector.py REQUESTS CONTROL PORTFILE [CERT KEY]
# Each request is appended to REQUESTS as PATH<TAB>HEADERS<TAB>BODY; CONTROL
# holds the answer's status and a delay in seconds ("200 0" when absent);
# the chosen port is written to PORTFILE once the server listens.
import http.server, os, ssl, sys, time
requests, control, portfile = sys.argv[1:4]
class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get('Content-Length', 0))).decode('utf-8', 'replace')
        try:
            status, delay = open(control).read().split()
        except Exception:
            status, delay = '200', '0'
        time.sleep(float(delay))
        headers = '|'.join('%s=%s' % (k, v) for k, v in self.headers.items())
        with open(requests, 'a') as f:
            f.write('%s\t%s\t%s\n' % (self.path, headers, body))
        self.send_response(int(status))
        self.send_header('Content-Length', '0')
        self.end_headers()
    def log_message(self, *args):
        pass
server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Handler)
if len(sys.argv) > 5:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[4], sys.argv[5])
    server.socket = context.wrap_socket(server.socket, server_side=True)
open(portfile + '.tmp', 'w').write(str(server.server_address[1]))
os.rename(portfile + '.tmp', portfile)
server.serve_forever()
