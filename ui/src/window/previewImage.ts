// The window's preview of the last capture: a downscaled copy, so that the
// page never keeps a decoded full-screen image alive. The full-size data URL
// goes to the upload (or the queue) only; the preview is an object URL of a
// small JPEG sized to the panel's widest layout at the display's pixel ratio.
//
// Decoding and scaling run through createImageBitmap (off the main thread
// where the engine does so) and an OffscreenCanvas; without them a canvas
// element does the same work on the main thread.

/** The activity panel's widest layout, in CSS pixels. */
export const PREVIEW_MAX_CSS_WIDTH = 448;

const PREVIEW_TYPE = 'image/jpeg';
const PREVIEW_QUALITY = 0.9;

/** The preview's width in device pixels: the panel at `dpr`, never wider than the capture. */
export function previewWidth(captureWidth: number, dpr: number): number {
  const ratio = Number.isFinite(dpr) && dpr > 0 ? dpr : 1;
  return Math.max(1, Math.min(captureWidth, Math.ceil(PREVIEW_MAX_CSS_WIDTH * ratio)));
}

/**
 * The preview width to ask the native capture for: the panel's widest
 * layout at `dpr` (it never makes one wider than the capture).
 */
export function requestedPreviewWidth(dpr = globalThis.devicePixelRatio ?? 1): number {
  const ratio = Number.isFinite(dpr) && dpr > 0 ? dpr : 1;
  return Math.ceil(PREVIEW_MAX_CSS_WIDTH * ratio);
}

/** The height that keeps the capture's aspect ratio at width `w`. */
export function previewHeight(captureWidth: number, captureHeight: number, w: number): number {
  return Math.max(1, Math.round((captureHeight * w) / captureWidth));
}

/**
 * The capture's bytes. fetch decodes a data URL away from the page's script
 * thread; decoding the base64 here blocks it for tens of milliseconds at a
 * full-screen size, so that is only the fallback.
 */
async function dataUrlToBlob(dataUrl: string): Promise<Blob> {
  if (!dataUrl.startsWith('data:')) throw new Error('not a data URL');
  if (typeof fetch === 'function') {
    try {
      return await (await fetch(dataUrl)).blob();
    } catch {
      // decoded below
    }
  }
  const comma = dataUrl.indexOf(',');
  if (!dataUrl.startsWith('data:') || comma < 0) throw new Error('not a data URL');
  const header = dataUrl.slice(5, comma);
  const type = header.split(';')[0] || PREVIEW_TYPE;
  const binary = atob(dataUrl.slice(comma + 1));
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return new Blob([bytes], { type });
}

async function encode(source: CanvasImageSource, w: number, h: number): Promise<Blob> {
  if (typeof OffscreenCanvas === 'function') {
    const canvas = new OffscreenCanvas(w, h);
    const ctx = canvas.getContext('2d');
    if (ctx) {
      ctx.drawImage(source, 0, 0, w, h);
      const blob = await canvas.convertToBlob({ type: PREVIEW_TYPE, quality: PREVIEW_QUALITY });
      // Frees the canvas's backing store now rather than at collection.
      canvas.width = canvas.height = 0;
      return blob;
    }
  }
  const canvas = document.createElement('canvas');
  canvas.width = w;
  canvas.height = h;
  const ctx = canvas.getContext('2d');
  if (!ctx) throw new Error('no 2D canvas');
  ctx.imageSmoothingQuality = 'high';
  ctx.drawImage(source, 0, 0, w, h);
  const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, PREVIEW_TYPE, PREVIEW_QUALITY));
  canvas.width = canvas.height = 0;
  if (!blob) throw new Error('canvas gave no image');
  return blob;
}

async function scaleWithBitmap(blob: Blob, dpr: number): Promise<Blob> {
  const full = await createImageBitmap(blob);
  let scaled: ImageBitmap | null = null;
  try {
    const w = previewWidth(full.width, dpr);
    const h = previewHeight(full.width, full.height, w);
    scaled =
      w === full.width ? null : await createImageBitmap(full, { resizeWidth: w, resizeHeight: h, resizeQuality: 'high' });
    // The full-size decode is released before the (slower) encoding.
    if (scaled) full.close();
    return await encode(scaled ?? full, w, h);
  } finally {
    full.close();
    scaled?.close();
  }
}

async function scaleWithElement(blob: Blob, dpr: number): Promise<Blob> {
  const url = URL.createObjectURL(blob);
  const img = new Image();
  try {
    img.src = url;
    await img.decode();
    const w = previewWidth(img.naturalWidth, dpr);
    return await encode(img, w, previewHeight(img.naturalWidth, img.naturalHeight, w));
  } finally {
    // Drops the element's decoded pixels with the URL.
    img.removeAttribute('src');
    URL.revokeObjectURL(url);
  }
}

/**
 * Makes the preview of a capture given as a data URL and returns it as an
 * object URL; the caller revokes it when the preview is replaced. Throws
 * where the page has neither image bitmaps nor a canvas.
 */
export async function makePreviewUrl(dataUrl: string, dpr = globalThis.devicePixelRatio ?? 1): Promise<string> {
  const blob = await dataUrlToBlob(dataUrl);
  const small = typeof createImageBitmap === 'function' ? await scaleWithBitmap(blob, dpr) : await scaleWithElement(blob, dpr);
  return URL.createObjectURL(small);
}

/**
 * A preview that arrives already scaled (the native capture makes one) as
 * an object URL: its bytes only, nothing decoded or scaled in the page.
 */
export async function adoptPreviewUrl(previewDataUrl: string): Promise<string> {
  return URL.createObjectURL(await dataUrlToBlob(previewDataUrl));
}

/**
 * The one preview on screen. Each capture replaces it: the newest capture
 * wins even when an older one finishes scaling later, and every object URL
 * that leaves the screen is revoked. A capture that comes with its scaled
 * preview shows that; otherwise the page scales the capture. Where no
 * preview can be made (no canvas), the capture itself is shown rather than
 * nothing.
 */
export class PreviewSlot {
  private current: string | null = null;
  private latest = 0;

  constructor(
    private readonly show: (url: string | null) => void,
    private readonly make: (dataUrl: string) => Promise<string> = makePreviewUrl,
    private readonly revoke: (url: string) => void = (url) => URL.revokeObjectURL(url),
    private readonly adopt: (previewDataUrl: string) => Promise<string> = adoptPreviewUrl,
  ) {}

  /**
   * Shows a capture given as a data URL, or its scaled `preview` where one
   * came with it; resolves once it is on screen (or superseded).
   */
  async set(dataUrl: string, preview?: string): Promise<void> {
    const seq = ++this.latest;
    let url: string;
    let owned = true;
    try {
      url = preview ? await this.adopt(preview).catch(() => this.make(dataUrl)) : await this.make(dataUrl);
    } catch {
      url = dataUrl;
      owned = false;
    }
    if (seq !== this.latest) {
      if (owned) this.revoke(url);
      return;
    }
    this.replace(owned ? url : null, url);
  }

  /** Takes the preview off screen (signed out). */
  clear(): void {
    this.latest++;
    this.replace(null, null);
  }

  private replace(owned: string | null, shown: string | null): void {
    const previous = this.current;
    this.current = owned;
    this.show(shown);
    if (previous !== null) this.revoke(previous);
  }
}
