// The page bridge's bootstrap: the plug-in serves it first in every HTML page
// (see BootstrapScript.h), with the placeholder of `config` below replaced by
// its settings: {"root": "/<secret>/", "initialisationData": {...},
// "deferredInitialisationData": [[key, index], ...], "missingInitialisationData":
// [[key, index], ...], "messageEventIds": [...]} (each name as `names.config`
// gives it). The placeholder of `names` is the object of
// platform/webview/pageBridgeContract.json, filled in when the plug-in is
// built: the names the bridge's C++, this script and the page all spell.
(() => {
  "use strict";

  const config = __BRIDGE_CONFIG__;
  const names = __BRIDGE_NAMES__;
  const settings = names.config;
  const paths = names.paths;
  const fields = names.query;
  const notices = names.notice;
  const bridge = config[settings.root] + paths.folder;

  const clientId = (() => {
    const bytes = new Uint8Array(16);
    crypto.getRandomValues(bytes);
    return Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
  })();

  // The address of a path of the bridge with this page's client id, and a
  // further field and its value when given.
  const address = (path, field, value) =>
    bridge + path + "?" + fields.client + "=" + clientId + (field === undefined ? "" : "&" + field + "=" + value);

  const report = (error) => {
    if (typeof reportError === "function") reportError(error);
    else console.error(error);
  };

  // Events that arrive while their event id has no listener wait for the first
  // one: of most event ids only the latest (each carries a whole document, which
  // replaces the one before), of the message event ids every one, in order (each
  // carries something of its own, a toast, say), up to a bound.
  const messageEventIds = new Set(Array.isArray(config[settings.messageEventIds]) ? config[settings.messageEventIds] : []);
  const maxWaitingMessages = names.maxKeptMessages;

  class Backend {
    constructor() {
      this.listeners = new Map();
      this.nextListenerId = 0;
      this.waiting = new Map(); // event id -> payloads no listener has had yet
      this.overflowed = new Set(); // event ids whose waiting messages overflowed since their last hand-over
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

    // Goes through window.__JUCE__.postMessage, as the framework's does (a
    // page may watch what it posts there); a native call's promise id goes
    // with it.
    emitEvent(eventId, object) {
      const promiseId = eventId === invokeEventId && object !== null && typeof object === "object" ? object[names.juce.resultId] : undefined;
      postingCall = Number.isInteger(promiseId) ? promiseId : undefined;

      try {
        window.__JUCE__.postMessage(JSON.stringify({ [names.message.eventId]: eventId, [names.message.payload]: object }));
      } finally {
        postingCall = undefined;
      }
    }

    emitByBackend(eventId, object) {
      this.deliver(eventId, JSON.parse(object));
    }

    deliver(eventId, payload) {
      if (eventId === completeEventId && payload !== null && typeof payload === "object") awaiting.delete(payload[names.juce.promiseId]);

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

      if (kept.length > maxWaitingMessages) {
        kept.shift();

        if (!this.overflowed.has(eventId)) {
          this.overflowed.add(eventId);
          console.warn("page bridge: more than " + maxWaitingMessages + ' "' + eventId + '" events waited for a listener; the oldest are dropped');
        }
      }

      this.waiting.set(eventId, kept);
    }

    handOver(eventId) {
      const kept = this.waiting.get(eventId);

      if (kept === undefined || !this.listeners.has(eventId)) return;

      this.waiting.delete(eventId);
      this.overflowed.delete(eventId);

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

  // Native calls: the page's library posts "__juce__invoke" with a promise id
  // and waits for "__juce__complete" with it. The plug-in keeps each answer
  // until this page has handled it, on whatever stream; a call it never got
  // (its post refused or lost), or whose answer it can no longer give (it
  // forgot this page), is settled here with null, so no promise waits for an
  // answer that will not come.
  const invokeEventId = names.juce.invoke;
  const completeEventId = names.juce.complete;
  const awaiting = new Map(); // promise id -> the stream (its generation) it was posted on, until answered

  const backend = new Backend();

  const settleUnanswered = (promiseId) => {
    if (!awaiting.delete(promiseId)) return;

    backend.deliver(completeEventId, { [names.juce.promiseId]: promiseId, result: null });
  };

  let postingCall; // the promise id of the call emitEvent is posting
  const outbox = []; // [text, promise id or undefined]
  let streamOpen = false;
  let sending = false;

  const send = (text, promiseId) => {
    outbox.push([String(text), promiseId]);
    sendNext();
  };

  const sendNext = () => {
    if (sending || !streamOpen || outbox.length === 0) return;

    sending = true;
    const [text, promiseId] = outbox.shift();

    if (promiseId !== undefined) awaiting.set(promiseId, generation);

    fetch(address(paths.message), {
      method: "POST",
      body: text,
      cache: "no-store",
      headers: { "Content-Type": "text/plain;charset=UTF-8" },
    })
      .then(
        (response) => {
          if (response.ok) return;

          console.warn("message refused by the plug-in: " + response.status);
          if (promiseId !== undefined) settleUnanswered(promiseId);
        },
        (error) => {
          report(error);
          if (promiseId !== undefined) settleUnanswered(promiseId);
        },
      )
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
  //
  // The keys of the values the page cannot count on (not made in time by the
  // plug-in, which gave a stand-in, or not fetched) are listed, once the
  // promise settles, in window.__JUCE__.<missing>: the page asks for their
  // documents again.
  const initialisationData = config[settings.initialisationData];
  const deferred = Array.isArray(config[settings.deferredInitialisationData]) ? config[settings.deferredInitialisationData] : [];
  const brought = Array.isArray(window[names.page.extensionTexts]) ? window[names.page.extensionTexts] : [];
  const initialisationTimeoutMs = 60000;
  const initialisationAttempts = 3;
  const initialisationRetryMs = 250;
  const missingKeys = [];

  const markMissing = (key) => {
    if (!missingKeys.includes(key)) missingKeys.push(key);
  };

  for (const [key] of Array.isArray(config[settings.missingInitialisationData]) ? config[settings.missingInitialisationData] : [])
    markMissing(key);

  delete window[names.page.extensionTexts];

  class NotFetched extends Error {
    constructor(key, status) {
      super('page bridge: initialisation data "' + key + '" not fetched (' + status + ")");
      this.status = status;
    }
  }

  const delay = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

  // Tried again after a failed connection or an answer of the plug-in's that
  // says to (5xx: not made yet); a text the plug-in does not hold (404) is not.
  const fetchInitialisationText = async (key, n) => {
    for (let attempt = 1; ; ++attempt) {
      try {
        const options = { cache: "no-store" };

        if (typeof AbortSignal === "function" && typeof AbortSignal.timeout === "function")
          options.signal = AbortSignal.timeout(initialisationTimeoutMs);

        const response = await fetch(bridge + paths.initialisation + "?" + fields.number + "=" + n, options);

        if (!response.ok) throw new NotFetched(key, response.status);

        return await response.text();
      } catch (error) {
        const final = attempt >= initialisationAttempts || (error instanceof NotFetched && error.status < 500);

        if (final) throw error;
      }

      await delay(initialisationRetryMs * attempt);
    }
  };

  const deferredPlaces = [];

  const initialisationDataReady = Promise.all(
    deferred.map(([key, index], i) => {
      deferredPlaces.push([key, index]);

      if (typeof brought[i] === "string") {
        initialisationData[key][index] = brought[i];
        return undefined;
      }

      return fetchInitialisationText(key, i + 1)
        .then((text) => {
          initialisationData[key][index] = text;
        })
        .catch((error) => {
          markMissing(key);
          report(error);
        });
    }),
  ).then(() => undefined);

  // The page made its app from the initialisation data: it drops its copies
  // of the long texts, and the plug-in may drop its own.
  let released = false;

  const releaseInitialisationData = () => {
    if (released) return;

    released = true;

    for (const [key, index] of deferredPlaces) initialisationData[key][index] = null;

    fetch(address(paths.initialised), { method: "POST", cache: "no-store" }).catch(() => {});
  };

  window.__JUCE__ = {
    initialisationData: initialisationData,
    [names.page.initialisationDataReady]: initialisationDataReady,
    [names.page.initialisationDataMissing]: missingKeys,
    [names.page.releaseInitialisationData]: releaseInitialisationData,
    postMessage: (message) => send(message, postingCall),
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
    const eventId = notice[notices.event];

    if (typeof eventId !== "string" || !Array.isArray(notice[notices.parts])) fail(String(eventId), "has no parts");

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

    for (const part of notice[notices.parts]) {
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

  // Messages and answers the plug-in keeps until this page has handled them
  // carry a number (the message's id), in increasing order: the page hands
  // each to its listeners once, even when a new stream brings again one it
  // had (still queued from the old stream), and tells the plug-in which it
  // handled, now and then and when it opens its next stream.
  let lastHandled = 0;
  let acknowledged = 0;
  let acknowledging = false;
  const acknowledgeAfterMs = 200;

  const acknowledge = () => {
    if (acknowledging || lastHandled <= acknowledged) return;

    acknowledging = true;

    setTimeout(() => {
      const upTo = lastHandled;

      fetch(address(paths.acknowledge, fields.number, upTo), { method: "POST", cache: "no-store" })
        .then((response) => {
          if (response.ok) acknowledged = Math.max(acknowledged, upTo);
        })
        .catch(() => {})
        .finally(() => {
          acknowledging = false;
          acknowledge();
        });
    }, acknowledgeAfterMs);
  };

  const handleKept = (number, handle) => {
    if (number <= lastHandled) return;

    try {
      handle();
    } finally {
      lastHandled = number;
      acknowledge();
    }
  };

  // The plug-in's notices about what it kept for this page.
  const handleKeptNotice = (notice, streamGeneration) => {
    if (Number.isInteger(notice[notices.dropped]))
      report(new Error("page bridge: " + notice[notices.dropped] + " messages the plug-in kept for this page were dropped before it took them"));

    if (notice[notices.lost] === true) {
      // The plug-in forgot this page while it had no stream: what it asked
      // on earlier streams will not be answered.
      for (const [promiseId, postedOn] of [...awaiting]) if (postedOn < streamGeneration) settleUnanswered(promiseId);
    }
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
    backend.deliver(notice[notices.event], notice[notices.text] === true ? text : JSON.parse(text));
  };

  // The plug-in counts a text as this page's once it announced its body. A body
  // that does not arrive whole (refused, cut off, the connection lost) leaves
  // the page without it: whatever the page holds for that event id is dropped,
  // so that no later notice of the same text finds an older one, and a fresh
  // stream starts both records again.
  const fetchText = async (notice, streamGeneration) => {
    try {
      const response = await fetch(address(paths.body, fields.number, notice[notices.body]), { cache: "no-store" });

      if (!response.ok) fail(String(notice[notices.event]), "has no body to fetch (" + response.status + ")");

      return rebuild(notice, new Uint8Array(await response.arrayBuffer()));
    } catch (error) {
      const eventId = notice[notices.event];

      if (typeof eventId === "string") {
        lastTexts.delete(eventId);
        if (heldBy.delete(eventId)) forgetUnused();
      }

      if (streamGeneration === generation) restartStream();

      throw error;
    }
  };

  const handleNotice = (notice, streamGeneration) =>
    handleBridgeNotice(streamGeneration, async () => {
      const text = await fetchText(notice, streamGeneration);
      lastTexts.set(notice[notices.event], text);
      deliverText(notice, text);
    });

  // The plug-in emitted the text it sent last for that event id again.
  const handleSameText = (notice, streamGeneration) =>
    handleBridgeNotice(streamGeneration, async () => {
      const eventId = notice[notices.event];
      const text = typeof eventId === "string" ? lastTexts.get(eventId) : undefined;

      if (text === undefined) fail(String(eventId), "repeats a text this page was not sent");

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
    let number = 0;

    for (const line of text.split("\n")) {
      if (line.startsWith("id:")) {
        number = Number(line.slice(line.charCodeAt(3) === 32 ? 4 : 3));
        continue;
      }

      if (!line.startsWith("data:")) continue;

      const value = line.charCodeAt(5) === 32 ? line.slice(6) : line.slice(5);
      data = data === null ? value : data + "\n" + value;
    }

    if (data === null) return;

    if (!Number.isSafeInteger(number) || number < 0) number = 0;

    const split = data.indexOf("\n");

    if (split < 0) {
      let notice;

      try {
        notice = JSON.parse(data);
      } catch (error) {
        report(error);
        return;
      }

      if (notice !== null && typeof notice === "object" && Number.isInteger(notice[notices.body]))
        enqueue(() => handleNotice(notice, streamGeneration));
      else if (notice !== null && typeof notice === "object" && notice[notices.same] === true)
        enqueue(() => handleSameText(notice, streamGeneration));
      else if (notice !== null && typeof notice === "object") enqueue(() => handleKeptNotice(notice, streamGeneration));

      return;
    }

    const handle = () => handleEvent(JSON.parse(data.slice(0, split)), data.slice(split + 1));

    enqueue(number > 0 ? () => handleKept(number, handle) : handle);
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

  // After the page itself gave up a stream (a body it could not fetch), the
  // next one opens at once; after a stream the plug-in ended, or an attempt
  // that failed, a second later.
  let restartAtOnce = false;

  const keepStreamOpen = async () => {
    for (;;) {
      try {
        // Once it had a stream, the page says what it handled: the plug-in
        // hands it again what it kept for it since.
        const comingBack = generation > 0 ? [fields.lastHandled, lastHandled] : [];
        const response = await fetch(address(paths.events, ...comingBack), {
          cache: "no-store",
          headers: { Accept: "text/event-stream" },
        });

        if (response.ok && response.body) {
          const streamGeneration = ++generation;
          const reader = response.body.getReader();
          restartStream = () => {
            restartAtOnce = true;
            reader.cancel().catch(() => {});
          };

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

      if (restartAtOnce) restartAtOnce = false;
      else await delay(1000);
    }
  };

  keepStreamOpen();
})();
