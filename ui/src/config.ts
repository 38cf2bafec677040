// Build-time settings, fixed when the interface is built (the Makefile passes
// the same values to the native build). Nothing here can be changed at run
// time; the service's base URL can be overridden in the settings panel.

declare const __KESTROVA_SITE_HOST__: string;
declare const __KESTROVA_API_BASE__: string;
declare const __KESTROVA_HOSTED_AUTH_URL__: string;
declare const __KESTROVA_HOSTED_AUTH_KEY__: string;

/** Host of the service's site, lower case, e.g. "kestrova.com". */
export const SITE_HOST: string = __KESTROVA_SITE_HOST__.toLowerCase();

/** Default base URL of the service API. */
export const DEFAULT_API_BASE: string = __KESTROVA_API_BASE__ || `https://${SITE_HOST}/api/v1`;

/** Hosted authentication project (Google sign-in); offered only when usable. */
export const HOSTED_AUTH_URL: string = __KESTROVA_HOSTED_AUTH_URL__;
export const HOSTED_AUTH_KEY: string = __KESTROVA_HOSTED_AUTH_KEY__;
