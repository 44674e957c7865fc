// A small stand-in for the web service's endpoints that the page calls itself (QR
// sign-in and the latest plug-in version), over real HTTP on a loopback port. It
// records every request and answers with the reply set for its path.
import http from 'node:http'
import { setTimeout as sleep } from 'node:timers/promises'

export class PageWebService {
  constructor() {
    this.requests = []
    this.replies = new Map()
  }

  start() {
    return new Promise((resolve) => {
      this.server = http.createServer((request, response) => this.answer(request, response))
      this.server.listen(0, '127.0.0.1', () => resolve(this))
    })
  }

  get baseUrl() {
    return `http://127.0.0.1:${this.server.address().port}`
  }

  // The reply for a path: an object (sent as JSON), a text (sent as it is) or a
  // function of the parsed request body answering either, or a promise of either.
  reply(path, reply) {
    this.replies.set(path, reply)
  }

  answer(request, response) {
    let body = ''
    request.setEncoding('utf8')
    request.on('data', (chunk) => { body += chunk })
    request.on('end', () => {
      const url = new URL(request.url, this.baseUrl)
      let parsed = null
      try {
        parsed = body === '' ? null : JSON.parse(body)
      } catch {
        parsed = body
      }
      this.requests.push({
        method: request.method,
        path: url.pathname,
        query: Object.fromEntries(url.searchParams),
        contentType: request.headers['content-type'],
        body: parsed,
      })
      let reply = this.replies.get(url.pathname)
      if (typeof reply === 'function') reply = reply(parsed)
      Promise.resolve(reply).then((answer) => this.send(response, answer))
    })
  }

  send(response, reply) {
    if (reply === undefined) {
      response.writeHead(404, { 'Content-Type': 'text/plain' })
      response.end('not found')
      return
    }
    const text = typeof reply === 'string' ? reply : JSON.stringify(reply)
    response.writeHead(200, { 'Content-Type': 'application/json' })
    response.end(text)
  }

  requestsTo(path) {
    return this.requests.filter((request) => request.path === path)
  }

  stop() {
    this.server.closeAllConnections?.()
    return new Promise((resolve) => this.server.close(() => resolve()))
  }
}

// Waits for a condition on real time, also while the page's own timers are faked:
// checks every 10 ms, for up to 10 s. Answers what the condition answered.
export async function until(condition) {
  for (let attempt = 0; ; attempt++) {
    try {
      const result = condition()
      if (result !== false) return result
      if (attempt >= 1000) throw new Error('condition not met in time')
    } catch (error) {
      if (attempt >= 1000) throw error
    }
    await sleep(10)
  }
}
