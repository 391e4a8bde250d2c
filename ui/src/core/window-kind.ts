// What kind of window this page runs in, decided once when the script loads.
import { coreHost } from './host';

export type WindowKind = 'main' | 'popout' | 'web';

export const queryParams = ['view', 'chat', 'tab', 'session', 'window'] as const;

export type WindowInfo = {
  windowLabel: string | undefined;
  windowKind: WindowKind;
  isDesktop: boolean;
  isPanelView: boolean;
};

// `frameworkLabel` is the label the framework gave the page, undefined without the framework.
export function readWindowInfo(frameworkLabel: string | undefined, search: string): WindowInfo {
  const params = new URLSearchParams(search);
  const windowLabel = frameworkLabel ?? params.get('window') ?? undefined;
  const windowKind: WindowKind =
    frameworkLabel === 'main' ? 'main' : frameworkLabel?.startsWith('popout-') ? 'popout' : 'web';
  return {
    windowLabel,
    windowKind,
    isDesktop: windowKind !== 'web',
    isPanelView: params.get('view') === 'panel' && windowKind === 'popout',
  };
}

const info = readWindowInfo(coreHost()?.label, typeof location === 'undefined' ? '' : location.search);

export const windowLabel = info.windowLabel;
export const windowKind = info.windowKind;
export const isDesktop = info.isDesktop;
export const isPanelView = info.isPanelView;

const userAgent = typeof navigator === 'undefined' ? '' : navigator.userAgent;
export const isMac = /Macintosh|Mac OS X/.test(userAgent);
export const isWindows = /Windows/.test(userAgent);
export const isLinux = !isMac && /Linux|X11/.test(userAgent);
