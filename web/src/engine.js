// The worker that computes, as the page sees it: a queue of requests, one
// running at a time; of the simulations that arrive meanwhile only the
// newest is kept.  A simulation may name the one to follow it (`then`, a
// preview's converged spectrum): it is run next unless a newer simulation
// has arrived by then.  A simulation that the inputs have left behind is
// abandoned, with its worker, once it has run for ABANDON_MS: the page
// does not wait minutes for a spectrum nobody wants any more.
//
// The module's script, the worker's and the compiled module are fetched
// once, when the page loads; every worker is started from them.  Starting
// one anew therefore needs no network: a server that has gone away since
// the page loaded, or a browser gone offline, does not stop the page.
export const ABANDON_MS = 1500;

// Fetched and compiled once.
function loadAssets() {
  const get = async (name) => {
    const response = await fetch(name);
    if (!response.ok) throw new Error(`${name}: HTTP ${response.status}`);
    return response;
  };
  return Promise.all([get('spinpair_web.js').then((r) => r.text()), get('worker.js').then((r) => r.text()),
                      get('spinpair_web.wasm').then((r) => r.arrayBuffer()).then((b) => WebAssembly.compile(b))])
    .then(([factory, worker, wasm]) => ({
      url: URL.createObjectURL(new Blob([factory, '\n;\n', worker], { type: 'text/javascript' })),
      wasm,
    }));
}

export class Engine {
  // onResult(message): a request's answer; onState({busy, ready, moduleMs,
  // restarts, message}): what the page shows of the engine itself.
  constructor({ onResult, onState }) {
    this.onResult = onResult;
    this.onState = onState;
    this.seq = 0;
    this.worker = null;
    this.running = null;
    this.simulation = null;  // the newest simulation waiting
    this.others = [];        // measured files waiting, in order
    this.restarts = 0;
    const started = performance.now();
    loadAssets().then((assets) => {
      this.assets = assets;
      this.loadMs = performance.now() - started;
      this.spawn();
      this.next();
    }, (e) => this.onState({ message: `the module did not load: ${e.message ?? e}` }));
  }

  // A new worker in place of the current one (terminated, its request
  // dropped); the queue stays.
  spawn() {
    if (this.worker) this.worker.terminate();
    const worker = (this.worker = new Worker(this.assets.url));
    const started = performance.now();
    worker.onmessage = (e) => { if (this.worker === worker) this.received(e.data, started); };
    // An error event of a worker carries a message only for an exception
    // in its script; a worker that could not start has none.
    worker.onerror = (e) => {
      e.preventDefault();
      if (this.worker === worker) this.crashed(e.message || 'the worker stopped');
    };
    worker.postMessage({ type: 'init', wasm: this.assets.wasm });
    this.running = null;
    this.workerReady = false;
  }

  received(message, started) {
    if (message.type === 'ready') {
      this.workerReady = true;
      this.onState({ ready: true, moduleMs: this.loadMs + (performance.now() - started) });
      this.loadMs = 0;  // a restart's time is the worker's alone
      return;
    }
    if (message.type === 'fatal') {
      this.onState({ message: message.message });
      return;
    }
    if (message.type === 'progress') {
      if (this.running?.request.id === message.id) this.onState({ progress: { ...message, request: this.running.request } });
      return;
    }
    const done = this.running?.request;
    this.running = null;
    this.onResult(message);
    if (done?.then && !this.simulation) {
      done.then.id = ++this.seq;
      this.simulation = done.then;
    }
    this.next();
  }

  // The running request is lost with its worker; the rest goes on in a new
  // one.  A worker that failed before it was ready is not started again
  // at once (it would fail the same way): the next request tries.
  crashed(reason) {
    const lost = this.running?.request, wasReady = this.workerReady;
    this.worker.terminate();
    this.worker = null;
    this.running = null;
    this.restarts += 1;
    if (wasReady) {
      this.spawn();
      this.onState({ restarts: this.restarts, message: `the computation stopped (${reason})${lost ? '' : ' before it began'}; ` +
                     'the worker was started anew' });
      this.next();
    } else {
      this.onState({ restarts: this.restarts, busy: false,
                     message: `the computation could not start (${reason}); the next change tries again` });
    }
  }

  next() {
    if (!this.worker || this.running) return;
    const request = this.others.shift() ?? this.simulation;
    if (!request) {
      this.onState({ busy: false });
      return;
    }
    if (request === this.simulation) this.simulation = null;
    this.running = { request, started: performance.now() };
    this.onState({ busy: true });
    const transfer = request.files ? request.files.map((f) => f.bytes) : [];
    const { then, ...message } = request;
    this.worker.postMessage(message, transfer);
  }

  // The running simulation stopped at once: its worker is ended and a new
  // one started (the module cannot be interrupted otherwise).  Returns the
  // request that was cancelled, or null when none was running.
  cancel() {
    const running = this.running;
    if (!running || running.request.type !== 'simulate') return null;
    clearTimeout(this.abandon);
    this.restarts += 1;
    this.spawn();
    this.onState({ restarts: this.restarts });
    this.next();
    return running.request;
  }

  // How long the running request has run (ms), or null.
  runningFor() {
    return this.running ? performance.now() - this.running.started : null;
  }

  submit(request) {
    request.id = ++this.seq;
    if (!this.worker && this.assets) this.spawn();
    if (request.type === 'simulate') this.simulation = request;
    else this.others.push(request);
    if (!this.running) {
      this.next();
    } else if (request.type === 'simulate' && this.running.request.type === 'simulate') {
      const running = this.running;
      clearTimeout(this.abandon);
      this.abandon = setTimeout(() => {
        if (this.running !== running || !this.simulation) return;
        this.restarts += 1;
        this.spawn();
        this.onState({ restarts: this.restarts });
        this.next();
      }, Math.max(0, running.started + ABANDON_MS - performance.now()));
    }
  }
}
