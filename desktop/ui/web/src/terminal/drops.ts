// Files dropped onto the shown terminal pane, and images pasted into it,
// sent to the core: the manifest first, then each file's bytes as base64
// chunks of 512 KiB, one call at a time, then the end, whose text is pasted
// into the pane when it is still the one dropped on.
//
//   const drop = await gatherDrop(event.dataTransfer);
//   if (drop) void sendDrop(call, { relay: 7, pane: "main" }, drop, { stillShown, paste });
//
// A rejected call ends the drop here; the core shows what went wrong in
// `terminalDrop` of the state, so the rejection itself is not reported.

import type { CallName } from "../bridge/calls";
import type { TerminalDropState } from "../state/terminals";

/** The decoded length of every chunk but a file's last. */
export const CHUNK_BYTES = 524288;

export interface DropFile {
  path: string;
  size: number;
}

export interface DropManifest {
  files: DropFile[];
  folders: string[];
  unreadable: string[];
  pasted?: boolean;
}

/** A manifest and the bytes of each of its files, in its order. */
export interface GatheredDrop {
  manifest: DropManifest;
  blobs: Blob[];
}

type Call = <T = unknown>(fn: CallName, ...args: unknown[]) => Promise<T>;

// The parts of the file-system entry interfaces a walk needs.
interface Entry {
  name: string;
  isFile: boolean;
  isDirectory: boolean;
}
interface FileEntry extends Entry {
  file(ok: (f: File) => void, fail: (e: unknown) => void): void;
}
interface DirEntry extends Entry {
  createReader(): { readEntries(ok: (e: Entry[]) => void, fail: (e: unknown) => void): void };
}

async function readAll(dir: DirEntry): Promise<Entry[]> {
  const reader = dir.createReader();
  const all: Entry[] = [];
  // readEntries answers in batches until an empty one.
  for (;;) {
    const batch = await new Promise<Entry[]>((ok, fail) => reader.readEntries(ok, fail));
    if (!batch.length) return all;
    all.push(...batch);
  }
}

async function walk(entry: Entry, path: string, out: GatheredDrop): Promise<void> {
  if (entry.isFile) {
    try {
      const f = await new Promise<File>((ok, fail) => (entry as FileEntry).file(ok, fail));
      out.manifest.files.push({ path, size: f.size });
      out.blobs.push(f);
    } catch {
      out.manifest.unreadable.push(path);
    }
    return;
  }
  if (!entry.isDirectory) return;
  out.manifest.folders.push(path);
  let children: Entry[];
  try {
    children = await readAll(entry as DirEntry);
  } catch {
    out.manifest.unreadable.push(path);
    return;
  }
  for (const child of children) await walk(child, `${path}/${child.name}`, out);
}

/** What a drop carries: folders walked whole; null when it holds no file or folder. */
export async function gatherDrop(dt: DataTransfer | null): Promise<GatheredDrop | null> {
  if (!dt) return null;
  const out: GatheredDrop = { manifest: { files: [], folders: [], unreadable: [] }, blobs: [] };
  // Entries must be taken before the first await: the list empties after the event.
  const entries: (Entry | null)[] = [];
  for (const item of Array.from(dt.items ?? [])) {
    if (item.kind !== "file") continue;
    const get = (item as DataTransferItem & { webkitGetAsEntry?: () => Entry | null }).webkitGetAsEntry;
    entries.push(get ? get.call(item) : null);
  }
  const files = Array.from(dt.files ?? []);
  if (entries.length && entries.every((e) => e !== null)) {
    for (const e of entries as Entry[]) await walk(e, e.name, out);
  } else {
    for (const f of files) {
      out.manifest.files.push({ path: f.name, size: f.size });
      out.blobs.push(f);
    }
  }
  return out.manifest.files.length || out.manifest.folders.length || out.manifest.unreadable.length ? out : null;
}

/** A unique bare name for each pasted image ("image.png", "image-2.png", ...). */
export function pastedNames(names: string[]): string[] {
  const used = new Set<string>();
  return names.map((raw) => {
    const base = (raw || "image.png").replace(/[/\\]/g, "_");
    const dot = base.lastIndexOf(".");
    const stem = dot > 0 ? base.slice(0, dot) : base;
    const ext = dot > 0 ? base.slice(dot) : "";
    let name = base;
    for (let n = 2; used.has(name); n++) name = `${stem}-${n}${ext}`;
    used.add(name);
    return name;
  });
}

/** The images of a paste; null when it holds none. */
export function gatherPaste(dt: DataTransfer | null): GatheredDrop | null {
  if (!dt) return null;
  const images = Array.from(dt.items ?? [])
    .filter((i) => i.kind === "file" && i.type.startsWith("image/"))
    .map((i) => i.getAsFile())
    .filter((f): f is File => f !== null);
  if (!images.length) return null;
  const names = pastedNames(images.map((f) => f.name));
  return {
    manifest: { files: images.map((f, i) => ({ path: names[i], size: f.size })), folders: [], unreadable: [], pasted: true },
    blobs: images,
  };
}

/** Standard padded base64 of bytes. */
export function base64Of(bytes: Uint8Array): string {
  let bin = "";
  for (let i = 0; i < bytes.length; i += 0x8000) bin += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(bin);
}

async function bytesOf(blob: Blob): Promise<Uint8Array> {
  if (typeof blob.arrayBuffer === "function") return new Uint8Array(await blob.arrayBuffer());
  return new Uint8Array(await new Response(blob).arrayBuffer());
}

export interface DropTarget {
  relay: number;
  pane: string;
}

export interface DropEnd {
  /** Whether the pane dropped on is still the one shown. */
  stillShown: () => boolean;
  /** Types text into the shown pane. */
  paste: (text: string) => void;
}

/** Sends a drop; resolves once it ended one way or the other. */
export async function sendDrop(call: Call, target: DropTarget, drop: GatheredDrop, end: DropEnd): Promise<void> {
  const { manifest, blobs } = drop;
  try {
    const id = await call<string>("terminalDropBegin", target.relay, target.pane, manifest);
    for (let i = 0; i < manifest.files.length; i++) {
      const size = manifest.files[i].size;
      for (let offset = 0; offset < size; offset += CHUNK_BYTES) {
        const bytes = await bytesOf(blobs[i].slice(offset, Math.min(size, offset + CHUNK_BYTES)));
        await call("terminalDropChunk", id, i, offset, base64Of(bytes));
      }
    }
    const reply = await call<{ paste?: string }>("terminalDropEnd", id);
    if (end.stillShown()) end.paste(reply?.paste ?? "");
    else await call("terminalDropNotPasted", target.relay, target.pane, manifest.pasted === true, manifest.files.length);
  } catch {
    // The core's drop state says what happened.
  }
}

/**
 * The drop line to show: the drop state when it is the shown pane's, or when
 * no pane is shown (a failure after its pane closed); null otherwise.
 */
export function dropLineFor(drop: TerminalDropState | undefined, relay: number | undefined, pane: string | undefined): TerminalDropState | null {
  if (!drop) return null;
  if (relay === undefined) return drop;
  return drop.id === relay && drop.pane === pane ? drop : null;
}
