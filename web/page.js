// The page around the program: the monitor canvas, the console text, the
// options, the files and the person's keys. mosaika.js (built from
// web/web_host.cpp) calls into Module.mosaikaPage; the page starts runs with
// web_run. One run at a time; choosing files during a run ends it first.
'use strict';

(function () {
  const canvas = document.getElementById('monitor');
  const context = canvas.getContext('2d', { alpha: false });
  const consoleBox = document.getElementById('console');
  const statusLine = document.getElementById('status');
  const errorsBox = document.getElementById('errors');
  const filesInput = document.getElementById('files');
  const dropArea = document.getElementById('drop');
  const zoomSelect = document.getElementById('zoom');
  const againButton = document.getElementById('again');
  const directory = '/dos';

  const exitMeanings = {
    0: 'done',
    1: 'usage shown, or no usable board',
    2: 'a command-line or file-name error, or a break',
    3: 'bad JPEG data',
    4: 'a picture the decoder cannot handle, or no memory',
    5: 'an EMS mapping failure',
    70: 'a failure of the host itself',
  };

  // What a test (or a curious person) can read: window.mosaika.
  const state = {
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
    heldPolls: () => (state.ready ? Module._web_held_polls() : 0),
    pixels: () => context.getImageData(0, 0, canvas.width, canvas.height).data,
  };
  window.mosaika = state;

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

  function onKey(e, down) {
    if (!state.running) return;
    const t = e.target;
    if (t && t.tagName === 'INPUT' && t.type !== 'checkbox' && t.type !== 'file') return;
    let key = keyCodes[e.key] || 0;
    let character = 0;
    if (!key && e.key.length === 1) { key = characterKey; character = e.key.charCodeAt(0); }
    if (!key) return;
    if (e.altKey || e.metaKey) return;
    e.preventDefault();
    queue(key, down, character, (e.shiftKey ? 1 : 0) | (e.ctrlKey ? 2 : 0));
  }
  document.addEventListener('keydown', (e) => onKey(e, true));
  document.addEventListener('keyup', (e) => onKey(e, false));
  // A key held while the page loses the focus must not stay down.
  window.addEventListener('blur', () => {
    if (!state.running) return;
    for (const k of [1, 2, 3, 4]) queue(k, false, 0, 0);
    queue(keyCodes.Shift, false, 0, 0);
    queue(keyCodes.Control, false, 0, 0);
  });

  // ---- the monitor ----
  function zoomFor(width, height) {
    const chosen = Number(zoomSelect.value);
    if (chosen > 0) return chosen;
    const room = Math.max(320, window.innerWidth - 24 - 26 * 8);
    return Math.max(1, Math.min(4, Math.floor(room / width), Math.floor((window.innerHeight - 60) / height)));
  }
  function fitCanvas() {
    const zoom = zoomFor(canvas.width, canvas.height);
    canvas.style.width = canvas.width * zoom + 'px';
    canvas.style.height = canvas.height * zoom + 'px';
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
        context.putImageData(new ImageData(new Uint8ClampedArray(rgba.buffer), width, height), 0, 0);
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
      waiting(on, snapshot) {
        state.waiting = !!on;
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
    onRuntimeInitialized() {
      Module.FS.mkdir(directory);
      state.ready = true;
      startPending();
    },
  };

  // ---- runs ----
  let pending = null;  // { names, put } waiting for the current run to end
  let lastNames = null;

  function words(names) {
    const out = [];
    for (const control of document.querySelectorAll('#options [data-option]')) {
      const option = control.dataset.option;
      const value = control.value.trim();
      if (value !== '') out.push(option + value);
    }
    for (const control of document.querySelectorAll('#options [data-switch]'))
      if (control.checked) out.push(control.dataset.switch);
    out.push(names.length === 1 ? names[0] : '*.*');
    return out;
  }

  async function run(names) {
    state.running = true;
    state.started++;
    state.waiting = false;
    state.exitCode = null;
    state.errors = '';
    state.consoleText = '';
    state.bells = 0;
    state.snapshot = 0;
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
      await Module.ccall('web_run', 'number', ['number', 'number'], [text, where], { async: true });
    } finally {
      Module._free(text);
      Module._free(where);
    }
    state.running = false;
    state.waiting = false;
    state.history.push({ words: state.words, exitCode: state.exitCode, errors: state.errors });
    state.runs++;
    const meaning = exitMeanings[state.exitCode] || 'an unknown end';
    statusLine.textContent = 'Ended with exit code ' + state.exitCode + ': ' + meaning + '.';
    statusLine.className = state.exitCode === 0 ? '' : 'failed';
    errorsBox.textContent = state.errors;
    againButton.disabled = false;
    startPending();
  }

  function startPending() {
    if (!state.ready || state.running || !pending) return;
    const job = pending;
    pending = null;
    job.put();
    lastNames = job.names;
    run(job.names);
  }

  async function take(fileList) {
    const files = Array.from(fileList);
    if (!files.length) return;
    const contents = await Promise.all(files.map((f) => f.arrayBuffer()));
    // The files replace the last ones once no run reads them any more.
    const put = () => {
      for (const name of Module.FS.readdir(directory))
        if (name !== '.' && name !== '..') Module.FS.unlink(directory + '/' + name);
      files.forEach((f, i) => Module.FS.writeFile(directory + '/' + f.name, new Uint8Array(contents[i])));
    };
    pending = { names: files.map((f) => f.name), put };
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
    if (lastNames && !state.running) { pending = { names: lastNames, put: () => {} }; startPending(); }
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
