import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'
import tailwindcss from '@tailwindcss/vite'

// The page is served from the plug-in's resource root (a random path prefix in the
// embedded browser), so every asset is referenced relative to index.html. The build
// yields index.html, the icon, one script and one style sheet, which the build
// system zips and compiles into the plug-in.
export default defineConfig({
  base: './',
  plugins: [vue(), tailwindcss()],
  // The page reads the page bridge's names from the bridge's own folder.
  server: { fs: { allow: ['.', '../platform/webview/pageBridgeContract.json'] } },
  build: {
    assetsDir: 'assets',
    cssCodeSplit: false,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    rolldownOptions: {
      output: {
        codeSplitting: false,
        entryFileNames: 'assets/[name]-[hash].js',
        chunkFileNames: 'assets/[name]-[hash].js',
        // The one style sheet is named after the page, like the script.
        assetFileNames: (asset) =>
          asset.names?.some((name) => name.endsWith('.css'))
            ? 'assets/index-[hash][extname]'
            : 'assets/[name]-[hash][extname]',
      },
      onLog(level, log, handler) {
        // JUCE's frontend library evaluates Android user scripts with a direct eval; it
        // is theirs and expected, so the build does not report it.
        if (log.code === 'EVAL' && log.id?.includes('juce-framework-frontend-mirror')) return
        handler(level, log)
      },
    },
  },
  test: {
    environment: 'jsdom',
    include: ['tests/**/*.test.js'],
    restoreMocks: true,
  },
})
