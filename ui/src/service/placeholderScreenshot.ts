// The placeholder screenshot drawn when no native capture is available:
// a 640 × 360 image of a code editor, optionally blurred (Gaussian,
// σ 12 px, drawn over the sharp image), encoded as a JPEG data URL at
// quality 0.8. Needs a 2D canvas (the web view, or a browser).

export const PLACEHOLDER_WIDTH = 640;
export const PLACEHOLDER_HEIGHT = 360;
export const PLACEHOLDER_BLUR_SIGMA = 12;
export const PLACEHOLDER_JPEG_QUALITY = 0.8;

type Canvas2D = CanvasRenderingContext2D;

function makeCanvas(width: number, height: number): HTMLCanvasElement {
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  return canvas;
}

function drawScene(ctx: Canvas2D): void {
  ctx.fillStyle = '#0f172a';
  ctx.fillRect(0, 0, PLACEHOLDER_WIDTH, PLACEHOLDER_HEIGHT);
  ctx.textBaseline = 'alphabetic';
  ctx.textAlign = 'left';
  ctx.fillStyle = '#38bdf8';
  ctx.font = 'bold 20px sans-serif';
  ctx.fillText('VS Code — Kestrova Engine', 40, 60);
  ctx.fillStyle = '#94a3b8';
  ctx.font = '14px monospace';
  ctx.fillText('function processPaymentIntent(req: Request) {', 40, 110);
  ctx.fillText('   const { amount, customerId } = req.body;', 40, 140);
  ctx.fillText('   return stripe.paymentIntents.create({ ... });', 40, 170);
  ctx.fillText('}', 40, 200);
}

function supportsCanvasFilter(ctx: Canvas2D): boolean {
  if (typeof (ctx as { filter?: unknown }).filter !== 'string') return false;
  const before = ctx.filter;
  ctx.filter = 'blur(1px)';
  const ok = ctx.filter === 'blur(1px)';
  ctx.filter = before;
  return ok;
}

/** 1-D Gaussian kernel, normalised, radius ⌈3σ⌉. */
function gaussianKernel(sigma: number): Float32Array {
  const radius = Math.ceil(sigma * 3);
  const k = new Float32Array(radius * 2 + 1);
  let sum = 0;
  for (let i = -radius; i <= radius; i++) {
    const v = Math.exp(-(i * i) / (2 * sigma * sigma));
    k[i + radius] = v;
    sum += v;
  }
  for (let i = 0; i < k.length; i++) k[i] /= sum;
  return k;
}

/**
 * Separable Gaussian blur of premultiplied RGBA with transparent pixels
 * outside the image, as a canvas `blur()` filter does. Used where the
 * canvas has no filter support.
 */
function blurImageData(src: ImageData, sigma: number): ImageData {
  const { width: w, height: h, data } = src;
  const k = gaussianKernel(sigma);
  const r = (k.length - 1) / 2;
  const pre = new Float32Array(w * h * 4);
  for (let i = 0; i < w * h; i++) {
    const a = data[i * 4 + 3] / 255;
    pre[i * 4] = data[i * 4] * a;
    pre[i * 4 + 1] = data[i * 4 + 1] * a;
    pre[i * 4 + 2] = data[i * 4 + 2] * a;
    pre[i * 4 + 3] = data[i * 4 + 3];
  }
  const tmp = new Float32Array(w * h * 4);
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) {
      let c0 = 0, c1 = 0, c2 = 0, c3 = 0;
      for (let t = -r; t <= r; t++) {
        const xx = x + t;
        if (xx < 0 || xx >= w) continue;
        const wgt = k[t + r];
        const p = (y * w + xx) * 4;
        c0 += pre[p] * wgt; c1 += pre[p + 1] * wgt; c2 += pre[p + 2] * wgt; c3 += pre[p + 3] * wgt;
      }
      const o = (y * w + x) * 4;
      tmp[o] = c0; tmp[o + 1] = c1; tmp[o + 2] = c2; tmp[o + 3] = c3;
    }
  }
  const out = new ImageData(w, h);
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) {
      let c0 = 0, c1 = 0, c2 = 0, c3 = 0;
      for (let t = -r; t <= r; t++) {
        const yy = y + t;
        if (yy < 0 || yy >= h) continue;
        const wgt = k[t + r];
        const p = (yy * w + x) * 4;
        c0 += tmp[p] * wgt; c1 += tmp[p + 1] * wgt; c2 += tmp[p + 2] * wgt; c3 += tmp[p + 3] * wgt;
      }
      const o = (y * w + x) * 4;
      const a = c3 / 255;
      out.data[o] = a > 0 ? c0 / a : 0;
      out.data[o + 1] = a > 0 ? c1 / a : 0;
      out.data[o + 2] = a > 0 ? c2 / a : 0;
      out.data[o + 3] = c3;
    }
  }
  return out;
}

/**
 * Draws the placeholder and returns it as "data:image/jpeg;base64,…". The
 * blur uses the canvas `blur()` filter where the engine has one, else our own
 * Gaussian (`useCanvasFilter: false` forces the latter).
 */
export async function drawPlaceholderScreenshot(
  shouldBlur: boolean,
  options: { useCanvasFilter?: boolean } = {},
): Promise<string> {
  const canvas = makeCanvas(PLACEHOLDER_WIDTH, PLACEHOLDER_HEIGHT);
  const ctx = canvas.getContext('2d');
  if (!ctx) throw new Error('2D canvas is not available');
  drawScene(ctx);
  if (shouldBlur) {
    const copy = makeCanvas(PLACEHOLDER_WIDTH, PLACEHOLDER_HEIGHT);
    const copyCtx = copy.getContext('2d');
    if (!copyCtx) throw new Error('2D canvas is not available');
    if (options.useCanvasFilter !== false && supportsCanvasFilter(ctx)) {
      copyCtx.drawImage(canvas, 0, 0);
      ctx.filter = `blur(${PLACEHOLDER_BLUR_SIGMA}px)`;
      ctx.drawImage(copy, 0, 0);
      ctx.filter = 'none';
    } else {
      const blurred = blurImageData(ctx.getImageData(0, 0, PLACEHOLDER_WIDTH, PLACEHOLDER_HEIGHT), PLACEHOLDER_BLUR_SIGMA);
      copyCtx.putImageData(blurred, 0, 0);
      ctx.drawImage(copy, 0, 0);
    }
  }
  return canvas.toDataURL('image/jpeg', PLACEHOLDER_JPEG_QUALITY);
}
