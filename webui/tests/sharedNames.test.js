// The names the page and the plug-in both spell live in src/bridgeContract.json, which
// the plug-in's build reads too. These tests tie the page's end to the file: the
// page's constants give every name of the file with its value, and no source of the
// page spells one of them itself (sharedNamesRenamed.test.js runs the page on a file
// whose names all differ).
import { describe, expect, it } from 'vitest'
import { readFileSync, readdirSync } from 'node:fs'
import { join, relative } from 'node:path'
import {
  APP_PROPERTIES_UPDATE_EVENT,
  AppProperty,
  CACHED_PICTURES_HD_UPDATE_EVENT,
  CACHED_PICTURES_UPDATE_EVENT,
  DEFAULT_MAX_DIMENSION,
  DEFAULT_TRACK_TITLE,
  DISPLAY_TOAST,
  InitialisationKey,
  LOCAL_PICTURES_UPDATE_EVENT,
  LocalPictureKey,
  MIN_HEIGHT,
  MIN_WIDTH,
  Mode,
  Native,
  PARAMETERS_UPDATE_EVENT,
  PROJECTS_UPDATE_EVENT,
  StateKey,
  STATUS_RECORD,
  STATUS_UPDATE_EVENT,
  StatusKey,
  ToastKey,
  ToastType,
} from '../src/constants.js'

const SOURCES = join(import.meta.dirname, '../src')
const contract = JSON.parse(readFileSync(join(SOURCES, 'bridgeContract.json'), 'utf8'))
// The page bridge's own names, of which the page spells a few (its properties
// of window.__JUCE__ and the framework's platform key).
const bridgeNames = JSON.parse(readFileSync(join(import.meta.dirname, '../../platform/webview/pageBridgeContract.json'), 'utf8'))

// Groups the page takes whole, and the names it gives a name of its own.
const GROUPS = [
  ['natives', Native],
  ['initialisationData', InitialisationKey],
  ['appProperties', AppProperty],
  ['stateTree', StateKey],
  ['status', StatusKey],
  ['localPicture', LocalPictureKey],
  ['toast', ToastKey],
]
const NAMES = [
  ['events', 'appPropertiesUpdate', APP_PROPERTIES_UPDATE_EVENT],
  ['events', 'statusUpdate', STATUS_UPDATE_EVENT],
  ['events', 'parametersUpdate', PARAMETERS_UPDATE_EVENT],
  ['events', 'projectsUpdate', PROJECTS_UPDATE_EVENT],
  ['events', 'cachedPicturesUpdate', CACHED_PICTURES_UPDATE_EVENT],
  ['events', 'cachedPicturesHDUpdate', CACHED_PICTURES_HD_UPDATE_EVENT],
  ['events', 'localPicturesUpdate', LOCAL_PICTURES_UPDATE_EVENT],
  ['events', 'displayToast', DISPLAY_TOAST],
  ['modes', 'account', Mode.Cloud],
  ['modes', 'local', Mode.Local],
  ['toastTypes', 'success', ToastType.Success],
  ['toastTypes', 'error', ToastType.Error],
  ['toastTypes', 'info', ToastType.Info],
  ['editor', 'minimumWidth', MIN_WIDTH],
  ['editor', 'minimumHeight', MIN_HEIGHT],
  ['', 'defaultTrackTitle', DEFAULT_TRACK_TITLE],
  ['', 'statusRecord', STATUS_RECORD],
  ['', 'defaultMaxDimensionCloud', DEFAULT_MAX_DIMENSION],
]

function namesOfFile() {
  return Object.entries(contract).flatMap(([group, value]) =>
    value !== null && typeof value === 'object' ? Object.keys(value).map((member) => `${group}.${member}`) : [`.${group}`],
  )
}

describe('the page\'s constants', () => {
  it.each(GROUPS)('give the group %s of the contract file as it is', (group, constants) => {
    expect({ ...constants }).toEqual(contract[group])
  })

  it.each(NAMES)('give %s.%s', (group, member, constant) => {
    expect(constant).toBe(group === '' ? contract[member] : contract[group][member])
  })

  it('leave no name of the contract file out, and name none it lacks', () => {
    const covered = [
      ...GROUPS.flatMap(([group, constants]) => Object.keys(constants).map((member) => `${group}.${member}`)),
      ...NAMES.map(([group, member]) => `${group}.${member}`),
    ]
    expect(covered.toSorted()).toEqual(namesOfFile().toSorted())
  })
})

// What the scan below finds in a script: string literals (a template literal's text),
// member names after "." or "?." with the first name of their chain, and numbers,
// outside comments and regular expressions, by line.
function tokensOf(source) {
  const tokens = []
  let line = 1
  let i = 0
  let lastSignificant = '' // the last character of the last token, for "/" after it
  let lastWord = ''
  let chainRoot = ''
  const isWordStart = (c) => /[A-Za-z_$]/.test(c)
  const isWord = (c) => /[A-Za-z0-9_$]/.test(c)
  const advance = (to) => {
    for (; i < to && i < source.length; i++) if (source[i] === '\n') line++
  }
  const quoted = (quote) => {
    let j = i + 1
    while (j < source.length && source[j] !== quote) j += source[j] === '\\' ? 2 : 1
    return j
  }

  while (i < source.length) {
    const c = source[i]
    if (source.startsWith('//', i)) {
      advance(source.indexOf('\n', i) < 0 ? source.length : source.indexOf('\n', i))
    } else if (source.startsWith('/*', i)) {
      const end = source.indexOf('*/', i + 2)
      advance(end < 0 ? source.length : end + 2)
    } else if (c === '/' && (lastSignificant === '' || /[(,=:[!&|?{};]/.test(lastSignificant) || lastWord === 'return')) {
      let j = i + 1
      let inClass = false
      while (j < source.length && (inClass || source[j] !== '/')) {
        if (source[j] === '\\') j++
        else if (source[j] === '[') inClass = true
        else if (source[j] === ']') inClass = false
        j++
      }
      advance(j + 1)
      lastSignificant = '/'
      lastWord = ''
    } else if (c === '"' || c === "'" || c === '`') {
      const end = quoted(c)
      tokens.push({ kind: 'text', value: source.slice(i + 1, end), line })
      advance(end + 1)
      lastSignificant = c
      lastWord = ''
    } else if (isWordStart(c)) {
      let j = i
      while (j < source.length && isWord(source[j])) j++
      const word = source.slice(i, j)
      if (lastSignificant === '.') {
        tokens.push({ kind: 'member', value: word, root: chainRoot, line })
      } else {
        chainRoot = word
      }
      advance(j)
      lastSignificant = word.at(-1)
      lastWord = word
    } else if (/[0-9]/.test(c)) {
      let j = i
      while (j < source.length && /[0-9A-Za-z_.]/.test(source[j])) j++
      tokens.push({ kind: 'number', value: source.slice(i, j), line })
      advance(j)
      lastSignificant = '0'
      lastWord = ''
    } else {
      if (!/\s/.test(c)) {
        // A spread's dots come before no member.
        lastSignificant = c === '.' && source[i - 1] === '.' ? '..' : c
        lastWord = ''
      }
      advance(i + 1)
    }
  }
  return tokens
}

// The page's scripts: every .js file and the script blocks of every .vue file.
function pageScripts() {
  const scripts = []
  const walk = (folder) => {
    for (const entry of readdirSync(folder, { withFileTypes: true })) {
      const path = join(folder, entry.name)
      if (entry.isDirectory()) walk(path)
      else if (entry.name.endsWith('.js')) scripts.push({ path, text: readFileSync(path, 'utf8') })
      else if (entry.name.endsWith('.vue')) {
        const text = readFileSync(path, 'utf8')
        for (const block of text.matchAll(/<script[^>]*>([\s\S]*?)<\/script>/g)) {
          const offset = text.slice(0, block.index).split('\n').length - 1
          scripts.push({ path, text: '\n'.repeat(offset) + block[1] })
        }
      }
    }
  }
  walk(SOURCES)
  return scripts
}

describe('the scan for spelled names', () => {
  it('finds literals, members with their chain and numbers, outside comments and regular expressions', () => {
    const tokens = tokensOf("// 'a'\nf('logged', x?.status.logged, 1134) /* 'b' */\nconst r = /[\"']/g; `t` + StatusKey.logged\n// a comment.\ng({ ...logged })")
    expect(tokens.map((t) => `${t.line}:${t.kind}:${t.value}${t.root ? `<${t.root}` : ''}`)).toEqual([
      '2:text:logged',
      '2:member:status<x',
      '2:member:logged<x',
      '2:number:1134',
      '3:text:t',
      '3:member:logged<StatusKey',
    ])
  })
})

// No source of the page spells a shared name itself: it takes it from the contract,
// so that the file stays the one home of the name. Words that the page's own
// names or other formats use too are left to sharedNamesRenamed.test.js: the
// initialisation keys (also the store's fields), the members of the local picture
// records and toasts but "local_path" (also the web service's items and the page's
// own toasts), the toast types (also the alerts' kinds) and the default track
// title (also a label); and of the numbers only those no other use shares.
describe('the page\'s sources', () => {
  const literal = new Map() // text -> where the contract has it
  const member = new Map() // the members of the plug-in's documents the page reads
  for (const [group, value] of Object.entries(contract)) {
    if (['initialisationData', 'toastTypes', 'toast', 'defaultTrackTitle'].includes(group)) continue
    if (typeof value === 'string') literal.set(value, group)
    else if (value !== null && typeof value === 'object') {
      for (const [name, text] of Object.entries(value)) {
        if (typeof text !== 'string' || (group === 'localPicture' && name !== 'local_path')) continue
        literal.set(text, `${group}.${name}`)
        if (['stateTree', 'status', 'localPicture'].includes(group)) member.set(text, `${group}.${name}`)
      }
    }
  }
  const size = String(contract.defaultMaxDimensionCloud)
  literal.set(size, 'defaultMaxDimensionCloud')
  for (const [name, text] of Object.entries(bridgeNames.page)) {
    literal.set(text, `page bridge: page.${name}`)
    member.set(text, `page bridge: page.${name}`)
  }
  for (const [name, text] of Object.entries(bridgeNames.juce)) if (text.startsWith('__')) literal.set(text, `page bridge: juce.${name}`)
  literal.set(bridgeNames.paths.folder, 'page bridge: paths.folder')

  // Where the same text is another name of the page's own, with the reason.
  const allowed = {
    // The store's action that shows a toast, named like the event that brings it.
    'events/pluginEvents.js': ['displayToast'],
  }
  // Chains that begin with these read the name from the contract.
  const contractRoots = new Set(['contract', 'bridgeNames', 'Native', 'AppProperty', 'StateKey', 'StatusKey', 'LocalPictureKey'])

  it('spell no shared name themselves', () => {
    const scripts = pageScripts()
    const found = []
    for (const { path, text } of scripts) {
      const file = relative(SOURCES, path)
      const report = (token, what) => {
        if (!(allowed[file] ?? []).includes(token.value)) found.push(`${file}:${token.line}: ${token.value} (${what})`)
      }
      for (const token of tokensOf(text)) {
        if (token.kind === 'text' && literal.has(token.value)) report(token, literal.get(token.value))
        else if (token.kind === 'member' && member.has(token.value) && !contractRoots.has(token.root)) report(token, member.get(token.value))
        else if (token.kind === 'number' && token.value === size) report(token, 'defaultMaxDimensionCloud')
      }
    }
    expect(scripts.length).toBeGreaterThan(40)
    expect(found).toEqual([])
  })
})
