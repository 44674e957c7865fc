// Starts a C++ program that hosts a page bridge and prints "ROOT <address>"
// once it listens (tests/editor/BridgeTestHost.cpp, tests/editor/EditorTestHost.cpp,
// bench/BridgeEventBench.cpp), and talks to it through its standard input; the
// lines it prints after the root are read with nextLine() or request().
import { spawn } from 'node:child_process'
import readline from 'node:readline'

export async function startBridgeHost(executable, args = [], { timeoutMs = 15000, env = process.env } = {}) {
  const child = spawn(executable, args, { stdio: ['pipe', 'pipe', 'inherit'], env })
  const lines = readline.createInterface({ input: child.stdout })
  const output = []
  const later = []
  const waiting = []
  let rootSeen = false

  const root = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${executable} printed no root within ${timeoutMs} ms`)), timeoutMs)
    child.once('error', (error) => {
      clearTimeout(timer)
      reject(error)
    })
    child.once('exit', (code) => {
      clearTimeout(timer)
      reject(new Error(`${executable} ended (${code}) before printing its root`))
    })
    lines.on('line', (line) => {
      if (rootSeen) {
        if (waiting.length > 0) waiting.shift().resolve(line)
        else later.push(line)
      } else if (line.startsWith('ROOT ')) {
        rootSeen = true
        clearTimeout(timer)
        resolve(line.slice(5).trim())
      } else {
        output.push(line)
      }
    })
  })

  child.once('exit', (code) => {
    for (const reader of waiting.splice(0)) reader.reject(new Error(`${executable} ended (${code})`))
  })

  function nextLine({ timeoutMs: lineTimeoutMs = 60000 } = {}) {
    if (later.length > 0) return Promise.resolve(later.shift())
    if (child.exitCode !== null) return Promise.reject(new Error(`${executable} has ended`))
    return new Promise((resolve, reject) => {
      const reader = { resolve, reject }
      const timer = setTimeout(() => {
        waiting.splice(waiting.indexOf(reader), 1)
        reject(new Error(`${executable} printed nothing within ${lineTimeoutMs} ms`))
      }, lineTimeoutMs)
      reader.resolve = (line) => {
        clearTimeout(timer)
        resolve(line)
      }
      reader.reject = (error) => {
        clearTimeout(timer)
        reject(error)
      }
      waiting.push(reader)
    })
  }

  return {
    root,
    output,
    send(command) {
      child.stdin.write(command + '\n')
    },
    nextLine,
    // Sends a command and answers the text after "OK" of its reply line;
    // rejects on an "ERROR" reply.
    async request(command) {
      child.stdin.write(command + '\n')
      const reply = await nextLine()
      if (reply === 'OK' || reply.startsWith('OK ')) return reply.slice(3)
      throw new Error(`'${command.slice(0, 60)}' failed: ${reply}`)
    },
    async stop() {
      if (child.exitCode !== null) return child.exitCode
      const exited = new Promise((resolve) => child.once('exit', (code) => resolve(code)))
      child.stdin.end('quit\n')
      const timer = setTimeout(() => child.kill('SIGKILL'), 10000)
      const code = await exited
      clearTimeout(timer)
      return code
    },
  }
}
