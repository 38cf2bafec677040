// Checks that a screenshot's `storagePath` is what the tracker promises: a
// JPEG data URL ("data:image/jpeg;base64," + standard base64 with padding)
// whose bytes a real JPEG decoder (jpeg-js) reads.
//
// jpeg-js is plain JavaScript: a full-screen capture takes it 0.4-1.4 s on a
// busy machine. The service answers every request on one thread, so the
// routes decode on a worker thread: a
// screenshot upload never holds up the heartbeats and activity samples that
// arrive meanwhile.

import { createRequire } from "node:module";
import { Worker } from "node:worker_threads";

export const JPEG_DATA_URL_PREFIX = "data:image/jpeg;base64,";

export interface DecodedJpeg {
  bytes: Buffer;
  width: number;
  height: number;
}

/** The JPEG bytes of a data URL; throws an Error that says what is wrong with it. */
function jpegBytes(value: unknown): Buffer {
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
  return bytes;
}

const DECODE_OPTIONS = { useTArray: true, maxResolutionInMP: 200, maxMemoryUsageInMB: 1024 } as const;

// The worker's whole program: decode, answer the size or the error. It
// loads jpeg-js by the path this module resolved, so it works from the
// sources (tests) and from dist alike.
const WORKER_SOURCE = `
const { parentPort, workerData } = require("node:worker_threads");
const jpeg = require(workerData.jpegJs);
parentPort.on("message", ({ id, bytes }) => {
  try {
    const image = jpeg.decode(Buffer.from(bytes.buffer, bytes.byteOffset, bytes.byteLength), workerData.options);
    if (!image.width || !image.height) throw new Error("empty image");
    parentPort.postMessage({ id, width: image.width, height: image.height });
  } catch (err) {
    parentPort.postMessage({ id, error: String(err && err.message ? err.message : err) });
  }
});`;

type Answer = { id: number; width: number; height: number; error?: undefined } | { id: number; error: string };

let worker: Worker | null = null;
let nextId = 0;
const waiting = new Map<number, (answer: Answer) => void>();

function decoder(): Worker {
  if (worker) return worker;
  const jpegJs = createRequire(import.meta.url).resolve("jpeg-js");
  const w = new Worker(WORKER_SOURCE, { eval: true, workerData: { jpegJs, options: DECODE_OPTIONS } });
  w.unref(); // never keeps the service alive on its own
  w.on("message", (answer: Answer) => {
    waiting.get(answer.id)?.(answer);
    waiting.delete(answer.id);
  });
  const fail = (err: unknown) => {
    worker = null;
    for (const [id, settle] of waiting) settle({ id, error: `decoder ended: ${String(err)}` });
    waiting.clear();
  };
  w.on("error", fail);
  w.on("exit", (code) => fail(`exit code ${code}`));
  worker = w;
  return w;
}

/**
 * Checks the data URL and decodes its JPEG on the worker thread. Rejects with
 * an Error whose message says what is wrong with the data URL.
 */
export async function decodeJpegDataUrlOffThread(value: unknown): Promise<DecodedJpeg> {
  const bytes = jpegBytes(value);
  const id = ++nextId;
  const answer = await new Promise<Answer>((settle) => {
    waiting.set(id, settle);
    decoder().postMessage({ id, bytes });
  });
  if (answer.error !== undefined) throw new Error(`storagePath JPEG does not decode: ${answer.error}`);
  return { bytes, width: answer.width, height: answer.height };
}
