// The Files screen of one workstation: its folders through the file relay
// (listing, new folder, rename, delete), uploads by drop or the open panel,
// saves through the save panel, and the transfer list with its actions and
// conflict choices.

import Uppy from "@uppy/core";
import Tus from "@uppy/tus";
import { ArrowLeft, Download, File as FileIcon, Folder, FolderPlus, Pencil, Trash2, Upload } from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useAppState, usePage, useRoute } from "../app/context";
import { Button, Card, cx, SectionTitle } from "../ui/primitives";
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
  validName,
} from "./filesView";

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

  const list = useCallback(async () => {
    if (!relay) return;
    try {
      const res = await send("PROPFIND", fsRoute(folder), { Depth: "1" });
      if (res.status !== 207) throw new Error(((await res.text()).split("\n")[0] || `The workstation answered ${res.status}.`).trim());
      setEntries(parseListing(await res.text(), folder));
      setFailure("");
    } catch (e) {
      setEntries([]);
      setFailure(e instanceof Error ? e.message : String(e));
    }
  }, [folder, relay, send]);

  useEffect(() => {
    void list();
  }, [list]);

  const act = async (method: string, route: string, headers: Record<string, string> = {}) => {
    try {
      const res = await send(method, route, headers);
      if (res.status >= 300) throw new Error(((await res.text()).split("\n")[0] || `The workstation answered ${res.status}.`).trim());
    } catch (e) {
      report(e);
    }
    void list();
  };

  const newFolder = () => {
    const name = window.prompt("Name of the new folder")?.trim() ?? "";
    if (name && validName(name)) void act("MKCOL", fsRoute(joinPath(folder, name)));
  };
  const rename = (e: FileEntry) => {
    const name = window.prompt("New name", e.name)?.trim() ?? "";
    if (!name || name === e.name || !validName(name) || !relay) return;
    void act("MOVE", fsRoute(e.path), { Destination: relay.url + fsRoute(joinPath(parentPath(e.path), name)), Overwrite: "F" });
  };
  const remove = (e: FileEntry) => {
    if (window.confirm(`Delete ${e.name}?`)) void act("DELETE", fsRoute(e.path));
  };

  // Dropped files go straight through the relay's resumable uploads.
  const uppy = useMemo(() => {
    if (!relay) return null;
    const u = new Uppy({ autoProceed: true });
    u.use(Tus, { endpoint: relay.url + "/uploads/", chunkSize: 64 * 1024 * 1024, allowedMetaFields: ["folder", "relative-path"] });
    u.on("upload-success", (file) => {
      const url = file?.response?.uploadURL;
      if (url) void commitDropped(url).then(() => list());
    });
    u.on("upload-error", (_file, err) => report(err));
    return u;
  }, [relay, list, report]);
  useEffect(() => () => uppy?.destroy(), [uppy]);
  const folderRef = useRef(folder);
  folderRef.current = folder;

  const drop = (ev: React.DragEvent) => {
    ev.preventDefault();
    setDragging(false);
    if (!uppy) return;
    for (const f of Array.from(ev.dataTransfer.files)) {
      try {
        uppy.addFile({ name: f.name, type: f.type, data: f, meta: { folder: folderRef.current, "relative-path": f.name } });
      } catch (e) {
        report(e);
      }
    }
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
        <Button size="sm" icon={<FolderPlus aria-hidden className="size-3.5" />} onClick={newFolder} disabled={!relay}>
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
      {failure && (
        <Card className="border-error/30 px-5 py-3 text-[13.5px]" role="alert" data-testid="files-error">
          {failure}
        </Card>
      )}
      <Card className="divide-y divide-line" data-testid="files-list">
        {entries === null && <div className="px-5 py-4 text-ink-soft">Reading the folder…</div>}
        {entries?.length === 0 && !failure && <div className="px-5 py-4 text-ink-soft">This folder is empty.</div>}
        {entries?.map((e) => (
          <div key={e.path} className="flex items-center gap-3 px-5 py-2" data-testid="files-entry" data-path={e.path}>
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
            <Button size="sm" variant="ghost" aria-label={`Rename ${e.name}`} icon={<Pencil aria-hidden className="size-3.5" />} onClick={() => rename(e)} />
            <Button size="sm" variant="ghost" aria-label={`Delete ${e.name}`} icon={<Trash2 aria-hidden className="size-3.5" />} onClick={() => remove(e)} />
          </div>
        ))}
      </Card>
      {rows.length > 0 && (
        <section className="space-y-2" aria-labelledby="files-transfers">
          <SectionTitle id="files-transfers">Transfers</SectionTitle>
          {rows.some((r) => r.state === "conflict") && (
            <label className="flex items-center gap-2 text-[13px]">
              <input type="checkbox" checked={applyToAll} onChange={(e) => setApplyToAll(e.target.checked)} data-testid="files-apply-all" />
              Apply my choice to the rest of the same upload
            </label>
          )}
          <Card className="divide-y divide-line" data-testid="files-transfers">
            {rows.map((r) => (
              <TransferLine key={r.id} row={r} applyToAll={applyToAll} />
            ))}
          </Card>
          {more && <p className="text-[12.5px] text-ink-faint" data-testid="files-more">{more}</p>}
        </section>
      )}
    </div>
  );
}

function TransferLine({ row, applyToAll }: { row: TransferRow; applyToAll: boolean }) {
  const { call, report } = usePage();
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
        {transferActions(row).map((a) => (
          <Button key={a} size="sm" variant="ghost" onClick={() => void call("fileTransferAction", a, row.id).catch(report)}>
            {ACTION_LABELS[a] ?? a}
          </Button>
        ))}
      </div>
      {row.conflict && (
        <div className="flex flex-wrap items-center gap-2 text-[12.5px]" data-testid="files-conflict">
          <span className="text-ink-soft">{row.conflict.destination} already exists.</span>
          {conflictChoices(row).map((c) => (
            <Button key={c} size="sm" onClick={() => void call("fileTransferChoice", [row.id], c, applyToAll).catch(report)}>
              {CHOICE_LABELS[c]}
            </Button>
          ))}
        </div>
      )}
      {row.message && <p className="text-[12.5px] text-ink-soft">{row.message}</p>}
    </div>
  );
}

// A dropped upload is put in place by asking its commit until the
// workstation decides; a conflict is left for the person to see in the list.
async function commitDropped(uploadURL: string): Promise<void> {
  for (const wait of [0, 100, 250, 500, 1000, 2000, 4000, 8000]) {
    if (wait) await new Promise((r) => setTimeout(r, wait));
    const res = await fetch(uploadURL.replace(/\/+$/, "") + "/commit");
    if (res.status !== 200) return;
    const answer = (await res.json()) as { state?: string };
    if (answer.state === "committed" || answer.state === "conflict" || answer.state === "failed") return;
  }
}
