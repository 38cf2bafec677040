// Boot: build the service objects (LocalStore is loaded from IndexedDB
// before anything reads it) while the first screen's type faces load,
// create and start the SessionController, then render the window.
//
// This script carries only what the first screen needs. The hosted-auth
// client and the Google callback flow are loaded when used; the settings
// panel and the terms prompt are separate chunks (window/App.tsx).
import { createRoot } from 'react-dom/client';
import './index.css';
import { loadFonts } from './fonts';
import { SITE_PAGES, createServices, withReachability } from './service';
import { hostedAuthConfig, isGoogleSignInOffered } from './service/hostedAuthConfig';
import { App, type WindowActions } from './window/App';
import { isInsideShell, listen } from './shell';
import { createSessionController } from './window/SessionController';
import { gateMotion } from './window/motion';

const loadGoogleSignIn = () => import('./service/googleSignIn');

async function boot(): Promise<void> {
  gateMotion();
  const [services] = await Promise.all([createServices(), loadFonts()]);
  const { api, store, queue, native, reachability } = services;
  // The native screenshot trigger exists only inside the tracker's shell.
  const controller = createSessionController(services, isInsideShell() ? { listen } : null);

  const googleOffered = isGoogleSignInOffered(hostedAuthConfig);
  const actions: WindowActions = {
    // Offline while the system reports no network or the service does not answer.
    sync: withReachability(queue, reachability),
    openPage: (page) => void native.openExternalUrl(SITE_PAGES[page]),
    getServerUrl: () => api.getServerUrl(),
    launchAtLogin: isInsideShell()
      ? { get: () => native.getLaunchAtLogin(), set: (on) => native.setLaunchAtLogin(on) }
      : undefined,
    focusNotice: isInsideShell() ? () => native.getFocusNotice() : undefined,
    startGoogle: googleOffered
      ? async () => {
          const google = await loadGoogleSignIn();
          return google.startGoogleSignIn(google.getHostedAuthClient(hostedAuthConfig, store), hostedAuthConfig, window.location.origin);
        }
      : undefined,
    createCallbackFlow: async () => {
      const google = await loadGoogleSignIn();
      return new google.OAuthCallbackFlow({
        api,
        store,
        client: googleOffered ? google.getHostedAuthClient(hostedAuthConfig, store) : null,
        currentUrl: window.location.href,
        navigateHome: () => window.history.replaceState(null, '', '/'),
        complete: (result) => controller.completeSignIn(result),
      });
    },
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
