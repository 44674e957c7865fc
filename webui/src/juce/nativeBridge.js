// The page's only way to the plug-in: JUCE's frontend library and the window.__JUCE__
// object that the plug-in injects before the page's scripts run. Without the plug-in
// (a plain browser during development) the library installs a placeholder object, so
// native calls stay pending and no event ever arrives, but nothing throws.
import { getNativeFunction } from 'juce-framework-frontend-mirror'
// The names of the page bridge's own that the page spells (the bridge's C++ and its
// bootstrap script spell them too).
import bridgeNames from '../../../platform/webview/pageBridgeContract.json'

const nativeFunctions = new Map()

function juce() {
  return window.__JUCE__
}

// Answers the callable for a native function, made once per name.
export function nativeFunction(name) {
  let fn = nativeFunctions.get(name)
  if (fn === undefined) {
    fn = getNativeFunction(name)
    nativeFunctions.set(name, fn)
  }
  return fn
}

// Calls a native function with the arguments as JSON values; the promise resolves with
// the plug-in's answer.
export function callNative(name, ...args) {
  return nativeFunction(name)(...args)
}

export function addPluginEventListener(eventId, listener) {
  return juce().backend.addEventListener(eventId, listener)
}

export function removePluginEventListener(registration) {
  juce().backend.removeEventListener(registration)
}

// The text the plug-in handed over under an initialisation-data key, or undefined when
// the key is absent. JUCE hands every key as a list of the values given under it; each
// of ours holds one JSON text, which is what the list's text form gives back.
export function initialisationText(key) {
  const data = juce()?.initialisationData
  if (data === undefined || data === null || !Object.hasOwn(data, key)) return undefined
  const value = data[key]
  if (value === undefined || value === null) return undefined
  return String(value)
}

// The platform the plug-in runs on, as it hands it over, or undefined.
export function pluginPlatform() {
  return initialisationText(bridgeNames.juce.platform)
}

// A promise that settles once every initialisation text has arrived or failed;
// undefined without the plug-in.
export function initialisationDataReady() {
  return juce()?.[bridgeNames.page.initialisationDataReady]
}

// The initialisation-data keys whose documents the page started without: the plug-in
// did not have them ready in time, or they could not be fetched. Complete once
// initialisationDataReady() has settled; empty without the plug-in.
export function missingInitialisationKeys() {
  const missing = juce()?.[bridgeNames.page.initialisationDataMissing]
  return Array.isArray(missing) ? [...missing] : []
}

// The app is made from the initialisation data: the page lets go of its long texts (the
// pictures), and so may the plug-in.
export function releaseInitialisationData() {
  const release = juce()?.[bridgeNames.page.releaseInitialisationData]
  if (typeof release === 'function') release()
}
