// The parts of the pushed state that the Terminals and Projects routes draw.
// Every text is shown as the core wrote it.

export interface TerminalTreePerson {
  subject: string;
  name: string;
}

export interface TerminalTreeChoice {
  id: string;
  label: string;
  detail: string;
}

export interface TerminalTreeTakeOff {
  id: string;
  label: string;
  ask: string;
}

/** One drawn tree row: the daemon's row and the core's marks. */
export interface TreeRow {
  id: string;
  kind: string;
  level: number;
  label: string;
  marker?: string;
  markerLabel?: string;
  markerTone?: string;
  pulse?: boolean;
  why?: string;
  addNote?: string;
  ownerNote?: string;
  shared?: boolean;
  hereCount?: number;
  hereLabel?: string;
  origin?: string;
  flag?: string;
  namespace?: string;
  name?: string;
  project?: string;
  add?: boolean;
  menu?: string[];
  choices?: TerminalTreeChoice[];
  noChoice?: string;
  takeOff?: TerminalTreeTakeOff[];
  removeAsk?: string;
  closeAsk?: string;
  strip?: { others?: TerminalTreePerson[]; othersTitle?: string; othersDetail?: string };
  local?: boolean;
  fixed?: boolean;
  busy?: boolean;
  moving?: boolean;
  note?: string;
  retry?: boolean;
  dismiss?: boolean;
}

export interface StripPane {
  name: string;
  title?: string;
  serverId?: number;
  exited?: boolean;
  detail: string;
  canOpen: boolean;
  openWhy?: string;
  starting?: boolean;
  back?: boolean;
  forward?: boolean;
}

export interface TerminalStrip {
  namespace: string;
  session: string;
  phaseLabel: string;
  phaseClass: string;
  message?: string;
  panes: StripPane[];
  edit?: boolean;
  busy?: boolean;
  moving?: boolean;
  closeAsk?: string;
  show?: { seq: number; namespace: string; session: string; pane: string };
  local?: boolean;
  others?: TerminalTreePerson[];
  othersTitle?: string;
  othersDetail?: string;
}

export interface TerminalStep {
  id: string;
  namespace: string;
  name: string;
  local?: boolean;
}

export interface TerminalSteps {
  next?: TerminalStep;
  prev?: TerminalStep;
  nextRoot?: TerminalStep;
  prevRoot?: TerminalStep;
}

export interface TerminalOpenRequest {
  seq: number;
  id: string;
  namespace: string;
  session: string;
  local?: boolean;
}

/** A drop onto a terminal pane: uploading, or failed with its words. */
export interface TerminalDropState {
  id: number;
  pane: string;
  phase: string;
  sentence: string;
}

export interface TerminalPaneState {
  id: number;
  namespace: string;
  session: string;
  local?: boolean;
  pane: string;
  phase: string;
  label: string;
  end?: string;
  sentence?: string;
  blank?: boolean;
  retryInMs?: number;
}

/** The answer of "openTerminalPane". */
export interface TerminalOpenAnswer {
  id: number;
  url?: string;
  paneId?: number;
  aheadPaneIds?: number[];
  pane: string;
  parked?: boolean;
  showing?: number;
}

export interface TerminalsSlice {
  terminalTree?: TreeRow[] | null;
  terminalSelected?: string;
  terminalSection?: string;
  terminalCollapsed?: string[] | null;
  terminalStrip?: TerminalStrip;
  terminalSteps?: TerminalSteps;
  terminalOpen?: TerminalOpenRequest;
  terminalParked?: number[] | null;
  terminalSummary?: string;
  projectSummary?: string;
  terminalsLoaded?: boolean;
  terminalsError?: string;
  terminalPane?: TerminalPaneState;
  terminalClientNote?: string;
  terminalDrop?: TerminalDropState;
}
