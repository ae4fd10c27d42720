// The page around the program: the monitor canvas, the console text, the
// options, the files and the person's keys and touches. mosaika.js (built from
// web/web_host.cpp) calls into Module.mosaikaPage; the page starts runs with
// web_run. One run at a time (a run goes through every file given, in order);
// choosing files during a run ends it first.
'use strict';

(function () {
  // ---- which build: the SIMD one where the browser validates a SIMD module ----
  // The module: one function () -> v128 doing i8x16.splat and i8x16.popcnt.
  const simdProbe = new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0, 1, 5, 1, 96, 0, 1, 123, 3, 2, 1, 0, 10, 10,
    1, 8, 0, 65, 0, 253, 15, 253, 98, 11]);
  const asked = new URLSearchParams(location.search).get('build');
  const build = asked === 'scalar' || asked === 'simd' ? asked
    : (typeof WebAssembly === 'object' && WebAssembly.validate(simdProbe) ? 'simd' : 'scalar');
  const programName = build === 'simd' ? 'mosaika' : 'mosaika-scalar';
  // The program's bytes start coming at once, beside its script.
  const wasmResponse = typeof WebAssembly === 'object'
    ? fetch(programName + '.wasm', { credentials: 'same-origin' }) : null;

  const canvas = document.getElementById('monitor');
  const context = canvas.getContext('2d', { alpha: false });
  const consoleBox = document.getElementById('console');
  const statusLine = document.getElementById('status');
  const errorsBox = document.getElementById('errors');
  const filesInput = document.getElementById('files');
  const dropArea = document.getElementById('drop');
  const zoomSelect = document.getElementById('zoom');
  const againButton = document.getElementById('again');
  const progressBar = document.getElementById('progress');
  const optionsForm = document.getElementById('options');
  const directory = '/dos';

  const exitMeanings = {
    0: 'done',
    1: 'usage shown, or no usable board',
    2: 'a command-line or file-name error, or a break',
    3: 'bad JPEG data',
    4: 'a picture the decoder cannot handle, or no memory',
    5: 'an EMS mapping failure',
    70: 'a failure of the host itself',
    74: 'an output could not be written',
  };

  // What a test (or a curious person) can read: window.mosaika.
  const state = {
    build,            // 'simd' or 'scalar': the program this page loaded
    ready: false,
    running: false,
    waiting: false,   // the program waits for a key
    snapshot: 0,      // the number --snapshot would give the moment waited at
    started: 0,       // runs begun
    runs: 0,          // runs ended
    history: [],      // { words, exitCode, errors } of every run ended
    exitCode: null,
    errors: '',
    words: [],
    consoleText: '',  // everything the console received, bells included
    bells: 0,
    frames: 0,
    progress: [],     // [name, lines, height] of every progress report of the last run
    chosenAt: 0,      // performance.now() when the last run's files were chosen
    endedAt: 0,       // and when that run ended
    nextEnd: () => new Promise((resolve) => endWaiters.push(resolve)),
    heldPolls: () => (state.ready ? Module._web_held_polls() : 0),
    cursorDowns: () => (state.ready ? Module._web_cursor_downs() : 0),
    keepVideoMemory: false,  // set: each run keeps the board's memory for videoMemory()
    videoMemory: () => {
      const size = Module._malloc(4);
      const at = Module._web_video_memory(size);
      const bytes = Module.HEAPU8.slice(at, at + Module.HEAP32[size >> 2]);
      Module._free(size);
      return bytes;
    },
    pixels: () => context.getImageData(0, 0, canvas.width, canvas.height).data,
  };
  window.mosaika = state;
  const endWaiters = [];

  // ---- the person's keys, queued until the program takes them ----
  const events = [];
  let wakeUp = null;
  const keyCodes = {
    ArrowUp: 1, ArrowDown: 2, ArrowLeft: 3, ArrowRight: 4, Enter: 5, Escape: 6, Tab: 7,
    Pause: 8, Shift: 9, Control: 10,
  };
  const characterKey = 11, leaveKey = 99;

  function queue(key, down, character, mods) {
    events.push([key, down ? 1 : 0, character, mods]);
    if (wakeUp) { const w = wakeUp; wakeUp = null; w(); }
  }

  // The viewer takes keys only while the monitor has the focus: everywhere
  // else Tab, space and the arrows do what they do on any page. Shift+Tab
  // leaves the monitor, plain TAB is the viewer's.
  function onKey(e, down) {
    if (!state.running) return;
    if (e.altKey || e.metaKey) return;
    if (e.key === 'Tab' && e.shiftKey) return;
    let key = keyCodes[e.key] || 0;
    let character = 0;
    if (!key && e.key.length === 1) { key = characterKey; character = e.key.charCodeAt(0); }
    if (!key) return;
    e.preventDefault();
    queue(key, down, character, (e.shiftKey ? 1 : 0) | (e.ctrlKey ? 2 : 0));
  }
  canvas.addEventListener('keydown', (e) => onKey(e, true));
  canvas.addEventListener('keyup', (e) => onKey(e, false));
  // A key held while the monitor loses the focus must not stay down.
  function releaseAll() {
    if (!state.running) return;
    for (const k of [1, 2, 3, 4]) queue(k, false, 0, 0);
    queue(keyCodes.Shift, false, 0, 0);
    queue(keyCodes.Control, false, 0, 0);
    drag.held.v = drag.held.h = 0;
  }
  canvas.addEventListener('blur', releaseAll);
  window.addEventListener('blur', releaseAll);

  // ---- the buttons: the keys a touch screen has no other way to give ----
  const presses = {
    space: [[characterKey, 32]], tab: [[keyCodes.Tab, 0]], esc: [[keyCodes.Escape, 0]], break: [[leaveKey, 0]],
  };
  for (const button of document.querySelectorAll('#controls [data-press]')) {
    button.addEventListener('click', () => {
      if (!state.running) return;
      for (const [key, character] of presses[button.dataset.press]) {
        queue(key, true, character, 0);
        if (key !== leaveKey) queue(key, false, character, 0);
      }
      canvas.focus({ preventScroll: true });
    });
  }

  // ---- dragging the picture: held cursor keys while the finger moves ----
  // The picture follows the finger: moving it down shows what lies above (Up
  // held), moving it left what lies to the right (Right held). A key stays
  // down while the finger goes on the same way and comes up once it rests.
  const drag = { pointer: null, x: 0, y: 0, held: { v: 0, h: 0 }, timers: { v: 0, h: 0 } };
  const dragStep = 3;       // CSS pixels of movement that count as moving
  const dragRest = 120;     // milliseconds without movement that end a hold
  function holdFor(axis, key) {
    if (drag.held[axis] !== key) {
      if (drag.held[axis]) queue(drag.held[axis], false, 0, 0);
      drag.held[axis] = key;
      queue(key, true, 0, 0);
    }
    clearTimeout(drag.timers[axis]);
    drag.timers[axis] = setTimeout(() => letGo(axis), dragRest);
  }
  function letGo(axis) {
    clearTimeout(drag.timers[axis]);
    if (drag.held[axis]) queue(drag.held[axis], false, 0, 0);
    drag.held[axis] = 0;
  }
  canvas.addEventListener('pointerdown', (e) => {
    if (!state.running || (e.pointerType === 'mouse' && e.button !== 0)) return;
    canvas.focus({ preventScroll: true });
    drag.pointer = e.pointerId;
    drag.x = e.clientX;
    drag.y = e.clientY;
    canvas.setPointerCapture(e.pointerId);
    canvas.classList.add('dragging');
    e.preventDefault();
  });
  canvas.addEventListener('pointermove', (e) => {
    if (e.pointerId !== drag.pointer || !state.running) return;
    const dx = e.clientX - drag.x, dy = e.clientY - drag.y;
    if (Math.abs(dy) >= dragStep) {
      holdFor('v', dy > 0 ? keyCodes.ArrowUp : keyCodes.ArrowDown);
      drag.y = e.clientY;
    }
    if (Math.abs(dx) >= dragStep) {
      holdFor('h', dx > 0 ? keyCodes.ArrowLeft : keyCodes.ArrowRight);
      drag.x = e.clientX;
    }
  });
  function endDrag(e) {
    if (e.pointerId !== drag.pointer) return;
    drag.pointer = null;
    canvas.classList.remove('dragging');
    letGo('v');
    letGo('h');
  }
  canvas.addEventListener('pointerup', endDrag);
  canvas.addEventListener('pointercancel', endDrag);

  // ---- the monitor ----
  // A whole multiple of the monitor where one fits (beside the console on a
  // wide page), scaled down smoothly below x1 where not even x1 fits; never
  // wider than the page.
  function scaleFor(width, height) {
    const style = getComputedStyle(document.body);
    const page = document.documentElement.clientWidth - parseFloat(style.paddingLeft) -
      parseFloat(style.paddingRight);
    const besideConsole = 12 + 26 * 8;
    const room = page >= width + besideConsole ? page - besideConsole : page;
    if (room < width) return Math.max(0.1, page / width);
    const chosen = Number(zoomSelect.value);
    const widest = Math.floor(page / width);
    if (chosen > 0) return Math.max(1, Math.min(chosen, widest));
    return Math.max(1, Math.min(4, Math.floor(room / width), Math.floor((window.innerHeight - 60) / height)));
  }
  function fitCanvas() {
    const scale = scaleFor(canvas.width, canvas.height);
    canvas.classList.toggle('pixelated', scale >= 1);
    canvas.style.width = canvas.width * scale + 'px';
    canvas.style.height = canvas.height * scale + 'px';
    document.getElementById('station').style.width = canvas.width * scale + 'px';
  }
  zoomSelect.addEventListener('change', fitCanvas);
  window.addEventListener('resize', fitCanvas);
  fitCanvas();

  // ---- the console ----
  const consoleNode = document.createTextNode('');
  consoleBox.appendChild(consoleNode);
  let bellTimer = 0;
  let scrollPending = false;
  function ring() {
    consoleBox.classList.add('bell');
    clearTimeout(bellTimer);
    bellTimer = setTimeout(() => consoleBox.classList.remove('bell'), 150);
  }

  // One turn of the event loop without the 4 ms floor of nested timers.
  const channel = new MessageChannel();
  const turns = [];
  channel.port1.onmessage = () => { const t = turns.shift(); if (t) t(); };

  window.Module = {
    mosaikaPage: {
      show(rgba, width, height) {
        if (canvas.width !== width || canvas.height !== height) {
          canvas.width = width;
          canvas.height = height;
          fitCanvas();
        }
        // rgba views the program's memory: putImageData copies it before the program goes on.
        const pixels = new Uint8ClampedArray(rgba.buffer, rgba.byteOffset, rgba.length);
        context.putImageData(new ImageData(pixels, width, height), 0, 0);
        state.frames++;
      },
      console(text) {
        state.consoleText += text;
        const bells = text.split('\x07').length - 1;
        if (bells) { state.bells += bells; ring(); }
        consoleNode.appendData(bells ? text.replaceAll('\x07', '') : text);
        // Once a frame: scrolling after every write would lay the page out every time.
        if (!scrollPending) {
          scrollPending = true;
          requestAnimationFrame(() => {
            scrollPending = false;
            consoleBox.scrollTop = consoleBox.scrollHeight;
          });
        }
      },
      takeEvents(max) { return events.splice(0, max); },
      // The bands of the named file decoded after the first `from`, up to `to`:
      // told before each turn the page has, never a pixel; the bar itself
      // changes at most once a frame.
      progress(name, from, to) {
        const picture = pictures.get(name);
        if (!picture || picture.height <= 0) return;
        let lines = 0;
        for (let bands = from + 1; bands <= to; bands++) {
          lines = Math.min(bands * picture.band, picture.height);
          state.progress.push([name, lines, picture.height]);
        }
        progressShown = [lines, picture.height];
        if (!progressPending) {
          progressPending = true;
          requestAnimationFrame(showProgress);
        }
      },
      waiting(on, snapshot) {
        state.waiting = !!on;
        if (on) {
          progressShown = null;
          progressBar.classList.remove('on');
        }
        state.snapshot = snapshot;
        statusLine.textContent = (on ? 'Waiting for a key: ' : 'Running: ') + 'mosaika ' + state.words.join(' ');
      },
      wait(ms) {
        if (events.length) return Promise.resolve();
        return new Promise((resolve) => {
          const timer = setTimeout(() => { wakeUp = null; resolve(); }, ms);
          wakeUp = () => { clearTimeout(timer); resolve(); };
        });
      },
      yieldTurn() {
        return new Promise((resolve) => { turns.push(resolve); channel.port2.postMessage(0); });
      },
      ended(code, errors) {
        state.exitCode = code;
        state.errors = errors;
      },
    },
    print: (text) => console.log(text),
    printErr: (text) => console.warn(text),
    // The bytes fetched above, compiled while they come where the browser can.
    instantiateWasm(imports, receive) {
      const compile = (response) => response.arrayBuffer().then((bytes) => WebAssembly.instantiate(bytes, imports));
      const streamed = WebAssembly.instantiateStreaming
        ? wasmResponse.then((response) => WebAssembly.instantiateStreaming(response.clone(), imports)
          .catch(() => compile(response)))
        : wasmResponse.then(compile);
      streamed.then((result) => receive(result.instance, result.module), (error) => {
        statusLine.className = 'failed';
        statusLine.textContent = 'The program could not be loaded: ' + error;
      });
      return {};
    },
    onRuntimeInitialized() {
      Module.FS.mkdir(directory);
      state.ready = true;
      startPending();
    },
  };
  if (!wasmResponse) {
    statusLine.className = 'failed';
    statusLine.textContent = 'This browser runs no WebAssembly, which the page needs.';
  } else {
    const script = document.createElement('script');
    script.src = programName + '.js';
    document.body.appendChild(script);
  }

  let progressShown = null, progressPending = false;
  function showProgress() {
    progressPending = false;
    if (!progressShown) return;
    const [lines, height] = progressShown;
    progressBar.max = height;
    progressBar.value = lines;
    progressBar.classList.toggle('on', state.running && lines < height);
  }

  // ---- the pictures' heights and bands, from their frame headers ----
  const pictures = new Map();  // name -> { height, band }
  function frameOf(bytes) {
    let i = 2;
    if (bytes[0] !== 0xFF || bytes[1] !== 0xD8) return null;
    while (i + 9 < bytes.length) {
      if (bytes[i] !== 0xFF) return null;
      const marker = bytes[i + 1];
      if (marker === 0xFF) { i++; continue; }
      const length = bytes[i + 2] << 8 | bytes[i + 3];
      const frame = marker >= 0xC0 && marker <= 0xCF && marker !== 0xC4 && marker !== 0xC8 && marker !== 0xCC;
      if (frame) {
        const height = bytes[i + 5] << 8 | bytes[i + 6];
        const count = bytes[i + 9];
        let vertical = 1;
        for (let c = 0; c < count && i + 12 + 3 * c < bytes.length; c++)
          vertical = Math.max(vertical, bytes[i + 11 + 3 * c] & 15);
        return { height, band: 8 * (count > 1 ? vertical : 1) };
      }
      i += 2 + length;
    }
    return null;
  }

  // ---- runs ----
  let pending = null;  // { names, put } waiting for the current run to end
  let lastNames = null;

  // The command line: every option as its control is set, then the names in
  // the order given; several names run the viewer once for each, as at a prompt.
  function words(names) {
    const out = [];
    for (const control of optionsForm.querySelectorAll('[data-option]')) {
      const option = control.dataset.option;
      const value = control.value.trim();
      if (value !== '') out.push(option + value);
    }
    for (const control of optionsForm.querySelectorAll('[data-switch]'))
      if (control.checked) out.push(control.dataset.switch);
    return out.concat(names);
  }

  // ---- the options in the address: #m=6&d=0&i=2&board=0&vram=2 ----
  function readAddress() {
    const given = new URLSearchParams(location.hash.slice(1));
    for (const control of optionsForm.querySelectorAll('[data-name]')) {
      const name = control.dataset.name;
      if (!given.has(name)) continue;
      const value = given.get(name);
      if (control.type === 'checkbox') {
        control.checked = value !== '0' && value !== '';
      } else if (control.tagName === 'SELECT') {
        if (Array.from(control.options).some((o) => o.value === value)) control.value = value;
      } else {
        control.value = value;
      }
    }
  }
  function writeAddress() {
    const kept = [];
    for (const control of optionsForm.querySelectorAll('[data-name]')) {
      const name = control.dataset.name;
      if (control.type === 'checkbox') {
        if (control.checked) kept.push(name + '=1');
      } else if (control.value.trim() !== '') {
        kept.push(name + '=' + encodeURIComponent(control.value.trim()));
      }
    }
    history.replaceState(null, '', location.pathname + location.search + '#' + kept.join('&'));
  }
  readAddress();
  optionsForm.addEventListener('change', writeAddress);
  window.addEventListener('hashchange', readAddress);

  async function run(names) {
    state.running = true;
    state.started++;
    state.waiting = false;
    state.exitCode = null;
    state.errors = '';
    state.consoleText = '';
    state.bells = 0;
    state.snapshot = 0;
    state.progress = [];
    state.words = words(names);
    events.length = 0;
    consoleNode.data = '';
    errorsBox.textContent = '';
    statusLine.className = '';
    statusLine.textContent = 'Running: mosaika ' + state.words.join(' ');
    againButton.disabled = true;
    canvas.focus();
    const text = Module.allocateUTF8(state.words.join('\n'));
    const where = Module.allocateUTF8(directory);
    try {
      await Module.ccall('web_run', 'number', ['number', 'number', 'number'],
        [text, where, state.keepVideoMemory ? 1 : 0], { async: true });
    } finally {
      Module._free(text);
      Module._free(where);
    }
    state.running = false;
    state.waiting = false;
    progressShown = null;
    progressBar.classList.remove('on');
    state.endedAt = performance.now();
    state.history.push({ words: state.words, exitCode: state.exitCode, errors: state.errors });
    state.runs++;
    const meaning = exitMeanings[state.exitCode] || 'an unknown end';
    statusLine.textContent = 'Ended with exit code ' + state.exitCode + ': ' + meaning + '.';
    statusLine.className = state.exitCode === 0 ? '' : 'failed';
    errorsBox.textContent = state.errors;
    againButton.disabled = false;
    for (const resolve of endWaiters.splice(0)) resolve(state.endedAt - state.chosenAt);
    startPending();
  }

  function startPending() {
    if (!state.ready || state.running || !pending) return;
    const job = pending;
    pending = null;
    job.put();
    state.chosenAt = job.chosenAt;
    lastNames = job.names;
    run(job.names);
  }

  async function take(fileList) {
    const chosenAt = performance.now();
    const files = Array.from(fileList);
    if (!files.length) return;
    // File.arrayBuffer() reads into one buffer of the file's size; through a
    // Response, Chromium takes a third longer (the chunks gathered, then copied).
    const contents = await Promise.all(files.map((f) => f.arrayBuffer()));
    // The files replace the last ones once no run reads them any more.
    const put = () => {
      for (const name of Module.FS.readdir(directory))
        if (name !== '.' && name !== '..') Module.FS.unlink(directory + '/' + name);
      pictures.clear();
      files.forEach((f, i) => {
        const bytes = new Uint8Array(contents[i]);
        const frame = frameOf(bytes);
        if (frame) pictures.set(f.name, frame);
        // The file system keeps these bytes as they are: no copy.
        Module.FS.writeFile(directory + '/' + f.name, bytes, { canOwn: true });
      });
    };
    pending = { names: files.map((f) => f.name), put, chosenAt };
    if (state.running) queue(leaveKey, true, 0, 0);  // the run ends as a break ends it
    startPending();
  }

  filesInput.addEventListener('change', () => {
    take(filesInput.files);
    // The same file chosen again is a new run too.
    filesInput.value = '';
    filesInput.blur();
  });
  dropArea.addEventListener('dragover', (e) => { e.preventDefault(); dropArea.classList.add('over'); });
  dropArea.addEventListener('dragleave', () => dropArea.classList.remove('over'));
  document.addEventListener('dragover', (e) => e.preventDefault());
  document.addEventListener('drop', (e) => {
    e.preventDefault();
    dropArea.classList.remove('over');
    if (e.dataTransfer && e.dataTransfer.files.length) take(e.dataTransfer.files);
  });
  againButton.addEventListener('click', () => {
    if (lastNames && !state.running) { pending = { names: lastNames, put: () => {}, chosenAt: performance.now() }; startPending(); }
  });

  document.getElementById('snapshot').addEventListener('click', () => {
    canvas.toBlob((blob) => {
      const a = document.createElement('a');
      a.href = URL.createObjectURL(blob);
      a.download = 'mosaika-' + (state.snapshot || 0) + '.png';
      a.click();
      setTimeout(() => URL.revokeObjectURL(a.href), 1000);
    }, 'image/png');
  });
})();
