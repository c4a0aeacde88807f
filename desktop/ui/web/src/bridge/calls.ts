// Every page call the page may make, in one place. The core's call table is
// checked against this list by contract/check.mjs (run by scripts/test):
//
//   - a name in SERVED must be served by the core;
//   - a name the core does not serve yet belongs in PENDING, with the
//     feature that will serve it, and moves to SERVED when that feature
//     lands (the check fails while a pending name is already served);
//   - every name the core serves is called: by the page (listed in SERVED
//     and called somewhere in src/), by the native shell (SHELL, with the
//     sender), or it is listed in UNCALLED with the reason nobody sends it.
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
  "openDataDir",
  "openDocs",
  "openEditor",
  "openExternal",
  "openShell",
  "openThirdPartyNotices",
  "openTUI",
  "openURLsFromWorkstation",
  "overrideBindingPort",
  "pickWorkstationFile",
  "workstationTroubleshoot",
  "cloudProviders",
  "originGroups",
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
  "agentCredentials",
  "createAgentCredential",
  "deleteAgentCredential",
  "agentCredentialIntegration",
  "rollbackAgentCredential",
  "configurationScope",
  "configurations",
  "allConfigurations",
  "configuration",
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
  "desktopPreferences",
  "saveDesktopPreferences",
  // Updates, terms and feedback.
  "checkForUpdates",
  "installUpdate",
  "acceptDesktopTerms",
  "openDesktopTerms",
  "sendFeedback",
  "acceptModelLicense",
  // The page's own failures, posted to the Errors page.
  "postError",
  // A workstation's file: its source, updates, saved copies and templates.
  "workstationSource",
  "updateWorkstation",
  "downloadWorkstationFile",
  "listWorkstationTemplates",
  "saveWorkstationTemplate",
  // Provider connections.
  "connectGitHub",
  "connectGitHubAt",
  "connectMCP",
  "installGitHubApp",
  "cancelGitHubFlow",
  "reopenGitHubVerify",
  "githubRefresh",
  "deleteConnectionAt",
  "deleteGitHubAuthorization",
  // Session input, notes and new sessions.
  "sendSessionInput",
  "addSessionNote",
  "sessionTargets",
  "sessionTargetConfiguration",
  "sessionCopySource",
  "sessionCopyInputs",
  "createSession",
  // Files attached to a prompt or a turn.
  "chooseSessionAttachments",
  "sessionAttachmentDropBegin",
  "sessionAttachmentDropChunk",
  "sessionAttachmentDropEnd",
  "discardSessionAttachment",
  // Files.
  "openFiles",
  "closeFiles",
  "fileRelayUnreachable",
  "lookUpFile",
  "openAPIRelay",
  "chooseFileUpload",
  "chooseFileSave",
  "fileTransferAction",
  "fileTransferChoice",
  // Agent sessions.
  "setSessionSearch",
  "loadMoreSessions",
  "markSessionDone",
  "stopSession",
  "resumeSession",
  "restartSession",
  "deleteSession",
  "setSessionDisplayName",
  "openSession",
  "closeSession",
  "sessionStreamState",
  "loadOlderSessionHistory",
  "reloadSessionHistory",
  "shareSession",
  // Session side views, the record download, share notices and the views.
  "sessionOutline",
  "sessionNotes",
  "sessionPeople",
  "sessionPresence",
  "prepareSessionRecord",
  "cancelSessionRecord",
  "downloadSessionRecord",
  "postShareNotice",
  "setSessionScope",
  "setSessionTimestamps",
  "setSessionToolLevel",
  "setSessionShowMode",
  "setSessionConversationWidth",
  "setSessionDrawerDock",
  "setSessionDrawerWidth",
  "setSessionCollapsedGroups",
  // Terminal panes.
  "openTerminalPane",
  "showTerminalPane",
  "closeTerminalPane",
  "openTerminalLink",
  "terminalPaneEvent",
  "terminalClient",
  // Drops onto the pane shown.
  "terminalDropBegin",
  "terminalDropChunk",
  "terminalDropEnd",
  "terminalDropNotPasted",
  // Agent sign-in terminals.
  "planAgentSignIn",
  "createAgentSignIn",
  "openAgentSignIn",
  "agentSignInState",
  "closeAgentSignIn",
  // The terminal tree.
  "leaveTerminals",
  "routeShown",
  "selectTerminalRow",
  "collapseTerminalRow",
  "newTerminalSession",
  "retryTerminalSession",
  "dismissTerminalSession",
  "renameTerminalSession",
  "setTerminalPaneTitle",
  "closeTerminalSession",
  "addTerminalPane",
  "removeTerminalPane",
  "moveTerminalPane",
  "moveTerminalSession",
  "addProjectWorkstation",
  "removeProjectWorkstation",
  "removeProject",
  "terminalWorktreeSources",
] as const;

/** One failed setup step of a workstation, with its last failed run. */
export interface TroubleshootStep {
  kind: string;
  target: string;
  lastRunAt?: string;
  exitCode?: number;
  /** A failed run of the step was found; the run's fields below. */
  hasRun?: boolean;
  /** The run's failure does not stop the workstation. */
  optional?: boolean;
  stdout?: string;
  stderr?: string;
  detail?: string;
}

/** The answer of "workstationTroubleshoot"; never a rejection. */
export interface TroubleshootReply {
  steps?: TroubleshootStep[];
  /** Why the report could not be had, to show as it is. */
  error?: string;
}

/** Names the page already calls, and the feature that will serve each. */
export const PENDING = {
} as const;

/** Names the native shell posts itself, each with what sends it. */
export const SHELL = {
  quitApp: "the app menu's Quit item and the first SIGTERM or SIGINT",
  noticeChosen: "a chosen desktop notice",
  checkForUpdatesFromMenu: "the app menu's update item",
} as const;

/** Names the core serves that nobody sends, each with the reason. */
export const UNCALLED = {
  showWindow: "the shell shows its window itself; the page never asks",
  hideWindow: "the shell hides its window itself; the page never asks",
} as const;

export type ServedCall = (typeof SERVED)[number];
export type PendingCall = keyof typeof PENDING;
export type CallName = ServedCall | PendingCall;

/** Whether the core is known not to serve name yet. */
export function isPending(name: string): name is PendingCall {
  return Object.prototype.hasOwnProperty.call(PENDING, name);
}
