// The latest plug-in version the web service offers for a platform.
import { requestJson } from './webServiceRequest.js'

export const pluginVersionApi = {
  // Answers { version_number, version_text }, or null when the request fails.
  getLastVersion(platform) {
    const os = encodeURIComponent(platform === undefined || platform === null ? '' : String(platform))
    return requestJson('GET', `/api/plugin-version?os=${os}`)
  },
}
