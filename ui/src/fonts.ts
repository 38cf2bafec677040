// The window's two type faces, bundled with the interface (the window must
// look right offline, and no font service learns of each start): Plus
// Jakarta Sans in the four weights the screens use, JetBrains Mono in the
// two used for figures. Only WOFF2 files, which every engine we run in reads.
//
// The faces are declared here rather than in CSS so that boot can wait for
// the Latin ones before the first render: the first layout then finds every
// glyph in our own faces and never asks the system for a substitute (a
// fontconfig search over every installed font, the slowest part of the
// first frame). Each subset carries its character range, so a Latin
// Extended face loads only when a text (a user's name) needs it.
//
// font-display "block": the files come from inside the executable in a few
// milliseconds, so text that first needs a face later (a Latin Extended
// name) waits for it invisibly rather than being drawn once in a system
// face and again in ours.
import jakartaLatin400 from '@fontsource/plus-jakarta-sans/files/plus-jakarta-sans-latin-400-normal.woff2?url';
import jakartaLatin500 from '@fontsource/plus-jakarta-sans/files/plus-jakarta-sans-latin-500-normal.woff2?url';
import jakartaLatin600 from '@fontsource/plus-jakarta-sans/files/plus-jakarta-sans-latin-600-normal.woff2?url';
import jakartaLatin700 from '@fontsource/plus-jakarta-sans/files/plus-jakarta-sans-latin-700-normal.woff2?url';
import jakartaExt400 from '@fontsource/plus-jakarta-sans/files/plus-jakarta-sans-latin-ext-400-normal.woff2?url';
import jakartaExt500 from '@fontsource/plus-jakarta-sans/files/plus-jakarta-sans-latin-ext-500-normal.woff2?url';
import jakartaExt600 from '@fontsource/plus-jakarta-sans/files/plus-jakarta-sans-latin-ext-600-normal.woff2?url';
import jakartaExt700 from '@fontsource/plus-jakarta-sans/files/plus-jakarta-sans-latin-ext-700-normal.woff2?url';
import monoLatin400 from '@fontsource/jetbrains-mono/files/jetbrains-mono-latin-400-normal.woff2?url';
import monoLatin700 from '@fontsource/jetbrains-mono/files/jetbrains-mono-latin-700-normal.woff2?url';

export const SANS = 'Plus Jakarta Sans';
export const MONO = 'JetBrains Mono';

// The subsets' character ranges as the font package defines them.
const LATIN =
  'U+0000-00FF,U+0131,U+0152-0153,U+02BB-02BC,U+02C6,U+02DA,U+02DC,U+0304,U+0308,U+0329,U+2000-206F,U+20AC,U+2122,U+2191,U+2193,U+2212,U+2215,U+FEFF,U+FFFD';
const LATIN_EXT =
  'U+0100-02BA,U+02BD-02C5,U+02C7-02CC,U+02CE-02D7,U+02DD-02FF,U+0304,U+0308,U+0329,U+1D00-1DBF,U+1E00-1E9F,U+1EF2-1EFF,U+2020,U+20A0-20AB,U+20AD-20C0,U+2113,U+2C60-2C7F,U+A720-A7FF';

interface FaceSource {
  family: string;
  weight: number;
  url: string;
  range: string;
  /** Wanted by the first screen: loaded before the first render. */
  first: boolean;
}

const FACES: readonly FaceSource[] = [
  { family: SANS, weight: 400, url: jakartaLatin400, range: LATIN, first: true },
  { family: SANS, weight: 500, url: jakartaLatin500, range: LATIN, first: true },
  { family: SANS, weight: 600, url: jakartaLatin600, range: LATIN, first: true },
  { family: SANS, weight: 700, url: jakartaLatin700, range: LATIN, first: true },
  { family: SANS, weight: 400, url: jakartaExt400, range: LATIN_EXT, first: false },
  { family: SANS, weight: 500, url: jakartaExt500, range: LATIN_EXT, first: false },
  { family: SANS, weight: 600, url: jakartaExt600, range: LATIN_EXT, first: false },
  { family: SANS, weight: 700, url: jakartaExt700, range: LATIN_EXT, first: false },
  { family: MONO, weight: 400, url: monoLatin400, range: LATIN, first: true },
  { family: MONO, weight: 700, url: monoLatin700, range: LATIN, first: true },
];

/**
 * Declares every face on the document and resolves once the first screen's
 * faces have loaded. Never rejects: a face that cannot load leaves its text
 * to the next family of the stack (the system's sans-serif or monospace).
 */
export function loadFonts(doc: Document = document): Promise<void> {
  if (typeof FontFace === 'undefined' || !doc.fonts) return Promise.resolve();
  const loads: Promise<unknown>[] = [];
  for (const f of FACES) {
    const face = new FontFace(f.family, `url(${f.url}) format('woff2')`, {
      weight: String(f.weight),
      style: 'normal',
      display: 'block',
      unicodeRange: f.range,
    });
    doc.fonts.add(face);
    if (f.first) loads.push(face.load().catch(() => undefined));
  }
  return Promise.all(loads).then(() => undefined);
}
