// A "pet-action-play" request: a clip key alone, or an object naming the clip and, optionally,
// the selection it was made for (camelCase or snake_case members).

export interface PlayRequest {
  clipKey: string;
  /** Both set when the request names its selection; then it only counts for that selection. */
  petId: string | null;
  selectionRevision: number | null;
}

/** The request in a payload, or null when it names no clip. */
export function parsePlayRequest(payload: unknown): PlayRequest | null {
  let clipKey = "";
  let petId: string | null = null;
  let selectionRevision: number | null = null;
  if (typeof payload === "string") clipKey = payload;
  else if (payload && typeof payload === "object") {
    const p = payload as Record<string, unknown>;
    const key = p.clipKey ?? p.clip_key;
    clipKey = typeof key === "string" ? key : "";
    const pid = p.petId ?? p.pet_id;
    petId = typeof pid === "string" && pid.trim() !== "" ? pid.trim() : null;
    const rev = p.selectionRevision ?? p.selection_revision;
    selectionRevision = typeof rev === "number" && Number.isFinite(rev) ? rev : null;
  }
  clipKey = clipKey.trim();
  return clipKey ? { clipKey, petId, selectionRevision } : null;
}
