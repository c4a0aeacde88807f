// Every page call the page may make, in one place. The core's call table is
// checked against this list by contract/check.mjs (run by scripts/test):
//
//   - a name in SERVED must be served by the core;
//   - a name the core does not serve yet belongs in PENDING, with the
//     feature that will serve it, and moves to SERVED when that feature
//     lands (the check fails while a pending name is already served).
//
// `call` only takes these names, so the type checker stops a page that
// calls anything else:
//
//   bridge.call("startWorkstation", ns, name);
//
// This file is read by the check script as well as bundled: keep it free of
// imports.

export const SERVED = [
  "addBindingPort",
  "addBindingSocket",
  "applyWorkstation",
  "approveURLOpen",
  "bindingYAML",
  "clearActionError",
  "clearErrors",
  "connectBinding",
  "copyWorkstation",
  "deleteBinding",
  "deleteWorkstation",
  "denyURLOpen",
  "dismissError",
  "fixBindingLines",
  "getState",
  "leaveBindings",
  "leaveURLOpens",
  "markErrorsSeen",
  "moveBindingLine",
  "openBindingLine",
  "openEditor",
  "openShell",
  "openURLsFromWorkstation",
  "overrideBindingPort",
  "pickWorkstationFile",
  "readErrors",
  "readURLOpenRules",
  "refresh",
  "restartWorkstation",
  "setBindingEnabled",
  "setBindingForwardAll",
  "setBindingLine",
  "setBindingURLForward",
  "setURLOpenDefault",
  "showBindings",
  "showURLOpens",
  "startWorkstation",
  "stopWorkstation",
  // Credentials and configurations.
  "credentials",
  "createCredential",
  "deleteCredential",
  "updateCredentialSecret",
  "credentialIntegration",
  "updateCredentialIntegration",
  "credentialSecretReferences",
  "configurationScope",
  "configurations",
  "allConfigurations",
  "dryRunCreateConfiguration",
  "dryRunUpdateConfiguration",
  "createConfiguration",
  "updateConfiguration",
  "deleteConfiguration",
  "configurationAccess",
  "configurationSecretReview",
  "configurationWorkstations",
  "configurationSecrets",
  "configurationGrants",
  "configurationGroups",
  "createConfigurationSecret",
  // Provider connections.
  "connectGitHub",
  "connectGitHubAt",
  "connectMCP",
  "installGitHubApp",
  "cancelGitHubFlow",
  "reopenGitHubVerify",
  "githubRefresh",
  "deleteConnectionAt",
] as const;

/** Names the page already calls, and the feature that will serve each. */
export const PENDING = {
  checkForUpdates: "client update checks",
  deleteLocalRuntime: "local runtime verbs",
  installUpdate: "client update checks",
  leaveTerminals: "the Terminals route",
  routeShown: "the Terminals route",
  setPaletteChoice: "view preferences",
  setRailCollapsed: "view preferences",
  setThemeChoice: "view preferences",
  setWorkstationsGrouping: "view preferences",
  setWorkstationsTab: "view preferences",
} as const;

export type ServedCall = (typeof SERVED)[number];
export type PendingCall = keyof typeof PENDING;
export type CallName = ServedCall | PendingCall;

/** Whether the core is known not to serve name yet. */
export function isPending(name: string): name is PendingCall {
  return Object.prototype.hasOwnProperty.call(PENDING, name);
}
