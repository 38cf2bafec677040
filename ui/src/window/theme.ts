// Puts the window's theme on the page: the root element gets the class
// "dark" (and loses "light") for the theme "dark", and "light" (losing
// "dark") for any other value; the web view is asked for the matching
// colour scheme. The theme's value and its toggle live in SessionController.

export function applyTheme(theme: string, root: HTMLElement = document.documentElement): void {
  const dark = theme === 'dark';
  root.classList.toggle('dark', dark);
  root.classList.toggle('light', !dark);
  root.style.colorScheme = dark ? 'dark' : 'light';
}
