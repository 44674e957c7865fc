// The latest plug-in version the web service offers for a platform.
import { requestJson } from './webServiceRequest.js'
import { textOf } from '../utils/records.js'

export const pluginVersionApi = {
  // Answers { version_number, version_text }, or null when the request fails.
  getLastVersion(platform) {
    const os = encodeURIComponent(textOf(platform))
    return requestJson('GET', `/api/plugin-version?os=${os}`)
  },
}
