// Checks the page's call list (src/bridge/calls.ts) against the names the
// core serves, as written by the qm-bridge-calls program:
//
//   node contract/check.mjs build/bridge-calls.txt
//
// Exits 1 and names every disagreement when the page calls a name the core
// does not serve and that is not listed as pending.

import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { compareCalls, parseNames } from "./compare.mjs";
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
const problems = compareCalls({ served: page.SERVED, pending: page.PENDING }, core);
for (const p of problems) console.error(`call contract: ${p}`);
console.log(
  `call contract: ${page.SERVED.length} served, ${Object.keys(page.PENDING).length} pending, ` +
    (problems.length ? `${problems.length} problems` : "holds"),
);
process.exit(problems.length ? 1 : 0);
