#!/usr/bin/env bash
# Serves the web page built by tools/build-web.sh on this machine only.
#   tools/serve-web.sh [PORT] [DIR]   (default 8098 and build-web; port 0: any free one)
# Prints the page's address once it listens. A request whose Accept-Encoding
# takes br or gzip gets the file's .br or .gz beside it (made by build-web.sh)
# with Content-Encoding set; .wasm goes as application/wasm, so that browsers
# compile it while it arrives.
set -euo pipefail
cd "$(dirname "$0")/.."
port="${1:-8098}"
dir="${2:-build-web}"
[ -f "$dir/mosaika.wasm" ] || { echo "serve-web: build the page first: tools/build-web.sh" >&2; exit 1; }
exec python3 - "$dir" "$port" <<'PY'
import http.server, os, socketserver, sys

directory, port = os.path.abspath(sys.argv[1]), int(sys.argv[2])
types = {'.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8',
         '.wasm': 'application/wasm', '.png': 'image/png'}


class Handler(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *args, **kwargs):
        super().__init__(*args, directory=directory, **kwargs)

    def log_message(self, *args):
        pass

    def send_head(self):
        path = self.translate_path(self.path)
        if os.path.isdir(path):
            path = os.path.join(path, 'index.html')
        if not os.path.isfile(path):
            return super().send_head()
        accepted = [a.split(';')[0].strip() for a in self.headers.get('Accept-Encoding', '').split(',')]
        chosen, encoding = path, None
        for name, suffix in (('br', '.br'), ('gzip', '.gz')):
            if name in accepted and os.path.isfile(path + suffix) and \
                    os.path.getmtime(path + suffix) >= os.path.getmtime(path):
                chosen, encoding = path + suffix, name
                break
        f = open(chosen, 'rb')
        self.send_response(200)
        self.send_header('Content-Type', types.get(os.path.splitext(path)[1], 'application/octet-stream'))
        if encoding:
            self.send_header('Content-Encoding', encoding)
        self.send_header('Vary', 'Accept-Encoding')
        self.send_header('Content-Length', str(os.fstat(f.fileno()).st_size))
        self.send_header('Cache-Control', 'no-cache')
        self.end_headers()
        return f


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


with Server(('127.0.0.1', port), Handler) as server:
    print(f'MOSAIKA: http://127.0.0.1:{server.server_address[1]}/', flush=True)
    server.serve_forever()
PY
