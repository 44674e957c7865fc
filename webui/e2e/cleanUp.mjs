// The end of an end-to-end suite or of one host in it: every step runs, in
// order, even when an earlier one failed (a host that did not end cleanly must
// still leave its fake web service closed and its home, which holds a token,
// removed); the first failure is thrown once all have run.
import assert from 'node:assert/strict'
import fs from 'node:fs'

export async function cleanUp(...steps) {
  let failure = null
  for (const step of steps) {
    try {
      await step()
    } catch (error) {
      failure ??= error
    }
  }
  if (failure !== null) throw failure
}

// Steps for cleanUp(); each does nothing for what was never made.
export const closing = (thing) => async () => {
  if (thing) await thing.close()
}

export const stoppingCleanly = (host) => async () => {
  if (host) assert.equal(await host.stop(), 0, 'the host ends cleanly')
}

export const removing = (folder) => () => {
  if (folder) fs.rmSync(folder, { recursive: true, force: true })
}
