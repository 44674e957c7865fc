// The fake web service (fakeWebService.mjs) as a program of its own, for tests
// written in another language: it listens on a free loopback port, prints
//
//     BASE http://127.0.0.1:<port>
//
// and then takes commands on its standard input, one a line, each answered with
// one line on its standard output, "OK ..." or "ERROR <reason>":
//
//     file <name> <content type> <Base64 bytes>   serves the bytes at /files/<name>;
//                                                 answers "OK <their address>"
//     messages                                    answers "OK <JSON list of what websocket
//                                                 clients sent: { topic, event, payload, userAgent }>"
//     push <topic> <event> <JSON payload>         pushes the event to every connection that
//                                                 joined the topic; answers "OK <connections>"
//     requests <method> <path>                    answers "OK <how many such requests arrived>"
//
// The end of its input ends it (so it goes with the test that started it, however
// that test ends), after closing every connection.
//
//     node fakeWebServiceProgram.mjs [--token <token>] [--user <JSON of the /me user>]
import readline from 'node:readline'

import { startFakeWebService } from './fakeWebService.mjs'

function parseOptions(args) {
  const options = {}
  for (let i = 0; i < args.length; i += 2) {
    const [name, value] = [args[i], args[i + 1]]
    if (value === undefined) throw new Error(`no value for ${name}`)
    if (name === '--token') options.token = value
    else if (name === '--user') options.user = JSON.parse(value)
    else throw new Error(`unknown option ${name}`)
  }
  return options
}

// Splits off the first `count` words; the rest of the line is the last part.
function words(text, count) {
  const parts = []
  let rest = text
  for (let i = 0; i < count; i += 1) {
    const space = rest.indexOf(' ')
    if (space < 0) return [...parts, rest]
    parts.push(rest.slice(0, space))
    rest = rest.slice(space + 1)
  }
  return [...parts, rest]
}

function run(service, line) {
  const [command, rest = ''] = words(line, 1)

  if (command === 'file') {
    const [name, contentType, base64] = words(rest, 2)
    if (!name || !contentType || base64 === undefined) return 'ERROR file <name> <content type> <Base64 bytes>'
    return `OK ${service.addFile(name, Buffer.from(base64, 'base64'), contentType)}`
  }

  if (command === 'messages') {
    const list = service.phoenix.messages.map(({ connection, topic, event, payload }) => ({
      topic,
      event,
      payload,
      userAgent: connection.userAgent,
    }))
    return `OK ${JSON.stringify(list)}`
  }

  if (command === 'push') {
    const [topic, event, payloadText] = words(rest, 2)
    if (!topic || !event || payloadText === undefined) return 'ERROR push <topic> <event> <JSON payload>'
    let payload
    try {
      payload = JSON.parse(payloadText)
    } catch {
      return 'ERROR the payload is not JSON'
    }
    return `OK ${service.phoenix.push(topic, event, payload)}`
  }

  if (command === 'requests') {
    const [method, path] = words(rest, 1)
    if (!method || !path) return 'ERROR requests <method> <path>'
    return `OK ${service.received(method, path).length}`
  }

  return `ERROR unknown command: ${command}`
}

let options
try {
  options = parseOptions(process.argv.slice(2))
} catch (error) {
  console.error(String(error.message ?? error))
  process.exit(2)
}

const service = await startFakeWebService(options)
process.stdout.write(`BASE ${service.baseUrl}\n`)

const lines = readline.createInterface({ input: process.stdin })
lines.on('line', (line) => {
  let reply
  try {
    reply = run(service, line.trim())
  } catch (error) {
    reply = `ERROR ${String(error.message ?? error).replace(/\n/g, ' ')}`
  }
  process.stdout.write(`${reply}\n`)
})
lines.on('close', async () => {
  await service.close()
  process.exit(0)
})
