// The page's lint rules: JavaScript's recommended set and eslint-plugin-vue's
// recommended set for the components. `npm test` runs it before the tests.
import js from '@eslint/js'
import pluginVue from 'eslint-plugin-vue'
import globals from 'globals'

export default [
  { ignores: ['dist/**', 'node_modules/**'] },
  js.configs.recommended,
  ...pluginVue.configs['flat/recommended'],
  {
    files: ['src/**/*.{js,vue}'],
    languageOptions: { globals: globals.browser },
  },
  {
    files: ['**/*.vue'],
    rules: {
      // The page's one-word component names are the names its views are known by
      // (the navigation bar, the two views, the footer, ...).
      'vue/multi-word-component-names': [
        'error',
        { ignores: ['Cloud', 'Footer', 'Local', 'Login', 'Navbar', 'Picture', 'Settings', 'Toast'] },
      ],
      // A line break inside an element adds white space to its text, which the page
      // shows (several labels keep their spaces with whitespace-pre): where an
      // element's content starts and ends is left as written.
      'vue/singleline-html-element-content-newline': 'off',
      'vue/multiline-html-element-content-newline': 'off',
    },
  },
  {
    files: ['tests/**/*.js'],
    languageOptions: { globals: { ...globals.browser, ...globals.node } },
  },
  {
    // The end-to-end suites run in Node and hand functions to the browser page.
    files: ['e2e/**/*.mjs'],
    languageOptions: { globals: { ...globals.browser, ...globals.node } },
  },
  {
    files: ['vite.config.js', 'eslint.config.js'],
    languageOptions: { globals: globals.node },
  },
]
