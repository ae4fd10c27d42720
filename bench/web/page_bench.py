#!/usr/bin/python3
"""The page's speed against the native build, as a person meets it.

For each photograph and output mode, runs alternate: the native mosaika as a
whole process (--display=none ... -w0 FILE), then the page in headless
Chromium from choosing the file to the end of the same -w0 run (the page's own
clock: the file input's change to the run's end). Each pair gives a ratio,
page time over native time; the table has the medians of the times and of the
ratios.

    bench/web/page_bench.py [--native build/mosaika] [--web build-web] [--pairs 11]
                            [--modes 0,3,6] [--build simd|scalar] [PHOTO...]

Without photographs: samples/sample.jpg (640x400) and, from
~/.cache/mosaika-bench (tools/bench-photos.sh), set/TwoWings.jpg (2560x1600)
and set/Kleiber_by_Lukas_Baubkus.jpg (6028x3391).
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, 'tests', 'web'))
import page_test  # noqa: E402  (the server and the browser driver)

CACHE = os.path.join(os.environ.get('XDG_CACHE_HOME', os.path.expanduser('~/.cache')), 'mosaika-bench')
PHOTOS = [os.path.join(ROOT, 'samples', 'sample.jpg'), os.path.join(CACHE, 'set', 'TwoWings.jpg'),
          os.path.join(CACHE, 'set', 'Kleiber_by_Lukas_Baubkus.jpg')]


def size_of(path):
    data = open(path, 'rb').read()
    i = 2
    while i + 9 < len(data):
        marker, length = data[i + 1], int.from_bytes(data[i + 2:i + 4], 'big')
        if marker in (0xC0, 0xC1, 0xC2, 0xC9, 0xCA):
            return int.from_bytes(data[i + 7:i + 9], 'big'), int.from_bytes(data[i + 5:i + 7], 'big')
        i += 2 + length
    return 0, 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--native', default=os.path.join(ROOT, 'build', 'mosaika'))
    parser.add_argument('--web', default=os.path.join(ROOT, 'build-web'))
    parser.add_argument('--pairs', type=int, default=11)
    parser.add_argument('--modes', default='0,3,6')
    parser.add_argument('--build', choices=('simd', 'scalar'), default='simd')
    parser.add_argument('photos', nargs='*')
    args = parser.parse_args()
    photos = args.photos or PHOTOS
    modes = [int(m) for m in args.modes.split(',')]
    work = tempfile.mkdtemp(prefix='mosaika-page-bench-')
    server = page_test.serve(os.path.abspath(args.web))
    url = f'http://127.0.0.1:{server.server_address[1]}/index.html?build={args.build}'
    browser = page_test.Browser(url + '#w=0', tempfile.mkdtemp(prefix='profile-', dir=work))
    rows = []
    try:
        if browser.evaluate('mosaika.build') != args.build:
            raise page_test.Failure('the page did not load the ' + args.build + ' build')
        for photo in photos:
            width, height = size_of(photo)
            for mode in modes:
                browser.evaluate(f"document.querySelector('[data-option=\"-m\"]').value = '{mode}'")
                browser.evaluate("document.querySelector('[data-option=\"-w\"]').value = '0'")
                words = browser.evaluate('Array.from(document.querySelectorAll("#options [data-option]"))'
                                         '.filter((c) => c.value.trim() !== "")'
                                         '.map((c) => c.dataset.option + c.value.trim())')
                command = [args.native, '--display=none'] + words + [os.path.basename(photo)]
                native, page, ratios = [], [], []
                # One pair first that counts for nothing: caches and the page's compiled code warm.
                for pair in range(args.pairs + 1):
                    start = time.perf_counter()
                    done = subprocess.run(command, cwd=os.path.dirname(photo), stdout=subprocess.DEVNULL,
                                          stderr=subprocess.DEVNULL)
                    native_ms = (time.perf_counter() - start) * 1000
                    if done.returncode != 0:
                        raise page_test.Failure(f'{" ".join(command)}: exit code {done.returncode}')
                    browser.evaluate('window.benchEnd = mosaika.nextEnd(), true')
                    browser.choose_files([photo])
                    page_ms = browser.evaluate('window.benchEnd')
                    code = browser.evaluate('mosaika.exitCode')
                    if code != 0:
                        raise page_test.Failure(f'the page ended {photo} mode {mode} with exit code {code}')
                    if pair:
                        native.append(native_ms)
                        page.append(page_ms)
                        ratios.append(page_ms / native_ms)
                row = (f'{width}x{height}', mode, statistics.median(native), statistics.median(page),
                       statistics.median(ratios), min(ratios), max(ratios))
                rows.append(row)
                print('%-10s m%d  native %8.1f ms  page %8.1f ms  ratio %.2f (%.2f-%.2f)' % row, flush=True)
    finally:
        browser.close()
        server.shutdown()
    print(f'\n{args.build} build, {args.pairs} pairs each, medians; ratio = page / native of each pair')
    print('| picture | mode | native ms | page ms | ratio (median) | ratio range |')
    print('|---|---|---|---|---|---|')
    for r in rows:
        print('| %s | %d | %.1f | %.1f | %.2f | %.2f-%.2f |' % r)


if __name__ == '__main__':
    try:
        main()
    except page_test.Failure as failure:
        print(f'FAILED: {failure}', file=sys.stderr)
        sys.exit(1)
