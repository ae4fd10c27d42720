#!/usr/bin/python3
"""Where the page's time goes: Chromium's sampling profiler over repeated runs.

Runs one photograph in one mode again and again (-w0, as page_bench.py does)
under the DevTools protocol's profiler and prints the self time of each
function per run, WebAssembly and JavaScript alike, with the browser's own work
as "(program)" and its waits as "(idle)": the time between the file input's
change and the run's end (what page_bench.py measures) apart from the rest
(the driver's work between the runs). Beside it, per run: the time from the
change to the program's start (reading the file) and the time the program
gave the page back (its yields and waits).

The WebAssembly functions have their names only in a build that keeps them:

    EMCC_CFLAGS=--profiling-funcs MOSAIKA_WEB_BUILD=build-web-profile tools/build-web.sh
    bench/web/page_profile.py --web build-web-profile [--runs 20] [--mode 6] PHOTO
"""

import argparse
import collections
import os
import statistics
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, 'tests', 'web'))
import page_test  # noqa: E402  (the server and the browser driver)

# Wraps the page's hooks that hand the thread back, and the run's start; marks
# the change and the end in the profile with a function that runs for a
# millisecond and keeps the page's clock at each, so that the runs' windows
# can be found in the profile's time (the profiler may miss a mark).
WATCH = '''(() => {
  const p = Module.mosaikaPage, w = p.wait, y = p.yieldTurn, call = Module.ccall;
  window.benchWatch = { given: 0, turns: 0, start: 0, marks: [] };
  window.profileMark = function profileMark() {
    const t = performance.now();
    benchWatch.marks.push(t);
    while (performance.now() - t < 1);
  };
  document.addEventListener('change', profileMark, true);
  const timed = (f) => function (...a) {
    const t = performance.now();
    return f.apply(p, a).then(() => { benchWatch.given += performance.now() - t; benchWatch.turns++; });
  };
  p.wait = timed(w);
  p.yieldTurn = timed(y);
  Module.ccall = function (...a) { benchWatch.start = performance.now(); return call.apply(this, a); };
  return true; })()'''


def page_clock_offset(profile_marks, page_marks):
    """The profile's time less the page's clock (ms): the offset most marks agree on."""
    best, agreeing = 0, -1
    for d in profile_marks:
        for p in page_marks:
            offset = d - p
            count = sum(1 for d2 in profile_marks if any(abs(d2 - p2 - offset) < 0.5 for p2 in page_marks))
            if count > agreeing:
                best, agreeing = offset, count
    if agreeing < len(page_marks) // 2:
        raise page_test.Failure(f'only {agreeing} of {len(page_marks)} marks found in the profile')
    return best


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--web', default=os.path.join(ROOT, 'build-web'))
    parser.add_argument('--build', choices=('simd', 'scalar'), default='simd')
    parser.add_argument('--runs', type=int, default=20)
    parser.add_argument('--mode', type=int, default=6)
    parser.add_argument('--top', type=int, default=30)
    parser.add_argument('photo')
    args = parser.parse_args()
    photo = os.path.abspath(args.photo)
    server = page_test.serve(os.path.abspath(args.web))
    url = f'http://127.0.0.1:{server.server_address[1]}/index.html?build={args.build}#w=0'
    browser = page_test.Browser(url, tempfile.mkdtemp(prefix='mosaika-page-profile-'))
    totals, reads, given, turns, windows = [], [], [], [], []
    try:
        browser.evaluate(f"document.querySelector('[data-option=\"-m\"]').value = '{args.mode}'")
        browser.evaluate("document.querySelector('[data-option=\"-w\"]').value = '0'")
        browser.evaluate(WATCH)

        def one_run():
            browser.evaluate('benchWatch.given = benchWatch.turns = 0, '
                             'window.benchEnd = mosaika.nextEnd().then((t) => (profileMark(), t)), true')
            browser.choose_files([photo])
            total = browser.evaluate('window.benchEnd')
            if browser.evaluate('mosaika.exitCode') != 0:
                raise page_test.Failure(f'{photo}: the page ended with exit code {browser.evaluate("mosaika.exitCode")}')
            return total

        for _ in range(2):  # warm: the compiled code tiered up, caches filled
            one_run()
        browser.call('Profiler.enable')
        browser.call('Profiler.setSamplingInterval', interval=50)
        browser.call('Profiler.start')
        for _ in range(args.runs):
            totals.append(one_run())
            read, back, count, chosen, ended = browser.evaluate(
                '[benchWatch.start - mosaika.chosenAt, benchWatch.given, benchWatch.turns, mosaika.chosenAt, '
                'mosaika.endedAt]')
            windows.append((chosen, chosen + read, ended))
            reads.append(read)
            given.append(back)
            turns.append(count)
        profile = browser.call('Profiler.stop')['profile']
        page_marks = browser.evaluate('benchWatch.marks')
    finally:
        browser.close()
        server.shutdown()

    nodes = {n['id']: n['callFrame'] for n in profile['nodes']}
    # The mark's samples: those with profileMark anywhere on the stack (the clock it reads is a frame of its own).
    children = {n['id']: n.get('children', []) for n in profile['nodes']}
    marking = set()
    below = [n['id'] for n in profile['nodes'] if n['callFrame']['functionName'] == 'profileMark']
    while below:
        node = below.pop()
        marking.add(node)
        below += children[node]
    # Each sample stands for the time up to the next one (ms, the profile's clock).
    samples, at = [], profile['startTime']
    for sample, delta in zip(profile['samples'], profile['timeDeltas']):
        at += delta
        frame = nodes[sample]
        name = frame['functionName'] or '(anonymous) ' + os.path.basename(frame['url'])
        samples.append([name, at / 1000, 0, sample in marking])
    for this, after in zip(samples, samples[1:]):
        this[2] = after[1] - this[1]
    # A mark is where its samples begin after none for a while.
    profile_marks, last = [], None
    for _, at, _, mark in samples:
        if mark:
            if last is None or at - last > 2:
                profile_marks.append(at)
            last = at
    offset = page_clock_offset(profile_marks, page_marks)
    windows = sorted(tuple(t + offset for t in window) for window in windows)
    self_time, reading, outside = collections.Counter(), collections.Counter(), collections.Counter()
    w = 0
    for name, at, ms, mark in samples:
        while w < len(windows) and at >= windows[w][2]:
            w += 1
        if mark:
            continue
        if w < len(windows) and at >= windows[w][0]:
            self_time[name] += ms
            if at < windows[w][1]:
                reading[name] += ms
        else:
            outside[name] += ms
    print(f'{photo} mode {args.mode}, {args.runs} runs, medians per run:')
    print('  change to end %.1f ms; change to the program\'s start %.2f ms; given back to the page %.2f ms '
          'in %d turns' % (statistics.median(totals), statistics.median(reads), statistics.median(given),
                           statistics.median(turns)))
    print('self time per run from the change to the end (%.1f ms in all):' % (sum(self_time.values()) / args.runs))
    for name, ms in self_time.most_common(args.top):
        print('  %8.2f ms  %s' % (ms / args.runs, name[:120]))
    print('of which before the program\'s start (reading the file), per run:')
    for name, ms in reading.most_common(5):
        print('  %8.2f ms  %s' % (ms / args.runs, name[:120]))
    print('and between the runs, per run (the driver\'s work and pauses):')
    for name, ms in outside.most_common(5):
        print('  %8.2f ms  %s' % (ms / args.runs, name[:120]))


if __name__ == '__main__':
    try:
        main()
    except page_test.Failure as failure:
        print(f'FAILED: {failure}', file=sys.stderr)
        sys.exit(1)
