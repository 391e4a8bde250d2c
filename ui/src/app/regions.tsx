// Region boundaries: an error while rendering a region replaces only that region with the crash panel.
import { Component, type ErrorInfo, type ReactNode } from 'react';

import { recordUiEvent } from '../core/telemetry';

export type RegionName = 'window' | 'sidebar' | 'content' | 'panel_tab';

type Props = { name: RegionName; children: ReactNode };
type State = { error: Error | null; generation: number };

function asError(value: unknown): Error {
  return value instanceof Error ? value : new Error(String(value));
}

export class Region extends Component<Props, State> {
  state: State = { error: null, generation: 0 };

  static getDerivedStateFromError(error: unknown): Partial<State> {
    return { error: asError(error) };
  }

  componentDidCatch(error: unknown, _info: ErrorInfo): void {
    recordUiEvent({ kind: 'region_crashed', area: this.props.name });
    // Re-raised as a page error, so that it is also reported as an exception.
    const e = asError(error);
    setTimeout(() => {
      throw e;
    });
  }

  render(): ReactNode {
    const { error, generation } = this.state;
    if (!error) return <RegionContent key={generation}>{this.props.children}</RegionContent>;
    return (
      <CrashPanel
        region={this.props.name}
        error={error}
        onReopen={() => this.setState((s) => ({ error: null, generation: s.generation + 1 }))}
      />
    );
  }
}

function RegionContent({ children }: { children: ReactNode }) {
  return <>{children}</>;
}

export function CrashPanel(props: { region: RegionName; error: Error; onReopen: () => void }) {
  const { region, error, onReopen } = props;
  const copy = () => {
    void navigator.clipboard?.writeText(error.stack || error.message).catch(() => {});
  };
  return (
    <div className="crash-panel" role="alert" data-region={region}>
      {region === 'window' && <div className="drag-strip" />}
      <h2>This view crashed</h2>
      <p className="crash-message">{error.message}</p>
      <div className="crash-actions">
        <button type="button" onClick={onReopen}>
          Reopen view
        </button>
        {region === 'window' && (
          <button type="button" onClick={() => location.reload()}>
            Reload app
          </button>
        )}
        <button type="button" onClick={copy}>
          Copy error
        </button>
      </div>
    </div>
  );
}
