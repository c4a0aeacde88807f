import { describe, expect, it } from "vitest";
import {
  ATTACHMENT_CHUNK,
  chunkOffsets,
  dropManifest,
  pastedName,
  readyIds,
  toBase64,
  uploadDrop,
  type AttachmentCall,
  type DroppedFile,
} from "../src/screens/sessionAttachmentsView";

function file(name: string, bytes: Uint8Array): DroppedFile {
  return {
    name,
    size: bytes.length,
    slice: (a, b) => ({ arrayBuffer: async () => bytes.slice(a, b).buffer }),
  };
}

// A core stand-in: records the calls and fails the one named in failOn.
function recorder(failOn?: string) {
  const calls: [string, ...unknown[]][] = [];
  const call = (async (fn: string, ...args: unknown[]) => {
    calls.push([fn, ...args]);
    if (fn === failOn) throw new Error(`${fn} failed`);
    if (fn === "sessionAttachmentDropBegin") return { id: "d1", status: "Uploading…" };
    if (fn === "sessionAttachmentDropEnd") return [{ id: "a1", name: "x", size: 1, status: "Ready" }];
    return true;
  }) as AttachmentCall;
  return { call, calls };
}

describe("chunks", () => {
  it("starts a chunk every 512 KiB below the size; an empty file has none", () => {
    expect(chunkOffsets(0)).toEqual([]);
    expect(chunkOffsets(1)).toEqual([0]);
    expect(chunkOffsets(ATTACHMENT_CHUNK)).toEqual([0]);
    expect(chunkOffsets(ATTACHMENT_CHUNK + 1)).toEqual([0, ATTACHMENT_CHUNK]);
  });
  it("encodes standard padded base64, also past the spread limit of one call", () => {
    expect(toBase64(new Uint8Array([0xfb, 0xff]))).toBe("+/8=");
    const big = new Uint8Array(40000);
    for (let i = 0; i < big.length; i++) big[i] = i % 251;
    expect(toBase64(big)).toBe(Buffer.from(big).toString("base64"));
  });
});

describe("a drop onto the composer", () => {
  it("names files only, folders so the core refuses them, and a paste", () => {
    expect(dropManifest([{ name: "a.txt", size: 3 }])).toEqual({ files: [{ path: "a.txt", size: 3 }] });
    expect(dropManifest([], false, ["docs"])).toEqual({ files: [], folders: ["docs"] });
    expect(dropManifest([{ name: "p.png", size: 1 }], true)).toEqual({ files: [{ path: "p.png", size: 1 }], pasted: true });
    expect(pastedName("image/jpeg", 2)).toBe("pasted-image-2.jpg");
    expect(pastedName("image/svg+xml", 3)).toBe("pasted-image-3.svg");
  });

  it("sends begin with the held ids, each chunk in order, then end", async () => {
    const { call, calls } = recorder();
    const big = new Uint8Array(ATTACHMENT_CHUNK + 2).fill(7);
    const added = await uploadDrop(call, [file("a", new Uint8Array([1, 2])), file("b", big)], ["h1"]);
    expect(added).toEqual([{ id: "a1", name: "x", size: 1, status: "Ready" }]);
    expect(calls.map((c) => (c[0] === "sessionAttachmentDropChunk" ? c.slice(0, 4) : c))).toEqual([
      ["sessionAttachmentDropBegin", { files: [{ path: "a", size: 2 }, { path: "b", size: ATTACHMENT_CHUNK + 2 }] }, ["h1"]],
      ["sessionAttachmentDropChunk", "d1", 0, 0],
      ["sessionAttachmentDropChunk", "d1", 1, 0],
      ["sessionAttachmentDropChunk", "d1", 1, ATTACHMENT_CHUNK],
      ["sessionAttachmentDropEnd", "d1"],
    ]);
    expect(calls[1][4]).toBe("AQI=");
    expect(calls[3][4]).toBe("Bwc=");
  });

  it("still ends the drop after a failed chunk, and reports the chunk's failure", async () => {
    const { call, calls } = recorder("sessionAttachmentDropChunk");
    await expect(uploadDrop(call, [file("a", new Uint8Array(3))], [])).rejects.toThrow("sessionAttachmentDropChunk failed");
    expect(calls.map((c) => c[0])).toEqual(["sessionAttachmentDropBegin", "sessionAttachmentDropChunk", "sessionAttachmentDropEnd"]);
  });

  it("has nothing to end when the begin is refused", async () => {
    const { call, calls } = recorder("sessionAttachmentDropBegin");
    await expect(uploadDrop(call, [file("a", new Uint8Array(3))], [])).rejects.toThrow();
    expect(calls.map((c) => c[0])).toEqual(["sessionAttachmentDropBegin"]);
  });

  it("names only the rows the core holds", () => {
    expect(
      readyIds([
        { key: "a", id: "a", name: "a", size: 1, status: "Ready" },
        { key: "local-1", name: "b", size: 1, status: "Uploading…" },
        { key: "c", id: "c", name: "c", size: 1, status: "Failed", error: "no" },
      ]),
    ).toEqual(["a"]);
  });
});
