import js from '@eslint/js';
import pluginVue from 'eslint-plugin-vue';
import tseslint from 'typescript-eslint';
import prettier from 'eslint-config-prettier';
import globals from 'globals';

// Imports across folders go through the @/ alias, so a file reads the same wherever it sits.
const aliasOnly = { group: ['../*'], message: 'Import across folders with the @/ alias.' };
// A view may show another view's component, but never reaches into its logic: what two
// views share belongs in core/ or services/.
const noViewInternals = {
  group: ['@/views/*/*', '!@/views/*/*.vue', '!@/views/*.css'],
  message: "Use the view's own files with ./; shared logic belongs in core/ or services/.",
};
const noPages = {
  group: ['@/views/*', '@/shell/*'],
  message: 'core/ and services/ serve the pages and never depend on them.',
};
// Only the request layer and the services talk to the network.
const noFetch = [{ name: 'fetch', message: 'Call the service through core/ or services/.' }];

export default tseslint.config(
  { ignores: ['node_modules/', 'dist/', 'dist-*/', 'test-results/', 'playwright-report/'] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  ...pluginVue.configs['flat/recommended'],
  {
    files: ['**/*.vue'],
    languageOptions: { parserOptions: { parser: tseslint.parser } },
  },
  {
    languageOptions: {
      ecmaVersion: 'latest',
      sourceType: 'module',
      globals: { ...globals.browser },
    },
    rules: {
      // Component names are the product's own (App, Dashboard, Profile).
      'vue/multi-word-component-names': 'off',
      '@typescript-eslint/no-unused-vars': [
        'error',
        { argsIgnorePattern: '^_', varsIgnorePattern: '^_' },
      ],
    },
  },
  {
    files: ['shell/**', 'views/**'],
    rules: {
      'no-restricted-globals': ['error', ...noFetch],
      'no-restricted-properties': [
        'error',
        { object: 'window', property: 'fetch', message: noFetch[0].message },
        { object: 'globalThis', property: 'fetch', message: noFetch[0].message },
      ],
    },
  },
  {
    files: ['shell/**', 'tests/**', 'e2e/**'],
    // The fixture app is built on its own, without the alias.
    ignores: ['tests/fixtures/**'],
    rules: { 'no-restricted-imports': ['error', { patterns: [aliasOnly] }] },
  },
  {
    files: ['views/**'],
    rules: { 'no-restricted-imports': ['error', { patterns: [aliasOnly, noViewInternals] }] },
  },
  {
    files: ['core/**', 'services/**'],
    rules: { 'no-restricted-imports': ['error', { patterns: [aliasOnly, noPages] }] },
  },
  {
    files: ['vite.config.ts', 'playwright.config.ts', 'tooling/**', 'e2e/**', 'tests/**'],
    languageOptions: { globals: { ...globals.node } },
  },
  prettier,
);
