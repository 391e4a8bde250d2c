// What an organization switch asks of other parts of the window. Panel windows follow the main window's switch;
// until they exist there are none to tell, close or wait for. Per-organization stores register their reset.
export type PanelWindows = {
  announceSwitching(): void;
  // Resolves, after the panel windows confirmed or the wait ended, with how many were closed.
  announceChange(generation: number, organizationId: string | null): Promise<number>;
  closeAll(): Promise<number>;
};

export const noPanelWindows: PanelWindows = {
  announceSwitching() {},
  announceChange: () => Promise.resolve(0),
  closeAll: () => Promise.resolve(0),
};

let panels: PanelWindows = noPanelWindows;

export function panelWindows(): PanelWindows {
  return panels;
}

export function setPanelWindows(value: PanelWindows): void {
  panels = value;
}

const resets = new Set<() => void>();

export function onOrganizationStoresReset(reset: () => void): () => void {
  resets.add(reset);
  return () => resets.delete(reset);
}

export function resetOrganizationStores(): void {
  for (const reset of [...resets]) reset();
}
