/*
 * Builds the page's start-up script as one string: a fixed head, a config object written between
 * two raw JavaScript parts, then a fixed tail. The script sets up window.__JUCE__ so the page can
 * talk to the plug-in over plain HTTP under the config's root. Outgoing messages are queued and
 * POSTed one at a time, and only while the event stream is open. Events from the plug-in arrive on
 * an EventSource and are passed to the registered listeners.
 */
#include "editor/BootstrapScript.h"

#include "editor/VarJsonWriter.h"

namespace
{
// Ends with "const config = " so the object written by makeBootstrapScript becomes that constant's
// value.
constexpr const char* scriptBeforeConfig = R"js((() => {
  "use strict";

  const config = )js";

// Sending resumes from finally, so POSTs stay in order and never overlap; after a stream error the
// outbox waits for the next onopen. Each event's data is its JSON-encoded id, a line break, then
// the JSON payload; data without a line break is dropped. A throwing listener is reported, and the
// remaining listeners still run.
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

  const stream = new EventSource(bridge + "events?client=" + clientId);

  stream.onopen = () => {
    streamOpen = true;
    sendNext();
  };

  stream.onerror = () => {
    streamOpen = false;
  };

  stream.onmessage = (message) => {
    const data = message.data;
    const split = data.indexOf("\n");

    if (split < 0) return;

    backend.emitByBackend(JSON.parse(data.slice(0, split)), data.slice(split + 1));
  };
})();
)js";
} // namespace

// With entries (k1, v1) and (k2, v2) the config reads
// {"root":<root>,"initialisationData":{<k1>:<v1>,<k2>:<v2>}}; with no entries it reads {}.
std::string makeBootstrapScript (const juce::String& rootPath, const InitialisationData& initialisationData)
{
    std::string script = scriptBeforeConfig;
    script += "{\"root\":";
    appendJsonString (script, rootPath);
    script += ",\"initialisationData\":{";

    for (std::size_t i = 0; i < initialisationData.size(); ++i)
    {
        // Commas go only between entries, never after the last one.
        if (i > 0)
            script += ',';

        appendJsonString (script, initialisationData[i].first);
        script += ':';
        appendJsonText (script, juce::var (initialisationData[i].second));
    }

    // Closes the data object and then the config object; the tail starts with the ";" that ends
    // the statement.
    script += "}}";
    script += scriptAfterConfig;
    return script;
}
