// Checks that a screenshot's `storagePath` is what the tracker promises: a
// JPEG data URL ("data:image/jpeg;base64," + standard base64 with padding)
// whose bytes a real JPEG decoder (jpeg-js) reads.

import jpeg from "jpeg-js";

export const JPEG_DATA_URL_PREFIX = "data:image/jpeg;base64,";

export interface DecodedJpeg {
  bytes: Buffer;
  width: number;
  height: number;
}

/** Throws an Error whose message says what is wrong with the data URL. */
export function decodeJpegDataUrl(value: unknown): DecodedJpeg {
  if (typeof value !== "string") throw new Error("storagePath must be a text");
  if (!value.startsWith(JPEG_DATA_URL_PREFIX)) throw new Error(`storagePath must start with "${JPEG_DATA_URL_PREFIX}"`);
  const base64 = value.slice(JPEG_DATA_URL_PREFIX.length);
  if (base64.length === 0) throw new Error("storagePath holds no image data");
  // Node's decoder skips stray characters silently; check the alphabet and padding first.
  if (base64.length % 4 !== 0 || !/^[A-Za-z0-9+/]*={0,2}$/.test(base64)) {
    throw new Error("storagePath is not standard base64 with padding");
  }
  const bytes = Buffer.from(base64, "base64");
  if (bytes.length < 4 || bytes[0] !== 0xff || bytes[1] !== 0xd8) throw new Error("storagePath does not hold a JPEG image");
  try {
    const image = jpeg.decode(bytes, { useTArray: true, maxResolutionInMP: 200, maxMemoryUsageInMB: 1024 });
    if (!image.width || !image.height) throw new Error("empty image");
    return { bytes, width: image.width, height: image.height };
  } catch (err) {
    throw new Error(`storagePath JPEG does not decode: ${(err as Error).message}`);
  }
}
