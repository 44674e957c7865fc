import { createApp } from 'vue'
import { createPinia } from 'pinia'
import App from './App.vue'
import { initialisationDataReady, pluginPlatform, releaseInitialisationData } from './juce/nativeBridge.js'
import './style.css'

// The platform the page runs on, for the style sheet's fonts.
const platform = pluginPlatform()
if (platform !== undefined) document.documentElement.dataset.platform = platform

// The plug-in may hand its longest initialisation texts (the pictures) a moment
// after this script starts; the store reads them when it is made, so the app is
// made once they are there (or have failed, and the store starts without them).
Promise.resolve(initialisationDataReady())
  .catch(() => {})
  .then(() => {
    createApp(App).use(createPinia()).mount('#app')
    // The store holds the documents now; the texts they came in are not needed again.
    releaseInitialisationData()
  })
