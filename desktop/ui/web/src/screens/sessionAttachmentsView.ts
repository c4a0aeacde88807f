// The files a composer attaches to a new session's prompt or to a turn: the
// rows it shows, and the calls that add files. A chosen file comes back from
// "chooseSessionAttachments"; a dropped or pasted one travels as a manifest,
// then 512 KiB base64 chunks one call at a time, then the end, which is
// called even after a failure so the core can let the copy go.
//
//   const added = await uploadDrop(call, files, readyIds(rows), () => setUploading(...));
//   const line = turnInput(text, readyIds(rows));   // ids only, never paths

/** The decoded bytes of every chunk but a file's last. */
export const ATTACHMENT_CHUNK = 524288;

/** The status a dropped file shows until the core has all of it. */
export const UPLOADING = "Uploading…";

/** One attachment as the core answers it. */
export interface AttachmentReply {
  id: string;
  name: string;
  size: number;
  status: string;
}

/** One row of the composer: an attachment, or a file on its way. */
export interface AttachmentRow {
  /** Stable for the row's life: the id once known, else a local key. */
  key: string;
  /** The core's id; absent while the file is being sent or when it failed. */
  id?: string;
  name: string;
  size: number;
  status: string;
  /** The core's sentence when the file could not be added. */
  error?: string;
}

/** A file the page can read: a browser File, or a stand-in in tests. */
export interface DroppedFile {
  name: string;
  size: number;
  slice(start: number, end: number): { arrayBuffer(): Promise<ArrayBuffer> };
}

export type AttachmentCall = <T = unknown>(fn: "sessionAttachmentDropBegin" | "sessionAttachmentDropChunk" | "sessionAttachmentDropEnd", ...args: unknown[]) => Promise<T>;

/** The ids of the rows the core holds, in order: what a prompt or turn names. */
export function readyIds(rows: readonly AttachmentRow[]): string[] {
  return rows.flatMap((r) => (r.id && !r.error ? [r.id] : []));
}

/** The rows the core answered. */
export function rowsOf(replies: readonly AttachmentReply[] | null | undefined): AttachmentRow[] {
  return (replies ?? []).map((r) => ({ key: r.id, id: r.id, name: r.name, size: r.size, status: r.status }));
}

/**
 * The manifest of a drop onto the composer: files, each a bare name. A
 * dropped folder is named too, so that the core refuses the drop before any
 * byte is sent.
 */
export function dropManifest(files: readonly { name: string; size: number }[], pasted = false, folders: readonly string[] = []) {
  const m: { files: { path: string; size: number }[]; folders?: string[]; pasted?: boolean } = {
    files: files.map((f) => ({ path: f.name, size: f.size })),
  };
  if (folders.length > 0) m.folders = [...folders];
  if (pasted) m.pasted = true;
  return m;
}

/** Where the chunks of a file of size bytes start. */
export function chunkOffsets(size: number): number[] {
  const out: number[] = [];
  for (let at = 0; at < size; at += ATTACHMENT_CHUNK) out.push(at);
  return out;
}

/** Standard base64 with padding, as the core decodes it. */
export function toBase64(bytes: Uint8Array): string {
  let bin = "";
  const step = 0x8000;
  for (let i = 0; i < bytes.length; i += step) {
    bin += String.fromCharCode(...bytes.subarray(i, i + step));
  }
  return btoa(bin);
}

/** A name for a pasted image that has none of its own. */
export function pastedName(type: string, n: number): string {
  const ext = /^image\/([a-z0-9.+-]+)$/i.exec(type)?.[1]?.replace("jpeg", "jpg").replace(/\+.*$/, "") ?? "png";
  return `pasted-image-${n}.${ext}`;
}

/**
 * Sends files as one drop: the manifest with the ids already held, each
 * file's chunks in order, then the end. Each call waits for the one before.
 * When any call fails, the end is still called (its answer ignored) and the
 * failure is thrown. began is told once the core took the manifest.
 */
export async function uploadDrop(
  call: AttachmentCall,
  files: readonly DroppedFile[],
  held: readonly string[],
  began?: (dropId: string) => void,
  pasted = false,
  folders: readonly string[] = [],
): Promise<AttachmentReply[]> {
  const start = await call<{ id: string; status: string }>("sessionAttachmentDropBegin", dropManifest(files, pasted, folders), [...held]);
  began?.(start.id);
  try {
    for (let i = 0; i < files.length; i++) {
      const f = files[i];
      for (const at of chunkOffsets(f.size)) {
        const bytes = new Uint8Array(await f.slice(at, Math.min(at + ATTACHMENT_CHUNK, f.size)).arrayBuffer());
        await call("sessionAttachmentDropChunk", start.id, i, at, toBase64(bytes));
      }
    }
  } catch (err) {
    await call("sessionAttachmentDropEnd", start.id).catch(() => undefined);
    throw err;
  }
  return (await call<AttachmentReply[] | null>("sessionAttachmentDropEnd", start.id)) ?? [];
}
