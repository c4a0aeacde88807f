// Checks the page's call list (src/bridge/calls.ts) against the names the
// core serves, as written by the qm-bridge-calls program:
//
//   node contract/check.mjs build/bridge-calls.txt
//
// Exits 1 and names every disagreement when the page calls a name the core
// does not serve and that is not listed as pending, or when the core serves
// a name that neither the page nor the shell sends and that is not listed
// with the reason.

import { readdirSync, readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { compareCalls, parseNames, quotedNames, unsentCalls } from "./compare.mjs";
import { loadCallList } from "./load.mjs";

const namesFile = process.argv[2];
if (!namesFile) {
  console.error("usage: node contract/check.mjs <file of the core's call names>");
  process.exit(2);
}
const here = dirname(fileURLToPath(import.meta.url));
const page = await loadCallList(join(here, "../src/bridge/calls.ts"));
const core = parseNames(readFileSync(namesFile, "utf8"));
if (core.length === 0) {
  console.error(`call contract: ${namesFile} lists no names`);
  process.exit(1);
}
const src = join(here, "../src");
const callList = join(src, "bridge/calls.ts");
const sources = readdirSync(src, { recursive: true })
  .map((f) => join(src, String(f)))
  .filter((f) => /\.tsx?$/.test(f) && f !== callList)
  .map((f) => readFileSync(f, "utf8"));
const problems = [
  ...compareCalls({ served: page.SERVED, pending: page.PENDING }, core),
  ...unsentCalls({ served: page.SERVED, shell: page.SHELL, uncalled: page.UNCALLED, called: quotedNames(sources) }, core),
];
for (const p of problems) console.error(`call contract: ${p}`);
console.log(
  `call contract: ${page.SERVED.length} served, ${Object.keys(page.PENDING).length} pending, ` +
    `${Object.keys(page.SHELL).length} sent by the shell, ${Object.keys(page.UNCALLED).length} uncalled, ` +
    (problems.length ? `${problems.length} problems` : "holds"),
);
process.exit(problems.length ? 1 : 0);
