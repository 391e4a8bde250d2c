// The one button of the interface: ordinary, primary (the screen's main action), quiet (a link-like action) or
// danger (an action that destroys something).
import type { ButtonHTMLAttributes } from 'react';

import styles from './Button.module.css';

export type ButtonTone = 'ordinary' | 'primary' | 'quiet' | 'danger';

export function Button(props: ButtonHTMLAttributes<HTMLButtonElement> & { tone?: ButtonTone }) {
  const { tone = 'ordinary', className, type = 'button', ...rest } = props;
  return <button {...rest} type={type} className={[styles.button, styles[tone], className].filter(Boolean).join(' ')} />;
}
