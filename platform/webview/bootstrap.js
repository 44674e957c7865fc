// The page bridge's bootstrap: the plug-in serves it first in every HTML page
// (see BootstrapScript.h), with the one placeholder below replaced by its
// settings: {"root": "/<secret>/", "initialisationData": {...},
// "deferredInitialisationData": [[key, index], ...], "messageEventIds": [...]}.
(() => {
  "use strict";

  const config = __BRIDGE_CONFIG__;
  const bridge = config.root + "__juce__/";

  const clientId = (() => {
    const bytes = new Uint8Array(16);
    crypto.getRandomValues(bytes);
    return Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
  })();

  const report = (error) => {
    if (typeof reportError === "function") reportError(error);
    else console.error(error);
  };

  // Events that arrive while their event id has no listener wait for the first
  // one: of most event ids only the latest (each carries a whole document, which
  // replaces the one before), of the message event ids every one, in order (each
  // carries something of its own, a toast, say), up to a bound.
  const messageEventIds = new Set(Array.isArray(config.messageEventIds) ? config.messageEventIds : []);
  const maxWaitingMessages = 256;

  class Backend {
    constructor() {
      this.listeners = new Map();
      this.nextListenerId = 0;
      this.waiting = new Map(); // event id -> payloads no listener has had yet
    }

    addEventListener(eventId, fn) {
      let list = this.listeners.get(eventId);

      if (list === undefined) {
        list = new Map();
        this.listeners.set(eventId, list);
      }

      const id = this.nextListenerId++;
      list.set(id, fn);

      // Handed over once the caller has its registration, and always before any
      // later event of that id (see deliver).
      if (this.waiting.has(eventId)) queueMicrotask(() => this.handOver(eventId));

      return [eventId, id];
    }

    removeEventListener(registration) {
      if (!Array.isArray(registration)) return;

      const [eventId, id] = registration;
      const list = this.listeners.get(eventId);

      if (list === undefined) return;

      list.delete(id);

      if (list.size === 0) this.listeners.delete(eventId);
    }

    emitEvent(eventId, object) {
      window.__JUCE__.postMessage(JSON.stringify({ eventId: eventId, payload: object }));
    }

    emitByBackend(eventId, object) {
      this.deliver(eventId, JSON.parse(object));
    }

    deliver(eventId, payload) {
      if (!this.listeners.has(eventId)) {
        this.keep(eventId, payload);
        return;
      }

      this.handOver(eventId);
      this.callListeners(eventId, payload);
    }

    keep(eventId, payload) {
      if (!messageEventIds.has(eventId)) {
        this.waiting.set(eventId, [payload]);
        return;
      }

      const kept = this.waiting.get(eventId) ?? [];
      kept.push(payload);

      if (kept.length > maxWaitingMessages) kept.shift();

      this.waiting.set(eventId, kept);
    }

    handOver(eventId) {
      const kept = this.waiting.get(eventId);

      if (kept === undefined || !this.listeners.has(eventId)) return;

      this.waiting.delete(eventId);

      for (const payload of kept) this.callListeners(eventId, payload);
    }

    callListeners(eventId, payload) {
      const list = this.listeners.get(eventId);

      if (list === undefined) return;

      for (const fn of [...list.values()]) {
        try {
          fn(payload);
        } catch (error) {
          report(error);
        }
      }
    }
  }

  const backend = new Backend();
  const outbox = [];
  let streamOpen = false;
  let sending = false;

  const sendNext = () => {
    if (sending || !streamOpen || outbox.length === 0) return;

    sending = true;

    fetch(bridge + "message?client=" + clientId, {
      method: "POST",
      body: outbox.shift(),
      cache: "no-store",
      headers: { "Content-Type": "text/plain;charset=UTF-8" },
    })
      .then((response) => {
        if (!response.ok) console.warn("message refused by the plug-in: " + response.status);
      }, report)
      .finally(() => {
        sending = false;
        sendNext();
      });
  };

  // Initialisation texts too long to carry in this script: the web view's
  // extension may have brought them already (a list, the Nth text at N - 1);
  // the others come by fetch, all at once and while the page's own scripts
  // load. Each is set in its place (null until then). The promise settles when
  // every one has arrived or failed: a failed one stays null, as if the key had
  // no value.
  const initialisationData = config.initialisationData;
  const deferred = Array.isArray(config.deferredInitialisationData) ? config.deferredInitialisationData : [];
  const brought = Array.isArray(window.__bridgeInitialisationTexts) ? window.__bridgeInitialisationTexts : [];
  const initialisationTimeoutMs = 60000;

  delete window.__bridgeInitialisationTexts;

  const fetchInitialisationText = (key, n) => {
    const options = { cache: "no-store" };

    if (typeof AbortSignal === "function" && typeof AbortSignal.timeout === "function")
      options.signal = AbortSignal.timeout(initialisationTimeoutMs);

    return fetch(bridge + "initialisation?n=" + n, options).then((response) => {
      if (!response.ok)
        throw new Error('page bridge: initialisation data "' + key + '" not fetched (' + response.status + ")");

      return response.text();
    });
  };

  const initialisationDataReady = Promise.all(
    deferred.map(([key, index], i) => {
      if (typeof brought[i] === "string") {
        initialisationData[key][index] = brought[i];
        return undefined;
      }

      return fetchInitialisationText(key, i + 1)
        .then((text) => {
          initialisationData[key][index] = text;
        })
        .catch(report);
    }),
  ).then(() => undefined);

  window.__JUCE__ = {
    initialisationData: initialisationData,
    initialisationDataReady: initialisationDataReady,
    postMessage: (message) => {
      outbox.push(String(message));
      sendNext();
    },
    backend: backend,
  };

  // Long strings of earlier events, by content hash: the plug-in sends each
  // only once and then refers to it. What each event name's latest text refers
  // to is kept; everything else is dropped. The plug-in keeps the same record
  // for this page, and both start empty with every new event stream.
  const held = new Map(); // hash -> string
  const heldBy = new Map(); // event id -> Set of hashes its latest text uses

  const forgetUnused = () => {
    for (const hash of held.keys()) {
      let used = false;

      for (const hashes of heldBy.values()) {
        if (hashes.has(hash)) {
          used = true;
          break;
        }
      }

      if (!used) held.delete(hash);
    }
  };

  // The text the latest large event of each event id delivered: when the
  // plug-in says an event's text is the same as before, the listeners get
  // this very string again. Kept and dropped like the strings above.
  const lastTexts = new Map(); // event id -> text

  class BridgeError extends Error {}

  const fail = (eventId, what) => {
    throw new BridgeError('page bridge: event "' + eventId + '" ' + what);
  };

  const utf8 = new TextDecoder("utf-8", { fatal: true });

  // Rebuilds an event's whole text from its parts and the bytes of its body:
  //   a number n          the next n bytes of the body
  //   [n, "hash"]         the next n bytes of the body, a string to hold
  //   "hash"              a string held from an earlier event (or this one)
  // The record of held strings changes only once the text is whole.
  const rebuild = (notice, body) => {
    const eventId = notice.event;

    if (typeof eventId !== "string" || !Array.isArray(notice.parts)) fail(String(eventId), "has no parts");

    const added = new Map();
    const used = new Set();
    let text = "";
    let offset = 0;

    const take = (length) => {
      if (!Number.isInteger(length) || length < 0 || offset + length > body.length)
        fail(eventId, "needs more bytes than its body holds (" + body.length + ")");

      let piece;

      try {
        piece = utf8.decode(body.subarray(offset, offset + length));
      } catch (error) {
        fail(eventId, "has a part that is not UTF-8 text at byte " + offset);
      }

      offset += length;
      return piece;
    };

    for (const part of notice.parts) {
      if (typeof part === "number") {
        text += take(part);
      } else if (typeof part === "string") {
        const known = added.has(part) ? added.get(part) : held.get(part);

        if (known === undefined) fail(eventId, "refers to a string this page does not hold (" + part + ")");

        used.add(part);
        text += known;
      } else if (Array.isArray(part) && part.length === 2 && typeof part[1] === "string") {
        const piece = take(part[0]);
        added.set(part[1], piece);
        used.add(part[1]);
        text += piece;
      } else {
        fail(eventId, "has a malformed part");
      }
    }

    if (offset !== body.length) fail(eventId, "leaves " + (body.length - offset) + " bytes of its body unused");

    for (const [hash, piece] of added) held.set(hash, piece);

    heldBy.set(eventId, used);
    forgetUnused();
    return text;
  };

  // Messages are handled one after another, in the order they came: an event
  // whose body is still being fetched holds back everything after it.
  let queue = Promise.resolve();
  let generation = 0; // counts the event streams opened
  let restartStream = () => {};

  const enqueue = (task) => {
    queue = queue.then(task).catch(report);
  };

  const handleEvent = (eventId, payloadText) => {
    if (heldBy.delete(eventId)) forgetUnused();

    lastTexts.delete(eventId);

    backend.emitByBackend(eventId, payloadText);
  };

  // Runs the handling of a notice; an error of the bridge's own record means
  // what this page holds no longer matches the plug-in's record of it: a fresh
  // stream starts both again from nothing.
  const handleBridgeNotice = async (streamGeneration, handle) => {
    try {
      await handle();
    } catch (error) {
      if (error instanceof BridgeError && streamGeneration === generation) restartStream();

      throw error;
    }
  };

  const deliverText = (notice, text) => {
    backend.deliver(notice.event, notice.text === true ? text : JSON.parse(text));
  };

  // The plug-in counts a text as this page's once it announced its body. A body
  // that does not arrive whole (refused, cut off, the connection lost) leaves
  // the page without it: whatever the page holds for that event id is dropped,
  // so that no later notice of the same text finds an older one, and a fresh
  // stream starts both records again.
  const fetchText = async (notice, streamGeneration) => {
    try {
      const response = await fetch(bridge + "body?client=" + clientId + "&n=" + notice.body, { cache: "no-store" });

      if (!response.ok) fail(String(notice.event), "has no body to fetch (" + response.status + ")");

      return rebuild(notice, new Uint8Array(await response.arrayBuffer()));
    } catch (error) {
      if (typeof notice.event === "string") {
        lastTexts.delete(notice.event);
        if (heldBy.delete(notice.event)) forgetUnused();
      }

      if (streamGeneration === generation) restartStream();

      throw error;
    }
  };

  const handleNotice = (notice, streamGeneration) =>
    handleBridgeNotice(streamGeneration, async () => {
      const text = await fetchText(notice, streamGeneration);
      lastTexts.set(notice.event, text);
      deliverText(notice, text);
    });

  // The plug-in emitted the text it sent last for that event id again.
  const handleSameText = (notice, streamGeneration) =>
    handleBridgeNotice(streamGeneration, async () => {
      const text = typeof notice.event === "string" ? lastTexts.get(notice.event) : undefined;

      if (text === undefined) fail(String(notice.event), "repeats a text this page was not sent");

      deliverText(notice, text);
    });

  // The event stream, read with fetch rather than EventSource: the same
  // Server-Sent Events text, but a large message arrives about twice as fast.
  // Messages end with an empty line; the server writes "\n" line ends only.
  // A message has two data lines (the event id as JSON, then the payload's
  // JSON text), or one holding a notice: an object that says which body to
  // fetch and how to rebuild the event's text from it, or that the event's
  // text is the one delivered last for its event id.
  const newline = 10;
  const decoder = new TextDecoder();

  const handleMessage = (text, streamGeneration) => {
    let data = null;

    for (const line of text.split("\n")) {
      if (!line.startsWith("data:")) continue;

      const value = line.charCodeAt(5) === 32 ? line.slice(6) : line.slice(5);
      data = data === null ? value : data + "\n" + value;
    }

    if (data === null) return;

    const split = data.indexOf("\n");

    if (split < 0) {
      let notice;

      try {
        notice = JSON.parse(data);
      } catch (error) {
        report(error);
        return;
      }

      if (notice !== null && typeof notice === "object" && Number.isInteger(notice.body))
        enqueue(() => handleNotice(notice, streamGeneration));
      else if (notice !== null && typeof notice === "object" && notice.same === true)
        enqueue(() => handleSameText(notice, streamGeneration));

      return;
    }

    enqueue(() => handleEvent(JSON.parse(data.slice(0, split)), data.slice(split + 1)));
  };

  // Collects the bytes of each message (which may span many reads) and
  // decodes a message once it is whole; only line ends are looked at.
  const readEvents = async (reader, streamGeneration) => {
    let pieces = [];
    let lastByte = -1; // the last byte collected for the current message

    for (;;) {
      const { value, done } = await reader.read();

      if (done) return;

      let start = 0;

      for (let at = value.indexOf(newline); at >= 0; at = value.indexOf(newline, at + 1)) {
        const previous = at > start ? value[at - 1] : start === 0 ? lastByte : -1;

        if (previous !== newline) continue;

        pieces.push(value.subarray(start, at + 1));
        const whole = pieces.length === 1 ? pieces[0] : new Uint8Array(pieces.reduce((n, p) => n + p.length, 0));

        if (pieces.length > 1) {
          let offset = 0;

          for (const piece of pieces) {
            whole.set(piece, offset);
            offset += piece.length;
          }
        }

        pieces = [];
        lastByte = -1;
        start = at + 1;
        handleMessage(decoder.decode(whole), streamGeneration);
      }

      if (start < value.length) {
        pieces.push(value.subarray(start));
        lastByte = value[value.length - 1];
      }
    }
  };

  const keepStreamOpen = async () => {
    for (;;) {
      try {
        const response = await fetch(bridge + "events?client=" + clientId, {
          cache: "no-store",
          headers: { Accept: "text/event-stream" },
        });

        if (response.ok && response.body) {
          const streamGeneration = ++generation;
          const reader = response.body.getReader();
          restartStream = () => reader.cancel().catch(() => {});

          // Everything of the earlier stream is handled first.
          enqueue(() => {
            held.clear();
            heldBy.clear();
            lastTexts.clear();
          });

          streamOpen = true;
          sendNext();
          await readEvents(reader, streamGeneration);
        }
      } catch (error) {
        // the page is going away, or the plug-in closed the stream
      }

      streamOpen = false;
      restartStream = () => {};
      await new Promise((resolve) => setTimeout(resolve, 1000));
    }
  };

  keepStreamOpen();
})();
