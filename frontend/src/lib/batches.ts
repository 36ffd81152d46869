// Splitting photos into upload requests that fit under the service's body limit.

export const BODY_LIMIT = 4 * 1024 * 1024;
// Room for the multipart boundaries, part headers and the id field of one request.
const REQUEST_OVERHEAD = 2048;
const PART_OVERHEAD = 512;

export interface Batches<T> {
  batches: T[][];
  tooLarge: T[];
}

// Keeps the order of the files; each batch stays under the limit, and a file that cannot fit
// even alone is set aside for a message.
export function splitBatches<T>(items: T[], sizeOf: (item: T) => number, limit = BODY_LIMIT): Batches<T> {
  const batches: T[][] = [];
  const tooLarge: T[] = [];
  let current: T[] = [];
  let used = REQUEST_OVERHEAD;
  for (const item of items) {
    const size = sizeOf(item) + PART_OVERHEAD;
    if (REQUEST_OVERHEAD + size > limit) {
      tooLarge.push(item);
      continue;
    }
    if (used + size > limit && current.length > 0) {
      batches.push(current);
      current = [];
      used = REQUEST_OVERHEAD;
    }
    current.push(item);
    used += size;
  }
  if (current.length > 0) batches.push(current);
  return { batches, tooLarge };
}

// Size of a picture scaled so that its longest side is at most `max`.
export function fitWithin(width: number, height: number, max = 2048): { width: number; height: number } {
  const longest = Math.max(width, height);
  if (longest <= max) return { width, height };
  const k = max / longest;
  return { width: Math.max(1, Math.round(width * k)), height: Math.max(1, Math.round(height * k)) };
}
