// The Files screen of one workstation: its folders through the file relay
// (listing, new folder, rename, delete), the login user's home and a typed
// path found through the core's lookup, uploads by drop or the open panel,
// saves through the save panel, and the transfer list with its actions and
// conflict choices.

import Uppy from "@uppy/core";
import Tus from "@uppy/tus";
import { ArrowLeft, CornerDownLeft, Download, File as FileIcon, Folder, FolderPlus, House, Pencil, Trash2, Upload } from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useAppState, usePage, useRoute } from "../app/context";
import { PAGE_REFRESH } from "../app/Header";
import { Button, Card, cx, SectionTitle } from "../ui/primitives";
import {
  applyChoice,
  batchChoiceApplies,
  choiceTargets,
  type DroppedRow,
  destinationOf,
  type Fetcher,
  type Outcome,
  pollCommit,
} from "./droppedUploads";
import {
  ACTION_LABELS,
  CHOICE_LABELS,
  conflictChoices,
  crumbs,
  type FileEntry,
  formatBytes,
  fsRoute,
  joinPath,
  parentPath,
  parseListing,
  percent,
  type TransferRow,
  transferActions,
  transfersOf,
} from "./filesView";
import { FileDialogs, type FileQuestion } from "./FileDialogs";
import { cleanPath, entryOf, entryRoute, folderOf, homeOf, type LookupAnswer, needsHome } from "./lookupView";

interface Relay {
  id: number;
  url: string;
}

export function Files() {
  const { call, report, go } = usePage();
  const { location } = useRoute();
  const loc = location.route === "files" ? location : null;
  const ws = loc?.ws;
  const [folder, setFolder] = useState(loc?.path ?? "/");
  const [relay, setRelay] = useState<Relay | null>(null);
  const [entries, setEntries] = useState<FileEntry[] | null>(null);
  const [failure, setFailure] = useState("");
  const [dragging, setDragging] = useState(false);
  const [applyToAll, setApplyToAll] = useState(false);
  const transfers = useAppState((s) => s?.fileTransfers as TransferRow[] | undefined);
  const more = useAppState((s) => s?.fileTransfersMoreText as string | undefined);
  const chooser = useAppState((s) => s?.fileChooser === true);
  const rows = useMemo(() => transfersOf(transfers, ws?.namespace ?? "", ws?.name ?? ""), [transfers, ws]);
  // Uploads dropped here are the page's own: listed beside the engine's rows.
  const [dropped, setDropped] = useState<DroppedRow[]>([]);
  const droppedRef = useRef(dropped);
  droppedRef.current = dropped;
  const droppedIds = useMemo(() => new Set(dropped.map((r) => r.id)), [dropped]);
  const shown = useMemo(() => transfersOf([...rows, ...dropped], ws?.namespace ?? "", ws?.name ?? ""), [rows, dropped, ws]);

  // The home folder and typed paths come from the core's lookup, which
  // needs no relay; a file found opens its folder with the file marked.
  const [home, setHome] = useState("");
  const [typed, setTyped] = useState("");
  const [marked, setMarked] = useState(loc?.mark ?? "");
  const [looking, setLooking] = useState(false);
  const [lookFailure, setLookFailure] = useState("");
  const readHome = useCallback(async () => {
    if (home || !ws) return home;
    const h = homeOf(await call<LookupAnswer>("lookUpFile", ws.namespace, ws.name, "GET", "/info"));
    if (!h) throw new Error("The workstation did not name its home folder.");
    setHome(h);
    return h;
  }, [call, home, ws]);
  const look = async (find: () => Promise<void>) => {
    setLooking(true);
    setLookFailure("");
    try {
      await find();
    } catch (e) {
      setLookFailure(e instanceof Error ? e.message : String(e));
    } finally {
      setLooking(false);
    }
  };
  const goHome = () =>
    void look(async () => {
      setFolder(await readHome());
      setMarked("");
    });
  const goTo = () =>
    void look(async () => {
      if (!ws) return;
      const path = cleanPath(typed, needsHome(typed) ? await readHome() : home);
      if (path === null) throw new Error("Type a path that starts with / or ~.");
      const found = entryOf(await call<LookupAnswer>("lookUpFile", ws.namespace, ws.name, "PROPFIND", entryRoute(path)), path);
      if (found.kind === "missing") throw new Error(`${path}: ${found.message}`);
      setFolder(folderOf(found));
      setMarked(found.kind === "file" ? found.path : "");
      setTyped("");
    });

  // One relay for the screen's life: opened on entry, closed on leaving.
  useEffect(() => {
    if (!ws) return;
    let live = true;
    let opened: Relay | null = null;
    void call("openFiles", ws.namespace, ws.name).then(
      (r) => {
        opened = r as Relay;
        if (live) setRelay(opened);
        else void call("closeFiles", opened.id);
      },
      (e: unknown) => live && setFailure(String(e instanceof Error ? e.message : e)),
    );
    return () => {
      live = false;
      if (opened) void call("closeFiles", opened.id);
    };
  }, [call, ws]);

  // A relay request that gets no answer at all is reported to the core.
  const send = useCallback(
    async (method: string, route: string, headers: Record<string, string> = {}) => {
      if (!relay) throw new Error("the workstation's files are not open yet");
      try {
        return await fetch(relay.url + route, { method, headers });
      } catch (e) {
        void call("fileRelayUnreachable");
        throw e;
      }
    },
    [call, relay],
  );

  // The entries of a workstation folder; the first line of a refusal is the error.
  const read = useCallback(
    async (path: string) => {
      const res = await send("PROPFIND", fsRoute(path), { Depth: "1" });
      if (res.status !== 207) throw new Error(((await res.text()).split("\n")[0] || `The workstation answered ${res.status}.`).trim());
      return parseListing(await res.text(), path);
    },
    [send],
  );

  const list = useCallback(async () => {
    if (!relay) return;
    try {
      setEntries(await read(folder));
      setFailure("");
    } catch (e) {
      setEntries([]);
      setFailure(e instanceof Error ? e.message : String(e));
    }
  }, [folder, relay, read]);

  useEffect(() => {
    void list();
  }, [list]);
  const listRef = useRef(list);
  listRef.current = list;
  // The folder is read again when Refresh is asked for and when an upload
  // lands, so what was put there shows.
  useEffect(() => {
    const again = () => void listRef.current();
    window.addEventListener(PAGE_REFRESH, again);
    return () => window.removeEventListener(PAGE_REFRESH, again);
  }, []);
  const uploadsDone = shown.filter((r) => r.direction === "upload" && r.state === "complete").length;
  const uploadsSeen = useRef(uploadsDone);
  useEffect(() => {
    if (uploadsDone > uploadsSeen.current) void listRef.current();
    uploadsSeen.current = uploadsDone;
  }, [uploadsDone]);

  // Requests to an upload's own address, which tus gives as a whole URL.
  const relayFetch: Fetcher = useCallback(
    async (url, init) => {
      try {
        return await fetch(url, init);
      } catch (e) {
        void call("fileRelayUnreachable");
        throw e;
      }
    },
    [call],
  );
  const names = useCallback(async (path: string) => new Set((await read(path)).map((e) => e.name)), [read]);

  const updateDropped = useCallback((id: string, change: Partial<DroppedRow>) => {
    setDropped((all) => all.map((r) => (r.id === id ? { ...r, ...change } : r)));
  }, []);
  // The choice that applies to every later conflict of a drop.
  const dropChoices = useRef(new Map<string, string>());

  const settleDropped = useCallback(
    async (row: DroppedRow, outcome: Outcome): Promise<void> => {
      if (outcome.state !== "conflict") {
        updateDropped(row.id, { state: outcome.state, message: "message" in outcome ? outcome.message : undefined, conflict: undefined });
        void listRef.current();
        return;
      }
      const stored = row.batch ? dropChoices.current.get(row.batch) : undefined;
      const settled = { ...row, etag: outcome.etag, conflict: { destination: destinationOf(row.folder, row.relative), folder: outcome.folder } };
      // A fresh conflict of a drop whose choice applies to all is settled at once.
      if (row.state !== "conflict" && !outcome.message && batchChoiceApplies(stored, outcome.folder)) {
        updateDropped(row.id, { state: "committing", etag: outcome.etag, message: undefined });
        await settleDropped({ ...settled, state: "conflict" }, await applyChoice(relayFetch, settled, stored, names));
        return;
      }
      updateDropped(row.id, { state: "conflict", message: outcome.message || undefined, etag: settled.etag, conflict: settled.conflict });
    },
    [names, relayFetch, updateDropped],
  );
  const settleRef = useRef(settleDropped);
  settleRef.current = settleDropped;

  const chooseDropped = (row: DroppedRow, choice: string) => {
    if (applyToAll && row.batch) dropChoices.current.set(row.batch, choice);
    for (const r of choiceTargets(droppedRef.current, row, choice, applyToAll)) {
      if (r.state !== "conflict") continue;
      updateDropped(r.id, { state: "committing", message: undefined, conflict: undefined });
      void applyChoice(relayFetch, r, choice, names).then((o) => settleRef.current(r, o));
    }
  };
  const chooseHosted = (row: TransferRow, choice: string) => {
    const ids = choiceTargets(rows, row, choice, applyToAll).map((r) => r.id);
    void call("fileTransferChoice", ids, choice, applyToAll).catch(report);
  };

  const act = async (method: string, route: string, headers: Record<string, string> = {}) => {
    try {
      const res = await send(method, route, headers);
      if (res.status >= 300) throw new Error(((await res.text()).split("\n")[0] || `The workstation answered ${res.status}.`).trim());
    } catch (e) {
      report(e);
    }
    void list();
  };

  const [question, setQuestion] = useState<FileQuestion>(null);
  const newFolder = (name: string) => void act("MKCOL", fsRoute(joinPath(folder, name)));
  const rename = (e: FileEntry, name: string) => {
    if (!relay) return;
    void act("MOVE", fsRoute(e.path), { Destination: relay.url + fsRoute(joinPath(parentPath(e.path), name)), Overwrite: "F" });
  };
  const remove = (e: FileEntry) => void act("DELETE", fsRoute(e.path));

  // Dropped files go straight through the relay's resumable uploads; the
  // uploader lives as long as the relay, whatever folder is shown.
  const rowOf = useRef(new Map<string, string>());
  const uppy = useMemo(() => {
    if (!relay) return null;
    const u = new Uppy({ autoProceed: true });
    u.use(Tus, { endpoint: relay.url + "/uploads/", chunkSize: 64 * 1024 * 1024, allowedMetaFields: ["folder", "relative-path"] });
    u.on("upload-progress", (file, progress) => {
      const id = file && rowOf.current.get(file.id);
      if (id) updateDropped(id, { bytesDone: progress.bytesUploaded ?? 0 });
    });
    u.on("upload-success", (file, response) => {
      const id = file && rowOf.current.get(file.id);
      const url = response?.uploadURL;
      const row = droppedRef.current.find((r) => r.id === id);
      if (!row) return;
      if (!url) {
        updateDropped(row.id, { state: "failed", message: "The workstation did not say where this upload went." });
        return;
      }
      const committing = { ...row, uploadURL: url, state: "committing", bytesDone: row.total };
      updateDropped(row.id, committing);
      void pollCommit(relayFetch, url).then((o) => settleRef.current(committing, o));
    });
    u.on("upload-error", (file, err) => {
      const id = file && rowOf.current.get(file.id);
      if (id) updateDropped(id, { state: "failed", message: err?.message || "The upload did not go through." });
      else report(err);
    });
    return u;
  }, [relay, relayFetch, report, updateDropped]);
  useEffect(() => () => uppy?.destroy(), [uppy]);
  const folderRef = useRef(folder);
  folderRef.current = folder;
  const drops = useRef(0);

  const drop = (ev: React.DragEvent) => {
    ev.preventDefault();
    setDragging(false);
    if (!uppy || !ws) return;
    const batch = `drop-batch-${++drops.current}`;
    const added: DroppedRow[] = [];
    for (const [i, f] of Array.from(ev.dataTransfer.files).entries()) {
      try {
        const fileID = uppy.addFile({ name: f.name, type: f.type, data: f, meta: { folder: folderRef.current, "relative-path": f.name } });
        const id = `${batch}-${i + 1}`;
        rowOf.current.set(fileID, id);
        added.push({
          namespace: ws.namespace,
          workstation: ws.name,
          id,
          name: f.name,
          direction: "upload",
          bytesDone: 0,
          total: f.size,
          state: "running",
          batch,
          folder: folderRef.current,
          relative: f.name,
        });
      } catch (e) {
        report(e);
      }
    }
    if (added.length) setDropped((all) => [...all, ...added]);
  };

  if (!ws) {
    return (
      <div className="px-6 py-5 text-ink-soft" data-testid="files-none">
        Choose a workstation's Files from its row.
      </div>
    );
  }

  return (
    <div
      className={cx("mx-auto w-full max-w-[1100px] space-y-5 px-6 py-5", dragging && "outline-2 outline-dashed outline-accent")}
      data-testid="files"
      onDragOver={(e) => {
        e.preventDefault();
        setDragging(true);
      }}
      onDragLeave={() => setDragging(false)}
      onDrop={drop}
    >
      <div className="flex flex-wrap items-center gap-2">
        <Button size="sm" variant="ghost" icon={<ArrowLeft aria-hidden className="size-3.5" />} onClick={() => go({ route: "workstations" })}>
          Workstations
        </Button>
        <nav aria-label="Folder" className="flex min-w-0 flex-1 flex-wrap items-center gap-1 font-mono text-[12.5px]" data-testid="files-path">
          {crumbs(folder).map((c) => (
            <button key={c.path} type="button" className="hover:text-accent hover:underline" onClick={() => setFolder(c.path)}>
              {c.name === "/" ? "/" : c.name + "/"}
            </button>
          ))}
        </nav>
        <Button size="sm" icon={<FolderPlus aria-hidden className="size-3.5" />} onClick={() => setQuestion({ kind: "folder" })} disabled={!relay}>
          New folder
        </Button>
        {chooser && (
          <>
            <Button size="sm" icon={<Upload aria-hidden className="size-3.5" />} onClick={() => void call("chooseFileUpload", ws.namespace, ws.name, folder, false).catch(report)}>
              Upload files
            </Button>
            <Button size="sm" icon={<Upload aria-hidden className="size-3.5" />} onClick={() => void call("chooseFileUpload", ws.namespace, ws.name, folder, true).catch(report)}>
              Upload folder
            </Button>
          </>
        )}
      </div>
      <form
        className="flex flex-wrap items-center gap-2"
        data-testid="files-goto"
        onSubmit={(e) => {
          e.preventDefault();
          if (typed.trim()) goTo();
        }}
      >
        <Button size="sm" type="button" icon={<House aria-hidden className="size-3.5" />} onClick={goHome} disabled={looking}>
          Home
        </Button>
        <input
          aria-label="Go to path"
          placeholder="~/project or /etc/hosts"
          spellCheck={false}
          value={typed}
          onChange={(e) => setTyped(e.target.value)}
          className="h-7 min-w-0 flex-1 rounded-md border border-line-strong bg-surface px-2.5 font-mono text-[12.5px] outline-none focus:border-accent focus:ring-2 focus:ring-accent/25"
        />
        <Button size="sm" type="submit" busy={looking} disabled={!typed.trim()} icon={<CornerDownLeft aria-hidden className="size-3.5" />}>
          Go
        </Button>
      </form>
      {lookFailure && (
        <p role="alert" className="text-[12.5px] text-error" data-testid="files-goto-error">
          {lookFailure}
        </p>
      )}
      {failure && (
        <Card className="border-error/30 px-5 py-3 text-[13.5px]" role="alert" data-testid="files-error">
          {failure}
        </Card>
      )}
      <Card className="divide-y divide-line" data-testid="files-list">
        {entries === null && <div className="px-5 py-4 text-ink-soft">Reading the folder…</div>}
        {entries?.length === 0 && !failure && <div className="px-5 py-4 text-ink-soft">This folder is empty.</div>}
        {entries?.map((e) => (
          <div
            key={e.path}
            className={cx("flex items-center gap-3 px-5 py-2", e.path === marked && "bg-accent/10")}
            data-testid="files-entry"
            data-path={e.path}
            data-marked={e.path === marked || undefined}
          >
            {e.folder ? <Folder aria-hidden className="size-4 text-accent" /> : <FileIcon aria-hidden className="size-4 text-ink-faint" />}
            {e.folder ? (
              <button type="button" className="min-w-0 flex-1 truncate text-left hover:underline" onClick={() => setFolder(e.path)}>
                {e.name}
              </button>
            ) : (
              <span className="min-w-0 flex-1 truncate">{e.name}</span>
            )}
            {chooser && (
              <Button
                size="sm"
                variant="ghost"
                aria-label={`Save ${e.name}`}
                icon={<Download aria-hidden className="size-3.5" />}
                onClick={() => void call("chooseFileSave", ws.namespace, ws.name, fsRoute(e.path).slice(3), e.folder).catch(report)}
              />
            )}
            <Button size="sm" variant="ghost" aria-label={`Rename ${e.name}`} icon={<Pencil aria-hidden className="size-3.5" />} onClick={() => setQuestion({ kind: "rename", entry: e })} />
            <Button size="sm" variant="ghost" aria-label={`Delete ${e.name}`} icon={<Trash2 aria-hidden className="size-3.5" />} onClick={() => setQuestion({ kind: "delete", entry: e })} />
          </div>
        ))}
      </Card>
      {shown.length > 0 && (
        <section className="space-y-2" aria-labelledby="files-transfers">
          <SectionTitle id="files-transfers">Transfers</SectionTitle>
          {shown.some((r) => r.state === "conflict") && (
            <label className="flex items-center gap-2 text-[13px]">
              <input type="checkbox" checked={applyToAll} onChange={(e) => setApplyToAll(e.target.checked)} data-testid="files-apply-all" />
              Apply my choice to the rest of the same upload
            </label>
          )}
          <Card className="divide-y divide-line" data-testid="files-transfers">
            {shown.map((r) =>
              droppedIds.has(r.id) ? (
                <TransferLine
                  key={r.id}
                  row={r}
                  actions={r.state === "conflict" || r.state === "running" || r.state === "committing" ? [] : ["dismiss"]}
                  onAction={() => setDropped((all) => all.filter((d) => d.id !== r.id))}
                  onChoice={(c) => chooseDropped(r as DroppedRow, c)}
                />
              ) : (
                <TransferLine
                  key={r.id}
                  row={r}
                  actions={transferActions(r)}
                  onAction={(a) => void call("fileTransferAction", a, r.id).catch(report)}
                  onChoice={(c) => chooseHosted(r, c)}
                />
              ),
            )}
          </Card>
          {more && <p className="text-[12.5px] text-ink-faint" data-testid="files-more">{more}</p>}
        </section>
      )}
      <FileDialogs question={question} onClose={() => setQuestion(null)} onNewFolder={newFolder} onRename={rename} onDelete={remove} />
    </div>
  );
}

interface LineProps {
  row: TransferRow;
  actions: string[];
  onAction: (action: string) => void;
  onChoice: (choice: string) => void;
}

function TransferLine({ row, actions, onAction, onChoice }: LineProps) {
  const pct = percent(row);
  return (
    <div className="space-y-1 px-5 py-2.5" data-testid="files-transfer" data-id={row.id} data-state={row.state}>
      <div className="flex items-center gap-3">
        {row.direction === "upload" ? <Upload aria-hidden className="size-4" /> : <Download aria-hidden className="size-4" />}
        <span className="min-w-0 flex-1 truncate" title={row.relativePath ?? row.name}>
          {row.relativePath ?? row.name}
        </span>
        <span className="text-[12px] text-ink-faint">
          {row.state}
          {pct !== null && row.state !== "complete" ? ` · ${pct}%` : ""}
          {row.total > 0 ? ` · ${formatBytes(row.total)}` : ""}
        </span>
        {actions.map((a) => (
          <Button key={a} size="sm" variant="ghost" onClick={() => onAction(a)}>
            {ACTION_LABELS[a] ?? a}
          </Button>
        ))}
      </div>
      {row.conflict && (
        <div className="flex flex-wrap items-center gap-2 text-[12.5px]" data-testid="files-conflict">
          <span className="text-ink-soft">{row.conflict.destination} already exists.</span>
          {conflictChoices(row).map((c) => (
            <Button key={c} size="sm" onClick={() => onChoice(c)}>
              {CHOICE_LABELS[c]}
            </Button>
          ))}
        </div>
      )}
      {row.message && <p className="text-[12.5px] text-ink-soft">{row.message}</p>}
    </div>
  );
}
