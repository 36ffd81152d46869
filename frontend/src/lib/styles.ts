// A tag's `style` holds the name of one colour of a fixed palette (e.g. "teal"); each colour
// keeps a text contrast of at least 4.5:1 on its background. Any other text that a client stored
// is kept as it is and shown in a neutral chip.
export const PALETTE: Record<string, { bg: string; fg: string }> = {
  grey: { bg: '#e5e7eb', fg: '#1f2937' },
  red: { bg: '#fee2e2', fg: '#991b1b' },
  orange: { bg: '#ffedd5', fg: '#9a3412' },
  yellow: { bg: '#fef9c3', fg: '#854d0e' },
  green: { bg: '#dcfce7', fg: '#166534' },
  teal: { bg: '#ccfbf1', fg: '#115e59' },
  blue: { bg: '#dbeafe', fg: '#1e40af' },
  purple: { bg: '#f3e8ff', fg: '#6b21a8' },
  pink: { bg: '#fce7f3', fg: '#9d174d' },
};
export const STYLE_NAMES = Object.keys(PALETTE);
export const DEFAULT_STYLE = 'blue';

export function styleColours(style: string): { bg: string; fg: string; known: boolean } {
  const c = PALETTE[style.trim().toLowerCase()];
  return c ? { ...c, known: true } : { ...PALETTE.grey, known: false };
}
