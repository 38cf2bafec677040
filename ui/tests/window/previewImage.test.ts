// The preview's size rule and the slot that keeps one preview on screen:
// superseded and replaced object URLs are revoked, the newest capture wins
// whatever order the scaling finishes in. The scaling itself runs in a real
// browser (screens layer).
import { describe, expect, it } from 'vitest';
import { PreviewSlot, previewHeight, previewWidth, requestedPreviewWidth } from '../../src/window/previewImage';

describe('preview size', () => {
  it.each([
    // [capture width, height, device pixel ratio, preview width, height]
    [1920, 1080, 1, 448, 252],
    [1920, 1080, 2, 896, 504],
    [1920, 1080, 1.25, 560, 315],
    [3840, 2160, 3, 1344, 756],
    [1280, 1024, 1, 448, 358],
    [320, 200, 2, 320, 200], // never wider than the capture
    [1920, 1080, 0, 448, 252], // a missing ratio counts as 1
  ])('%s×%s at %s gives %s×%s', (cw, ch, dpr, w, h) => {
    expect(previewWidth(cw, dpr)).toBe(w);
    expect(previewHeight(cw, ch, previewWidth(cw, dpr))).toBe(h);
  });
});

describe('preview width asked of the native capture', () => {
  it.each([
    [1, 448],
    [2, 896],
    [1.25, 560],
    [1.5, 672],
    [0, 448], // a missing ratio counts as 1
    [Number.NaN, 448],
  ])('at a device pixel ratio of %s: %s', (dpr, w) => {
    expect(requestedPreviewWidth(dpr)).toBe(w);
  });
});

function deferred() {
  let resolve!: (url: string) => void;
  let reject!: (err: unknown) => void;
  const promise = new Promise<string>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

function rig() {
  const shown: (string | null)[] = [];
  const revoked: string[] = [];
  const pending = new Map<string, ReturnType<typeof deferred>>();
  const adopted: string[] = [];
  const slot = new PreviewSlot(
    (url) => shown.push(url),
    (dataUrl) => {
      const d = deferred();
      pending.set(dataUrl, d);
      return d.promise;
    },
    (url) => revoked.push(url),
    async (preview) => {
      if (preview === 'data:broken') throw new Error('not a data URL');
      adopted.push(preview);
      return `blob:${preview}`;
    },
  );
  return { slot, shown, revoked, pending, adopted };
}

describe('preview slot', () => {
  it('shows each preview and revokes the one it replaces', async () => {
    const { slot, shown, revoked, pending } = rig();
    const a = slot.set('data:a');
    pending.get('data:a')!.resolve('blob:a');
    await a;
    const b = slot.set('data:b');
    pending.get('data:b')!.resolve('blob:b');
    await b;
    expect(shown).toEqual(['blob:a', 'blob:b']);
    expect(revoked).toEqual(['blob:a']);
    slot.clear();
    expect(shown.at(-1)).toBeNull();
    expect(revoked).toEqual(['blob:a', 'blob:b']);
  });

  it('an older capture that finishes scaling last is revoked and never shown', async () => {
    const { slot, shown, revoked, pending } = rig();
    const older = slot.set('data:old');
    const newer = slot.set('data:new');
    pending.get('data:new')!.resolve('blob:new');
    await newer;
    pending.get('data:old')!.resolve('blob:old');
    await older;
    expect(shown).toEqual(['blob:new']);
    expect(revoked).toEqual(['blob:old']);
  });

  it('a capture that comes with its native preview shows that, without scaling the capture in the page', async () => {
    const { slot, shown, revoked, pending, adopted } = rig();
    await slot.set('data:full', 'data:small');
    expect(adopted).toEqual(['data:small']);
    expect(pending.has('data:full')).toBe(false);
    expect(shown).toEqual(['blob:data:small']);
    // Replaced by a capture without one, which the page scales; the adopted URL is revoked.
    const b = slot.set('data:b');
    pending.get('data:b')!.resolve('blob:b');
    await b;
    expect(shown).toEqual(['blob:data:small', 'blob:b']);
    expect(revoked).toEqual(['blob:data:small']);
  });

  it('a native preview that cannot be read falls back to scaling the capture', async () => {
    const { slot, shown, pending } = rig();
    const a = slot.set('data:full', 'data:broken');
    await Promise.resolve();
    await Promise.resolve();
    pending.get('data:full')!.resolve('blob:full');
    await a;
    expect(shown).toEqual(['blob:full']);
  });

  it('without a canvas the capture itself is shown, and that data URL is never revoked', async () => {
    const { slot, shown, revoked, pending } = rig();
    const a = slot.set('data:a');
    pending.get('data:a')!.reject(new Error('no 2D canvas'));
    await a;
    const b = slot.set('data:b');
    pending.get('data:b')!.resolve('blob:b');
    await b;
    expect(shown).toEqual(['data:a', 'blob:b']);
    expect(revoked).toEqual([]);
  });
});
