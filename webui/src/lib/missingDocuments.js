// The native functions that send again the documents whose initialisation data the page
// started without (see missingInitialisationKeys). The settings, status and parameters
// are asked for at every start anyway; the projects by the cloud view and the pictures by
// the local view, so in the other mode they are asked for here.
import { InitialisationKey, Native } from '../constants.js'

const PICTURE_KEYS = [InitialisationKey.cachedPictures, InitialisationKey.cachedPicturesHD, InitialisationKey.localPictures]

export function nativesForMissingDocuments(missingKeys) {
  const natives = []
  // The local pictures' native sends the local, downscaled and full-size pictures, in
  // either mode.
  if (PICTURE_KEYS.some((key) => missingKeys.includes(key))) natives.push(Native.sendLocalPictures)
  if (missingKeys.includes(InitialisationKey.projects)) natives.push(Native.sendProjects)
  return natives
}
