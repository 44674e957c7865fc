// The websocket client of the local view: a Phoenix Channels socket on the web
// service, its reconnection schedule and the names of the two channels it joins.
import { Socket } from 'phoenix'
import { DEFAULT_TRACK_TITLE, WEBSOCKET_MAX_RETRIES } from '../constants.js'

const RECONNECT_SCHEDULE_MS = [
  1000, 5000, 10000, 15000, 20000, 25000, 50000, 100000, 200000, 500000, 1000000, 2000000,
]
const RECONNECT_LATE_MS = 30000

// The wait before reconnection attempt n (counted from 1 after each lost connection),
// or null once no further attempt is to be made.
export function reconnectDelayMs(attempt) {
  if (attempt >= WEBSOCKET_MAX_RETRIES) return null
  return RECONNECT_SCHEDULE_MS[attempt - 1] ?? RECONNECT_LATE_MS
}

export function localTopic(userAccountId) {
  return `local:${userAccountId}`
}

export function localInstanceTopic(userAccountId, uniqueId) {
  return `local_instance:${userAccountId}_${uniqueId}`
}

export function localJoinParams(uniqueId, localTrackTitle) {
  return {
    presence: true,
    instance_id: uniqueId,
    title: localTrackTitle ? localTrackTitle : DEFAULT_TRACK_TITLE,
  }
}

// Makes the (unconnected) socket for the websocket address with the user token.
// Options may override the transport, for tests.
export function createLocalSocket(wsUrl, token, options = {}) {
  const socket = new Socket(wsUrl, {
    ...options,
    params: { token },
    reconnectAfterMs: (attempt) => {
      const delay = reconnectDelayMs(attempt)
      if (delay !== null) return delay
      // The client arms its timer with the value answered here. Right after, the socket
      // gives up on the lost connection (which also disarms the timer), so it stays closed
      // and a later request to connect starts a new one.
      queueMicrotask(() => socket.disconnect())
      return RECONNECT_SCHEDULE_MS[RECONNECT_SCHEDULE_MS.length - 1]
    },
  })
  return socket
}
