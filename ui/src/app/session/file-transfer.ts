// Whether the workspace's effective file-transfer setting blocks files going to the workstation.
import { appStore } from './stores';

export function fileTransferBlocked(workspaceId: string | null): boolean {
  const w = appStore.get().me?.workspaces.find((x) => x.id === workspaceId) as { effective_file_transfer?: unknown } | undefined;
  return w?.effective_file_transfer === 'blocked';
}
