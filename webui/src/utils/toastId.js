// Toast ids: "t", the current time in milliseconds, "-" and a random number from 0 to 99.
// Two toasts made in the same millisecond may share an id, and then leave together.
export function newToastId(now = Date.now(), random = Math.random) {
  return `t${now}-${Math.floor(random() * 100)}`
}
