// The scanner's code (and its decoder) is loaded only when a scan starts.
import type { ComponentType } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import type { Label } from './scan';

type Props = { title: string; onLabel: (l: Label) => void; onClose: () => void };

export function LazyScanner(props: Props) {
  const [C, setC] = useState<ComponentType<Props> | null>(null);
  useEffect(() => { void import('./scan').then((m) => setC(() => m.Scanner)); }, []);
  return C ? <C {...props} /> : null;
}
