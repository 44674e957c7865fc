// A small Phoenix Channels server (JSON serialiser, protocol "2.0.0") on a loopback
// port, standing in for the web service's websocket endpoint. It accepts every join,
// answers heartbeats and pushes, records what clients send and can push events.
// start() listens on a port of its own; attach() serves the upgrades that another
// HTTP server receives for one path (the fake web service's "/socket/websocket").
import { WebSocketServer } from 'ws'

export class PhoenixServer {
  constructor() {
    this.connections = []
    this.messages = []
  }

  start() {
    return new Promise((resolve) => {
      this.server = new WebSocketServer({ host: '127.0.0.1', port: 0 }, () => resolve(this))
      this.server.on('connection', (socket, request) => this.accept(socket, request))
    })
  }

  // Serves the websocket upgrades the HTTP server receives for the path; an
  // upgrade that accept(url) refuses gets the status it answers (a number),
  // the others are taken. The HTTP server's own close() ends nothing of these:
  // call stop().
  attach(httpServer, pathname, accept = () => true) {
    this.server = new WebSocketServer({ noServer: true })
    this.server.on('connection', (socket, request) => this.accept(socket, request))
    this.attachedUrl = () => `ws://127.0.0.1:${httpServer.address().port}${pathname.replace(/\/websocket$/, '')}`
    httpServer.on('upgrade', (request, socket, head) => {
      const url = new URL(request.url, 'http://127.0.0.1')
      const verdict = url.pathname === pathname ? accept(url) : 404
      if (verdict !== true) {
        socket.end(`HTTP/1.1 ${verdict} Refused\r\nConnection: close\r\nContent-Length: 0\r\n\r\n`)
        return
      }
      this.server.handleUpgrade(request, socket, head, (ws) => this.server.emit('connection', ws, request))
    })
    return this
  }

  get url() {
    if (this.attachedUrl) return this.attachedUrl()
    return `ws://127.0.0.1:${this.server.address().port}/socket`
  }

  accept(socket, request) {
    const connection = {
      socket,
      url: new URL(request.url, 'ws://127.0.0.1'),
      userAgent: request.headers['user-agent'] ?? '',
      joined: new Map(),
      open: true,
    }
    this.connections.push(connection)
    socket.on('close', () => { connection.open = false })
    socket.on('message', (data) => {
      const [joinRef, ref, topic, event, payload] = JSON.parse(String(data))
      this.messages.push({ connection, joinRef, topic, event, payload })
      if (event === 'phx_join') connection.joined.set(topic, joinRef)
      if (event === 'phx_leave') connection.joined.delete(topic)
      socket.send(JSON.stringify([joinRef, ref, topic, 'phx_reply', { status: 'ok', response: {} }]))
    })
  }

  openConnections() {
    return this.connections.filter((connection) => connection.open)
  }

  received(event, topic) {
    return this.messages.filter((m) => m.event === event && (topic === undefined || m.topic === topic))
  }

  // Pushes an event to every open connection that has joined the topic;
  // answers how many connections it went to.
  push(topic, event, payload) {
    let count = 0
    for (const connection of this.openConnections()) {
      if (connection.joined.has(topic)) {
        connection.socket.send(JSON.stringify([connection.joined.get(topic), null, topic, event, payload]))
        count += 1
      }
    }
    return count
  }

  // Cuts every connection off without a closing handshake, as a lost network does.
  dropAll() {
    for (const connection of this.openConnections()) connection.socket.terminate()
  }

  stop() {
    for (const connection of this.connections) connection.socket.terminate()
    return new Promise((resolve) => this.server.close(() => resolve()))
  }
}
