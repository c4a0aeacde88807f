// Reads the identity out of a workstation file the person picked, so the
// create dialog can offer it; the core checks the names itself.
//
//   identityOf("metadata:\n  name: dev\n  namespace: team\n")  // {name: "dev", namespace: "team"}

import { parseAllDocuments, stringify } from "yaml";

export interface FileIdentity {
  name: string;
  namespace: string;
}

export function identityOf(text: string): FileIdentity {
  try {
    for (const doc of parseAllDocuments(text, { uniqueKeys: false })) {
      if ("errors" in doc && doc.errors.length > 0) continue;
      const value = doc.toJS({ maxAliasCount: 50 }) as unknown;
      if (value === null || typeof value !== "object") continue;
      const meta = (value as { metadata?: unknown }).metadata;
      if (meta === null || typeof meta !== "object") continue;
      const m = meta as { name?: unknown; namespace?: unknown };
      return {
        name: typeof m.name === "string" ? m.name : "",
        namespace: typeof m.namespace === "string" ? m.namespace : "",
      };
    }
  } catch {
    // A file that is not YAML is still sent; the core words the refusal.
  }
  return { name: "", namespace: "" };
}

/** The answer of "workstationSource"; never a rejection. */
export interface SourceReply {
  ok?: boolean;
  object?: unknown;
  error?: string;
}

/** A template of the templates folder, as "listWorkstationTemplates" lists it. */
export interface WorkstationTemplate {
  name: string;
  file: string;
}

/**
 * The workstation's source as a file to edit, or why it could not be read.
 * The object comes as JSON; people edit the YAML the tool also reads.
 */
export function sourceFile(reply: SourceReply | null | undefined): { text: string; error: string } {
  if (!reply?.ok) return { text: "", error: reply?.error || "The workstation's source could not be read." };
  if (reply.object === null || typeof reply.object !== "object") return { text: "", error: reply.error || "The workstation's source is empty." };
  return { text: stringify(reply.object, { lineWidth: 0 }), error: "" };
}

/** The templates in name order; entries without a name or file are left out. */
export function templatesOf(answer: { items?: unknown } | null | undefined): WorkstationTemplate[] {
  const items = Array.isArray(answer?.items) ? (answer.items as unknown[]) : [];
  return items
    .filter((t): t is WorkstationTemplate => {
      const x = t as Partial<WorkstationTemplate> | null;
      return !!x && typeof x.name === "string" && x.name !== "" && typeof x.file === "string";
    })
    .map((t) => ({ name: t.name, file: t.file }))
    .sort((a, b) => a.name.localeCompare(b.name));
}
