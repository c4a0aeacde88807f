import { describe, expect, it } from "vitest";
import {
  applyChoice,
  batchChoiceApplies,
  choiceTargets,
  commitBody,
  type DroppedRow,
  destinationOf,
  freeName,
  GONE,
  NO_FREE_NAME,
  pollCommit,
  readCommit,
  UNANSWERED,
  UNDECIDED,
} from "../src/screens/droppedUploads";
import type { TransferRow } from "../src/screens/filesView";

const row = (o: Partial<DroppedRow>): DroppedRow => ({
  namespace: "ns1",
  workstation: "w1",
  id: "drop-batch-1-1",
  name: "report.pdf",
  direction: "upload",
  bytesDone: 0,
  total: 0,
  state: "conflict",
  batch: "drop-batch-1",
  folder: "/home/u/",
  relative: "report.pdf",
  uploadURL: "http://127.0.0.1:1/t/uploads/u1",
  etag: '"t1"',
  conflict: { destination: "/home/u/report.pdf" },
  ...o,
});

interface Sent {
  method: string;
  url: string;
  body?: string;
  headers?: Record<string, string>;
}

// A workstation that answers each request in turn; "drop" is no answer at all.
function workstation(answers: (readonly [number, string] | "drop")[]) {
  const sent: Sent[] = [];
  const fetcher = async (url: string, init?: RequestInit) => {
    sent.push({ method: init?.method ?? "GET", url, body: init?.body as string | undefined, headers: init?.headers as Record<string, string> });
    const next = answers.shift();
    if (next === undefined || next === "drop") throw new TypeError("Failed to fetch");
    return new Response(next[0] === 204 ? null : next[1], { status: next[0] });
  };
  return { sent, fetcher };
}

const noNames = async () => new Set<string>();

describe("names and bodies", () => {
  it("finds a free name the way the workstation's other uploads do", () => {
    const taken = new Set(["report.pdf", "report (2).pdf", "a.tar.gz", ".env", "x."]);
    expect(freeName("report.pdf", taken)).toBe("report (3).pdf");
    expect(freeName("new.pdf", taken)).toBe("new.pdf");
    expect(freeName("a.tar.gz", taken)).toBe("a (2).tar.gz");
    expect(freeName(".env", taken)).toBe(".env (2)");
    expect(freeName("x.", taken)).toBe("x. (2)");
  });

  it("writes the destination from the folder with one trailing slash dropped, and both body keys", () => {
    expect(destinationOf("/home/u/", "a.txt")).toBe("/home/u/a.txt");
    expect(destinationOf("/", "a.txt")).toBe("/a.txt");
    expect(commitBody("/home/u/a.txt", "")).toBe('{"destination":"/home/u/a.txt","etag":""}');
  });

  it("reads commit answers with string keys only", () => {
    expect(readCommit('{"state":"conflict","etag":"t","kind":"folder","x":1}')).toEqual({ state: "conflict", etag: "t", kind: "folder", message: "" });
    for (const bad of ['{"state":1}', "[]", "null", "{", ""]) expect(readCommit(bad)).toBeNull();
  });
});

describe("apply to all", () => {
  const rows = [
    row({ id: "a" }),
    row({ id: "b" }),
    row({ id: "dir", conflict: { destination: "/home/u/dir", folder: true } }),
    row({ id: "done", state: "complete" }),
    row({ id: "other", batch: "drop-batch-2" }),
  ];
  it.each([
    ["replace", false, ["a"]],
    ["replace", true, ["a", "b"]],
    ["keep-both", true, ["a", "b", "dir"]],
    ["skip", true, ["a", "b", "dir"]],
  ])("%s with apply-to-all %s settles %j", (choice, all, want) => {
    expect(choiceTargets(rows, rows[0], choice, all).map((r) => r.id)).toEqual(want);
  });

  it("a folder is replaced only when chosen for it", () => {
    const dir = rows[2] as TransferRow;
    expect(choiceTargets(rows, dir, "replace", true).map((r) => r.id)).toEqual(["dir", "a", "b"]);
    expect(batchChoiceApplies("replace", true)).toBe(false);
    expect(batchChoiceApplies("replace", false)).toBe(true);
    expect(batchChoiceApplies(undefined, false)).toBe(false);
  });
});

describe("choices on the workstation", () => {
  it.each([
    [204, { state: "skipped" }],
    [404, { state: "skipped" }],
    [410, { state: "skipped" }],
    [409, { state: "complete" }],
    [500, { state: "conflict", message: "Disk on fire", etag: '"t1"', folder: false }],
  ] as const)("skip answered %i", async (status, want) => {
    const w = workstation([[status, "Disk on fire\nmore"]]);
    expect(await applyChoice(w.fetcher, row({}), "skip", noNames)).toEqual(want);
    expect(w.sent).toEqual([{ method: "DELETE", url: "http://127.0.0.1:1/t/uploads/u1", body: undefined, headers: { "Tus-Resumable": "1.0.0" } }]);
  });

  it("replace commits over the entry with the conflict's tag", async () => {
    const w = workstation([[200, '{"state":"committed"}']]);
    expect(await applyChoice(w.fetcher, row({}), "replace", noNames)).toEqual({ state: "complete" });
    expect(w.sent[0]).toMatchObject({ method: "POST", url: "http://127.0.0.1:1/t/uploads/u1/commit", body: '{"destination":"/home/u/report.pdf","etag":"\\"t1\\""}' });
  });

  it("keep-both commits under the first free name of the folder, without a tag", async () => {
    const w = workstation([[200, '{"state":"committed"}']]);
    const listed: string[] = [];
    const names = async (f: string) => {
      listed.push(f);
      return new Set(["report.pdf", "report (2).pdf"]);
    };
    expect(await applyChoice(w.fetcher, row({}), "keep-both", names)).toEqual({ state: "complete" });
    expect(listed).toEqual(["/home/u"]);
    expect(w.sent[0].body).toBe('{"destination":"/home/u/report (3).pdf","etag":""}');
  });

  it("a folder that cannot be listed leaves the row in conflict", async () => {
    const w = workstation([]);
    const failing = async () => {
      throw new Error("no");
    };
    expect(await applyChoice(w.fetcher, row({}), "keep-both", failing)).toMatchObject({ state: "conflict", message: NO_FREE_NAME });
    expect(w.sent).toEqual([]);
  });

  it.each([
    ["a new conflict", [[200, '{"state":"conflict","etag":"t2","kind":"folder"}']], { state: "conflict", message: "", etag: "t2", folder: true }],
    ["a failed commit", [[200, '{"state":"failed","message":"No space"}']], { state: "failed", message: "No space" }],
    ["a gone upload", [[404, ""]], { state: "failed", message: GONE }],
    ["a refusal with a line", [[423, "Locked by another upload\n"]], { state: "conflict", message: "Locked by another upload", etag: '"t1"', folder: false }],
    ["a refusal without one", [[502, ""]], { state: "conflict", message: UNANSWERED, etag: '"t1"', folder: false }],
    ["no answer, then a poll that finds it landed", ["drop", [200, '{"state":"committed"}']], { state: "complete" }],
    ["an undecided answer polled to the end", [[200, "{}"], [200, "{}"], [200, '{"state":"pending"}']], { state: "conflict", message: UNDECIDED, etag: '"t1"', folder: false }],
  ] as const)("replace meeting %s", async (_name, answers, want) => {
    const w = workstation([...answers] as (readonly [number, string] | "drop")[]);
    expect(await applyChoice(w.fetcher, row({}), "replace", noNames, [0, 0])).toEqual(want);
  });

  it("a choice that is none of the three sends nothing", async () => {
    const w = workstation([]);
    expect((await applyChoice(w.fetcher, row({}), "overwrite", noNames)).state).toBe("conflict");
    expect(w.sent).toEqual([]);
  });
});

describe("the commit of a dropped upload", () => {
  it.each([
    ["committed at once", [[200, '{"state":"committed"}']], { state: "complete" }],
    ["a conflict after an undecided answer", [[200, "{}"], [200, '{"state":"conflict","etag":"t"}']], { state: "conflict", message: "", etag: "t", folder: false }],
    ["a gone upload", [[410, ""]], { state: "failed", message: GONE }],
    ["never decided", [[200, "{}"], "drop", [500, ""]], { state: "failed", message: UNDECIDED }],
  ] as const)("%s", async (_name, answers, want) => {
    const w = workstation([...answers] as (readonly [number, string] | "drop")[]);
    expect(await pollCommit(w.fetcher, "http://127.0.0.1:1/t/uploads/u1/", [0, 0, 0])).toEqual(want);
    expect(w.sent[0].url).toBe("http://127.0.0.1:1/t/uploads/u1/commit");
  });
});
