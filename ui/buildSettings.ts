// Build-time settings as Vite `define` entries, read from the environment
// (the Makefile exports them). Shared by the build and the test configs.
const env = (name: string, fallback: string) => process.env[name] ?? fallback;

export const buildSettings = {
  __KESTROVA_SITE_HOST__: JSON.stringify(env('KESTROVA_SITE_HOST', 'kestrova.com')),
  __KESTROVA_API_BASE__: JSON.stringify(env('KESTROVA_API_BASE', 'http://127.0.0.1:8787/api/v1')),
  __KESTROVA_HOSTED_AUTH_URL__: JSON.stringify(env('KESTROVA_HOSTED_AUTH_URL', 'https://auth.kestrova.com')),
  __KESTROVA_HOSTED_AUTH_KEY__: JSON.stringify(env('KESTROVA_HOSTED_AUTH_KEY', '')),
};
