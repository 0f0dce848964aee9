const pad = (n: number, width = 2) => String(n).padStart(width, '0');

/** The local calendar date of an instant as YYYY-MM-DD. */
export function localDate(at: Date | number = new Date()): string {
  const d = typeof at === 'number' ? new Date(at) : at;
  return `${pad(d.getFullYear(), 4)}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

/** Minutes east of UTC at an instant. */
export function utcOffsetMinutes(at: Date | number = new Date()): number {
  const d = typeof at === 'number' ? new Date(at) : at;
  return -d.getTimezoneOffset();
}

/** The system's resolved IANA time-zone name (empty when unknown). */
export function systemTimeZone(): string {
  try {
    return Intl.DateTimeFormat().resolvedOptions().timeZone ?? '';
  } catch {
    return '';
  }
}
