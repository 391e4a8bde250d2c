// The avatar picker of the profile step and of the account settings: the current avatar or the initials,
// "Upload" (or "Replace") and "Remove"; a chosen file is prepared before anything is sent.
import { useRef, useState } from 'react';

import { prepareAvatar } from './avatar';
import { onboardingTexts as t } from './texts';

// What the member chose: keep the current avatar, a new one, or none.
export type AvatarChoice = { kind: 'keep' } | { kind: 'new'; avatar: string } | { kind: 'none' };

function initials(name: string): string {
  return name
    .split(/\s+/)
    .filter(Boolean)
    .slice(0, 2)
    .map((w) => w[0]!.toUpperCase())
    .join('');
}

export function AvatarPicker(props: {
  current: string | null;
  name: string;
  choice: AvatarChoice;
  onChoice: (choice: AvatarChoice) => void;
}) {
  const input = useRef<HTMLInputElement>(null);
  const [problem, setProblem] = useState<string | null>(null);
  const shown =
    props.choice.kind === 'new' ? props.choice.avatar : props.choice.kind === 'keep' ? props.current : null;
  return (
    <div className="avatar-picker">
      {shown ? (
        <img className="avatar avatar-large" src={shown} alt="" data-testid="avatar-preview" />
      ) : (
        <span className="avatar avatar-large" aria-hidden="true">
          {initials(props.name)}
        </span>
      )}
      <input
        ref={input}
        type="file"
        hidden
        accept="image/png,image/jpeg,image/webp"
        data-testid="avatar-file"
        onChange={(e) => {
          const file = e.currentTarget.files?.[0];
          e.currentTarget.value = '';
          if (!file) return;
          void prepareAvatar(file).then((prepared) => {
            if (prepared.ok) {
              setProblem(null);
              props.onChoice({ kind: 'new', avatar: prepared.avatar });
            } else setProblem(prepared.message);
          });
        }}
      />
      <button type="button" onClick={() => input.current?.click()}>
        {shown ? t.replace : t.upload}
      </button>
      {shown && (
        <button type="button" onClick={() => props.onChoice({ kind: 'none' })}>
          {t.remove}
        </button>
      )}
      {problem && (
        <p className="boot-error" role="alert">
          {problem}
        </p>
      )}
    </div>
  );
}
