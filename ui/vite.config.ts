import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';
import tailwindcss from '@tailwindcss/vite';
import { buildSettings } from './buildSettings';

// Builds into ../dist, which the native build embeds. The development server
// runs on port 1420, where the development build of the shell looks for it.
export default defineConfig({
  plugins: [react(), tailwindcss()],
  define: buildSettings,
  clearScreen: false,
  server: { port: 1420, strictPort: true, host: '127.0.0.1' },
  build: {
    outDir: '../dist',
    emptyOutDir: true,
    target: 'es2022',
  },
});
