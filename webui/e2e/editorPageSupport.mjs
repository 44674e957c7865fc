// Helpers for the tests and the benchmark that drive the real page in Chromium.

// The plug-in's events, as the page listens to them.
export const pluginEventIds = [
  'appPropertiesUpdate',
  'statusUpdate',
  'parametersUpdate',
  'projectsUpdate',
  'cachedPicturesUpdate',
  'cachedPicturesHDUpdate',
  'localPicturesUpdate',
  'displayToast',
]

// A 16 x 12 JPEG picture.
export const jpegDataUrl =
  'data:image/jpeg;base64,/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDAAMCAgMCAgMDAwMEAwMEBQgFBQQEBQoHBwYIDAoMDAsKCwsNDhIQDQ4RDgsLEBYQERMUFRUVDA8XGBYUGBIUFRT/2wBDAQMEBAUEBQkFBQkUDQsNFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBT/wAARCAAMABADAREAAhEBAxEB/8QAFQABAQAAAAAAAAAAAAAAAAAAAAb/xAAUEAEAAAAAAAAAAAAAAAAAAAAA/8QAFQEBAQAAAAAAAAAAAAAAAAAAAAf/xAAUEQEAAAAAAAAAAAAAAAAAAAAA/9oADAMBAAIRAxEAPwCSXhBwAAH/2Q=='

// A 20 x 10 JPEG picture.
export const otherJpegDataUrl =
  'data:image/jpeg;base64,/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDAAMCAgMCAgMDAwMEAwMEBQgFBQQEBQoHBwYIDAoMDAsKCwsNDhIQDQ4RDgsLEBYQERMUFRUVDA8XGBYUGBIUFRT/2wBDAQMEBAUEBQkFBQkUDQsNFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBT/wAARCAAKABQDAREAAhEBAxEB/8QAFQABAQAAAAAAAAAAAAAAAAAAAAf/xAAUEAEAAAAAAAAAAAAAAAAAAAAA/8QAFgEBAQEAAAAAAAAAAAAAAAAAAAcI/8QAFBEBAAAAAAAAAAAAAAAAAAAAAP/aAAwDAQACEQMRAD8AmSNNZgAAAAP/2Q=='

// Waits until the page's application is mounted and listens to the plug-in,
// and gives the page window.storeForTests(), which answers the page's store
// (read through the mounted application, as the production build has no
// other handle on it). Then lets the page's own start-up calls settle, so
// that what a test records afterwards is its own doing.
export async function waitForPage(page) {
  await page.waitForFunction(
    () => document.querySelector('#app')?.__vue_app__ !== undefined && window.__JUCE__.backend.listeners.has('localPicturesUpdate'),
    null,
    { timeout: 30000 },
  )
  await page.evaluate(() => {
    window.storeForTests = () => document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('global')
  })
  await page.waitForTimeout(1000)
}
