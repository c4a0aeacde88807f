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
  "applyLocalRuntimeShares",
  "applyWorkstation",
  "approveURLOpen",
  "bindingYAML",
  "chooseLocalRuntimeFolder",
  "clearActionError",
  "clearErrors",
  "connectBinding",
  "copyWorkstation",
  "createLocalRuntime",
  "deleteBinding",
  "deleteLocalRuntime",
  "deleteWorkstation",
  "denyURLOpen",
  "devtools",
  "dismissDockerContext",
  "dismissError",
  "enableLocalWorkstations",
  "fixBindingLines",
  "foldLocalRuntimeShares",
  "generateDiagnostics",
  "getState",
  "getTools",
  "leaveBindings",
  "leaveURLOpens",
  "markErrorsSeen",
  "moveBindingLine",
  "openBindingLine",
  "openEditor",
  "openExternal",
  "openShell",
  "openTUI",
  "openURLsFromWorkstation",
  "overrideBindingPort",
  "pickWorkstationFile",
  "readErrors",
  "readLocalRuntime",
  "readURLOpenRules",
  "refresh",
  "repairDocker",
  "restartDaemon",
  "restartWindows",
  "restartWorkstation",
  "selfRemovalPlan",
  "setBindingEnabled",
  "setBindingForwardAll",
  "setBindingLine",
  "setBindingURLForward",
  "setDefaultSocket",
  "setURLOpenDefault",
  "showBindings",
  "showURLOpens",
  "startDaemon",
  "startSelfRemoval",
  "startWorkstation",
  "stopDaemon",
  "stopWorkstation",
  // Credentials and configurations.
  "credentials",
  "createCredential",
  "createCredentialIn",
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
  "configurationGrant",
  "createConfigurationSecret",
  "createConfigurationGrant",
  "tailLog",
  "useDockerContext",
  // Sign-in, onboarding and preferences.
  "login",
  "logout",
  "cancelLogin",
  "reopenVerify",
  "runOnboarding",
  "copyText",
  "setAutoStart",
  "setSSHConfig",
  "setUsageSummary",
  "setTourSeen",
  "setPaletteChoice",
  "setRailCollapsed",
  "setThemeChoice",
  "setWorkstationsGrouping",
  "setWorkstationsTab",
  // Provider connections.
  "connectGitHub",
  "connectGitHubAt",
  "connectMCP",
  "installGitHubApp",
  "cancelGitHubFlow",
  "reopenGitHubVerify",
  "githubRefresh",
  "deleteConnectionAt",
  // The terminal tree's view.
  "leaveTerminals",
  "routeShown",
] as const;

/** Names the page already calls, and the feature that will serve each. */
export const PENDING = {
  checkForUpdates: "client update checks",
  installUpdate: "client update checks",
} as const;

export type ServedCall = (typeof SERVED)[number];
export type PendingCall = keyof typeof PENDING;
export type CallName = ServedCall | PendingCall;

/** Whether the core is known not to serve name yet. */
export function isPending(name: string): name is PendingCall {
  return Object.prototype.hasOwnProperty.call(PENDING, name);
}
