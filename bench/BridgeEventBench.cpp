// One 20 MB event from the plug-in to the page's listener through the page
// bridge, in headless Chromium, next to the same bytes over a plain loopback
// TCP socket (C++ to C++) and fetched by the same browser over plain HTTP.
//
// The browser side is driven by bench/bridgeEventBench.mjs (node with the
// page's packages from webui/). Prints figures; never fails on a number.
// Without node, the packages or Chromium it says so and exits 0.

#include "platform/webview/PageBridge.h"

#include <juce_events/juce_events.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <map>
#include <random>
#include <thread>
#include <vector>

#ifndef VELTRIX_SOURCE_DIR
 #error "VELTRIX_SOURCE_DIR must name the source tree"
#endif

namespace
{
// 20 MiB (20,971,520). makePayload stops filling at payloadBytes - 2 and then appends two closing
// characters, so every payload text is exactly this many bytes, all ASCII.
constexpr std::size_t payloadBytes = 20 * 1024 * 1024;
// Used both for the loopback TCP repetitions and as the node driver's argument. With 5 runs,
// median takes sorted index 2, the third value.
constexpr int runs = 5;
// The "burst" emit sends the payload this many times. The page divides its first-to-last span by
// length - 1, so 101 events give 100 intervals.
constexpr int burstLength = 101;

// Served at "/" by the resource provider. Loading bench.js as a module defines window.bench, whose
// methods the node driver calls.
const char* const pageHtml = R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>bridge benchmark</title>
<script type="module" src="./bench.js"></script></head><body></body></html>
)html";

// The page's side: one event through the bridge, or one plain fetch; and the
// same bytes from a peer server on loopback (bridgeEventBench.mjs): fetched,
// as a Server-Sent Event read the way the bridge read its stream before it
// fetched large events as bodies, and as a WebSocket text message. Every peer
// hands the page the text, unparsed. Every time is taken on the page's clock
// alone (from before its call of emitBench), never one process's clock less
// another's: that difference is not good to a millisecond.
const char* const pageScript = R"js(import { getNativeFunction } from "./juce/index.js";

const emitBench = getNativeFunction("emitBench");
const now = () => performance.timeOrigin + performance.now();

// The earlier bridge's stream reader: collects each message's bytes, decodes
// the message once whole and splits its data lines; it hands on the payload's
// text, as the other transports do (the earlier reader parsed it too).
async function readServerSentEvents(reader, onEvent) {
  const newline = 10;
  const decoder = new TextDecoder();
  let pieces = [];
  let lastByte = -1;

  const handle = (text) => {
    let data = null;
    for (const line of text.split("\n")) {
      if (!line.startsWith("data:")) continue;
      const value = line.charCodeAt(5) === 32 ? line.slice(6) : line.slice(5);
      data = data === null ? value : data + "\n" + value;
    }
    if (data === null) return;
    const split = data.indexOf("\n");
    if (split >= 0) onEvent(JSON.parse(data.slice(0, split)), data.slice(split + 1));
  };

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
      handle(decoder.decode(whole));
    }
    if (start < value.length) {
      pieces.push(value.subarray(start));
      lastByte = value[value.length - 1];
    }
  }
}

let sseWaiter = null;
const lastTexts = {};
const parsed = {};
let socket = null;

window.bench = {
  // kind "fresh": a text the page has never seen; "same": the last one again.
  async eventOnce(kind = "fresh") {
    let received = null;
    const registration = window.__JUCE__.backend.addEventListener("bench", (payload) => {
      received = { at: now(), length: payload.length };
    });
    const started = now();
    await emitBench(kind);
    window.__JUCE__.backend.removeEventListener(registration);
    return { ms: received.at - started, length: received.length };
  },

  // The same call of emitBench, emitting nothing: what the call itself costs.
  async callOnce() {
    const started = now();
    await emitBench("none");
    return { ms: now() - started, length: 0 };
  },

  // A "pictures" trigger after a description edit: the changed document (a
  // small one) then the unchanged 20 MB text, each handed to a listener that,
  // as the page's store does, parses a text only when it differs from the one
  // it parsed last. Answers the time until both are parsed (or kept), and the
  // part of it that came after the changed one was.
  async triggerOnce() {
    const got = {};
    const backend = window.__JUCE__.backend;
    const read = (eventId) => (text) => {
      if (text !== lastTexts[eventId]) {
        parsed[eventId] = JSON.parse(text);
        lastTexts[eventId] = text;
      }
      got[eventId] = now();
    };
    const registrations = [backend.addEventListener("benchDoc", read("benchDoc")), backend.addEventListener("bench", read("bench"))];
    const started = now();
    await emitBench("trigger");
    registrations.forEach((r) => backend.removeEventListener(r));
    return { ms: got.bench - started, unchangedMs: got.bench - got.benchDoc, length: lastTexts.benchDoc.length };
  },

  // The unchanged text emitted many times in a row, each handed to the same
  // reading listener: answers the time per event from the first one handled
  // to the last (the clock is too coarse for one).
  async unchangedBurstOnce() {
    const times = [];
    const backend = window.__JUCE__.backend;
    const registration = backend.addEventListener("bench", (text) => {
      if (text !== lastTexts.bench) {
        parsed.bench = JSON.parse(text);
        lastTexts.bench = text;
      }
      times.push(now());
    });
    await emitBench("burst");
    backend.removeEventListener(registration);
    return { ms: (times.at(-1) - times[0]) / (times.length - 1), length: times.length };
  },

  // The page's own parse of the changed document of the last trigger,
  // averaged over many parses (the clock is coarse).
  parseChangedOnce() {
    const text = lastTexts.benchDoc;
    const repeats = 200;
    const started = now();
    for (let i = 0; i < repeats; i++) JSON.parse(text);
    return { ms: (now() - started) / repeats, length: text.length };
  },

  // The page's own parse of the last event's text.
  async parseOnce() {
    const text = await (await fetch("./payload.txt", { cache: "no-store" })).text();
    const started = now();
    const parsed = JSON.parse(text);
    return { ms: now() - started, length: Object.keys(parsed).length };
  },

  async fetchOnce(address = "./payload.txt") {
    const started = now();
    const text = await (await fetch(address, { cache: "no-store" })).text();
    return { ms: now() - started, length: text.length };
  },

  async openPeer(peer) {
    const response = await fetch(peer + "sse", { cache: "no-store" });
    readServerSentEvents(response.body.getReader(), (eventId, payload) => {
      if (sseWaiter !== null) sseWaiter({ at: now(), length: payload.length });
    });
    socket = new WebSocket(peer.replace("http:", "ws:"));
    await new Promise((resolve, reject) => {
      socket.onopen = resolve;
      socket.onerror = reject;
    });
  },

  async sseOnce(peer) {
    const arrived = new Promise((resolve) => (sseWaiter = resolve));
    const started = now();
    await fetch(peer + "emit", { cache: "no-store" });
    const received = await arrived;
    sseWaiter = null;
    return { ms: received.at - started, length: received.length };
  },

  async webSocketOnce() {
    const arrived = new Promise((resolve) => {
      socket.onmessage = (message) => resolve({ at: now(), length: message.data.length });
    });
    const started = now();
    socket.send("go");
    const received = await arrived;
    return { ms: received.at - started, length: received.length };
  },
};
)js";

// The document a description edit changes: 50 pictures' records, one of
// them with the edit's text as its description.
juce::String makeChangedDocument (int edit)
{
    // Builds one JSON object keyed by each record's id. Every entry except the first is written
    // with a leading comma, so no comma trails the last one.
    std::string text = "{";

    for (int i = 0; i < 50; ++i)
    {
        // Both counters depend on i, so the 50 keys are distinct. For i = 0 the id is
        // "00001000-0000-4000-8000-000000002000".
        const auto id = juce::String::formatted ("%08x-0000-4000-8000-%012x", 0x1000 + i, 0x2000 + i).toStdString();
        // Only record 0 carries the edit number. Each trigger passes ++edits, so each changed
        // document differs from the last one, and the page's compare-then-parse listener parses it
        // every time.
        const auto description = i == 0 ? "edited description " + std::to_string (edit) : "picture " + std::to_string (i) + " of the session";
        // The seconds are 10 + i % 50. For i from 0 to 49 that gives 10 to 59, so every date stays
        // a valid time.
        text += (i == 0 ? "\"" : ",\"") + id + "\":{\"id\":\"" + id + "\",\"description\":\"" + description
                + "\",\"position\":" + std::to_string (i) + ",\"date\":\"2026-12-14T22:00:" + std::to_string (10 + i % 50)
                + "Z\",\"fileName\":\"IMG_" + std::to_string (4000 + i) + ".jpg\"}";
    }

    // Every character written is ASCII, so the UTF-8 conversion keeps the length: one byte per
    // character.
    return juce::String::fromUTF8 ((text + "}").c_str());
}

// What the editor sends most: the JSON text of a map of picture data URLs.
// A different text for every seed.
juce::String makePayload (unsigned int seed)
{
    // The alphabet has 64 characters. An mt19937 output modulo 64 takes its low six bits, which
    // are uniform, so each character is equally likely.
    static constexpr char base64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // The text depends only on the seed. main raises the seed on each "fresh" emit, so a fresh
    // text is one the page has never received.
    std::mt19937 random (seed);
    std::string text = "{\"picture-1\":\"data:image/jpeg;base64,";

    // Stops two bytes short of payloadBytes, leaving room for the closing quote and brace appended
    // next.
    while (text.size() < payloadBytes - 2)
        text += base64[random() % 64];

    text += "\"}";
    // The explicit length spares fromUTF8 a scan of 20 MB for a terminator.
    return juce::String::fromUTF8 (text.data(), static_cast<int> (text.size()));
}

// Copies the bytes into the resource it returns. The copy is unaffected when main later reassigns
// payloadText. The size check keeps memcpy away from an empty buffer's pointer.
WebResource resourceOf (const char* data, std::size_t size, const char* mimeType)
{
    WebResource resource;
    resource.data.resize (size);

    if (size > 0)
        std::memcpy (resource.data.data(), data, size);
    resource.mimeType = mimeType;
    return resource;
}

// Epoch time in milliseconds with microsecond resolution: 1,500 µs becomes 1.5. It is the same
// scale as the page's timeOrigin + performance.now().
double wallClockMs()
{
    using namespace std::chrono;
    return static_cast<double> (duration_cast<microseconds> (system_clock::now().time_since_epoch()).count()) / 1000.0;
}

// Takes the values by copy so the caller's list stays unsorted. An even count gives the upper
// middle (four values → index 2). An empty list gives 0, so a kind the driver never reported
// prints as 0.
double median (std::vector<double> values)
{
    if (values.empty())
        return 0;

    std::sort (values.begin(), values.end());
    return values[values.size() / 2];
}

// The same bytes written into a loopback TCP connection and read whole on the
// other side, in milliseconds.
double loopbackTransferMs (const std::string& bytes)
{
    // The zero-initialised address has port 0, so bind lets the kernel choose a free loopback
    // port. getsockname then writes the chosen port back into address for connect to use.
    const int listener = ::socket (AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    socklen_t length = sizeof (address);

    if (listener < 0 || ::bind (listener, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0
        || ::listen (listener, 1) != 0 || ::getsockname (listener, reinterpret_cast<sockaddr*> (&address), &length) != 0)
        return -1;

    // With a backlog of one, connect completes before accept is called. That lets both ends be set
    // up on this one thread.
    const int sender = ::socket (AF_INET, SOCK_STREAM, 0);
    ::connect (sender, reinterpret_cast<sockaddr*> (&address), sizeof (address));
    const int receiver = ::accept (listener, nullptr, nullptr);
    // TCP_NODELAY keeps Nagle's algorithm from holding back the last small segment, which would
    // add delay to the end of the transfer.
    const int one = 1;
    ::setsockopt (sender, IPPROTO_TCP, TCP_NODELAY, &one, sizeof (one));

    // The clock starts before the reader thread is created, so the thread's start-up counts in the
    // measured time.
    const auto started = std::chrono::steady_clock::now();
    // The reader counts bytes until all have arrived, or until recv reports the peer closed (0) or
    // an error (negative).
    std::thread reading ([receiver, total = bytes.size()]
    {
        std::vector<char> buffer (256 * 1024);

        for (std::size_t got = 0; got < total;)
        {
            const auto n = ::recv (receiver, buffer.data(), buffer.size(), 0);

            if (n <= 0)
                break;

            got += static_cast<std::size_t> (n);
        }
    });

    // send may accept only part of the buffer, so the loop resumes at the offset already sent.
    // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE.
    for (std::size_t sent = 0; sent < bytes.size();)
    {
        const auto n = ::send (sender, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);

        if (n <= 0)
            break;

        sent += static_cast<std::size_t> (n);
    }

    // The measured time ends when the reader holds every byte, not when the sender finished
    // writing.
    reading.join();
    const auto elapsed = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - started).count();

    ::close (sender);
    ::close (receiver);
    ::close (listener);
    return elapsed;
}

// Gathers the figures the node driver reported, one list per kind, plus the last lengths it saw.
// note explains why the browser side produced no bridge figure.
struct BrowserFigures
{
    bool ran = false;
    std::string note;
    std::vector<double> bridgeMs, fetchMs, peerFetchMs, sseMs, webSocketMs, heldMs, callMs, parseMs;
    std::vector<double> triggerMs, unchangedMs, changedParseMs, burstMs;
    std::int64_t changedLength = 0;
    std::int64_t receivedLength = 0;
};

// Runs the node driver against the bridge and reads its answer lines:
// "<kind> <ms> <length>" (kind: bridge, fetch, held, call, parse, parse-changed,
// peer-fetch, sse, websocket, burst), "trigger <ms> <unchanged ms> <length>", or
// "skip <reason>".
BrowserFigures runBrowserSide (const juce::String& root)
{
    BrowserFigures figures;
    const auto script = juce::File (VELTRIX_SOURCE_DIR).getChildFile ("bench/bridgeEventBench.mjs");
    ::setenv ("BRIDGE_ROOT", root.toRawUTF8(), 1); // not on the command line, where others could read it

    // 2>&1 folds node's error output into the pipe, so the loop below echoes its messages instead
    // of losing them.
    const auto command = "node \"" + script.getFullPathName() + "\" " + juce::String (runs) + " 2>&1";
    // popen starts node and returns a read end. fgets below blocks until node writes, so this runs
    // on main's driver thread while the message loop serves the bridge.
    FILE* pipe = ::popen (command.toRawUTF8(), "r");

    if (pipe == nullptr)
    {
        figures.note = "node could not be started";
        return figures;
    }

    // The kinds whose line carries one time (and a length) for one list.
    const std::map<juce::String, std::vector<double>*> timesOf {
        { "fetch", &figures.fetchMs },        { "held", &figures.heldMs },
        { "call", &figures.callMs },
        { "parse", &figures.parseMs },        { "burst", &figures.burstMs },
        { "peer-fetch", &figures.peerFetchMs }, { "sse", &figures.sseMs },
        { "websocket", &figures.webSocketMs },
    };

    // Lines longer than 4096 bytes arrive split over several reads. The pieces then match no kind
    // and are echoed.
    char line[4096];

    while (std::fgets (line, sizeof (line), pipe) != nullptr)
    {
        // For example, "trigger 12.5 3.1 4096" gives kind "trigger" and values {"12.5", "3.1",
        // "4096"}.
        const auto text = juce::String (line).trim();
        const auto kind = text.upToFirstOccurrenceOf (" ", false, false);
        const auto values = juce::StringArray::fromTokens (text.fromFirstOccurrenceOf (" ", false, false), " ", "");

        // Single-time kinds need exactly two values. Their length value is dropped and only the
        // time is kept.
        if (const auto found = timesOf.find (kind); found != timesOf.end() && values.size() == 2)
        {
            found->second->push_back (values[0].getDoubleValue());
        }
        else if (kind == "bridge" && values.size() == 2)
        {
            figures.bridgeMs.push_back (values[0].getDoubleValue());
            // Only the last bridge line's length is kept. main compares it with the payload's
            // current length.
            figures.receivedLength = values[1].getLargeIntValue();
        }
        else if (kind == "trigger" && values.size() == 3)
        {
            figures.triggerMs.push_back (values[0].getDoubleValue());
            figures.unchangedMs.push_back (values[1].getDoubleValue());
        }
        else if (kind == "parse-changed" && values.size() == 2)
        {
            figures.changedParseMs.push_back (values[0].getDoubleValue());
            figures.changedLength = values[1].getLargeIntValue();
        }
        else if (kind == "skip")
        {
            figures.note = text.fromFirstOccurrenceOf (" ", false, false).toStdString();
        }
        else if (text.isNotEmpty())
        {
            std::cerr << "  node: " << text << "\n";
        }
    }

    // pclose waits for node to exit. Its status is used only in the note when no bridge time
    // arrived.
    const int status = ::pclose (pipe);
    // The run counts as run only if at least one bridge time came back, whatever the other kinds
    // delivered.
    figures.ran = ! figures.bridgeMs.empty();

    if (! figures.ran && figures.note.empty())
        figures.note = "the browser side failed (status " + std::to_string (status) + ")";

    return figures;
}
} // namespace

int main()
{
    // Creates the message manager that runDispatchLoop and the bridge's native calls need.
    juce::ScopedJuceInitialiser_GUI juce;

    unsigned int seed = 42;
    // payload and payloadText change on each "fresh" emit. The resource provider captures them by
    // reference, so "/payload.txt" always serves the latest emitted text.
    auto payload = makePayload (seed);
    std::string payloadText = payload.toStdString();
    const auto frontend = juce::File (VELTRIX_SOURCE_DIR).getChildFile ("webui/node_modules/juce-framework-frontend-mirror");
    // The native function is created before the bridge exists, so it reaches the bridge through
    // this pointer. The pointer is set once the bridge is built and before the page can call it.
    PageBridge* bridgeForNatives = nullptr;
    int edits = 0;

    auto bridge = std::make_unique<PageBridge> (PageBridgeOptions{}
        .withResourceProvider ([&] (const juce::String& path) -> std::optional<WebResource>
        {
            if (path == "/")
                return resourceOf (pageHtml, std::strlen (pageHtml), "text/html");

            if (path == "/bench.js")
                return resourceOf (pageScript, std::strlen (pageScript), "text/javascript");

            if (path == "/payload.txt")
                return resourceOf (payloadText.data(), payloadText.size(), "text/plain; charset=utf-8");

            // The bridge's JavaScript library is read from the page's installed packages on every
            // request for those two paths.
            for (const auto* name : { "index.js", "check_native_interop.js" })
            {
                if (path == juce::String ("/juce/") + name)
                {
                    const auto text = frontend.getChildFile (name).loadFileAsString().toStdString();
                    return resourceOf (text.data(), text.size(), "text/javascript");
                }
            }

            // Any other path gets no resource.
            return std::nullopt;
        })
        // Emits the payload ("none": nothing) and answers when it started, in
        // wall-clock milliseconds (the page times on its own clock).
        .withNativeFunction ("emitBench", [&] (const juce::Array<juce::var>& args, auto complete)
        {
            // "none" answers at once without emitting, so the page can time the call's own round
            // trip.
            if (args[0].toString() == "none")
            {
                complete (wallClockMs());
                return;
            }

            // "fresh" swaps in a new text and then falls through to the single emit at the end.
            // "same" reaches that emit with the text unchanged.
            if (args[0].toString() == "fresh")
            {
                payload = makePayload (++seed);
                payloadText = payload.toStdString();
            }

            if (args[0].toString() == "burst")
            {
                const auto emittedAt = wallClockMs();

                // The 101 emits are issued back to back inside one native call, so the page sees
                // them as one burst.
                for (int i = 0; i < burstLength; ++i)
                    bridgeForNatives->emitEvent ("bench", payload);

                complete (emittedAt);
                return;
            }

            if (args[0].toString() == "trigger")
            {
                const auto changed = makeChangedDocument (++edits);
                const auto emittedAt = wallClockMs();
                bridgeForNatives->emitEvent ("benchDoc", changed);
                // The payload is not replaced here, so the page receives the same text it got last
                // and its listener skips the parse.
                bridgeForNatives->emitEvent ("bench", payload); // the very text emitted last
                complete (emittedAt);
                return;
            }

            const auto emittedAt = wallClockMs();
            bridgeForNatives->emitEvent ("bench", payload);
            complete (emittedAt);
        }));
    // From here on, any emitBench call from the page can use the bridge.
    bridgeForNatives = bridge.get();

    std::vector<double> tcpMs;

    // The TCP transfers run before the browser, using the seed-42 text, which is the same size as
    // every later payload.
    for (int i = 0; i < runs; ++i)
        tcpMs.push_back (loopbackTransferMs (payloadText));

    BrowserFigures browser;
    // node blocks this thread until it exits. Posting stopDispatchLoop afterwards ends the
    // runDispatchLoop below on the message thread.
    std::thread driver ([&]
    {
        browser = runBrowserSide (bridge->getRoot());
        juce::MessageManager::callAsync ([] { juce::MessageManager::getInstance()->stopDispatchLoop(); });
    });

    // The message thread serves the bridge's resources and native calls while node drives the
    // page.
    juce::MessageManager::getInstance()->runDispatchLoop();
    driver.join();
    // The driver has joined, so no page call can reach the bridge while it is destroyed.
    bridge.reset();

    // MiB: 20,971,520 bytes print as 20.0.
    const auto megabytes = static_cast<double> (payloadText.size()) / (1024.0 * 1024.0);
    std::printf ("Page bridge: one event of %.1f MB, median of %d runs\n", megabytes, runs);
    std::printf ("  plain loopback TCP transfer of the same bytes (C++ to C++):     %8.1f ms\n", median (tcpMs));

    if (! browser.ran)
    {
        std::printf ("  browser side skipped: %s\n", browser.note.c_str());
        return 0;
    }

    const auto bridgeMs = median (browser.bridgeMs);
    const auto fetchMs = median (browser.fetchMs);
    std::printf ("  emit -> page listener through the bridge (headless Chromium):   %8.1f ms%s\n", bridgeMs,
                 browser.receivedLength == payload.length() ? "" : "  (PAYLOAD LENGTH DIFFERS)");
    std::printf ("  the same bytes fetched by the page over plain loopback HTTP:    %8.1f ms\n", fetchMs);
    // The floor of 0.001 ms keeps a zero median from dividing by zero.
    std::printf ("  ratio bridge / TCP transfer:   %6.1fx\n", bridgeMs / std::max (0.001, median (tcpMs)));
    std::printf ("  ratio bridge / browser fetch:  %6.2fx (target: at most 1.1x)\n", bridgeMs / std::max (0.001, fetchMs));

    // These lines appear only if the driver sent "held" lines. The call and parse figures are
    // shown beside them for scale.
    if (! browser.heldMs.empty())
    {
        std::printf ("  the same text emitted again (the page was sent it last):        %8.3f ms\n", median (browser.heldMs));
        if (! browser.callMs.empty())
            std::printf ("  the same call emitting nothing, for scale:                      %8.3f ms\n", median (browser.callMs));
        std::printf ("  the page's own JSON.parse of that whole text, for scale:        %8.1f ms\n", median (browser.parseMs));
    }

    if (! browser.triggerMs.empty())
    {
        const auto changedParse = median (browser.changedParseMs);
        const auto unchanged = median (browser.unchangedMs);
        std::printf ("  a trigger: a changed document of %lld bytes, then the unchanged 20 MB text,\n",
                     static_cast<long long> (browser.changedLength));
        std::printf ("  each parsed by the page unless it is the text it parsed last:\n");
        std::printf ("    emit -> both documents in the page:                           %8.2f ms\n", median (browser.triggerMs));
        std::printf ("    of which the unchanged text, after the changed one:           %8.2f ms\n", unchanged);
        std::printf ("    the page's own JSON.parse of the changed document:            %8.3f ms\n", changedParse);
        const auto perEvent = median (browser.burstMs);
        std::printf ("    the unchanged text emitted %d times in a row, per event:       %8.3f ms\n", burstLength, perEvent);
        // The floor of 0.0001 ms covers a changed-document parse that rounds to zero on the page's
        // coarse clock.
        std::printf ("    ratio unchanged event (the one of the trigger) / parse of what changed: %.2fx (target: at most 2x)\n",
                     unchanged / std::max (0.0001, changedParse));
    }

    // These lines appear only when the driver reached its own node peer server.
    if (! browser.peerFetchMs.empty())
    {
        // The transports a page could use, each carrying the same bytes from
        // one peer server (node) on loopback.
        const auto peerFetch = median (browser.peerFetchMs);
        std::printf ("  transports from a loopback peer server (node), the same bytes:\n");
        std::printf ("    fetch, whole body as text:                                   %8.1f ms\n", peerFetch);
        std::printf ("    Server-Sent Event read from a fetch stream (the earlier way): %8.1f ms  (%.2fx fetch)\n",
                     median (browser.sseMs), median (browser.sseMs) / std::max (0.001, peerFetch));
        std::printf ("    WebSocket text message:                                      %8.1f ms  (%.2fx fetch)\n",
                     median (browser.webSocketMs), median (browser.webSocketMs) / std::max (0.001, peerFetch));
    }
    // Always exits 0: the benchmark prints its figures and never fails on a number.
    return 0;
}
