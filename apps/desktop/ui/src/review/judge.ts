// Typed-answer judging: normalises the typed text and the card's acceptable
// answers into comparable variants and decides correct, close, retry or incorrect.
import type { CardView } from '../shell/types';

export type Verdict = 'correct' | 'close' | 'retry' | 'incorrect';
export type RetryReason = 'headword' | 'script';

export interface Judgement {
  verdict: Verdict;
  correct: boolean;
  answer: string;
  reason?: RetryReason;
}

export type JudgeCard = Pick<CardView, 'headword' | 'accepted_answers' | 'senses'>;

const japaneseScript = /[\p{Script=Hiragana}\p{Script=Katakana}\p{Script=Han}]/u;

export const isJapaneseScript = (text: string) => japaneseScript.test(text);

export function normalize(text: string): string {
  let s = text.normalize('NFKC').toLowerCase();
  s = s
    .normalize('NFD')
    .replace(/[\u0300-\u036f]/g, '')
    .normalize('NFC');
  s = s.replace(/[\u30a1-\u30f6]/g, (c) => String.fromCharCode(c.charCodeAt(0) - 0x60));
  s = s
    .replace(/[\p{P}\p{S}]+/gu, ' ')
    .replace(/\s+/gu, ' ')
    .trim();
  if (isJapaneseScript(s)) s = s.replace(/ /g, '');
  return s;
}

const articles = ['to ', 'a ', 'an ', 'the '];

function stripArticle(s: string): string {
  for (const a of articles) if (s.startsWith(a)) return s.slice(a.length);
  return s;
}

export function variants(text: string): string[] {
  const out: string[] = [];
  const add = (v: string) => {
    if (v !== '' && !out.includes(v)) out.push(v);
  };
  for (const piece of text.split(/[;；]/)) {
    add(normalize(piece));
    add(normalize(piece.replace(/\([^)]*\)|（[^）]*）/g, ' ')));
  }
  for (const v of [...out]) add(stripArticle(v));
  return out;
}

export function allowedEdits(length: number): number {
  if (length <= 3) return 0;
  if (length <= 5) return 1;
  if (length <= 8) return 2;
  return 3;
}

/** Optimal string alignment distance over UTF-16 code units. */
export function osaDistance(a: string, b: string): number {
  const n = a.length;
  const m = b.length;
  const d: number[][] = Array.from({ length: n + 1 }, () => new Array<number>(m + 1).fill(0));
  for (let i = 0; i <= n; i++) d[i][0] = i;
  for (let j = 0; j <= m; j++) d[0][j] = j;
  for (let i = 1; i <= n; i++) {
    for (let j = 1; j <= m; j++) {
      const cost = a[i - 1] === b[j - 1] ? 0 : 1;
      d[i][j] = Math.min(d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost);
      if (i > 1 && j > 1 && a[i - 1] === b[j - 2] && a[i - 2] === b[j - 1]) {
        d[i][j] = Math.min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[n][m];
}

export function isClose(x: string, y: string): boolean {
  const k = allowedEdits(stripArticle(y).length);
  return k > 0 && Math.abs(x.length - y.length) <= k && osaDistance(x, y) <= k;
}

function acceptedSet(card: JudgeCard): Set<string> {
  const set = new Set<string>();
  const addAll = (text: string) => {
    for (const v of variants(text)) set.add(v);
  };
  for (const answer of card.accepted_answers ?? []) addAll(answer);
  for (const sense of card.senses ?? []) {
    for (const translation of Object.values(sense.translations ?? {})) {
      for (const gloss of translation?.glosses ?? []) {
        addAll(gloss.text);
        for (const reading of gloss.readings ?? []) addAll(reading);
      }
    }
  }
  return set;
}

export function judge(card: JudgeCard, typed: string): Judgement {
  const answer = typed.trim();
  const a = variants(typed)
    .map((v) => v.trim())
    .filter((v) => v !== '');
  if (a.length === 0) return { verdict: 'incorrect', correct: false, answer: '' };
  const s = acceptedSet(card);
  if (a.some((v) => s.has(v))) return { verdict: 'correct', correct: true, answer };
  const headword = variants(card.headword);
  if (a.some((v) => headword.includes(v))) {
    return { verdict: 'retry', correct: false, answer, reason: 'headword' };
  }
  const answerJapanese = isJapaneseScript(a[0]);
  if (s.size > 0 && [...s].every((v) => isJapaneseScript(v) !== answerJapanese)) {
    return { verdict: 'retry', correct: false, answer, reason: 'script' };
  }
  if (a.some((x) => [...s].some((y) => isClose(x, y)))) {
    return { verdict: 'close', correct: true, answer };
  }
  return { verdict: 'incorrect', correct: false, answer };
}
