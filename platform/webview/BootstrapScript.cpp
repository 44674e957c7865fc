#include "platform/webview/BootstrapScript.h"

#include "platform/webview/VarJsonWriter.h"

namespace
{
constexpr const char* scriptBeforeConfig = R"js((() => {
  "use strict";

  const config = )js";

constexpr const char* scriptAfterConfig = R"js(;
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

  class Backend {
    constructor() {
      this.listeners = new Map();
      this.nextListenerId = 0;
    }

    addEventListener(eventId, fn) {
      let list = this.listeners.get(eventId);

      if (list === undefined) {
        list = new Map();
        this.listeners.set(eventId, list);
      }

      const id = this.nextListenerId++;
      list.set(id, fn);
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
      const list = this.listeners.get(eventId);

      if (list === undefined) return;

      const payload = JSON.parse(object);

      for (const fn of list.values()) {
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

  window.__JUCE__ = {
    initialisationData: config.initialisationData,
    postMessage: (message) => {
      outbox.push(String(message));
      sendNext();
    },
    backend: backend,
  };

  // The event stream, read with fetch rather than EventSource: the same
  // Server-Sent Events text, but a large message arrives about twice as fast.
  // Messages end with an empty line; the server writes "\n" line ends only.
  const newline = 10;
  const decoder = new TextDecoder();

  const handleMessage = (text) => {
    let data = null;

    for (const line of text.split("\n")) {
      if (!line.startsWith("data:")) continue;

      const value = line.charCodeAt(5) === 32 ? line.slice(6) : line.slice(5);
      data = data === null ? value : data + "\n" + value;
    }

    if (data === null) return;

    const split = data.indexOf("\n");

    if (split < 0) return;

    try {
      backend.emitByBackend(JSON.parse(data.slice(0, split)), data.slice(split + 1));
    } catch (error) {
      report(error);
    }
  };

  // Collects the bytes of each message (which may span many reads) and
  // decodes a message once it is whole; only line ends are looked at.
  const readEvents = async (reader) => {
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
        handleMessage(decoder.decode(whole));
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
          streamOpen = true;
          sendNext();
          await readEvents(response.body.getReader());
        }
      } catch (error) {
        // the page is going away, or the plug-in closed the stream
      }

      streamOpen = false;
      await new Promise((resolve) => setTimeout(resolve, 1000));
    }
  };

  keepStreamOpen();
})();
)js";
} // namespace

std::string makeBootstrapScript (const juce::String& rootPath, const InitialisationData& initialisationData)
{
    std::string script = scriptBeforeConfig;
    script += "{\"root\":";
    appendJsonString (script, rootPath);
    script += ",\"initialisationData\":{";

    for (std::size_t i = 0; i < initialisationData.size(); ++i)
    {
        if (i > 0)
            script += ',';

        appendJsonString (script, initialisationData[i].first);
        script += ':';
        appendJsonText (script, juce::var (initialisationData[i].second));
    }

    script += "}}";
    script += scriptAfterConfig;
    return script;
}
