// The window's keyboard dispatch: a key press nobody handled runs the last registered command bound to its
// combination. Keys without Mod, Ctrl or Alt (other than function keys) don't run while the member types in a
// field, and the rich-text editor's own Mod+B, Mod+I and Mod+U still reach it.
import { comboOf, runsInTextField } from './keys';
import { commandRegistry, type Command, type CommandRegistry } from './registry';

export type KeyPlace = 'page' | 'field' | 'editor';

const nonText = ['button', 'checkbox', 'radio', 'range', 'submit', 'reset', 'color', 'file', 'image'];

export function placeOf(target: EventTarget | null): KeyPlace {
  const el = target as Partial<Element> | null;
  if (!el || typeof el.closest !== 'function') return 'page';
  if (el.closest('[contenteditable]:not([contenteditable="false"])')) return 'editor';
  if (el.closest('textarea, select')) return 'field';
  if (el.tagName === 'INPUT' && !nonText.includes((el as HTMLInputElement).type)) return 'field';
  return 'page';
}

const passEditor = new Set(['mod+b', 'mod+i', 'mod+u']);

// Whether a key press of this combination may run a command, where it was pressed and whether something else
// handled it already.
export function mayDispatch(combo: string, place: KeyPlace, handled: boolean): boolean {
  if (place !== 'page' && !runsInTextField(combo)) return false;
  if (handled) return place === 'editor' && passEditor.has(combo);
  return true;
}

// A screen that covers the shell (the power screen) holds every shortcut while it shows; the keys it lets pass
// go on to the window itself.
let holds = 0;
export function holdShortcuts(): () => void {
  holds += 1;
  let held = true;
  return () => {
    if (held) holds -= 1;
    held = false;
  };
}

function commandOf(e: KeyboardEvent, find: (combo: string) => Command | undefined): Command | undefined {
  if (holds > 0) return undefined;
  const combo = comboOf(e);
  if (!combo || !mayDispatch(combo, placeOf(e.target), e.defaultPrevented)) return undefined;
  return find(combo);
}

export function dispatchKey(e: KeyboardEvent, registry: CommandRegistry = commandRegistry): boolean {
  const command = commandOf(e, registry.commandFor);
  if (!command) return false;
  e.preventDefault();
  registry.run(command);
  return true;
}

// Follows the document's key presses for the life of the window's shell; returns the stop.
export function startDispatch(registry: CommandRegistry = commandRegistry): () => void {
  const onKey = (e: KeyboardEvent) => void dispatchKey(e, registry);
  document.addEventListener('keydown', onKey);
  return () => document.removeEventListener('keydown', onKey);
}

// Registers a view's commands focus-scoped: while the focus is outside `root` they are listed without keys; while
// it is inside they carry their keys, and a key press inside runs a matching one of them first and stops there.
export function registerScoped(
  owner: string,
  commands: readonly Command[],
  root: Pick<HTMLElement, 'contains' | 'ownerDocument' | 'addEventListener' | 'removeEventListener'>,
  registry = commandRegistry,
): () => void {
  const outside = commands.map((c) => ({ ...c, outOfScope: true }));
  const inside = () => root.contains(root.ownerDocument.activeElement);
  let focused = inside();
  let unregister = registry.register(owner, focused ? commands : outside);
  const follow = () => {
    // During focusout the focus hasn't moved yet: read where it went a moment later.
    queueMicrotask(() => {
      if (inside() === focused) return;
      focused = !focused;
      unregister = registry.register(owner, focused ? commands : outside);
    });
  };
  const onKey = (e: KeyboardEvent) => {
    const command = commandOf(e, (combo) => commands.find((c) => registry.keysOf(c) === combo && registry.isAvailable(c)));
    if (!command) return;
    e.preventDefault();
    e.stopPropagation();
    registry.run(command);
  };
  root.addEventListener('focusin', follow);
  root.addEventListener('focusout', follow);
  root.addEventListener('keydown', onKey);
  return () => {
    root.removeEventListener('focusin', follow);
    root.removeEventListener('focusout', follow);
    root.removeEventListener('keydown', onKey);
    unregister();
  };
}
