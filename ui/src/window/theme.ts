// The window's colour theme: the value kept under "desktop_theme", the
// toggle rule, and how a theme is put on the page (a class on the root
// element plus the colour scheme the web view is asked for).

export const THEME_KEY = 'desktop_theme';

/** Any stored text is taken as the theme; only "dark" draws dark. */
export type Theme = string;

/** The stored text when it is non-empty, else "dark". */
export function initialTheme(stored: string | null | undefined): Theme {
  return typeof stored === 'string' && stored.length > 0 ? stored : 'dark';
}

/** "dark" becomes "light"; every other value becomes "dark". */
export function toggledTheme(theme: Theme): Theme {
  return theme === 'dark' ? 'light' : 'dark';
}

/** Marks the root element "dark" or "light" and sets its colour scheme. */
export function applyTheme(theme: Theme, root: HTMLElement = document.documentElement): void {
  const dark = theme === 'dark';
  root.classList.toggle('dark', dark);
  root.classList.toggle('light', !dark);
  root.style.colorScheme = dark ? 'dark' : 'light';
}
