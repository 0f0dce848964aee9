// A review card: its front (headword and reading hint) and its back (the entry as the
// dictionary shows it, the sentence it was saved from, and the note).

import { MessageSquareQuote, NotebookPen } from 'lucide-react';
import type { KeyboardEvent, ReactNode, RefObject } from 'react';
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { useFormatter, useTranslations } from 'use-intl';
import { NOTE_LIMIT } from '../../cards/changes';
import { EntryDisplay } from '../../entry/EntryDisplay';
import { saveCardNotes } from '../../review/cardActions';
import type { Card, ReviewController } from '../../review/controller';
import { highlightSentence, isWebUrl, sourceTitle } from '../../review/highlight';
import { notifyFailure } from '../../ui/notices';

type BodyProps = { controller: ReviewController; card: Card; revealed: boolean; banner?: ReactNode };

export function CardBody({ controller, card, revealed, banner }: BodyProps) {
  return (
    <article className="review-card" data-revealed={revealed} data-testid="review-card">
      {banner}
      {revealed ? <CardBack controller={controller} card={card} /> : <CardFront card={card} />}
    </article>
  );
}

function CardFront({ card }: { card: Card }) {
  return (
    <div className="card-front">
      <h2 className="card-headword">{card.headword}</h2>
      {card.readingHint && <p className="card-reading">{card.readingHint}</p>}
    </div>
  );
}

// The entry display of the dictionary screen, word forms collapsed, without related
// links or a trailing control.
function CardBack({ controller, card }: { controller: ReviewController; card: Card }) {
  return (
    <div className="card-back">
      <EntryDisplay entry={card} sourceLang={card.lang} targetLang={card.targetLang} collapseInflections />
      {card.context && <CardContext card={card} sentence={card.context} />}
      <CardNote controller={controller} card={card} />
    </div>
  );
}

function CardContext({ card, sentence }: { card: Card; sentence: string }) {
  const t = useTranslations('common.cardContext');
  const format = useFormatter();
  const saved = format.dateTime(new Date(card.insertedAt), { year: '2-digit', month: '2-digit', day: '2-digit' });
  return (
    <>
      <hr className="card-separator" />
      <section className="card-context">
        <h3>
          <MessageSquareQuote size={14} /> {t('label')}
        </h3>
        <HighlightedSentence sentence={sentence} headword={card.headword} otherForms={card.otherForms} />
        <p className="context-meta">
          <span>{saved}</span>
          <SourceLink url={card.contextUrl} title={card.contextPageTitle} />
        </p>
      </section>
    </>
  );
}

type SentenceProps = { sentence: string; headword: string; otherForms: string[] };

function HighlightedSentence({ sentence, headword, otherForms }: SentenceProps) {
  const mark = highlightSentence(sentence, headword, otherForms);
  if (!mark) return <p className="context-sentence">{sentence}</p>;
  return (
    <p className="context-sentence">
      {mark.before}
      <strong>{mark.match}</strong>
      {mark.after}
    </p>
  );
}

// A new-window link: the window hands http and https addresses to the system's browser.
function SourceLink({ url, title }: { url: string | null; title: string | null }) {
  const text = sourceTitle(url, title);
  if (!text || !isWebUrl(url)) return null;
  return (
    <a href={url} target="_blank" rel="noopener noreferrer" data-testid="source-link">
      {text}
    </a>
  );
}

/** Grows a text area with its content. */
function useAutoHeight(field: RefObject<HTMLTextAreaElement | null>, text: string) {
  useLayoutEffect(() => {
    const el = field.current;
    if (!el) return;
    el.style.height = 'auto';
    el.style.height = `${el.scrollHeight}px`;
  }, [field, text]);
}

// Leaving the field saves the trimmed text when it changed; Escape discards the edit;
// Ctrl/Meta+Enter leaves the field. A refused save keeps the text and says so.
function CardNote({ controller, card }: { controller: ReviewController; card: Card }) {
  const t = useTranslations('common.cardNote');
  const tf = useTranslations('review.cardOptionsDialog');
  const stored = card.notes ?? '';
  const [text, setText] = useState(stored);
  const field = useRef<HTMLTextAreaElement>(null);
  const discard = useRef(false);
  useEffect(() => setText(stored), [stored]);
  useAutoHeight(field, text);
  const save = () => {
    if (discard.current) {
      discard.current = false;
      setText(stored);
      return;
    }
    const next = text.trim();
    if (next === stored) return;
    saveCardNotes(controller, card, next).catch((error) => {
      console.error('update_card', error);
      notifyFailure(tf('failed'), error);
    });
  };
  const onKey = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    e.stopPropagation();
    if (e.key === 'Escape') {
      discard.current = true;
      field.current?.blur();
    } else if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) {
      e.preventDefault();
      field.current?.blur();
    }
  };
  return (
    <section className="card-note">
      <label>
        <span className="note-label">
          <NotebookPen size={14} /> {t('label')}
        </span>
        <textarea
          ref={field}
          rows={1}
          maxLength={NOTE_LIMIT}
          placeholder={t('placeholder')}
          value={text}
          onChange={(e) => setText(e.target.value)}
          onBlur={save}
          onKeyDown={onKey}
        />
      </label>
    </section>
  );
}
