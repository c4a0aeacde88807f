import { describe, expect, it } from "vitest";
import type { FlowView, TargetView } from "../src/screens/githubView";
import { connectCall, deleteCall, githubView, providerKindWords, providerWords, tryAgainCall } from "../src/screens/githubView";

const target = (o: Partial<TargetView> = {}): TargetView => ({
  kind: "GlobalCredentialProvider",
  name: "github",
  ref: "GlobalCredentialProvider/github",
  origin: "",
  busy: false,
  ...o,
});

const flow = (o: Partial<FlowView>): FlowView => ({
  kind: "connect",
  provider: "GlobalCredentialProvider/github",
  generation: 3,
  target: target(),
  namespace: "",
  active: false,
  done: true,
  ok: false,
  account: "",
  userCode: "",
  viaControlPlane: false,
  canReopen: false,
  title: "",
  sentence: "",
  tone: "danger",
  tryAgain: true,
  dismissLabel: "Close",
  link: null,
  ...o,
});

describe("GitHub section calls", () => {
  it("connects at the target's control plane only when it names one", () => {
    expect(connectCall(target(), false)).toEqual(["connectGitHub", ["GlobalCredentialProvider", "github"]]);
    expect(connectCall(target({ origin: "hub" }), false)).toEqual([
      "connectGitHubAt",
      ["GlobalCredentialProvider", "github", "hub"],
    ]);
    expect(connectCall(target({ origin: "hub" }), true)).toEqual(["connectMCP", ["GlobalCredentialProvider", "github"]]);
  });

  it("tries an ended attempt again with its own kind and target", () => {
    const install = flow({ kind: "install", namespace: "team", target: target({ kind: "CredentialProvider", name: "gh" }) });
    expect(tryAgainCall(install)).toEqual(["installGitHubApp", ["CredentialProvider", "team", "gh"]]);
    expect(tryAgainCall(flow({ target: target({ origin: "lab" }) }))[0]).toBe("connectGitHubAt");
    expect(tryAgainCall(flow({ kind: "mcp" }))[0]).toBe("connectMCP");
  });

  it("deletes a row by its name and its control plane, or by its name when it has none", () => {
    const row = (origin: string) => ({ name: "gh", origin }) as Parameters<typeof deleteCall>[0];
    expect(deleteCall(row("lab"))).toEqual(["deleteConnectionAt", ["gh", "lab"]]);
    expect(deleteCall(row(""))).toEqual(["deleteGitHubAuthorization", ["gh"]]);
  });

  it("reads no view before the core renders one", () => {
    expect(githubView(undefined)).toBeNull();
    expect(githubView({})).toBeNull();
    expect(githubView({ connect: { targets: [] } })).not.toBeNull();
  });
});

describe("provider words", () => {
  it.each([
    ["GlobalCredentialProvider/github", "github, global provider", "Global provider"],
    ["OrgCredentialProvider/acme", "acme, organization provider", "Organization provider"],
    ["CredentialProvider/gh", "gh, namespace provider", "Namespace provider"],
    ["SomethingElse/x", "x", ""],
  ])("%s reads as %s", (ref, words, kind) => {
    expect(providerWords(ref)).toBe(words);
    expect(providerKindWords(ref)).toBe(kind);
  });
});
