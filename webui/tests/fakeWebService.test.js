// @vitest-environment node
// The fake web service the end-to-end tests run against: the answers the page and
// the plug-in rely on, its refusal of a token, and that close() leaves nothing open.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { Socket } from 'phoenix'
import { WebSocket as NodeWebSocket } from 'ws'
import { closedPort, startFakeWebService } from '../e2e/fakeWebService.mjs'

// Real sockets on loopback: a loaded two-core machine needs more than the
// default five seconds a test.
vi.setConfig({ testTimeout: 60000, hookTimeout: 60000 })

const token = 'test-token'
const projects = {
  p1: {
    id: 'p1',
    title: 'Album',
    versions: {
      v1: {
        id: 'v1',
        title: 'Mix',
        inserted_at: '2026-01-01T00:00:00',
        tracks: { t1: { id: 't1', title: 'Vocals', items: { i1: { id: 'i1', type: 'picture', position: 0, description: 'old' } } } },
      },
    },
  },
}

let service

beforeEach(async () => {
  service = await startFakeWebService({ token, projects })
})

afterEach(async () => {
  await service.close()
})

function call(method, path, body, authorised = true) {
  const headers = { 'Content-Type': 'application/json' }
  if (authorised) headers.Authorization = `Bearer ${token}`
  return fetch(service.baseUrl + path, { method, headers, body: body === undefined ? undefined : JSON.stringify(body) })
}

describe('the fake web service', () => {
  it('answers a browser preflight with the CORS headers the page needs', async () => {
    const answer = await fetch(service.baseUrl + '/api/plugin-version?os=linux', {
      method: 'OPTIONS',
      headers: { Origin: 'http://127.0.0.1:1', 'Access-Control-Request-Method': 'GET', 'Access-Control-Request-Headers': 'content-type' },
    })
    expect(answer.status).toBe(204)
    expect(answer.headers.get('access-control-allow-origin')).toBe('*')
    expect(answer.headers.get('access-control-allow-headers')).toMatch(/Content-Type/)
    expect(answer.headers.get('access-control-allow-methods')).toMatch(/PUT/)
  })

  it.each([
    ['the user', 'GET', '/api/v1/me', undefined, 200, { user: { id: 'u1', email: 'u1@service.test', account_id: 'acc-1' } }],
    ['the projects', 'GET', '/api/v1/projects', undefined, 200, { projects }],
    ['one project', 'GET', '/api/v1/projects/p1', undefined, 200, projects.p1],
    ['an unknown project', 'GET', '/api/v1/projects/nope', undefined, 404, { error: 'not found' }],
    ['the plug-in version', 'GET', '/api/plugin-version?os=linux', undefined, 200, { version_number: 1, version_text: '1.0.0' }],
    ['a new track', 'POST', '/api/v1/tracks/', { version_id: 'v1', track: { title: 'Bass' } }, 201, { id: 'track-1', title: 'Bass', items: {} }],
    ['a description', 'PUT', '/api/v1/pictures/i1', { project_id: 'p1', track_id: 't1', picture: { description: 'new' } }, 201,
      { id: 'i1', type: 'picture', position: 0, description: 'new' }],
    ['an unknown picture', 'PUT', '/api/v1/pictures/i9', { project_id: 'p1', track_id: 't1', picture: { description: 'new' } }, 404,
      { error: 'no such picture' }],
  ])('answers %s', async (_, method, path, body, status, expected) => {
    const answer = await call(method, path, body)
    expect(answer.status).toBe(status)
    expect(await answer.json()).toEqual(expected)
    const [received] = service.received(method, path.split('?')[0])
    expect(received.headers.authorization).toBe(`Bearer ${token}`)
    expect(received.json).toEqual(body)
  })

  it('makes a new project with its first version and keeps it in its model', async () => {
    const answer = await call('POST', '/api/v1/projects/', { project: { title: 'Song' } })
    expect(answer.status).toBe(201)
    const project = await answer.json()
    expect(project.title).toBe('Song')
    expect(Object.values(project.versions)).toHaveLength(1)
    expect(service.model.projects[project.id]).toEqual(project)
    const listed = await (await call('GET', '/api/v1/projects')).json()
    expect(Object.keys(listed.projects)).toEqual(['p1', project.id])
  })

  it.each([
    ['no token', false, null, 401],
    ['a refused token', true, 401, 401],
    ['a token refused with 400', true, 400, 400],
  ])('answers %s on the account calls with its status', async (_, authorised, refusal, status) => {
    if (refusal !== null) service.refuseToken(refusal)
    for (const path of ['/api/v1/me', '/api/v1/projects']) {
      const answer = await call('GET', path, undefined, authorised)
      expect(answer.status).toBe(status)
    }
  })

  it('hands out a sign-in code and validates it once approved', async () => {
    const code = await (await call('POST', '/qrtoken/generate', { request_id: 'r1' }, false)).json()
    expect(code.qrcode).toMatch(/^[A-Za-z0-9+/]+=*$/)
    expect(typeof code.token).toBe('string')

    const pending = await call('POST', '/qrtoken/validated', { request_id: 'r1', token: code.token }, false)
    expect(await pending.json()).toEqual({})
    expect(service.approveQrCode('r1', 'the-jwt')).toBe(true)
    const approved = await call('POST', '/qrtoken/validated', { request_id: 'r1', token: code.token }, false)
    expect(await approved.json()).toEqual({ jwt: 'the-jwt' })
    const wrongCode = await call('POST', '/qrtoken/validated', { request_id: 'r1', token: 'other' }, false)
    expect(wrongCode.status).toBe(404)
  })

  it('serves picture files at the addresses it hands out', async () => {
    const address = service.addFile('a b.jpg', Buffer.from([0xff, 0xd8, 0xff, 0xe0]))
    const answer = await fetch(address)
    expect(answer.status).toBe(200)
    expect(answer.headers.get('content-type')).toBe('image/jpeg')
    expect([...new Uint8Array(await answer.arrayBuffer())]).toEqual([0xff, 0xd8, 0xff, 0xe0])
  })

  it('speaks Phoenix Channels on its socket path for a known token only', async () => {
    const socket = new Socket(service.socketUrl, { params: { token }, transport: NodeWebSocket })
    socket.connect()
    const channel = socket.channel('local:acc-1', { title: 'Vocals' })
    const joined = await new Promise((resolve) => {
      channel.join().receive('ok', () => resolve(true)).receive('error', () => resolve(false)).receive('timeout', () => resolve(false))
    })
    expect(joined).toBe(true)
    expect(service.phoenix.received('phx_join', 'local:acc-1')[0].payload).toEqual({ title: 'Vocals' })
    const pushed = new Promise((resolve) => channel.on('new_picture', resolve))
    service.phoenix.push('local:acc-1', 'new_picture', { id: 'x' })
    expect(await pushed).toEqual({ id: 'x' })
    socket.disconnect()

    service.refuseToken()
    const refused = new NodeWebSocket(`${service.socketUrl}/websocket?token=${token}&vsn=2.0.0`)
    refused.on('error', () => {})
    const status = await new Promise((resolve) =>
      refused.on('unexpected-response', (request, response) => {
        request.destroy()
        resolve(response.statusCode)
      }),
    )
    expect(status).toBe(403)
  })

  it('closes every connection it holds', async () => {
    const socket = new NodeWebSocket(`${service.socketUrl}/websocket?token=${token}&vsn=2.0.0`)
    await new Promise((resolve) => socket.on('open', resolve))
    const closed = new Promise((resolve) => socket.on('close', resolve))
    const base = service.baseUrl
    await service.close()
    await closed
    await expect(fetch(base + '/')).rejects.toThrow()
  })
})

describe('closedPort', () => {
  it('names a port nothing listens on', async () => {
    await expect(fetch(`http://127.0.0.1:${await closedPort()}/`)).rejects.toThrow()
  })
})
