// The agent report of each workstation (its versions and the capabilities that gate every discussion feature), and
// the engine readiness it gives.
import { z } from 'zod';

import { createStore } from '../../base/store';
import { failureMessage } from '../../core/failures';
import { workstationAgentVersion } from '../../core/remote';
import { showToast } from '../session/toasts';
import { discussionTexts as t } from './texts';

export const capabilityNames = [
  'sends_message_ids',
  'makes_worktrees',
  'checks_out_on_first_change',
  'uses_engine_state',
  'deletes_archives',
  'stops_turn_for_actions',
  'supervised_mode',
  'chooses_context_window',
  'repeat_safe_sends',
  'reports_runs',
  'forks_as_runs',
  'keeps_memories',
  'links_discussions',
  'links_pull_requests',
  'prepares_sessions',
  'generates_session_titles',
  'posts_ai_reviews',
  'chooses_model',
  'agent_output_style',
  'answers_questions',
  'chooses_fast_mode',
  'forks_discussions',
  'attaches_files',
  'lists_approvals',
  'saves_drafts',
  'lists_prompts',
  'lists_commands',
  'renames_chats',
  'edits_queue',
  'chooses_status',
  'rewinds_turns',
  'signs_in',
] as const;
export type Capability = (typeof capabilityNames)[number];

const reportSchema = z
  .object({
    running: z.object({ kind: z.enum(['known', 'older_than', 'unknown', 'unavailable']) }).passthrough(),
    turn_path: z.enum(['session_host', 'agent_outdated', 'unknown']),
    update_staged: z.boolean().default(false),
    environment_update_staged: z.boolean().default(false),
  })
  .passthrough();

export type AgentReport = {
  runningKind: 'known' | 'older_than' | 'unknown' | 'unavailable';
  turnPath: 'session_host' | 'agent_outdated' | 'unknown';
  updateStaged: boolean;
  environmentUpdateStaged: boolean;
  capabilities: Partial<Record<Capability, boolean>>;
};

export function readReport(value: unknown): AgentReport | null {
  const read = reportSchema.safeParse(value);
  if (!read.success) return null;
  const raw = read.data as Record<string, unknown>;
  const capabilities: Partial<Record<Capability, boolean>> = {};
  for (const name of capabilityNames) if (raw[name] === true) capabilities[name] = true;
  return {
    runningKind: read.data.running.kind,
    turnPath: read.data.turn_path,
    updateStaged: read.data.update_staged,
    environmentUpdateStaged: read.data.environment_update_staged,
    capabilities,
  };
}

export const reportStore = createStore<{ reports: Record<string, AgentReport> }>({ reports: {} });

export const reportOf = (workstationId: string): AgentReport | undefined => reportStore.get().reports[workstationId];

export function can(workstationId: string, capability: Capability): boolean {
  return reportOf(workstationId)?.capabilities[capability] === true;
}

export type Readiness = 'unknown' | 'ready' | 'outdated';
export function engineReadiness(report: AgentReport | undefined): Readiness {
  if (!report || report.runningKind === 'unavailable') return 'unknown';
  return report.capabilities.uses_engine_state ? 'ready' : 'outdated';
}

// What a stored report switches on and off (the engine stream, the staged-update flag); set by the features that
// own them.
const reportHandlers = new Set<(workstationId: string, report: AgentReport) => void>();
export function onReport(fn: (workstationId: string, report: AgentReport) => void): () => void {
  reportHandlers.add(fn);
  return () => reportHandlers.delete(fn);
}

// Asks the agent for its report and keeps it, unless the session host couldn't be asked and a report is known.
// Answers the turn path in use.
export async function fetchReport(workstationId: string, answered?: unknown): Promise<AgentReport['turnPath']> {
  const report = readReport(answered ?? (await workstationAgentVersion(workstationId)));
  if (!report) throw new Error("The workstation's agent answered in a form this app can't read.");
  const known = reportOf(workstationId);
  if (report.runningKind === 'unavailable' && known) return known.turnPath;
  reportStore.set((s) => ({ reports: { ...s.reports, [workstationId]: report } }));
  for (const fn of reportHandlers) fn(workstationId, report);
  return report.turnPath;
}

export async function refreshReport(workstationId: string): Promise<void> {
  try {
    await fetchReport(workstationId);
  } catch (failure: unknown) {
    showToast({ title: t.couldNotCheckAgent, body: failureMessage(failure), tone: 'error' });
  }
}

// Refuses an action that needs the engine on a workstation whose agent is too old, with the update notice.
export function needsEngine(workstationId: string, task: string, openDashboard: () => void, restart: () => void): boolean {
  const report = reportOf(workstationId);
  if (engineReadiness(report) !== 'outdated') return false;
  showToast({
    title: t.updateWorkstationTo(task),
    tone: 'error',
    action: report?.updateStaged ? { label: t.restartToUpdate, run: restart } : { label: t.openDashboard, run: openDashboard },
  });
  return true;
}

export function resetReports(): void {
  reportStore.set({ reports: {} });
}
