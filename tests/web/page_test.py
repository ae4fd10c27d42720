#!/usr/bin/python3
"""The web page in headless Chromium against the native build.

Serves build-web/ on 127.0.0.1, opens the page in headless Chromium over the
DevTools protocol, loads pictures through the file picker, types keys as a
person would (key-down and key-up events), and checks at every key wait that
the canvas holds exactly the native build's snapshot of the same key script
(build/mosaika --display=none --keys=... --snapshot=...), that the console
text is the native run's standard output, and that a bad file ends with the
native run's message and exit code and leaves the page ready for another run.

A held cursor key goes down, stays down until the page has seen at least N of
the viewer's key-state polls with it held, and comes up; the page says how many
polls saw it held (K), and the native run's script holds it for K polls
(down*K). The native snapshots are numbered as the page numbers its key waits.

    tests/web/page_test.py [--native build/mosaika] [--web build-web] [--keep DIR] [--screenshot PNG]
"""

import argparse
import base64
import gzip
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import urllib.request
import zlib

import websocket  # python3-websocket

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TIMEOUT = float(os.environ.get("MOSAIKA_WEB_TIMEOUT", "120"))
MOVING = ('tall picture', 'phone')
VERBOSE = os.environ.get('MOSAIKA_WEB_VERBOSE') == '1'  # seconds for any one thing the page is waited for


class Failure(Exception):
    pass


# ---- PNG (the native snapshots: 8-bit RGB, no interlace) ----

def read_png(path):
    data = open(path, 'rb').read()
    if data[:8] != b'\x89PNG\r\n\x1a\n':
        raise Failure(f'{path}: not a PNG')
    pos, idat, width, height = 8, b'', 0, 0
    while pos < len(data):
        length, kind = struct.unpack('>I4s', data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b'IHDR':
            width, height, depth, colour, _, _, interlace = struct.unpack('>IIBBBBB', body)
            if depth != 8 or colour not in (2, 6) or interlace != 0:
                raise Failure(f'{path}: only 8-bit RGB and RGBA PNGs are read here')
            bpp = 3 if colour == 2 else 4
        elif kind == b'IDAT':
            idat += body
        elif kind == b'IEND':
            break
    raw = zlib.decompress(idat)
    stride = width * bpp
    out = bytearray(stride * height)
    prev = bytearray(stride)
    for y in range(height):
        f = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            a = line[x - bpp] if x >= bpp else 0
            b = prev[x]
            c = prev[x - bpp] if x >= bpp else 0
            if f == 1:
                line[x] = (line[x] + a) & 0xFF
            elif f == 2:
                line[x] = (line[x] + b) & 0xFF
            elif f == 3:
                line[x] = (line[x] + (a + b) // 2) & 0xFF
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
        out[y * stride:(y + 1) * stride] = line
        prev = line
    if bpp == 4:
        rgb = bytearray(width * height * 3)
        rgb[0::3], rgb[1::3], rgb[2::3] = out[0::4], out[1::4], out[2::4]
        out = rgb
    return width, height, bytes(out)


# ---- the native build ----

def native_run(binary, workdir, words, keys, shots):
    os.makedirs(shots, exist_ok=True)
    command = [binary, '--display=none', f'--keys={keys}', f'--snapshot={shots}/%d.png'] + words
    done = subprocess.run(command, cwd=workdir, capture_output=True, timeout=300)
    return done.returncode, done.stdout.decode('utf-8'), done.stderr.decode('utf-8')


# ---- the server and the browser ----

class Server:
    """tools/serve-web.sh on a free port: the page as people get it, precompressed."""

    def __init__(self, directory):
        self.process = subprocess.Popen([os.path.join(ROOT, 'tools', 'serve-web.sh'), '0', directory],
                                        stdout=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        if not line.startswith('MOSAIKA: http://'):
            raise Failure(f'tools/serve-web.sh did not start: {line!r}')
        self.url = line.split()[1]
        self.server_address = ('127.0.0.1', int(self.url.rstrip('/').rsplit(':', 1)[1]))

    def shutdown(self):
        self.process.terminate()
        self.process.wait(10)


def serve(directory):
    return Server(directory)


class Browser:
    def __init__(self, url, profile):
        flags = ['--headless=new', '--disable-gpu', '--disable-background-networking',
                 '--disable-component-update', '--disable-sync', '--no-first-run',
                 '--no-default-browser-check', '--remote-debugging-port=0',
                 '--remote-allow-origins=*', f'--user-data-dir={profile}', '--window-size=1400,1000']
        if os.geteuid() == 0:
            flags.append('--no-sandbox')
        self.process = subprocess.Popen([shutil.which('chromium') or 'chromium'] + flags + ['about:blank'],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        port_file = os.path.join(profile, 'DevToolsActivePort')
        deadline = time.time() + 60
        while not os.path.exists(port_file) or not open(port_file).read().strip():
            if time.time() > deadline or self.process.poll() is not None:
                raise Failure('chromium did not start its DevTools server')
            time.sleep(0.1)
        port = int(open(port_file).read().split()[0])
        self.port = port
        targets = json.load(urllib.request.urlopen(f'http://127.0.0.1:{port}/json/list'))
        page = next(t for t in targets if t['type'] == 'page')
        self.ws = websocket.create_connection(page['webSocketDebuggerUrl'], timeout=TIMEOUT,
                                              suppress_origin=True)
        self.next_id = 0
        self.logs = []
        self.call('Runtime.enable')
        self.call('Page.enable')
        self.call('Page.navigate', url=url)
        self.until('window.mosaika && window.mosaika.ready', 'the page to load')

    def open(self, url):
        self.call('Page.navigate', url=url)
        time.sleep(0.2)
        self.until('window.mosaika && window.mosaika.ready', 'the page to load')

    def touch(self, kind, x, y):
        points = [] if kind == 'touchEnd' else [dict(x=x, y=y, id=1)]
        self.call('Input.dispatchTouchEvent', type=kind, touchPoints=points)

    def tap_element(self, selector):
        x, y = self.evaluate(f'''(() => {{ const r = document.querySelector({json.dumps(selector)})
            .getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2]; }})()''')
        self.touch('touchStart', x, y)
        self.touch('touchEnd', x, y)

    def call(self, method, **params):
        self.next_id += 1
        ident = self.next_id
        self.ws.send(json.dumps({'id': ident, 'method': method, 'params': params}))
        while True:
            message = json.loads(self.ws.recv())
            if message.get('id') == ident:
                if 'error' in message:
                    raise Failure(f'{method}: {message["error"]}')
                return message.get('result', {})
            if message.get('method') == 'Runtime.consoleAPICalled':
                self.logs.append(' '.join(str(a.get('value', '')) for a in message['params']['args']))
            if message.get('method') == 'Runtime.exceptionThrown':
                self.logs.append('exception: ' + json.dumps(message['params']['exceptionDetails'])[:2000])

    def evaluate(self, expression):
        result = self.call('Runtime.evaluate', expression=expression, returnByValue=True, awaitPromise=True)
        if 'exceptionDetails' in result:
            raise Failure(f'{expression}: {result["exceptionDetails"]}')
        return result['result'].get('value')

    def until(self, expression, what):
        deadline = time.time() + TIMEOUT
        while time.time() < deadline:
            if self.evaluate(f'!!({expression})'):
                return
            time.sleep(0.02)
        raise Failure(f'timed out waiting for {what} ({expression}); page log: {self.logs[-5:]}')

    def allow_downloads(self, directory):
        self.call('Page.setDownloadBehavior', behavior='allow', downloadPath=directory)

    def drop_files(self, paths):
        # A drop event as the page gets one from a file manager, with the files' bytes.
        files = [[os.path.basename(p), base64.b64encode(open(p, 'rb').read()).decode()] for p in paths]
        self.evaluate('''((files) => {
            const data = new DataTransfer();
            for (const [name, text] of files)
                data.items.add(new File([Uint8Array.from(atob(text), (c) => c.charCodeAt(0))], name,
                                        { type: 'image/jpeg' }));
            const target = document.getElementById('drop');
            for (const kind of ['dragenter', 'dragover', 'drop'])
                target.dispatchEvent(new DragEvent(kind, { dataTransfer: data, bubbles: true, cancelable: true }));
            return true; })(%s)''' % json.dumps(files))

    def choose_files(self, paths):
        document = self.call('DOM.getDocument')
        node = self.call('DOM.querySelector', nodeId=document['root']['nodeId'], selector='#files')
        self.call('DOM.setFileInputFiles', nodeId=node['nodeId'], files=paths)

    KEYS = {
        'down': ('ArrowDown', 'ArrowDown', 40, ''), 'up': ('ArrowUp', 'ArrowUp', 38, ''),
        'left': ('ArrowLeft', 'ArrowLeft', 37, ''), 'right': ('ArrowRight', 'ArrowRight', 39, ''),
        'tab': ('Tab', 'Tab', 9, ''), 'space': (' ', 'Space', 32, ' '),
        'return': ('Enter', 'Enter', 13, '\r'), 'esc': ('Escape', 'Escape', 27, ''),
        'shift': ('Shift', 'ShiftLeft', 16, ''), 'ctrl': ('Control', 'ControlLeft', 17, ''),
        'c': ('c', 'KeyC', 67, 'c'), '8': ('8', 'Digit8', 56, '8'),
    }

    def key(self, name, down, modifiers=0):
        key, code, vk, text = self.KEYS[name]
        params = dict(type='keyDown' if down else 'keyUp', key=key, code=code,
                      windowsVirtualKeyCode=vk, nativeVirtualKeyCode=vk, modifiers=modifiers)
        if down and text and not modifiers & 2:
            params['text'] = text
        self.call('Input.dispatchKeyEvent', **params)

    def tap(self, name):
        self.key(name, True)
        self.key(name, False)

    def canvas(self):
        value = self.evaluate('''(() => {
            const c = document.querySelector('canvas'); const d = mosaika.pixels(); let s = '';
            for (let i = 0; i < d.length; i += 0x8000) s += String.fromCharCode.apply(null, d.subarray(i, i + 0x8000));
            const r = c.getBoundingClientRect();
            return [c.width, c.height, r.width, r.height, btoa(s), document.documentElement.clientWidth]; })()''')
        width, height, shown_w, shown_h, data, page_w = value
        rgba = base64.b64decode(data)
        rgb = bytearray(width * height * 3)
        rgb[0::3], rgb[1::3], rgb[2::3] = rgba[0::4], rgba[1::4], rgba[2::4]
        return width, height, shown_w, shown_h, bytes(rgb), page_w

    def close(self):
        try:
            self.ws.close()
        finally:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()


# ---- the checks ----

def state(browser, name):
    return browser.evaluate(f'mosaika.{name}')


def wait_for_key_wait(browser, after_snapshot):
    browser.until(f'mosaika.waiting && mosaika.snapshot > {after_snapshot}', 'the program to wait for a key')
    return state(browser, 'snapshot')


def check_canvas(canvas, shots, number, label):
    width, height, shown_w, shown_h, rgb, page_w = canvas
    zoom = shown_w / width
    # A whole multiple, or below x1 only where x1 is wider than the page; the shape always kept.
    whole = zoom == int(zoom) and zoom >= 1
    if not (whole or (zoom < 1 and width > page_w)) or abs(shown_h - height * zoom) > 0.5 or shown_w > page_w:
        raise Failure(f'{label}: the canvas is {shown_w}x{shown_h} on a page {page_w} wide '
                      f'for a {width}x{height} monitor')
    path = os.path.join(shots, f'{number}.png')
    if not os.path.exists(path):
        raise Failure(f'{label}: the native run has no snapshot {number}')
    nw, nh, native = read_png(path)
    if (nw, nh) != (width, height):
        raise Failure(f'{label}: the canvas is {width}x{height}, the native snapshot {nw}x{nh}')
    if native != rgb:
        differing = sum(1 for i in range(0, len(rgb), 3) if rgb[i:i + 3] != native[i:i + 3])
        raise Failure(f'{label}: {differing} of {width * height} pixels differ from native snapshot {number}')
    print(f'  {label}: canvas {width}x{height} (x{zoom:g}) = native snapshot {number}')


def wait_for_end(browser, run):
    browser.until(f'mosaika.runs >= {run} && !mosaika.running', 'the run to end')
    return state(browser, 'exitCode'), state(browser, 'consoleText'), state(browser, 'errors')


def check_end(browser, ending, native, label):
    code, console, errors = ending
    native_code, native_out, native_err = native
    if code != native_code:
        raise Failure(f'{label}: exit code {code} on the page, {native_code} natively')
    if console != native_out:
        raise Failure(f'{label}: console text differs:\npage:   {console!r}\nnative: {native_out!r}')
    if errors != native_err:
        raise Failure(f'{label}: messages differ:\npage:   {errors!r}\nnative: {native_err!r}')
    status = browser.evaluate("document.getElementById('status').textContent")
    if f'exit code {native_code}' not in status:
        raise Failure(f'{label}: the page says {status!r} at the end')
    shown = browser.evaluate("document.getElementById('errors').textContent")
    if shown != native_err:
        raise Failure(f'{label}: the page shows {shown!r} for the messages')
    dom = browser.evaluate("document.getElementById('console').textContent")
    if dom != native_out.replace('\x07', ''):
        raise Failure(f'{label}: the console on the page shows {dom!r}')
    print(f'  {label}: exit code {code}, console text and messages = native ({len(console)} characters)')


def screenshot(browser, path):
    size = browser.evaluate('[document.documentElement.scrollWidth, document.body.scrollHeight + 24]')
    shot = browser.call('Page.captureScreenshot', format='png',
                        clip=dict(x=0, y=0, width=min(size[0], 1400), height=size[1], scale=1))
    with open(path, 'wb') as f:
        f.write(base64.b64decode(shot['data']))
    print(f'  the page as it looks: {path}')


def scripted_picture(browser, native_binary, work, pictures, steps, label, shot=None, drop=False):
    """Loads the pictures on the page, types the steps at the program's key
    waits, and compares every wait's canvas and the run's end with the native
    run. A step ('break',) comes at once, while the program works."""
    run = state(browser, 'started') + 1
    names = [os.path.basename(p) for p in pictures]
    if drop:
        browser.drop_files(pictures)
    else:
        browser.choose_files(pictures)
    # A run still going ends first (as a break); this one starts after it.
    browser.until(f'mosaika.started >= {run}', 'the run to start')
    words = state(browser, 'words')
    if words[-len(names):] != names:
        raise Failure(f'{label}: the page runs {words}')
    script, seen = [], []
    snapshot = 0
    for step in steps:
        if step[0] == 'break':
            # A break while the viewer scrolls on its own: the native run has it some polls in.
            browser.key('ctrl', True, 2)
            browser.key('c', True, 2)
            browser.key('c', False, 2)
            browser.key('ctrl', False)
            script.append('wait*50,ctrl+c')
            continue
        if step[0] == 'snapshot button':
            # The page's own PNG of the monitor, downloaded, at the wait the last step left.
            downloads = os.path.join(work, 'downloads')
            os.makedirs(downloads, exist_ok=True)
            browser.allow_downloads(downloads)
            snapshot = wait_for_key_wait(browser, snapshot)
            browser.evaluate("document.getElementById('snapshot').click()")
            deadline = time.time() + TIMEOUT
            while not [n for n in os.listdir(downloads) if n.endswith('.png')]:
                if time.time() > deadline:
                    raise Failure('the snapshot button gave no PNG')
                time.sleep(0.05)
            png = os.path.join(downloads, [n for n in os.listdir(downloads) if n.endswith('.png')][0])
            width, height, rgb = read_png(png)
            seen.append((snapshot, (width, height, width, height, rgb, width), f'{label}, the snapshot button'))
            snapshot -= 1  # the same wait goes on
            continue
        snapshot = wait_for_key_wait(browser, snapshot)
        seen.append((snapshot, browser.canvas(), f'{label}, wait before {step[0]}'))
        if shot and len(seen) == 1:
            screenshot(browser, shot)
        if VERBOSE:
            print(f'    wait {snapshot}: {step}', flush=True)
        kind, *rest = step
        if kind == 'hold':
            key, polls = rest
            browser.key(key, True)
            browser.until(f'mosaika.heldPolls() >= {polls}', f'{key} to be held for {polls} polls')
            browser.key(key, False)
            browser.until(f'!mosaika.running || (mosaika.waiting && mosaika.snapshot > {snapshot})',
                          'the scroll to end')
            script.append(f'{key}*{browser.evaluate("mosaika.heldPolls()")}')
        elif kind == 'drag':
            # A finger on the monitor moving steadily (down: the Up key held) until
            # the viewer has seen the key held for that many polls, then lifted.
            direction, polls = rest
            key = 'up' if direction == 'down' else 'down'
            left, top, width, height = browser.evaluate('''(() => { const r = document.getElementById('monitor')
                .getBoundingClientRect(); return [r.left, r.top, r.width, r.height]; })()''')
            x = left + width / 2
            y = top + (0.2 if direction == 'down' else 0.8) * height
            step = 3 if direction == 'down' else -3
            downs = browser.evaluate('mosaika.cursorDowns()')
            browser.touch('touchStart', x, y)
            deadline = time.time() + TIMEOUT
            while browser.evaluate(f'mosaika.cursorDowns() == {downs} || mosaika.heldPolls() < {polls}'):
                if time.time() > deadline:
                    raise Failure(f'{label}: the drag held no key for {polls} polls')
                y += step
                if not top < y < top + height:
                    raise Failure(f'{label}: the finger left the monitor before {polls} polls')
                browser.touch('touchMove', x, y)
                time.sleep(0.02)
            browser.touch('touchEnd', x, y)
            browser.until(f'!mosaika.running || (mosaika.waiting && mosaika.snapshot > {snapshot})',
                          'the scroll to end')
            script.append(f'{key}*{browser.evaluate("mosaika.heldPolls()")}')
        elif kind == 'button':
            browser.tap_element(f'#controls [data-press="{rest[0]}"]')
            script.append(rest[0])
        elif kind == 'shift':
            browser.key('shift', True, 8)
            browser.key(rest[0], True, 8)
            browser.key(rest[0], False, 8)
            browser.key('shift', False)
            script.append(f'shift+{rest[0]}')
        elif kind == 'ctrl+c':
            browser.key('ctrl', True, 2)
            browser.key('c', True, 2)
            browser.key('c', False, 2)
            browser.key('ctrl', False)
            script.append('ctrl+c')
        else:
            browser.tap(kind)
            script.append(kind)
    ending = wait_for_end(browser, run)
    keys = ','.join(script) or 'return'
    here = os.path.join(work, label.replace(' ', '-'))
    shots = os.path.join(here, 'snapshots')
    os.makedirs(here, exist_ok=True)
    for picture in pictures:
        shutil.copy(picture, here)
    native = native_run(native_binary, here, words, keys, shots)
    print(f'  {label}: mosaika {" ".join(words)} --keys={keys}')
    for number, canvas, where in seen:
        check_canvas(canvas, shots, number, where)
    # A scroll that the picture allows shows a different picture after it.
    for (_, before, where), (_, after, _) in zip(seen, seen[1:]):
        if where.endswith(('wait before hold', 'wait before shift', 'wait before drag')):
            if label in MOVING and before[4] == after[4]:
                raise Failure(f'{where}: the picture did not move')
    check_end(browser, ending, native, label)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--native', default=os.path.join(ROOT, 'build', 'mosaika'))
    parser.add_argument('--web', default=os.path.join(ROOT, 'build-web'))
    parser.add_argument('--keep', help='keep the work files here')
    parser.add_argument('--screenshot', help='a PNG of the page at the sample\'s first key wait')
    args = parser.parse_args()
    args.native = os.path.abspath(args.native)
    args.web = os.path.abspath(args.web)
    work = args.keep or tempfile.mkdtemp(prefix='mosaika-web-')
    os.makedirs(work, exist_ok=True)
    server = serve(args.web)
    url = f'http://127.0.0.1:{server.server_address[1]}/index.html'
    print(f'== the page at {url}')
    browser = Browser(url, tempfile.mkdtemp(prefix='profile-', dir=work))
    try:
        run_checks(browser, args.native, work, args.screenshot, url, args.web)
    finally:
        browser.close()
        server.shutdown()
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)
    print('== web page: all checks passed')


def set_option(browser, option, value):
    browser.evaluate(f"document.querySelector('[data-option=\\'{option}\\']').value = '{value}'")


def run_checks(browser, native, work, shot, url, web):
    sample = os.path.join(ROOT, 'samples', 'sample.jpg')
    tall = os.path.join(work, 'tall.jpg')
    make_tall_picture(tall)
    bad = os.path.join(ROOT, 'tests', 'corpus', 'cut-in-scan.jpg')

    # The page opens on the whole picture: fit the screen, whatever the native default.
    output = browser.evaluate("document.querySelector('[data-option=\"-m\"]').value")
    if output != '6':
        raise Failure(f'the page opens with output mode {output}, not 6')
    set_option(browser, '-i', '2')
    scripted_picture(browser, native, work, [sample],
                     [('hold', 'down', 20), ('tab',), ('snapshot button',), ('space',), ('space',)],
                     'sample', shot)
    set_option(browser, '-i', '1')
    scripted_picture(browser, native, work, [bad], [], 'bad file')
    set_option(browser, '--ems=', 'lots')
    scripted_picture(browser, native, work, [sample], [], 'bad machine option')
    set_option(browser, '--ems=', '2048')
    # Block by block: the picture is larger than the screen, so the keys scroll it.
    set_option(browser, '-m', '3')
    scripted_picture(browser, native, work, [tall],
                     [('hold', 'up', 40), ('shift', 'up'), ('tab',), ('space',), ('hold', 'down', 15),
                      ('8',), ('return',)], 'tall picture')
    # Ctrl+C at a key wait is a key like another (the bell); while the viewer scrolls it is the break.
    scripted_picture(browser, native, work, [tall], [('ctrl+c',), ('8',), ('break',)], 'break')
    # A file chosen while a run waits for a key: that run ends as a break, the new one starts.
    browser.choose_files([tall])
    interrupted = state(browser, 'started')
    wait_for_key_wait(browser, 0)
    scripted_picture(browser, native, work, [sample], [('return',)], 'after an interrupted run')
    ended = browser.evaluate(f'mosaika.history[{interrupted - 1}]')
    if ended['exitCode'] != 2 or ended['words'][-1] != 'tall.jpg':
        raise Failure(f'the run a new file interrupted ended with {ended}')
    print(f'  the interrupted run ended with exit code 2')
    set_option(browser, '-d', '3')
    browser.evaluate("document.getElementById('zoom').value = '2'; window.dispatchEvent(new Event('resize'))")
    scripted_picture(browser, native, work, [tall, sample],
                     [('space',), ('hold', 'left', 5), ('esc',)], 'two files', drop=True)
    browser.evaluate("document.getElementById('zoom').value = '0'; window.dispatchEvent(new Event('resize'))")
    set_option(browser, '-d', '0')

    check_loading(browser, web)
    check_focus(browser, tall)
    check_progress(browser, tall, work)
    four_files(browser, native, work, sample, tall, bad)
    progressive(browser, native, work, tall)
    check_address(browser, url)
    check_builds(browser, native, work, url, sample, tall)
    check_phone(browser, native, work, url, sample, tall, shot)


def check_loading(browser, web):
    """The served files come compressed, and the program's wasm is asked for
    before its script has arrived (beside it, not after it)."""
    entries = browser.evaluate('''performance.getEntriesByType('resource').map((e) =>
        [e.name.split('/').pop().split('?')[0], e.fetchStart, e.responseEnd, e.encodedBodySize, e.decodedBodySize])''')
    seen = {e[0]: e for e in entries}
    build = state(browser, 'build')
    program = 'mosaika' if build == 'simd' else 'mosaika-scalar'
    wasm, script = seen.get(program + '.wasm'), seen.get(program + '.js')
    if not wasm or not script:
        raise Failure(f'the page fetched {sorted(seen)}')
    for name, entry in ((program + '.wasm', wasm), (program + '.js', script)):
        if not 0 < entry[3] < entry[4] / 2:
            raise Failure(f'{name} came as {entry[3]} bytes for {entry[4]}: not compressed')
    if not wasm[1] < script[2]:
        raise Failure(f'the wasm was asked for at {wasm[1]:.1f} ms, after the script had come at {script[2]:.1f} ms')
    print(f'  loading: {program}.wasm {wasm[3]} bytes for {wasm[4]}, asked for before the script arrived')
    # Each precompressed copy holds its file, for every encoding the server offers.
    base = browser.evaluate('location.origin') + '/'
    for name in ('index.html', 'page.js', 'mosaika.js', 'mosaika.wasm', 'mosaika-scalar.js', 'mosaika-scalar.wasm'):
        plain = open(os.path.join(web, name), 'rb').read()
        for encoding in ('br', 'gzip'):
            request = urllib.request.Request(base + name, headers={'Accept-Encoding': encoding})
            with urllib.request.urlopen(request) as reply:
                body, sent = reply.read(), reply.headers.get('Content-Encoding')
            if sent != encoding:
                raise Failure(f'{name}: asked for {encoding}, got Content-Encoding {sent}')
            if encoding == 'gzip':
                body = gzip.decompress(body)
            else:
                body = subprocess.run(['brotli', '-d', '-c'], input=body, capture_output=True, check=True).stdout
            if body != plain:
                raise Failure(f'{name}: the {encoding} copy is not the file')
    print('  loading: every file served as br and gzip, each the same as the file')


def check_focus(browser, tall):
    """While a run waits, the page's other controls keep their keys: space on
    a focused button presses the button, Tab moves on; the run still waits."""
    set_option(browser, '-m', '3')
    run = state(browser, 'started') + 1
    browser.choose_files([tall])
    browser.until(f'mosaika.started >= {run}', 'the run to start')
    snapshot = wait_for_key_wait(browser, 0)
    browser.evaluate("window.pressed = 0; document.getElementById('again').disabled = false;"
                     "document.getElementById('again').addEventListener('click', (e) => { window.pressed++; "
                     "e.stopImmediatePropagation(); }, { once: true, capture: true });"
                     "document.getElementById('again').focus()")
    browser.tap('space')
    browser.evaluate("document.querySelector('[data-option=\"-i\"]').focus()")
    browser.tap('tab')
    focused = browser.evaluate('document.activeElement.dataset.option || document.activeElement.id')
    time.sleep(0.2)
    if not browser.evaluate('mosaika.waiting') or state(browser, 'snapshot') != snapshot:
        raise Failure('a key on another control reached the viewer')
    if browser.evaluate('window.pressed') != 1 or focused == '-i':
        raise Failure(f'space on a button pressed it {browser.evaluate("window.pressed")} times; '
                      f'Tab left the focus on {focused}')
    browser.evaluate("document.getElementById('monitor').focus()")
    browser.tap('esc')
    wait_for_end(browser, run)
    print(f'  focus: space pressed the focused button, Tab went on to {focused}, the viewer waited on')


def check_progress(browser, tall, work):
    """The progress bar counts the bands decoded up to the picture's height and goes once it is done."""
    set_option(browser, '-w', '0')
    run = state(browser, 'started') + 1
    browser.choose_files([tall])
    wait_for_end(browser, run)
    set_option(browser, '-w', '1')
    reports = state(browser, 'progress')
    lines = [r[1] for r in reports]
    # tall.jpg: 1200 lines in bands of 16 (4:2:0).
    if not reports or any(r[0] != 'tall.jpg' or r[2] != 1200 for r in reports) or \
            lines != list(range(16, 1200, 16)) + [1200]:
        raise Failure(f'progress reports {reports[:3]}...{reports[-3:]} for a 640x1200 picture')
    if browser.evaluate("document.getElementById('progress').classList.contains('on')"):
        raise Failure('the progress bar stays after the run')
    print(f'  progress: {len(reports)} bands of tall.jpg reported, up to its 1200 lines')
    check_progress_shown(browser, work)


def check_progress_shown(browser, work):
    """A picture that decodes for longer than the page's turns are apart: the page paints the bar
    part way while the run goes on, and never waits long for a turn."""
    big = os.path.join(work, 'big-noise.jpg')
    width, height = 4800, 3200
    # Noise in every block (rows of it repeated): the decoding's slowest kind of picture.
    rows = [os.urandom(width * 3) for _ in range(64)]
    ppm = b'P6 %d %d 255\n' % (width, height) + b''.join(rows[(y * 7) % 64] for y in range(height))
    done = subprocess.run(['cjpeg', '-quality', '75', '-outfile', big], input=ppm, capture_output=True)
    if done.returncode != 0:
        raise Failure('cjpeg could not make a picture: ' + done.stderr.decode())
    set_option(browser, '-w', '0')
    # The page's frames from the choice to the end: when, and the lines the bar
    # had been told of (it shows them in the same frame).
    browser.evaluate('''window.barFrames = []; window.barFramesDone = false; (function frame() {
        const told = mosaika.progress.length ? mosaika.progress[mosaika.progress.length - 1][1] : 0;
        barFrames.push([performance.now(), mosaika.running, told]);
        if (!window.barFramesDone) requestAnimationFrame(frame); })(), true''')
    run = state(browser, 'started') + 1
    browser.choose_files([big])
    wait_for_end(browser, run)
    browser.evaluate('window.barFramesDone = true')
    set_option(browser, '-w', '1')
    chosen, ended = browser.evaluate('[mosaika.chosenAt, mosaika.endedAt]')
    frames = [f for f in browser.evaluate('barFrames') if chosen <= f[0] <= ended]
    part_way = [f for f in frames if f[1] and 0 < f[2] < height]
    times = [chosen] + [f[0] for f in frames] + [ended]
    longest = max(b - a for a, b in zip(times, times[1:]))
    if not part_way or longest > 250:
        raise Failure(f'{ended - chosen:.0f} ms for a {width}x{height} picture: the bar was painted part way '
                      f'{len(part_way)} times, the page waited up to {longest:.0f} ms for a frame')
    print(f'  progress: the bar painted part way {len(part_way)} times in {ended - chosen:.0f} ms of a '
          f'{width}x{height} picture, frames at most {longest:.0f} ms apart')


def four_files(browser, native, work, sample, tall, bad):
    """c, a, b-broken, d dropped in that order: each good one shown in turn, the bad one said and skipped."""
    here = os.path.join(work, 'four')
    os.makedirs(here, exist_ok=True)
    names = ['c.jpg', 'a.jpg', 'b-broken.jpg', 'd.jpg']
    for name, source in zip(names, [sample, tall, bad, sample]):
        shutil.copy(source, os.path.join(here, name))
    set_option(browser, '-m', '6')
    scripted_picture(browser, native, work, [os.path.join(here, n) for n in names],
                     [('space',), ('space',), ('space',)], 'four files', drop=True)
    console = state(browser, 'consoleText')
    shown = [line.split('= ', 1)[1] for line in console.splitlines() if line.startswith('ファイル名 = ')]
    if shown != names:
        raise Failure(f'the console names {shown}, not {names} in that order')
    errors = state(browser, 'errors')
    if not any(line.startswith('mosaika: b-broken.jpg: ') for line in errors.splitlines()):
        raise Failure(f'the bad file is not said in the messages: {errors!r}')
    page_text = browser.evaluate("document.body.innerText")
    if page_text.find(errors.splitlines()[0]) > page_text.find('Ended with exit code'):
        raise Failure('the exit code is shown before the message')
    print(f'  four files: {" ".join(shown)} in order, the bad one said: {errors.strip()}')


def page_video_memory(browser):
    text = browser.evaluate('''(() => { const d = mosaika.videoMemory(); let s = '';
        for (let i = 0; i < d.length; i += 0x8000) s += String.fromCharCode.apply(null, d.subarray(i, i + 0x8000));
        return btoa(s); })()''')
    return base64.b64decode(text)


def same_video_memory(browser, native, work, picture, label):
    """Runs the picture on the page with -w0 and natively; the board's memory must match byte for byte."""
    run = state(browser, 'started') + 1
    browser.evaluate('mosaika.keepVideoMemory = true')
    browser.choose_files([picture])
    ending = wait_for_end(browser, run)
    browser.evaluate('mosaika.keepVideoMemory = false')
    words = state(browser, 'words')
    here = os.path.join(work, 'video-memory', label.replace(' ', '-').replace(',', ''))
    os.makedirs(here, exist_ok=True)
    shutil.copy(picture, here)
    dump = os.path.join(here, 'vram.bin')
    command = [native, '--display=none', f'--dump-vram={dump}'] + words
    done = subprocess.run(command, cwd=here, capture_output=True, timeout=300)
    page = page_video_memory(browser)
    if ending[0] != done.returncode or ending[2] != done.stderr.decode():
        raise Failure(f'{label}: the page ended {ending[0]} {ending[2]!r}, natively {done.returncode} '
                      f'{done.stderr.decode()!r}')
    if not os.path.exists(dump):
        if page:
            raise Failure(f'{label}: the native run dumped no video memory, the page kept {len(page)} bytes')
        return ending
    if open(dump, 'rb').read() != page:
        raise Failure(f'{label}: the video memory differs from the native run ({" ".join(words)})')
    if VERBOSE:
        print(f'  {label}: video memory ({len(page)} bytes) = native, exit code {ending[0]}')
    return ending


def progressive(browser, native, work, tall):
    """Progressive and arithmetic-coded files: the page does what the native
    build does with them (the same note, the same picture), to the last byte of
    video memory."""
    made = []
    for kind in ('progressive', 'arithmetic'):
        made.append(os.path.join(work, f'tall-{kind}.jpg'))
        done = subprocess.run(['jpegtran', f'-{kind}', '-outfile', made[-1], tall], capture_output=True)
        if done.returncode != 0:
            raise Failure(f'jpegtran could not make a {kind} picture: ' + done.stderr.decode())
    corpus = os.path.join(ROOT, 'tests', 'corpus')
    set_option(browser, '-w', '0')
    for picture in made + [os.path.join(corpus, 'progressive.jpg'), os.path.join(corpus, 'sof9-arithmetic.jpg')]:
        code, console, errors = same_video_memory(browser, native, work, picture, os.path.basename(picture))
        # The pictures made here are whole: shown from the copy, with the note that says so.
        if picture in made and (code != 0 or not errors.startswith(f'mosaika: {os.path.basename(picture)}: note: ')):
            raise Failure(f'{os.path.basename(picture)}: exit code {code}, messages {errors!r}')
        print(f'  {os.path.basename(picture)}: exit code {code} and video memory = native; {errors.strip()!r}')
    set_option(browser, '-w', '1')


def check_address(browser, url):
    """Options from the address, and the address following the controls."""
    browser.open(url + '#m=5&d=3&i=2&w=0&l=800&board=1&vram=4&y=1&ems=none')
    words = browser.evaluate('''Array.from(document.querySelectorAll('#options [data-option]'))
        .filter((c) => c.value.trim() !== '').map((c) => c.dataset.option + c.value.trim())
        .concat(document.querySelector('[data-switch]').checked ? ['-y'] : [])''')
    wanted = ['-m5', '-d3', '-l800', '-c1', '-i2', '-w0', '--board=1', '--vram=4', '--ems=none', '-y']
    if words != wanted:
        raise Failure(f'the address gave {words}, not {wanted}')
    browser.evaluate('''(() => { const c = document.querySelector('[data-option="-m"]'); c.value = '0';
        c.dispatchEvent(new Event('change', { bubbles: true })); })()''')
    address = browser.evaluate('location.hash')
    if 'm=0' not in address.split('#', 1)[1].split('&') or 'vram=4' not in address:
        raise Failure(f'the address is {address} after choosing output 0')
    browser.open(url + address)
    if browser.evaluate('''document.querySelector('[data-option="-m"]').value''') != '0':
        raise Failure(f'{address} opened with another output mode')
    print(f'  address: {address} read and written')
    browser.open(url)


def check_builds(browser, native, work, url, sample, tall):
    """The SIMD and the scalar build each leave the native run's video memory, in every output mode."""
    pictures = [(sample, (0, 1, 2, 3, 5, 6, 8)), (tall, (0, 2, 6))]
    for sampling, name in (('1x1', 'full-chroma.jpg'), ('2x1', 'half-chroma.jpg'), (None, 'grey.jpg')):
        path = os.path.join(work, name)
        make_picture(path, 1000, 700, sampling)
        pictures.append((path, (0, 1, 2, 3, 5, 6, 8)))
    for build in ('simd', 'scalar'):
        browser.open(url + f'?build={build}#w=0&i=0')
        if state(browser, 'build') != build:
            raise Failure(f'the page loaded the {state(browser, "build")} build when asked for {build}')
        count = 0
        for picture, modes in pictures:
            for mode in modes:
                set_option(browser, '-m', str(mode))
                same_video_memory(browser, native, work, picture,
                                  f'{build} build, {os.path.basename(picture)}, mode {mode}')
                count += 1
        print(f'  {build} build: video memory = native for {count} pictures and modes')
    browser.open(url)


def overflow(browser, label):
    """Nothing wider than the phone's page, and every control inside it."""
    found = browser.evaluate('''(() => {
        const width = document.documentElement.clientWidth, out = [];
        if (document.documentElement.scrollWidth > width) out.push('page ' + document.documentElement.scrollWidth);
        for (const e of document.querySelectorAll('canvas, button, input, select, pre, fieldset')) {
            const r = e.getBoundingClientRect();
            if (r.width && (r.left < 0 || r.right > width + 0.5))
                out.push((e.id || e.dataset.press || e.dataset.option || e.tagName) + ' ' + r.right);
        }
        return [width, out]; })()''')
    width, out = found
    if width != 390 or out:
        raise Failure(f'{label}: a page {width} wide with {out} outside it')


def check_phone(browser, native, work, url, sample, tall, shot):
    """A 390x844 touch screen: no horizontal scrolling, dragging scrolls as held keys do, the buttons act."""
    browser.call('Emulation.setDeviceMetricsOverride', width=390, height=844, deviceScaleFactor=2, mobile=True)
    browser.call('Emulation.setTouchEmulationEnabled', enabled=True, maxTouchPoints=5)
    browser.open(url + '#m=3&i=1&w=1')
    overflow(browser, 'phone, on opening')
    scripted_picture(browser, native, work, [tall],
                     [('drag', 'down', 30), ('button', 'tab'), ('button', 'space'), ('drag', 'up', 12),
                      ('button', 'space')], 'phone')
    overflow(browser, 'phone, after a picture')
    if shot:
        browser.open(url + '#m=6&i=1&w=1')
        run = state(browser, 'started') + 1
        browser.choose_files([sample])
        browser.until(f'mosaika.started >= {run}', 'the run to start')
        wait_for_key_wait(browser, 0)
        phone_shot = os.path.splitext(shot)[0] + '-phone.png'
        browser.evaluate('scrollTo(0, 0)')
        data = browser.call('Page.captureScreenshot', format='png')['data']
        with open(phone_shot, 'wb') as f:
            f.write(base64.b64decode(data))
        print(f'  the page on a phone: {phone_shot}')
        browser.tap_element('#controls [data-press="space"]')
        wait_for_end(browser, run)
        set_option(browser, '-m', '3')
    # End: ESC at the first picture's wait ends the list.
    set_option(browser, '-d', '5')
    scripted_picture(browser, native, work, [sample, tall], [('button', 'esc')], 'phone end', drop=True)
    overflow(browser, 'phone, a 1024x768 monitor')
    set_option(browser, '-d', '0')
    # Break: the run ends as the DOS break ends it.
    run = state(browser, 'started') + 1
    browser.choose_files([tall])
    browser.until(f'mosaika.started >= {run}', 'the run to start')
    wait_for_key_wait(browser, 0)
    browser.tap_element('#controls [data-press="break"]')
    code, _, errors = wait_for_end(browser, run)
    if code != 2:
        raise Failure(f'the break button ended the run with exit code {code} ({errors!r})')
    print(f'  phone: the break button ended the run with exit code 2: {errors.strip()}')
    browser.call('Emulation.setTouchEmulationEnabled', enabled=False)
    browser.call('Emulation.clearDeviceMetricsOverride')


def make_picture(path, width, height, sampling):
    """A picture with detail everywhere; sampling '2x2', '2x1', '1x1', or None for greyscale."""
    rows = bytearray()
    for y in range(height):
        for x in range(width):
            rows += bytes(((x * 5 + y * 3) & 0xFF, (x * y // 7) & 0xFF, ((x ^ y) * 3) & 0xFF))
    ppm = b'P6 %d %d 255\n' % (width, height) + bytes(rows)
    options = ['-grayscale'] if sampling is None else ['-sample', sampling]
    done = subprocess.run(['cjpeg', '-quality', '85'] + options + ['-outfile', path], input=ppm, capture_output=True)
    if done.returncode != 0:
        raise Failure('cjpeg could not make a picture: ' + done.stderr.decode())


def make_tall_picture(path):
    """A 640x1200 picture with detail in every line (cjpeg from libjpeg-turbo-progs)."""
    width, height = 640, 1200
    rows = bytearray()
    for y in range(height):
        for x in range(width):
            rows += bytes(((x * 3 + y) & 0xFF, (y * 5 // 4) & 0xFF, ((x ^ y) * 7) & 0xFF))
    ppm = b'P6 %d %d 255\n' % (width, height) + bytes(rows)
    done = subprocess.run(['cjpeg', '-quality', '85', '-outfile', path], input=ppm, capture_output=True)
    if done.returncode != 0:
        raise Failure('cjpeg could not make the tall picture: ' + done.stderr.decode())


if __name__ == '__main__':
    try:
        main()
    except Failure as failure:
        print(f'FAILED: {failure}', file=sys.stderr)
        sys.exit(1)
