// The texts of a card's summary lines: its gloss summary and the dictionary its
// headword links to.
import type { CardView, DictionaryInfo, SenseView } from '../shell/types';

/** Definitions for a monolingual card; otherwise each sense's glosses in the language. */
export function glossSummary(card: Pick<CardView, 'lang' | 'senses'>, lang: string): string {
  if (lang === card.lang) return card.senses.map((s) => s.definition).join('; ');
  return card.senses
    .map((s) => translationText(s, lang))
    .filter((t): t is string => t !== null)
    .join(', ');
}

/** "[qualifier] gloss, gloss" of a sense in a language; null when it has no glosses there. */
export function translationText(sense: SenseView, lang: string): string | null {
  const tr = sense.translations?.[lang];
  if (!tr || tr.glosses.length === 0) return null;
  const glosses = tr.glosses.map((g) => g.text).join(', ');
  return tr.qualifier ? `[${tr.qualifier.text}] ${glosses}` : glosses;
}

export function dictRouteLang(
  card: Pick<CardView, 'lang' | 'target_lang'>,
  dictionaries: DictionaryInfo[] | undefined,
): string {
  if (card.lang !== card.target_lang && (dictionaries ?? []).some((d) => d.key === 'eng-jpn')) return 'eng-jpn';
  return card.lang;
}
