// Boot: build the service objects (LocalStore is loaded from IndexedDB
// before anything reads it), create and start the SessionController, then
// render the window.
import { createRoot } from 'react-dom/client';
// Type faces bundled with the interface (Latin and Latin Extended only, to
// keep the embedded files small); the window must look right offline.
import '@fontsource/plus-jakarta-sans/latin-400.css';
import '@fontsource/plus-jakarta-sans/latin-ext-400.css';
import '@fontsource/plus-jakarta-sans/latin-500.css';
import '@fontsource/plus-jakarta-sans/latin-ext-500.css';
import '@fontsource/plus-jakarta-sans/latin-600.css';
import '@fontsource/plus-jakarta-sans/latin-ext-600.css';
import '@fontsource/plus-jakarta-sans/latin-700.css';
import '@fontsource/plus-jakarta-sans/latin-ext-700.css';
import '@fontsource/jetbrains-mono/latin-400.css';
import '@fontsource/jetbrains-mono/latin-700.css';
import './index.css';
import {
  OAuthCallbackFlow,
  SITE_PAGES,
  createServices,
  getHostedAuthClient,
  hostedAuthConfig,
  isGoogleSignInOffered,
  startGoogleSignIn,
} from './service';
import { App, type WindowActions } from './window/App';
import { isInsideShell, listen } from './shell';
import { createSessionController } from './window/SessionController';

async function boot(): Promise<void> {
  const services = await createServices();
  const { api, store, queue, native } = services;
  // The native screenshot trigger exists only inside the tracker's shell.
  const controller = createSessionController(services, isInsideShell() ? { listen } : null);

  const googleOffered = isGoogleSignInOffered(hostedAuthConfig);
  const actions: WindowActions = {
    sync: queue,
    openPage: (page) => void native.openExternalUrl(SITE_PAGES[page]),
    getServerUrl: () => api.getServerUrl(),
    setServerUrl: (url) => void api.setServerUrl(url),
    launchAtLogin: isInsideShell()
      ? { get: () => native.getLaunchAtLogin(), set: (on) => native.setLaunchAtLogin(on) }
      : undefined,
    startGoogle: googleOffered
      ? () => startGoogleSignIn(getHostedAuthClient(hostedAuthConfig, store), hostedAuthConfig, window.location.origin)
      : undefined,
    createCallbackFlow: () =>
      new OAuthCallbackFlow({
        api,
        store,
        client: googleOffered ? getHostedAuthClient(hostedAuthConfig, store) : null,
        currentUrl: window.location.href,
        navigateHome: () => window.history.replaceState(null, '', '/'),
        complete: (result) => controller.completeSignIn(result),
      }),
  };

  void controller.start();
  window.addEventListener('pagehide', () => controller.dispose());

  // No StrictMode: its development-only double mount would dispose the
  // callback screen's one-shot flow before it ran.
  createRoot(document.getElementById('root')!).render(
    <App controller={controller} actions={actions} path={window.location.pathname} />,
  );
}

void boot();
