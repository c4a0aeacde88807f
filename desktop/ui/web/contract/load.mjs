// Loads the page's call list module (TypeScript without imports) in plain
// Node: the type annotations are stripped by the TypeScript compiler and the
// result imported from a data URL.

import { readFileSync } from "node:fs";
import ts from "typescript";

export async function loadCallList(path) {
  const source = readFileSync(path, "utf8");
  const js = ts.transpileModule(source, {
    compilerOptions: { module: ts.ModuleKind.ESNext, target: ts.ScriptTarget.ES2022 },
  }).outputText;
  return import(`data:text/javascript;base64,${Buffer.from(js).toString("base64")}`);
}
