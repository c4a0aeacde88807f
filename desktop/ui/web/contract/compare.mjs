// The page's call contract against the core's call table.
//
//   compareCalls({ served: ["getState"], pending: { routeShown: "terminals" } }, ["getState"])
//     // [] when they agree, else one sentence per disagreement

/**
 * @param {{ served: readonly string[], pending: Record<string, string> }} page
 * @param {readonly string[]} core the names the core serves
 * @returns {string[]} the problems, empty when the contract holds
 */
export function compareCalls(page, core) {
  const serves = new Set(core);
  const problems = [];
  for (const name of page.served) {
    if (!serves.has(name)) {
      problems.push(
        `the page calls "${name}", which the core does not serve: serve it, or list it as pending with the feature that will serve it`,
      );
    }
    if (Object.prototype.hasOwnProperty.call(page.pending, name)) {
      problems.push(`"${name}" is listed both as served and as pending`);
    }
  }
  for (const [name, feature] of Object.entries(page.pending)) {
    if (typeof feature !== "string" || feature.trim() === "") {
      problems.push(`pending "${name}" names no feature that will serve it`);
    }
    if (serves.has(name)) {
      problems.push(`"${name}" is served by the core now: move it from the pending names to the served ones`);
    }
  }
  return problems;
}

/** The names of a file written by qm-bridge-calls: one a line. */
export function parseNames(text) {
  return text
    .split("\n")
    .map((l) => l.trim())
    .filter((l) => l !== "");
}
