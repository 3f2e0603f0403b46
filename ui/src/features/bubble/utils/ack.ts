// The dismiss button's label: one of three acknowledgements, the same one for a message id.
export const ACK_KEYS = ["dialogue_ack_01", "dialogue_ack_02", "dialogue_ack_03"] as const;

/** h = 5381; h = h × 33 + (first UTF-16 unit of each code point), modulo 2^32; then h mod 3. */
export function ackIndex(id: string): number {
  let h = 5381;
  for (const ch of id) h = (Math.imul(h, 33) + ch.charCodeAt(0)) >>> 0;
  return h % 3;
}
