// The coding agents' sign-in on screen: each subscription tool's state with "Sign in", and the dialog that runs one
// flow after checking the tool's access again.
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useEffect, useRef, useState } from 'react';

import { queries } from '../../api/queries';
import { useStore } from '../../base/store';
import { openLink } from '../../core/commands';
import { failureMessage } from '../../core/failures';
import { Button } from '../../ui-kit/Button';
import { Dialog } from '../../ui-kit/Dialog';
import { appStore } from '../session/stores';
import { noticeTexts as t } from './notice-texts';
import { workstationAgentVersion } from '../../core/remote';
import { readReport, reportStore, type AgentReport } from './report';
import {
  closeSignIn,
  fetchStatus,
  isSubscriptionTool,
  openSignIn,
  reportPollMs,
  runSignIn,
  signInReadiness,
  signInStore,
  stateText,
  statusKey,
  statusStaleMs,
  toolState,
  signOut,
  type SignInReport,
  type Step,
  type SubscriptionTool,
  type ToolState,
} from './sign-in';

type AiTool = { id?: unknown; access: string | null };

const unreadableReport = "The workstation's agent answered in a form this app can't read.";

// The workspace's tools that run on the member's subscription.
export function subscriptionToolsOf(tools: readonly AiTool[] | undefined): SubscriptionTool[] {
  return (tools ?? [])
    .filter((tool) => tool.access === 'subscription' && typeof tool.id === 'string' && isSubscriptionTool(tool.id))
    .map((tool) => tool.id as SubscriptionTool);
}

// Each tool's state on a workstation: its agent's readiness (the report asked again every 15 s until it can sign
// in) and the cached status.
export function useSignInStates(workstationId: string | null): (tool: SubscriptionTool | null) => ToolState {
  return useSignIn(workstationId).stateOf;
}

// The states with the reports behind them (the account rows name the plan and e-mail of a signed-in tool).
export function useSignIn(workstationId: string | null): {
  stateOf: (tool: SubscriptionTool | null) => ToolState;
  reportOf: (tool: SubscriptionTool) => SignInReport | undefined;
} {
  const stored = useStore(reportStore, (s) => (workstationId ? s.reports[workstationId] : undefined));
  // Asked here without storing it: the stored report is the attach's, with what it switches on.
  const [asked, setAsked] = useState<{ workstationId: string; report: AgentReport | undefined; failure: string | null }>();
  const own = asked?.workstationId === workstationId ? asked : undefined;
  const readiness = signInReadiness(stored?.runningKind !== 'unavailable' && stored ? stored : own?.report);
  useEffect(() => {
    if (workstationId === null || readiness === 'ready') return;
    const ask = () =>
      workstationAgentVersion(workstationId).then(
        (answer) => {
          const report = readReport(answer);
          setAsked(report ? { workstationId, report, failure: null } : { workstationId, report: undefined, failure: unreadableReport });
        },
        (failure: unknown) => setAsked({ workstationId, report: undefined, failure: failureMessage(failure) }),
      );
    void ask();
    const timer = setInterval(() => void ask(), reportPollMs);
    return () => clearInterval(timer);
  }, [workstationId, readiness]);
  const status = useQuery({
    queryKey: statusKey(workstationId),
    queryFn: () => fetchStatus(workstationId!),
    enabled: workstationId !== null && readiness === 'ready',
    staleTime: statusStaleMs,
    retry: false,
  });
  const failed = readiness !== 'ready' && own?.failure ? { failed: own.failure } : null;
  return {
    stateOf: (tool) => toolState(tool, failed ?? readiness, { data: status.data, error: status.error ?? undefined }),
    reportOf: (tool) => (readiness === 'ready' ? status.data?.sign_ins.find((r) => r.tool === tool) : undefined),
  };
}

const offersSignIn = (state: ToolState) => state.kind === 'signed_out' || state.kind === 'failed';

export function SignInRows(props: { workspaceId: string; workstationId: string | null }) {
  const tools = useQuery(queries.aiTools(props.workspaceId));
  const stateOf = useSignInStates(props.workstationId);
  return (
    <ul className="sign-in-rows" data-testid="sign-in-rows">
      {subscriptionToolsOf(tools.data).map((tool) => {
        const state = stateOf(tool);
        return (
          <li key={tool} data-tool={tool} data-state={state.kind}>
            <strong>{t.toolNames[tool]}</strong> <span>{stateText(state)}</span>
            {props.workstationId !== null && offersSignIn(state) && (
              <Button onClick={() => openSignIn(tool, props.workstationId!)}>{t.signIn}</Button>
            )}
          </li>
        );
      })}
    </ul>
  );
}

// The settings rows of the subscription tools: each one's state with "Sign out" when signed in, else "Sign in". A
// refused sign-out shows its message in place of the state until the status is read again.
export function AgentAccountRows(props: { workspaceId: string; workstationId: string; rowClass?: string; titleClass?: string }) {
  const client = useQueryClient();
  const tools = useQuery(queries.aiTools(props.workspaceId));
  const { stateOf } = useSignIn(props.workstationId);
  const [signingOut, setSigningOut] = useState<SubscriptionTool | null>(null);
  const [refusals, setRefusals] = useState<Partial<Record<SubscriptionTool, string>>>({});
  const out = async (tool: SubscriptionTool) => {
    setSigningOut(tool);
    const refusal = await signOut(props.workstationId, tool);
    setRefusals((r) => ({ ...r, [tool]: refusal ?? undefined }));
    await Promise.all([
      client.invalidateQueries({ queryKey: statusKey(props.workstationId) }),
      client.invalidateQueries({ queryKey: queries.aiTools(props.workspaceId).queryKey }),
    ]);
    setSigningOut(null);
  };
  return (
    <>
      {subscriptionToolsOf(tools.data).map((tool) => {
        const state = stateOf(tool);
        const refusal = refusals[tool];
        return (
          <div key={tool} className={props.rowClass} data-tool={tool} data-state={state.kind} data-testid="agent-account">
            <span className={props.titleClass}>{t.toolNames[tool]}</span>
            <span className={refusal ? 'boot-error' : undefined} role={refusal ? 'alert' : undefined}>
              {refusal ?? stateText(state)}
            </span>
            {state.kind === 'signed_in' && (
              <Button disabled={signingOut !== null} onClick={() => void out(tool)}>
                {signingOut === tool ? t.signingOut : t.signOut}
              </Button>
            )}
            {offersSignIn(state) && <Button onClick={() => openSignIn(tool, props.workstationId)}>{t.signIn}</Button>}
          </div>
        );
      })}
    </>
  );
}

// The agent picker's entry for the chosen agent: "Sign in" when it runs on the member's subscription and isn't
// signed in on the workstation; nothing otherwise.
export function AgentSignInEntry(props: { workspaceId: string; workstationId: string | null; agent: string }) {
  const tools = useQuery(queries.aiTools(props.workspaceId));
  const tool = props.agent === 'claude' ? 'claude-code' : props.agent === 'codex' ? 'codex' : null;
  const offered = tool !== null && subscriptionToolsOf(tools.data).includes(tool);
  // Asked about only for a tool on the member's subscription: the others never sign in here.
  const stateOf = useSignInStates(offered ? props.workstationId : null);
  if (!offered || props.workstationId === null) return null;
  const state = stateOf(tool);
  if (!offersSignIn(state)) return null;
  return (
    <span className="agent-sign-in" data-testid="agent-sign-in" data-tool={tool} data-state={state.kind}>
      <span>{stateText(state)}</span>{' '}
      <Button tone="quiet" onClick={() => openSignIn(tool, props.workstationId!)}>
        {t.signIn}
      </Button>
    </span>
  );
}

function StepView(props: { step: Step; onCode: (code: string) => Promise<void> }) {
  const { step } = props;
  const [code, setCode] = useState('');
  const [problem, setProblem] = useState<string | null>(null);
  const [sending, setSending] = useState(false);
  if (step.kind === 'starting') return <p role="status">{t.steps.starting}</p>;
  if (step.kind === 'checking') return <p role="status">{t.steps.checking}</p>;
  if (step.kind === 'failed')
    return (
      <p role="alert" className="boot-error">
        {step.message}
      </p>
    );
  if (step.kind === 'done') return <p className="success">{stateText(toolState(step.report.tool, 'ready', { data: { sign_ins: [step.report], failures: [] } }))}</p>;
  const send = async () => {
    setSending(true);
    setProblem(null);
    try {
      await props.onCode(code);
    } catch (failure: unknown) {
      setProblem(failureMessage(failure));
    } finally {
      setSending(false);
    }
  };
  return (
    <div className="sign-in-prompt">
      <Button tone="primary" onClick={() => void openLink(step.url).catch(() => {})}>
        {t.openSignInPage}
      </Button>
      {step.code && (
        <p>
          <code className="sign-in-code" data-testid="sign-in-code">
            {step.code}
          </code>{' '}
          <Button onClick={() => void navigator.clipboard?.writeText(step.code!).catch(() => {})}>{t.copyCode}</Button>
        </p>
      )}
      {step.needsCode ? (
        <>
          <label>
            {t.codeField}
            <input value={code} onChange={(e) => setCode(e.currentTarget.value)} data-testid="sign-in-code-field" />
          </label>
          <Button tone="primary" disabled={code.trim() === '' || sending} onClick={() => void send()}>
            {t.continue}
          </Button>
          {problem && (
            <p role="alert" className="boot-error">
              {problem}
            </p>
          )}
        </>
      ) : (
        !step.code && <p role="status">{t.steps.waiting}</p>
      )}
    </div>
  );
}

// The dialog: the tool's access read again first; a tool off subscription closes it, otherwise one flow runs until
// the dialog closes, which always cancels it.
export function SignInDialog(props: { tool: SubscriptionTool; workstationId: string; workspaceId: string; onClose: () => void }) {
  const client = useQueryClient();
  const [access, setAccess] = useState<{ kind: 'checking' } | { kind: 'failed'; message: string } | { kind: 'ok' }>({
    kind: 'checking',
  });
  const [attempt, setAttempt] = useState(0);
  const [step, setStep] = useState<Step>({ kind: 'starting' });
  const flow = useRef<ReturnType<typeof runSignIn> | null>(null);
  const { onClose, tool, workstationId, workspaceId } = props;
  const refresh = () => {
    void client.invalidateQueries({ queryKey: statusKey(workstationId) });
    void client.invalidateQueries({ queryKey: queries.aiTools(workspaceId).queryKey });
  };
  useEffect(() => {
    let current = true;
    setAccess({ kind: 'checking' });
    client
      .fetchQuery({ ...queries.aiTools(workspaceId), staleTime: 0 })
      .then((tools) => {
        if (!current) return;
        if (!subscriptionToolsOf(tools).includes(tool)) onClose();
        else setAccess({ kind: 'ok' });
      })
      .catch((failure: unknown) => current && setAccess({ kind: 'failed', message: failureMessage(failure) }));
    return () => {
      current = false;
    };
  }, [attempt, client, tool, workspaceId, onClose]);
  useEffect(() => {
    if (access.kind !== 'ok') return;
    const running = runSignIn(workstationId, tool, (next) => {
      setStep(next);
      if (next.kind === 'done') refresh();
    });
    flow.current = running;
    return () => {
      running.stop();
      flow.current = null;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [access.kind, workstationId, tool]);
  const close = () => {
    flow.current?.stop();
    refresh();
    onClose();
  };
  const ended = step.kind === 'done' || step.kind === 'failed';
  return (
    <Dialog
      title={t.signInTo(t.toolNames[tool]!)}
      onClose={close}
      actions={ended ? <Button onClick={close}>{t.close}</Button> : <Button onClick={close}>{t.cancel}</Button>}
    >
      <div data-testid="sign-in-dialog" data-step={access.kind === 'ok' ? step.kind : `access-${access.kind}`}>
        {access.kind === 'checking' && <p role="status">{t.checkingAccess}</p>}
        {access.kind === 'failed' && (
          <>
            <p role="alert" className="boot-error">
              {access.message}
            </p>
            <Button onClick={() => setAttempt((n) => n + 1)}>{t.retry}</Button>
          </>
        )}
        {access.kind === 'ok' && <StepView step={step} onCode={(code) => flow.current?.sendCode(code) ?? Promise.resolve()} />}
      </div>
    </Dialog>
  );
}

// The dialog of the tool the store names, drawn once over the shell for the current workspace.
export function SignInOverlay() {
  const open = useStore(signInStore, (s) => s.signingIn);
  const workspaceId = useStore(appStore, (s) => (s.phase === 'signed_in' ? s.workspaceId : null));
  if (!open || workspaceId === null) return null;
  return (
    <SignInDialog
      key={`${workspaceId}/${open.workstationId}/${open.tool}`}
      tool={open.tool}
      workstationId={open.workstationId}
      workspaceId={workspaceId}
      onClose={closeSignIn}
    />
  );
}
