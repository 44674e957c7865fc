// The maker's web service, faked for the end-to-end tests: a real HTTP server
// on 127.0.0.1 (a free port) that both the plug-in (VELTRIX_WEB_SERVICE_BASE)
// and the page in the browser talk to, with the CORS answers a browser needs
// for the page's own calls. One port serves:
//
//   GET  /                                the web root (the plug-in's reachability check)
//   GET  /api/v1/me                       the signed-in user ({ user: { id, email, account_id } })
//   GET  /api/v1/projects                 the projects model ({ projects: { <id>: project } })
//   GET  /api/v1/projects/<id>            one project
//   POST /api/v1/projects/                { project: { title } }            -> 201 the new project
//   POST /api/v1/tracks/                  { version_id, track: { title } }  -> 201 the new track
//   PUT  /api/v1/pictures/<id>            { project_id, track_id, picture: { description } }
//                                                                           -> 201 the changed item
//   GET  /files/<name>                    picture files (the items' url.full)
//   POST /qrtoken/generate                { request_id }         -> { qrcode, token }
//   POST /qrtoken/validated               { request_id, token }  -> {} or { jwt } once approved
//   GET  /api/plugin-version?os=<os>      { version_number, version_text }
//   ws   /socket/websocket?token=..&vsn=2.0.0   Phoenix Channels (JSON, "2.0.0")
//
// holdAnswers() keeps the answers to one method and path waiting, as a slow
// service does. The /api/v1 calls and the websocket want "Bearer <token>" (the token as a query
// parameter on the websocket); refuseToken() makes them answer 401 (the
// websocket 403), as a service that no longer knows the token does. Every
// request is recorded, with the time it arrived (Date.now()). close() ends every connection, so nothing outlives a test.
import http from 'node:http'
import net from 'node:net'

import { PhoenixServer } from '../tests/support/phoenixServer.js'

// A 1 x 1 PNG picture as Base64 (the QR code the sign-in dialog shows).
const qrPngBase64 =
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg=='

const corsHeaders = {
  'Access-Control-Allow-Origin': '*',
  'Access-Control-Allow-Methods': 'GET, POST, PUT, DELETE, OPTIONS',
  'Access-Control-Allow-Headers': 'Content-Type, Authorization',
  'Access-Control-Max-Age': '600',
}

const delay = (ms) => new Promise((resolve) => setTimeout(resolve, ms))

function clone(value) {
  return value === undefined ? undefined : JSON.parse(JSON.stringify(value))
}

export class FakeWebService {
  // token: the user token the service knows; user: the /me answer's user;
  // projects: the projects model's `projects` record (copied).
  constructor({ token = 'e2e-token', user, projects = {}, version = { version_number: 1, version_text: '1.0.0' } } = {}) {
    this.token = token
    this.user = user ?? { id: 'u1', email: 'u1@service.test', account_id: 'acc-1' }
    this.model = { projects: clone(projects) }
    this.version = clone(version)
    this.files = new Map()
    this.requests = []
    this.refusal = null
    this.qrCodes = new Map() // request id -> { token, jwt }
    this.nextId = 1
    this.sockets = new Set()
    this.phoenix = new PhoenixServer()
    this.held = [] // { method, path, until } whose answers wait
  }

  // From now on the answers to requests of this method and path wait until the
  // returned function is called (a slow service).
  holdAnswers(method, path) {
    let release
    const until = new Promise((resolve) => (release = resolve))
    const hold = { method, path, until }
    this.held.push(hold)
    return () => {
      this.held = this.held.filter((h) => h !== hold)
      release()
    }
  }

  async start() {
    this.server = http.createServer((request, response) => this.receive(request, response))
    this.server.on('connection', (socket) => {
      this.sockets.add(socket)
      socket.on('close', () => this.sockets.delete(socket))
    })
    this.phoenix.attach(this.server, '/socket/websocket', (url) => {
      this.requests.push({ method: 'WEBSOCKET', path: url.pathname, target: url.pathname + url.search, query: url.searchParams, headers: {}, body: '', json: undefined, at: Date.now() })
      if (this.refusal !== null) return 403
      return url.searchParams.get('token') === this.token ? true : 403
    })
    await new Promise((resolve, reject) => {
      this.server.once('error', reject)
      this.server.listen(0, '127.0.0.1', resolve)
    })
    return this
  }

  // "http://127.0.0.1:<port>", what VELTRIX_WEB_SERVICE_BASE takes.
  get baseUrl() {
    return `http://127.0.0.1:${this.server.address().port}`
  }

  // The websocket address the plug-in derives from the base ("ws://.../socket").
  get socketUrl() {
    return this.phoenix.url
  }

  // Ends every HTTP and websocket connection and stops listening.
  async close() {
    if (!this.server) return
    await this.phoenix.stop()
    for (const socket of this.sockets) socket.destroy()
    await new Promise((resolve) => this.server.close(() => resolve()))
    this.server = null
  }

  // From now on the /api/v1 calls answer this status (the plug-in signs out
  // on 400 or 401) and the websocket refuses its upgrade; null accepts again.
  refuseToken(status = 401) {
    this.refusal = status
  }

  // Serves bytes at /files/<name>; answers the full address for an item's url.full.
  addFile(name, bytes, contentType = 'image/jpeg') {
    this.files.set(name, { bytes: Buffer.from(bytes), contentType })
    return `${this.baseUrl}/files/${encodeURIComponent(name)}`
  }

  // The sign-in code of this request id validates to the token from now on.
  approveQrCode(requestId, jwt = this.token) {
    const code = this.qrCodes.get(requestId)
    if (code) code.jwt = jwt
    return code !== undefined
  }

  // The requests received, optionally only those of one method and path
  // (without the query; percent-encoding kept).
  received(method, path) {
    return this.requests.filter((r) => (method === undefined || r.method === method) && (path === undefined || r.path === path))
  }

  forget() {
    this.requests.length = 0
  }

  // Waits until at least `count` requests of the method and path arrived.
  async waitFor(method, path, { count = 1, timeoutMs = 30000 } = {}) {
    const deadline = Date.now() + timeoutMs
    while (this.received(method, path).length < count) {
      if (Date.now() > deadline)
        throw new Error(`the service received ${this.received(method, path).length} of ${count} ${method} ${path} within ${timeoutMs} ms`)
      await delay(50)
    }
    return this.received(method, path)
  }

  newId(prefix) {
    return `${prefix}-${this.nextId++}`
  }

  // ---- HTTP ----

  receive(request, response) {
    const chunks = []
    request.on('data', (chunk) => chunks.push(chunk))
    request.on('end', () => {
      const url = new URL(request.url, 'http://127.0.0.1')
      const body = Buffer.concat(chunks).toString('utf8')
      let json
      try {
        json = body === '' ? undefined : JSON.parse(body)
      } catch {
        json = undefined
      }
      const entry = { method: request.method, path: url.pathname, target: request.url, query: url.searchParams, headers: request.headers, body, json, at: Date.now() }
      if (request.method !== 'OPTIONS') this.requests.push(entry)
      const answer = () => {
        try {
          this.route(entry, url, response)
        } catch (error) {
          this.send(response, 500, { error: String(error) })
        }
      }
      const hold = this.held.find((h) => h.method === entry.method && h.path === entry.path)
      if (hold) hold.until.then(answer)
      else answer()
    })
  }

  send(response, status, value, contentType = 'application/json') {
    const bytes = Buffer.isBuffer(value) ? value : Buffer.from(typeof value === 'string' ? value : JSON.stringify(value))
    response.writeHead(status, { ...corsHeaders, 'Content-Type': contentType, 'Content-Length': bytes.length })
    response.end(bytes)
  }

  authorised(entry) {
    return this.refusal === null && entry.headers.authorization === `Bearer ${this.token}`
  }

  route(entry, url, response) {
    const { method, path } = entry
    const api = path.startsWith('/api/v1/') ? path.slice('/api/v1'.length) : null

    if (method === 'OPTIONS') return this.send(response, 204, '')
    if (method === 'GET' && path === '/') return this.send(response, 200, '<html><body>service</body></html>', 'text/html')

    if (method === 'GET' && path.startsWith('/files/')) {
      const file = this.files.get(decodeURIComponent(path.slice('/files/'.length)))
      return file ? this.send(response, 200, file.bytes, file.contentType) : this.send(response, 404, { error: 'not found' })
    }

    if (method === 'GET' && path === '/api/plugin-version')
      return this.version ? this.send(response, 200, this.version) : this.send(response, 404, { error: 'not found' })

    if (method === 'POST' && path === '/qrtoken/generate') {
      const requestId = entry.json?.request_id
      if (typeof requestId !== 'string' || requestId === '') return this.send(response, 400, { error: 'request_id missing' })
      const code = { token: `CODE-${this.nextId++}`, jwt: null }
      this.qrCodes.set(requestId, code)
      return this.send(response, 200, { qrcode: qrPngBase64, token: code.token })
    }

    if (method === 'POST' && path === '/qrtoken/validated') {
      const code = this.qrCodes.get(entry.json?.request_id)
      if (!code || code.token !== entry.json?.token) return this.send(response, 404, { error: 'unknown code' })
      return this.send(response, 200, code.jwt ? { jwt: code.jwt } : {})
    }

    if (api === null) return this.send(response, 404, { error: 'not found' })
    if (!this.authorised(entry)) return this.send(response, this.refusal ?? 401, { error: 'unauthorized' })

    if (method === 'GET' && api === '/me') return this.send(response, 200, { user: this.user })
    if (method === 'GET' && api === '/projects') return this.send(response, 200, this.model)

    const projectMatch = api.match(/^\/projects\/([^/]+)$/)
    if (method === 'GET' && projectMatch) {
      const project = this.model.projects[decodeURIComponent(projectMatch[1])]
      return project ? this.send(response, 200, project) : this.send(response, 404, { error: 'not found' })
    }

    if (method === 'POST' && api === '/projects/') return this.createProject(entry, response)
    if (method === 'POST' && api === '/tracks/') return this.createTrack(entry, response)

    const pictureMatch = api.match(/^\/pictures\/([^/]+)$/)
    if (method === 'PUT' && pictureMatch) return this.editPicture(decodeURIComponent(pictureMatch[1]), entry, response)

    return this.send(response, 404, { error: 'not found' })
  }

  // A new project comes with its first version, as the service makes it.
  createProject(entry, response) {
    const title = entry.json?.project?.title
    if (typeof title !== 'string' || title === '') return this.send(response, 422, { error: 'title missing' })
    const id = this.newId('project')
    const versionId = this.newId('version')
    const project = {
      id,
      title,
      versions: { [versionId]: { id: versionId, title: 'v1', inserted_at: new Date().toISOString(), tracks: {} } },
    }
    this.model.projects[id] = project
    return this.send(response, 201, project)
  }

  findVersion(versionId) {
    for (const project of Object.values(this.model.projects))
      if (project.versions && project.versions[versionId]) return project.versions[versionId]
    return null
  }

  createTrack(entry, response) {
    const versionId = entry.json?.version_id
    const title = entry.json?.track?.title
    const version = this.findVersion(versionId)
    if (!version) return this.send(response, 404, { error: 'no such version' })
    if (typeof title !== 'string' || title === '') return this.send(response, 422, { error: 'title missing' })
    const id = this.newId('track')
    const track = { id, title, items: {} }
    version.tracks = version.tracks ?? {}
    version.tracks[id] = track
    return this.send(response, 201, track)
  }

  editPicture(pictureId, entry, response) {
    const { project_id: projectId, track_id: trackId, picture } = entry.json ?? {}
    const project = this.model.projects[projectId]
    let item = null
    for (const version of Object.values(project?.versions ?? {})) {
      const track = version.tracks?.[trackId]
      if (track?.items?.[pictureId]) item = track.items[pictureId]
    }
    if (!item) return this.send(response, 404, { error: 'no such picture' })
    if (typeof picture?.description !== 'string') return this.send(response, 422, { error: 'description missing' })
    item.description = picture.description
    return this.send(response, 201, item)
  }
}

export async function startFakeWebService(options) {
  return new FakeWebService(options).start()
}

// A loopback port on which nothing listens (a service that cannot be reached).
export async function closedPort() {
  const server = net.createServer()
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
  const { port } = server.address()
  await new Promise((resolve) => server.close(resolve))
  return port
}
