// The page's own requests to the web service: JSON bodies and replies, the header
// "Content-Type" "application/json" and no other credentials. The base address is the
// settings value baseUrl at the moment of the request.
import { useGlobalStore } from '../stores/global.js'
import { AppProperty } from '../constants.js'

export function webServiceBase() {
  const base = useGlobalStore().appProperties?.[AppProperty.baseUrl]
  return typeof base === 'string' ? base : ''
}

// Answers the parsed JSON reply, or null when the request fails in any way (no
// connection, a reply that is not JSON).
export async function requestJson(method, path, body) {
  try {
    const options = { method, headers: { 'Content-Type': 'application/json' } }
    if (body !== undefined) options.body = JSON.stringify(body)
    const response = await fetch(webServiceBase() + path, options)
    return await response.json()
  } catch (error) {
    console.error(`Web service request ${method} ${path} failed`, error)
    return null
  }
}
