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

/**
 * The other way round: every name the core serves has a sender. The page
 * sends a name it lists as served and names in its code; the shell and the
 * uncalled lists carry a reason each.
 *
 * @param {{ served: readonly string[], shell: Record<string, string>, uncalled: Record<string, string>, called: ReadonlySet<string> }} senders
 * @param {readonly string[]} core the names the core serves
 * @returns {string[]} the problems, empty when every name has a sender
 */
export function unsentCalls(senders, core) {
  const serves = new Set(core);
  const listed = new Set(senders.served);
  const problems = [];
  for (const name of senders.served) {
    if (!senders.called.has(name)) {
      problems.push(`the page lists "${name}" but never calls it: call it where its feature is, or list it as uncalled with the reason`);
    }
  }
  const lists = [
    ["the shell", senders.shell],
    ["uncalled", senders.uncalled],
  ];
  for (const [what, list] of lists) {
    for (const [name, why] of Object.entries(list)) {
      if (typeof why !== "string" || why.trim() === "") problems.push(`"${name}" is listed as ${what} without a reason`);
      if (!serves.has(name)) problems.push(`"${name}" is listed as ${what} but the core does not serve it`);
      if (listed.has(name)) problems.push(`"${name}" is listed as ${what} and as called by the page`);
    }
  }
  const has = (list, name) => Object.prototype.hasOwnProperty.call(list, name);
  for (const name of core) {
    if (!listed.has(name) && !has(senders.shell, name) && !has(senders.uncalled, name)) {
      problems.push(
        `the core serves "${name}", which neither the page nor the shell calls: call it from its feature, or list it with its sender or the reason nobody sends it`,
      );
    }
  }
  return problems;
}

/** The quoted words of the page's sources: the call names its code sends. */
export function quotedNames(sources) {
  const names = new Set();
  for (const text of sources) {
    for (const m of text.matchAll(/["'`]([A-Za-z][A-Za-z0-9]*)["'`]/g)) names.add(m[1]);
  }
  return names;
}
