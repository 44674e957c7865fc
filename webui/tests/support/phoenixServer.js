// A small Phoenix Channels server (JSON serialiser, protocol "2.0.0") on a loopback
// port, standing in for the web service's websocket endpoint. It accepts every join,
// answers heartbeats and pushes, records what clients send and can push events.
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

  get url() {
    return `ws://127.0.0.1:${this.server.address().port}/socket`
  }

  accept(socket, request) {
    const connection = { socket, url: new URL(request.url, 'ws://127.0.0.1'), joined: new Map(), open: true }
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

  // Pushes an event to every open connection that has joined the topic.
  push(topic, event, payload) {
    for (const connection of this.openConnections()) {
      if (connection.joined.has(topic)) {
        connection.socket.send(JSON.stringify([connection.joined.get(topic), null, topic, event, payload]))
      }
    }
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
