// The lines that present a card in the word book's lists and the home screen.

import { useQuery } from '@tanstack/react-query';
import { Link } from '@tanstack/react-router';
import type { ReactNode } from 'react';
import { readingGroups } from '../entry/model';
import { listDictionariesQuery } from '../shell/queries';
import type { CardView } from '../shell/types';
import { dictRouteLang, glossSummary } from './summary';

export function CardSummaryLines({ card, trailing }: { card: CardView; trailing?: ReactNode }) {
  const dictionaries = useQuery(listDictionariesQuery);
  const pronunciation = readingGroups(card.lang, card.pronunciations ?? [])[0]?.label ?? null;
  const gloss = glossSummary(card, card.target_lang);
  return (
    <div className="card-lines">
      <div className="card-line-first">
        <Link
          to="/dict/$lang"
          params={{ lang: dictRouteLang(card, dictionaries.data) }}
          search={{ q: card.headword }}
          className="card-headword"
        >
          {card.headword}
        </Link>
        {pronunciation && <span className="card-pronunciation one-line">{pronunciation}</span>}
        {trailing}
      </div>
      {gloss && <p className="card-gloss one-line">{gloss}</p>}
      {card.original_sentence && <p className="card-sentence one-line muted">{card.original_sentence}</p>}
    </div>
  );
}
