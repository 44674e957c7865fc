// A stand-in for the plug-in's side of the page bridge, answering the bridge
// bootstrap's fetch calls in the page's test environment: the event stream,
// event bodies and posted messages. Only what lies outside the script is faked.
import fs from 'node:fs'
import path from 'node:path'
import { fileURLToPath } from 'node:url'

import contractNames from '../../../platform/webview/pageBridgeContract.json'

const bootstrapPath = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../../platform/webview/bootstrap.js')

export const bridgeRoot = '/0123456789abcdef0123456789abcdef/'

// The bridge's own names, as the plug-in's build fills them into the script.
export const bridgeNames = contractNames

// The bootstrap as the plug-in serves it, with its settings filled in; missing:
// the [key, index] of the values the plug-in did not make in time; names: the
// bridge's names the build fills in.
export function bootstrapSource(
  initialisationData = {},
  messageEventIds = [],
  deferredInitialisationData = [],
  missing = [],
  names = bridgeNames,
) {
  const source = fs.readFileSync(bootstrapPath, 'utf8').replace('__BRIDGE_NAMES__', JSON.stringify(names))
  return source.replace(
    '__BRIDGE_CONFIG__',
    JSON.stringify({
      [names.config.root]: bridgeRoot,
      [names.config.initialisationData]: initialisationData,
      [names.config.deferredInitialisationData]: deferredInitialisationData,
      [names.config.missingInitialisationData]: missing,
      [names.config.messageEventIds]: messageEventIds,
    }),
  )
}

const encoder = new TextEncoder()

// It speaks the bridge's names it is given (by default the contract's).
export class FakeBridgeServer {
  constructor(names = bridgeNames) {
    this.names = names
    this.streams = [] // { client, controller }, in the order opened
    this.bodies = new Map() // body number -> Uint8Array
    this.bodyRequests = []
    this.messages = [] // { client, text }
    this.holdBodies = false
    this.heldBodyAnswers = []
    this.cutBodies = new Set() // body numbers whose answer breaks off half-way
    this.initialisationTexts = new Map() // text number -> text
    this.initialisationRequests = [] // text numbers asked for
    this.initialisationFailures = new Map() // text number -> statuses to answer first, in turn
    this.acknowledgements = [] // { client, upTo }
    this.initialised = [] // clients that said their app is made
    this.closed = false
    this.fetch = this.fetch.bind(this)
  }

  get stream() {
    return this.streams[this.streams.length - 1]
  }

  // Sends bytes on the newest stream, split into reads of the given size.
  send(text, readSize = Infinity) {
    const bytes = encoder.encode(text)
    for (let at = 0; at < bytes.length; at += readSize)
      this.stream.controller.enqueue(bytes.slice(at, Math.min(bytes.length, at + readSize)))
  }

  sendEvent(eventId, jsonText, readSize) {
    this.send(`data: ${JSON.stringify(eventId)}\ndata: ${jsonText}\n\n`, readSize)
  }

  // An event the plug-in keeps until the page has handled it: it carries its number.
  sendKeptEvent(number, eventId, jsonText) {
    this.send(`id: ${number}\ndata: ${JSON.stringify(eventId)}\ndata: ${jsonText}\n\n`)
  }

  // The answer to a native call, kept until handled.
  sendAnswer(number, promiseId, result) {
    const juce = this.names.juce
    this.sendKeptEvent(number, juce.complete, JSON.stringify({ [juce.promiseId]: promiseId, result }))
  }

  sendKeptNotice(notice) {
    this.send(`data: ${JSON.stringify(notice)}\n\n`)
  }

  // Announces a body: parts as the plug-in writes them, body as text.
  sendNotice(number, eventId, { text = true, parts, body }) {
    this.bodies.set(number, encoder.encode(body))
    const notice = this.names.notice
    this.send(
      `data: ${JSON.stringify({ [notice.body]: number, [notice.event]: eventId, [notice.text]: text, [notice.parts]: parts })}\n\n`,
    )
  }

  // Says the event's text is the one the page was sent last for that event id.
  sendSameText(eventId, text = true) {
    const notice = this.names.notice
    this.send(`data: ${JSON.stringify({ [notice.same]: true, [notice.event]: eventId, [notice.text]: text })}\n\n`)
  }

  endStream() {
    this.stream.controller.close()
  }

  releaseBodies() {
    this.holdBodies = false
    for (const answer of this.heldBodyAnswers.splice(0)) answer()
  }

  // Later calls of the scripts that are still running get no answer at all.
  close() {
    this.closed = true
  }

  async fetch(address, init = {}) {
    if (this.closed) return new Promise(() => {})

    const { paths, query } = this.names
    const url = new URL(address, 'http://127.0.0.1:1')
    const client = url.searchParams.get(query.client)

    if (!url.pathname.startsWith(bridgeRoot + paths.folder)) return new Response('not found', { status: 404 })

    const name = url.pathname.slice(bridgeRoot.length + paths.folder.length)

    if (name === paths.events) {
      let controller
      const body = new ReadableStream({ start: (c) => (controller = c) })
      const after = url.searchParams.get(query.lastHandled)
      this.streams.push({ client, controller, after: after === null ? null : Number(after) })
      return new Response(body, { headers: { 'Content-Type': 'text/event-stream' } })
    }

    if (name === paths.message && init.method === 'POST') {
      this.messages.push({ client, text: init.body })
      return new Response(null, { status: this.messageStatus ?? 204 })
    }

    if (name === paths.acknowledge && init.method === 'POST') {
      this.acknowledgements.push({ client, upTo: Number(url.searchParams.get(query.number)) })
      return new Response(null, { status: 204 })
    }

    if (name === paths.initialised && init.method === 'POST') {
      this.initialised.push(client)
      return new Response(null, { status: 204 })
    }

    if (name === paths.initialisation) {
      const number = Number(url.searchParams.get(query.number))
      this.initialisationRequests.push(number)
      const failures = this.initialisationFailures.get(number)
      if (failures !== undefined && failures.length > 0) {
        const status = failures.shift()
        if (status === 'network') throw new TypeError('network error')
        return new Response('failed', { status })
      }
      const text = this.initialisationTexts.get(number)
      if (text === undefined) return new Response('not found', { status: 404 })
      return new Response(text, { headers: { 'Content-Type': 'text/plain; charset=utf-8' } })
    }

    if (name === paths.body) {
      const number = Number(url.searchParams.get(query.number))
      this.bodyRequests.push({ client, number })
      if (this.holdBodies) await new Promise((resolve) => this.heldBodyAnswers.push(resolve))
      const bytes = this.bodies.get(number)
      if (bytes === undefined) return new Response('not found', { status: 404 })
      this.bodies.delete(number)
      if (this.cutBodies.has(number)) {
        // The connection is lost after the first half of the bytes.
        const half = bytes.slice(0, Math.floor(bytes.length / 2))
        const body = new ReadableStream({
          start(controller) {
            controller.enqueue(half)
            setTimeout(() => controller.error(new TypeError('network error')), 0)
          },
        })
        return new Response(body, { headers: { 'Content-Type': 'text/plain; charset=utf-8' } })
      }
      return new Response(bytes, { headers: { 'Content-Type': 'text/plain; charset=utf-8' } })
    }

    return new Response('not found', { status: 404 })
  }
}
