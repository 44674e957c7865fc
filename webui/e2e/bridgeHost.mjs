// Starts a C++ program that hosts a page bridge and prints "ROOT <address>"
// once it listens (tests/editor/BridgeTestHost.cpp, bench/BridgeEventBench.cpp),
// and talks to it through its standard input.
import { spawn } from 'node:child_process'
import readline from 'node:readline'

export async function startBridgeHost(executable, args = [], { timeoutMs = 15000 } = {}) {
  const child = spawn(executable, args, { stdio: ['pipe', 'pipe', 'inherit'] })
  const lines = readline.createInterface({ input: child.stdout })
  const output = []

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
      if (line.startsWith('ROOT ')) {
        clearTimeout(timer)
        resolve(line.slice(5).trim())
      } else {
        output.push(line)
      }
    })
  })

  return {
    root,
    output,
    send(command) {
      child.stdin.write(command + '\n')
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
