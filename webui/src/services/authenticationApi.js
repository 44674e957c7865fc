// Sign-in by QR code: the web service hands out a code for a request id, and answers
// the user token once the code has been confirmed on the mobile app.
import { requestJson } from './webServiceRequest.js'

export const authenticationApi = {
  // Answers { qrcode, token } (the QR picture as Base64 PNG and the code text), or null.
  generate(requestId) {
    return requestJson('POST', '/qrtoken/generate', { request_id: requestId })
  },

  // Answers the reply, which carries jwt once the code has been confirmed, or null.
  validated(requestId, token) {
    return requestJson('POST', '/qrtoken/validated', { request_id: requestId, token })
  },
}
