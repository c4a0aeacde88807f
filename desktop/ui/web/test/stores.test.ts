import { describe, expect, it } from "vitest";
import type { ConfigScope, CredentialView } from "../src/screens/storesView";
import { createCredentialCall, credentialScope, editableObject, parseObject, scopedArgs, secretObject, withKeptParts } from "../src/screens/storesView";

const hub = { origin: "hub", namespace: "team", subject: "user:ana", consoleUrl: "https://hub.example" };

describe("the configuration scope", () => {
  it("goes first in every call, exactly as the core named it", () => {
    const scope: ConfigScope = { ok: true, target: hub };
    expect(scopedArgs(scope, "", "c")).toEqual([hub, "", "c"]);
    expect(scopedArgs(scope)).toEqual([hub]);
  });

  it("sends only the four scope members, whatever else the answer carried", () => {
    const scope = { ok: true, target: { ...hub, writeConnection: "c1", extra: 1 } } as unknown as ConfigScope;
    expect(scopedArgs(scope, {})).toEqual([hub, {}]);
  });

  it("sends nothing while no store is shown", () => {
    const cases: (ConfigScope | null | undefined)[] = [
      null,
      undefined,
      { ok: false, signedOut: true, title: "t", sentence: "s" },
      { ok: false, title: "t" },
      { ok: true },
    ];
    for (const c of cases) expect(scopedArgs(c, "x")).toBeNull();
  });

  it("names this device like any other store", () => {
    const self = { origin: "self", namespace: "local", subject: "user:local", consoleUrl: "" };
    expect(scopedArgs({ ok: true, target: self, thisDevice: true }, {})).toEqual([self, {}]);
  });
});

describe("a credential section's store", () => {
  const view = (o: Partial<CredentialView>): CredentialView => ({
    ok: true,
    subject: "user:ana",
    namespace: "team",
    origin: "hub",
    consoleUrl: "https://hub.example",
    secrets: [],
    integrations: [],
    workstations: [],
    workstationStatus: {},
    cut: false,
    ...o,
  });
  it("is the view's own store, or none when it could not be read", () => {
    expect(credentialScope(view({}))).toEqual(hub);
    expect(credentialScope(view({ ok: false }))).toBeNull();
    expect(credentialScope(view({ signedOut: true, origin: undefined }))).toBeNull();
  });

  it("creates in another namespace only of a signed-in store, and only when one is named", () => {
    const secret = secretObject("db", "value", "x");
    const cases: [string, boolean, string, unknown[]][] = [
      ["own namespace", false, "team", ["createCredential", "secret", secret, hub]],
      ["blank namespace", false, "  ", ["createCredential", "secret", secret, hub]],
      ["another namespace", false, " ops ", ["createCredentialIn", "secret", "ops", secret, hub]],
      ["this device ignores it", true, "ops", ["createCredential", "secret", secret, hub]],
    ];
    for (const [what, thisDevice, ns, want] of cases) {
      expect(createCredentialCall(hub, thisDevice, ns, "secret", secret), what).toEqual(want);
    }
  });
});

describe("bodies", () => {
  it("builds a Secret whose one value is under its key", () => {
    expect(secretObject("k", "token", "v")).toEqual({ kind: "Secret", metadata: { name: "k" }, spec: { data: { token: "v" } } });
    expect(secretObject("k", "token", "v", "team").metadata).toEqual({ name: "k", namespace: "team" });
  });
  it("reads YAML or JSON as one object, else nothing", () => {
    expect(parseObject("metadata:\n  name: c\n")).toEqual({ metadata: { name: "c" } });
    expect(parseObject('{"metadata":{"name":"c"}}')).toEqual({ metadata: { name: "c" } });
    for (const t of ["", "- a", "3", "a: [", "null"]) expect(parseObject(t)).toBeNull();
  });
});

describe("an object a person edits", () => {
  const read = {
    apiVersion: "workstations.quarrymint.dev/v1",
    kind: "WorkstationConfig",
    metadata: { name: "base", namespace: "team", origin: "hub", uid: "u1", resourceVersion: "7", generation: 3, labels: { tier: "a" } },
    spec: { selector: { team: "web" } },
    status: { applied: 2 },
  };
  it("leaves out what the store owns and puts it back on the write, over the person's own edits", () => {
    const { text, kept } = editableObject(read);
    expect(text).not.toMatch(/uid|resourceVersion|generation|origin|status/);
    expect(parseObject(text)).toEqual({ apiVersion: read.apiVersion, kind: read.kind, metadata: { name: "base", namespace: "team", labels: { tier: "a" } }, spec: read.spec });
    const edited = parseObject(text.replace("team: web", "team: api"));
    expect(withKeptParts(edited, kept)).toEqual({ ...read, spec: { selector: { team: "api" } } });
  });
  it("sends a typed name of the person's over the one read, and an unreadable text as nothing", () => {
    const { kept } = editableObject(read);
    expect(withKeptParts({ metadata: { name: "copy" } }, kept)?.metadata).toEqual({ origin: "hub", uid: "u1", resourceVersion: "7", generation: 3, name: "copy" });
    expect(withKeptParts(null, kept)).toBeNull();
  });
});
