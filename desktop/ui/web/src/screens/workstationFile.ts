// Reads the identity out of a workstation file the person picked, so the
// create dialog can offer it; the core checks the names itself.
//
//   identityOf("metadata:\n  name: dev\n  namespace: team\n")  // {name: "dev", namespace: "team"}

import { parseAllDocuments } from "yaml";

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
