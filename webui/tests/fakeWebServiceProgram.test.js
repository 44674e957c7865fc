// @vitest-environment node
// The fake web service run as a program by tests in another language: what it
// prints when it listens, its commands, and that the end of its input ends it.
import { afterEach, describe, expect, it, vi } from 'vitest'
import { spawn } from 'node:child_process'
import path from 'node:path'
import readline from 'node:readline'
import { fileURLToPath } from 'node:url'
import { Socket } from 'phoenix'
import { WebSocket as NodeWebSocket } from 'ws'

// Real sockets and child processes: a loaded two-core machine needs more than
// the default five seconds a test.
vi.setConfig({ testTimeout: 60000, hookTimeout: 60000 })

const program = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../e2e/fakeWebServiceProgram.mjs')
const token = 'program-token'

let running = []

afterEach(() => {
  for (const child of running) if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL')
  running = []
})

// Starts the program; answers its base address and a function that sends a
// command and answers the reply line.
async function startProgram(args) {
  const child = spawn(process.execPath, [program, ...args], { stdio: ['pipe', 'pipe', 'inherit'] })
  running.push(child)
  const lines = readline.createInterface({ input: child.stdout })
  const queue = []
  const waiting = []
  lines.on('line', (line) => (waiting.length > 0 ? waiting.shift()(line) : queue.push(line)))
  const nextLine = () => (queue.length > 0 ? Promise.resolve(queue.shift()) : new Promise((resolve) => waiting.push(resolve)))

  const first = await nextLine()
  expect(first).toMatch(/^BASE http:\/\/127\.0\.0\.1:\d+$/)
  return {
    child,
    base: first.slice('BASE '.length),
    command(line) {
      child.stdin.write(line + '\n')
      return nextLine()
    },
  }
}

describe('the fake web service program', () => {
  it('serves files, pushes to joined channels and reports what clients sent', async () => {
    const service = await startProgram(['--token', token, '--user', '{"id":"u9","email":"u9@service.test","account_id":9}'])

    const me = await fetch(`${service.base}/api/v1/me`, { headers: { Authorization: `Bearer ${token}` } })
    expect(await me.json()).toEqual({ user: { id: 'u9', email: 'u9@service.test', account_id: 9 } })

    const fileReply = await service.command('file phone.jpg image/jpeg /9j/4A==')
    expect(fileReply).toBe(`OK ${service.base}/files/phone.jpg`)
    const file = await fetch(`${service.base}/files/phone.jpg`)
    expect(file.headers.get('content-type')).toBe('image/jpeg')
    expect([...new Uint8Array(await file.arrayBuffer())]).toEqual([0xff, 0xd8, 0xff, 0xe0])
    expect(await service.command('requests GET /files/phone.jpg')).toBe('OK 1')

    expect(await service.command('push local_instance:9_12345 new_picture {}')).toBe('OK 0')

    const socket = new Socket(`${service.base.replace('http:', 'ws:')}/socket`, { params: { token }, transport: NodeWebSocket })
    socket.connect()
    const channel = socket.channel('local_instance:9_12345', { a: 1 })
    await new Promise((resolve, reject) => channel.join().receive('ok', resolve).receive('error', reject).receive('timeout', reject))
    const received = new Promise((resolve) => channel.on('new_picture', resolve))
    expect(await service.command('push local_instance:9_12345 new_picture {"url":"x y","description":"two words"}')).toBe('OK 1')
    expect(await received).toEqual({ url: 'x y', description: 'two words' })

    const messages = JSON.parse((await service.command('messages')).slice('OK '.length))
    expect(messages.filter((m) => m.event === 'phx_join')).toEqual([
      { topic: 'local_instance:9_12345', event: 'phx_join', payload: { a: 1 }, userAgent: '' },
    ])
    socket.disconnect()
  })

  it('refuses what it cannot do with a reason', async () => {
    const service = await startProgram([])
    const cases = [
      ['push topic new_picture {not json', 'ERROR the payload is not JSON'],
      ['push topic', 'ERROR push <topic> <event> <JSON payload>'],
      ['file only-a-name', 'ERROR file <name> <content type> <Base64 bytes>'],
      ['requests GET', 'ERROR requests <method> <path>'],
      ['shutdown', 'ERROR unknown command: shutdown'],
    ]
    for (const [line, reply] of cases) expect(await service.command(line), line).toBe(reply)
  })

  it('ends, closing its port, when its input ends', async () => {
    const service = await startProgram([])
    const ended = new Promise((resolve) => service.child.once('exit', (code) => resolve(code)))
    service.child.stdin.end()
    expect(await ended).toBe(0)
    await expect(fetch(`${service.base}/`)).rejects.toThrow()
  })

  it('stops at an unknown option', async () => {
    const child = spawn(process.execPath, [program, '--port', '1'], { stdio: ['pipe', 'ignore', 'ignore'] })
    running.push(child)
    expect(await new Promise((resolve) => child.once('exit', resolve))).toBe(2)
  })
})
