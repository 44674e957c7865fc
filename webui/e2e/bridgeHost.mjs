// Starts a C++ program that hosts a page bridge and prints "ROOT <address>"
// once it listens (tests/editor/BridgeTestHost.cpp, tests/editor/EditorTestHost.cpp,
// bench/BridgeEventBench.cpp), and talks to it through its standard input; the
// lines it prints after the root are read with nextLine() or request().
//
// A host's web service is a closed loopback port unless the environment given
// names one: a host with a stored token signs in at once, and no test or
// benchmark may reach the real web service.
//
// The host leads a process group of its own, which holds whatever it starts (a
// web view's child, say). Ending the host ends that whole group: on stop(),
// when no root comes, and when this Node process exits.
import { spawn } from 'node:child_process'
import fs from 'node:fs'
import readline from 'node:readline'

// How long a host may take to close by itself after "quit", and then what it
// started to follow it, before they are ended by force; generous, as a loaded
// two-core machine needs.
const gracefulCloseMs = 30000
const childrenCloseMs = 10000

// Sends a signal to the whole process group led by the child; false when no
// process of that group is left.
function signalGroup(child, signal) {
  try {
    process.kill(-child.pid, signal)
    return true
  } catch {
    return false
  }
}

// A process as "<id> <command line>", from /proc.
function describeProcess(id) {
  try {
    return `${id} ${fs.readFileSync(`/proc/${id}/cmdline`, 'utf8').split('\0').join(' ').trim()}`
  } catch {
    return `${id} (ended)`
  }
}

// The processes of the group that still run (an ended one waiting to be reaped
// by init counts as gone), from /proc.
function liveMembers(child) {
  const members = []
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue
    let stat
    try {
      stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8')
    } catch {
      continue // ended meanwhile
    }
    // After "pid (name) ": state, parent, process group, ...
    const [state, , group] = stat.slice(stat.lastIndexOf(')') + 2).split(' ')
    if (Number(group) === child.pid && state !== 'Z') members.push(Number(entry))
  }
  return members
}

const delay = (ms) => new Promise((resolve) => setTimeout(resolve, ms))

// Waits until no process of the group runs, up to the limit.
async function groupEnded(child, limitMs) {
  const deadline = Date.now() + limitMs
  while (liveMembers(child).length > 0) {
    if (Date.now() > deadline) return false
    await delay(50)
  }
  return true
}

// Asks the group to end (SIGTERM), then kills what is left after a while.
async function endGroup(child) {
  if (liveMembers(child).length === 0 || !signalGroup(child, 'SIGTERM')) return
  if (!(await groupEnded(child, 5000))) {
    signalGroup(child, 'SIGKILL')
    await groupEnded(child, 5000)
  }
}

// Port 1 (tcpmux) on loopback: privileged, and opened by no test or ordinary program.
export const closedWebServiceBase = 'http://127.0.0.1:1'

export async function startBridgeHost(executable, args = [], { timeoutMs = 15000, env = process.env } = {}) {
  const child = spawn(executable, args, {
    stdio: ['pipe', 'pipe', 'inherit'],
    env: { ...env, VELTRIX_WEB_SERVICE_BASE: env.VELTRIX_WEB_SERVICE_BASE || closedWebServiceBase },
    detached: true,
  })
  // Whatever way this process ends, the host's group goes with it.
  const killGroupOnExit = () => signalGroup(child, 'SIGKILL')
  process.once('exit', killGroupOnExit)
  let exited = null
  const exitedPromise = new Promise((resolve) => child.once('exit', (code, signal) => resolve((exited = { code, signal }))))
  const lines = readline.createInterface({ input: child.stdout })
  const output = []
  const later = []
  const waiting = []
  let rootSeen = false

  const rootPromise = new Promise((resolve, reject) => {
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

  let root
  try {
    root = await rootPromise
  } catch (error) {
    child.stdin.destroy()
    await endGroup(child)
    process.removeListener('exit', killGroupOnExit)
    throw error
  }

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
    // Asks the host to quit and answers its exit code (null when it had to be
    // ended by a signal). Whatever of its group is still there afterwards is
    // ended too. Processes it started that still run childrenCloseMs after it
    // ended (a web view program outliving its editor, say) make this reject,
    // once they are ended: they are the host's fault.
    async stop() {
      let outlived = []
      if (exited === null) {
        child.stdin.end('quit\n')
        let timer
        const closed = await Promise.race([
          exitedPromise,
          new Promise((resolve) => (timer = setTimeout(() => resolve(null), gracefulCloseMs))),
        ])
        clearTimeout(timer)
        if (closed === null) console.error(`${executable} did not close within ${gracefulCloseMs} ms; ending its process group`)
      }
      if (exited !== null && !(await groupEnded(child, childrenCloseMs))) outlived = liveMembers(child).map(describeProcess)
      await endGroup(child)
      await exitedPromise
      process.removeListener('exit', killGroupOnExit)
      if (outlived.length > 0)
        throw new Error(`${executable} ended, but processes it started still ran ${childrenCloseMs} ms later: ${outlived.join('; ')}`)
      return exited.code
    },
  }
}
