import { fakePlugin } from './support/fakePlugin.js'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { useGlobalStore } from '../src/stores/global.js'
import {
  createLocalSocket,
  localInstanceTopic,
  localJoinParams,
  localTopic,
  reconnectDelayMs,
} from '../src/services/localSocket.js'
import { PhoenixServer } from './support/phoenixServer.js'
import { WebSocket as NodeWebSocket } from 'ws'

// The test environment's own WebSocket does not work over jsdom's events; ws speaks the
// same browser API on Node.
window.WebSocket = NodeWebSocket
globalThis.WebSocket = NodeWebSocket

describe('reconnection schedule', () => {
  it.each([
    [1, 1000], [2, 5000], [3, 10000], [4, 15000], [5, 20000], [6, 25000], [7, 50000],
    [8, 100000], [9, 200000], [10, 500000], [11, 1000000], [12, 2000000],
    [13, 30000], [30, 30000], [49, 30000],
    [50, null], [51, null],
  ])('attempt %s waits %s ms', (attempt, delay) => {
    expect(reconnectDelayMs(attempt)).toBe(delay)
  })
})

describe('reconnection attempts of the socket', () => {
  it('makes attempt 49 after 30 s and never an attempt 50', async () => {
    vi.useFakeTimers()
    const attempts = []
    class CountingTransport {
      constructor(url) {
        attempts.push(url)
        this.readyState = 0
      }
      close() {}
    }
    const socket = createLocalSocket('ws://127.0.0.1:9/socket', 'jwt', { transport: CountingTransport })
    try {
      socket.reconnectTimer.tries = 48
      socket.reconnectTimer.scheduleTimeout()
      vi.advanceTimersByTime(29999)
      expect(attempts).toHaveLength(0)
      vi.advanceTimersByTime(1)
      expect(attempts).toHaveLength(1)

      socket.reconnectTimer.tries = 49
      socket.reconnectTimer.scheduleTimeout()
      await Promise.resolve()
      vi.advanceTimersByTime(3000000)
      expect(attempts).toHaveLength(1)
    } finally {
      vi.useRealTimers()
    }
  })
})

describe('reconnection schedule of a socket that never opens', () => {
  // A transport that fails every connection at once, as an unreachable service does.
  function failingTransport(openedAt, failedAt) {
    return class FailingTransport {
      constructor() {
        openedAt.push(Date.now())
        this.readyState = 0
        setTimeout(() => {
          failedAt.push(Date.now())
          this.readyState = 3
          this.onclose?.({ code: 1006, reason: '', wasClean: false })
        }, 0)
      }

      close() {
        this.readyState = 3
      }
    }
  }

  it('waits the twelve steps, then 30 s, and makes no 50th attempt until asked again', async () => {
    vi.useFakeTimers()
    const openedAt = []
    const failedAt = []
    const socket = createLocalSocket('ws://127.0.0.1:9/socket', 'jwt', { transport: failingTransport(openedAt, failedAt) })
    try {
      const start = Date.now()
      socket.connect()
      await vi.advanceTimersByTimeAsync(20000000)

      // The wait before each attempt, from the failure of the one before.
      const waits = openedAt.slice(1).map((time, i) => time - failedAt[i])
      expect(openedAt[0]).toBe(start)
      expect(waits).toEqual([
        1000, 5000, 10000, 15000, 20000, 25000, 50000, 100000, 200000, 500000, 1000000, 2000000,
        ...Array(37).fill(30000),
      ])
      expect(socket.connectionState()).toBe('closed')

      // Asked to connect again, it starts afresh: at once, then after 1000 ms.
      const again = Date.now()
      socket.connect()
      await vi.advanceTimersByTimeAsync(1001)
      expect(openedAt.slice(50)).toHaveLength(2)
      expect(openedAt[50]).toBe(again)
      expect(openedAt[51] - failedAt[50]).toBe(1000)
    } finally {
      socket.disconnect()
      vi.useRealTimers()
    }
  })
})

describe('channel names and join parameters', () => {
  it('names the account channel and the instance channel', () => {
    expect(localTopic(17)).toBe('local:17')
    expect(localInstanceTopic(17, 12345)).toBe('local_instance:17_12345')
  })

  it.each([
    ['Drums', 'Drums'],
    ['', 'Track'],
    [undefined, 'Track'],
  ])('a track title %j joins with the title %j', (title, expected) => {
    expect(localJoinParams(12345, title)).toEqual({ presence: true, instance_id: 12345, title: expected })
  })
})

// Waits over a real socket: generous, as a loaded two-core machine needs.
const overSocket = { timeout: 20000, interval: 20 }

describe('the store\'s websocket', { timeout: 60000 }, () => {
  let server
  let store

  function signedIn({ token = 'jwt-1', logged = true, accountId = 17, uniqueId = 12345, title = '' } = {}) {
    store.appProperties = { userToken: token, wsUrl: server.url }
    store.status = { logged, userAccountId: accountId }
    store.parameters = { mode: 2, uniqueId, localTrackTitle: title }
  }

  beforeEach(async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    fakePlugin.reset()
    setActivePinia(createPinia())
    store = useGlobalStore()
    server = await new PhoenixServer().start()
  })

  afterEach(async () => {
    store.disconnectSocket()
    await server.stop()
  })

  it.each([
    ['signed out', { logged: false }],
    ['without a token', { token: '' }],
  ])('does nothing while %s', async (_, settings) => {
    signedIn(settings)
    store.connectSocket()
    expect(store.socket).toBeNull()
    await new Promise((resolve) => setTimeout(resolve, 100))
    expect(server.connections).toHaveLength(0)
  })

  it('connects with the token, joins both channels and makes one socket however often asked', async () => {
    signedIn()
    store.connectSocket()
    store.connectSocket()
    await vi.waitFor(() => expect(server.received('phx_join')).toHaveLength(2), overSocket)
    store.connectSocket()

    expect(server.connections).toHaveLength(1)
    const { url } = server.connections[0]
    expect(url.pathname).toBe('/socket/websocket')
    expect(url.searchParams.get('token')).toBe('jwt-1')
    expect(url.searchParams.get('vsn')).toBe('2.0.0')
    expect(server.received('phx_join').map((m) => [m.topic, m.payload])).toEqual([
      ['local:17', { presence: true, instance_id: 12345, title: 'Track' }],
      ['local_instance:17_12345', {}],
    ])
    expect(store.socketConnected).toBe(true)
    expect(store.isLocalOnlineConnected).toBe(true)
  })

  it('hands a "new_picture" payload to the plug-in unchanged', async () => {
    signedIn()
    store.connectSocket()
    await vi.waitFor(() => expect(server.received('phx_join')).toHaveLength(2), overSocket)
    const payload = { id: 'pic-1', picture: { dataUrl: 'data:image/png;base64,AA==' }, description: 'Amp' }
    server.push('local_instance:17_12345', 'new_picture', payload)
    await vi.waitFor(() => expect(fakePlugin.calls).toEqual([{ name: 'onlineLocalPictureReceived', params: [payload] }]), overSocket)
  })

  it('tells the account channel a new track title', async () => {
    signedIn({ title: 'Bass' })
    store.connectSocket()
    await vi.waitFor(() => expect(server.received('phx_join')).toHaveLength(2), overSocket)
    store.updatedLocalChannelTitle('Drums')
    await vi.waitFor(() => expect(server.received('update_track', 'local:17').map((m) => m.payload)).toEqual([{ title: 'Drums' }]), overSocket)
    expect(server.received('phx_join', 'local:17')[0].payload.title).toBe('Bass')
  })

  it('connects first when asked to send a title without a socket', async () => {
    signedIn()
    store.updatedLocalChannelTitle('Keys')
    await vi.waitFor(() => expect(server.received('phx_join')).toHaveLength(2), overSocket)
    expect(store.socket).not.toBeNull()
  })

  it('opens without channels when the instance has no id yet', async () => {
    signedIn({ uniqueId: null })
    store.connectSocket()
    await vi.waitFor(() => expect(store.socketConnected).toBe(true), overSocket)
    expect(store.localChannel).toBeNull()
    expect(store.isLocalOnlineConnected).toBe(false)
    expect(server.received('phx_join')).toEqual([])
  })

  it('leaves both channels and closes the connection on disconnect', async () => {
    signedIn()
    store.connectSocket()
    await vi.waitFor(() => expect(server.received('phx_join')).toHaveLength(2), overSocket)
    store.disconnectSocket()
    expect(store.socket).toBeNull()
    expect(store.socketConnected).toBe(false)
    expect(store.isLocalOnlineConnected).toBe(false)
    await vi.waitFor(() => expect(server.openConnections()).toHaveLength(0), overSocket)
    expect(server.received('phx_leave').map((m) => m.topic)).toEqual(['local:17', 'local_instance:17_12345'])
  })

  // After a lost connection the client waits for its next scheduled attempt (the one
  // after `failed` attempts), or, after 49, makes none. Asked to connect, the store
  // starts an attempt at once; the automatic attempts then follow the schedule afresh.
  it.each([
    ['after 9 failed attempts (a wait of 500000 ms)', 8],
    ['after 11 failed attempts (a wait of 2000000 ms)', 10],
    ['after 49 failed attempts (no more attempts)', 48],
  ])('connectSocket starts an attempt at once while the client waits %s', async (_, triesBefore) => {
    signedIn()
    store.connectSocket()
    await vi.waitFor(() => expect(server.received('phx_join')).toHaveLength(2), overSocket)
    // The tries counted before the connection is lost: the wait after it is the one
    // before attempt triesBefore + 2.
    store.socket.reconnectTimer.tries = triesBefore + 1
    server.dropAll()
    await vi.waitFor(() => expect(store.socketConnected).toBe(false), overSocket)
    await new Promise((resolve) => setTimeout(resolve, 200))
    expect(server.connections).toHaveLength(1)

    const asked = Date.now()
    store.connectSocket()
    await vi.waitFor(() => expect(store.socketConnected).toBe(true), overSocket)
    expect(server.connections).toHaveLength(2)
    expect(Date.now() - asked).toBeLessThan(1000)
    await vi.waitFor(() => expect(server.received('phx_join')).toHaveLength(4), overSocket)
    expect(store.socket.reconnectTimer.tries).toBe(0)
  })

  it('connectSocket leaves an open socket alone', async () => {
    signedIn()
    store.connectSocket()
    await vi.waitFor(() => expect(store.socketConnected).toBe(true), overSocket)
    const socket = store.socket
    store.connectSocket()
    await new Promise((resolve) => setTimeout(resolve, 200))
    expect(store.socket).toBe(socket)
    expect(server.connections).toHaveLength(1)
    expect(server.openConnections()).toHaveLength(1)
  })

  it('reconnects after a lost connection and keeps exactly one joined channel per topic', async () => {
    signedIn()
    store.connectSocket()
    await vi.waitFor(() => expect(server.received('phx_join')).toHaveLength(2), overSocket)
    const firstChannels = [store.localChannel, store.localInstanceChannel]
    server.dropAll()
    await vi.waitFor(() => expect(store.socketConnected).toBe(false), overSocket)
    await vi.waitFor(() => expect(server.openConnections()).toHaveLength(1), overSocket)
    await vi.waitFor(() => expect(store.socketConnected).toBe(true), overSocket)
    // The new channels joined, and the broken ones closed for good: a channel
    // left errored would rejoin on its own timer (a duplicate join) instead of
    // ever reaching "closed". The socket holds only the new ones.
    await vi.waitFor(() => {
      expect([store.localChannel.state, store.localInstanceChannel.state]).toEqual(['joined', 'joined'])
      expect(firstChannels.map((channel) => channel.state)).toEqual(['closed', 'closed'])
    }, overSocket)
    expect(store.socket.channels.map((channel) => channel.topic).sort()).toEqual(['local:17', 'local_instance:17_12345'])

    const [connection] = server.openConnections()
    expect(server.received('phx_join').filter((m) => m.connection === connection).map((m) => m.topic).sort()).toEqual([
      'local:17',
      'local_instance:17_12345',
    ])
    expect([...connection.joined.keys()].sort()).toEqual(['local:17', 'local_instance:17_12345'])
    expect(store.localChannel).not.toBe(firstChannels[0])
    server.push('local_instance:17_12345', 'new_picture', { id: 'after' })
    await vi.waitFor(() => expect(fakePlugin.callNames()).toEqual(['onlineLocalPictureReceived']), overSocket)
  })
})
