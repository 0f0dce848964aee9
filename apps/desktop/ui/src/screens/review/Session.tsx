// The running session: clock and progress, the pause panels, and the current card in
// flip or type mode with its back (entry, context, note) and its options.
import { useEffect, useLayoutEffect, useRef, useState, type FormEvent, type KeyboardEvent, type ReactNode } from 'react';
import { useFormatter, useTranslations } from 'use-intl';
import * as Dialog from '@radix-ui/react-dialog';
import * as Tooltip from '@radix-ui/react-tooltip';
import { Check, Info, MessageSquareQuote, NotebookPen, Settings2, ThumbsDown, ThumbsUp, X } from 'lucide-react';
import { useSettings, settingsStore } from '../../settings/store';
import { notify } from '../../ui/notices';
import { onControl, useShortcut } from '../../ui/shortcuts';
import { formatRemaining } from '../../review/budget';
import { highlightSentence, isWebUrl, sourceTitle } from '../../review/highlight';
import { progress, remainingTime, untimedTotal } from '../../review/reducer';
import { holderSurface } from '../../review/session';
import { useTicker } from '../../review/ticker';
import { deleteCardFromReview, markCardKnown, saveCardNotes } from '../../review/cardActions';
import type { Card, ReviewController, State } from '../../review/controller';
import { logFailure } from '../../shell/logger';

type Props = { controller: ReviewController; state: State };

// A key held from the previous card must not flip the next one.
const KEY_FLIP_GUARD_MS = 250;

export function SessionView({ controller, state }: Props) {
  const { answerMode } = useSettings();
  const card = state.queue[0];
  const typed = answerMode === 'type' && card.typeModeEnabled;
  // Each dealt card gets fresh components: the flip guard, the field and its focus start over.
  const dealKey = `${state.answered}:${card.id}`;
  return (
    <div className="review-session">
      <Clock controller={controller} state={state} />
      {state.paused === 'elsewhere' ? (
        <ElsewherePanel controller={controller} holder={state.holder} />
      ) : state.paused !== null ? (
        <PausedPanel controller={controller} />
      ) : typed ? (
        <TypeCard key={dealKey} controller={controller} state={state} card={card} />
      ) : (
        <FlipCard key={dealKey} controller={controller} state={state} card={card} />
      )}
    </div>
  );
}

function Clock({ controller, state }: Props) {
  const t = useTranslations('common.reviewClock');
  const timed = state.budgetMinutes !== null;
  const now = useTicker(timed && state.paused === null);
  const width = `${progress(state, now) * 100}%`;
  return (
    <div className="review-clock">
      <div className="clock-row">
        {timed ? (
          <>
            {state.paused !== 'elsewhere' && (
              <button
                type="button"
                className="secondary-button small"
                onClick={() => controller.send(state.paused ? { type: 'RESUME' } : { type: 'PAUSE' })}
              >
                {state.paused ? t('resume') : t('pause')}
              </button>
            )}
            <span className="clock-time" data-testid="remaining">
              {formatRemaining(remainingTime(state, now))}
            </span>
            <span className="clock-cards">{t('cardsLeft', { cards: state.queue.length })}</span>
          </>
        ) : (
          <span className="clock-count" data-testid="card-count">
            {state.answered + 1} {t('ofTotal', { total: untimedTotal(state) })}
          </span>
        )}
      </div>
      <div className="progress-track review-progress">
        <div className="progress-bar" data-testid="review-progress" style={{ width }} />
      </div>
    </div>
  );
}

function usePanelEnter(action: () => void) {
  useShortcut({ key: 'Enter', enabled: true, mod: false, handler: (e) => onControl(e) || action() });
}

function ElsewherePanel({ controller, holder }: { controller: ReviewController; holder: string | null }) {
  const t = useTranslations('common.reviewElsewhere');
  const tr = useTranslations('review.elsewhere');
  const surface = holderSurface(holder);
  const text =
    surface === 'desktop' ? t('onDesktop') : surface === 'extension' ? t('onExtension') : surface === 'www' ? t('onWeb') : t('onDevice');
  const takeBack = () => controller.takeBack().catch(() => notify('error', tr('failed')));
  usePanelEnter(takeBack);
  return (
    <div className="review-panel" data-testid="paused-elsewhere">
      <h2>{t('title')}</h2>
      <p>{text}</p>
      <button type="button" className="primary-button" onClick={takeBack}>
        {t('resume')}
      </button>
    </div>
  );
}

function PausedPanel({ controller }: { controller: ReviewController }) {
  const t = useTranslations('common.reviewClock');
  const resume = () => controller.send({ type: 'RESUME' });
  usePanelEnter(resume);
  return (
    <div className="review-panel" data-testid="paused">
      <h2>{t('paused')}</h2>
      <button type="button" className="primary-button" onClick={resume}>
        {t('resume')}
      </button>
    </div>
  );
}

const gradeFailed = (message: string) => (error: unknown) => {
  console.error('grade_card', error);
  notify('error', message);
};

function FlipCard({ controller, state, card }: Props & { card: Card }) {
  const t = useTranslations('review.flipMode');
  const tr = useTranslations('review');
  const dealtAt = useRef(performance.now());
  const showRef = useRef<HTMLButtonElement>(null);
  const revealed = state.phase === 'revealed';
  const flip = (byKeyboard: boolean) => {
    if (byKeyboard && performance.now() - dealtAt.current < KEY_FLIP_GUARD_MS) return;
    controller.send({ type: 'FLIP' });
  };
  const grade = (correct: boolean) => controller.gradeFlip(correct).catch(gradeFailed(tr('gradeFailed')));
  useEffect(() => {
    if (!revealed) showRef.current?.focus();
  }, [revealed]);
  useShortcut({
    key: 'Enter',
    enabled: !revealed,
    mod: false,
    // A focused control takes Enter itself (Show Answer as a keyboard click). A held
    // Enter's repeats reveal nothing: the press that dealt the card must not flip it.
    handler: (e) => {
      if (e.repeat) e.preventDefault();
      else if (!onControl(e)) flip(true);
    },
  });
  useShortcut({ key: 'ArrowLeft', enabled: revealed, mod: false, handler: () => void grade(false) });
  useShortcut({ key: 'ArrowRight', enabled: revealed, mod: false, handler: () => void grade(true) });

  return (
    <div className="review-card-wrap" data-mode="flip">
      <CardBody card={card} revealed={revealed} />
      <div className="review-actions">
        {revealed ? (
          <>
            <button type="button" className="grade-button missed" aria-label={t('missed')} onClick={() => void grade(false)}>
              <ThumbsDown size={20} />
            </button>
            <button type="button" className="grade-button knew" aria-label={t('knew')} onClick={() => void grade(true)}>
              <ThumbsUp size={20} />
            </button>
          </>
        ) : (
          <>
            <ModeSwitch card={card} to="type" />
            <button ref={showRef} type="button" className="primary-button" onClick={(e) => flip(e.detail === 0)}>
              {t('showAnswer')}
            </button>
            <CardOptions controller={controller} card={card} />
          </>
        )}
      </div>
    </div>
  );
}

function TypeCard({ controller, state, card }: Props & { card: Card }) {
  const t = useTranslations('review.typeMode');
  const tr = useTranslations('review');
  const [text, setText] = useState('');
  const [shaking, setShaking] = useState(false);
  const field = useRef<HTMLInputElement>(null);
  const revealed = state.phase === 'revealed';
  const judgement = state.judgement;
  const retry = state.retry;

  useLayoutEffect(() => field.current?.focus(), []);
  useEffect(() => {
    if (!retry) return;
    setShaking(true);
    const timer = setTimeout(() => setShaking(false), 300);
    return () => clearTimeout(timer);
  }, [retry]);

  const submit = (e?: FormEvent) => {
    e?.preventDefault();
    field.current?.focus();
    if (revealed) {
      controller.send({ type: 'NEXT' });
      return;
    }
    if (text.trim() === '') return;
    controller.submitTyped(text).catch(gradeFailed(tr('gradeFailed')));
  };
  const onKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === 'Enter' && e.repeat) e.preventDefault();
    else if (e.key === 'ArrowRight' && revealed) {
      e.preventDefault();
      controller.send({ type: 'NEXT' });
    }
  };
  const retryText =
    retry?.reason === 'headword' ? t('retryHeadword') : card.targetLang === 'jpn' ? t('retryScriptJpn') : t('retryScriptEng');
  const verdict = judgement?.verdict;

  return (
    <div className="review-card-wrap" data-mode="type">
      <CardBody
        card={card}
        revealed={revealed}
        banner={
          revealed && judgement ? (
            <div className="verdict-banner" data-verdict={verdict} data-testid="verdict">
              {judgement.correct ? <Check size={16} /> : <X size={16} />}
              {verdict === 'close' ? t('close') : verdict === 'correct' ? t('correct') : t('tryAgain')}
            </div>
          ) : null
        }
      />
      {retry && !revealed && (
        <p className="retry-hint" role="status">
          {retryText}
        </p>
      )}
      <form className="type-form" onSubmit={submit} data-shaking={shaking}>
        <input
          ref={field}
          className="type-field"
          data-result={revealed ? (judgement?.correct ? 'correct' : 'incorrect') : undefined}
          placeholder={card.targetLang === 'jpn' ? t('placeholderJpn') : t('placeholderEng')}
          autoComplete="off"
          autoCapitalize="off"
          autoCorrect="off"
          spellCheck={false}
          readOnly={revealed}
          value={text}
          onChange={(e) => !revealed && setText(e.target.value)}
          onKeyDown={onKey}
        />
        <button type="submit" className="primary-button" disabled={!revealed && text.trim() === ''}>
          {revealed ? t('next') : t('submit')}
        </button>
        <ModeSwitch card={card} to="flip" />
        <CardOptions controller={controller} card={card} />
      </form>
    </div>
  );
}

function ModeSwitch({ card, to }: { card: Card; to: 'flip' | 'type' }) {
  const t = useTranslations('review.modeSwitch');
  const disabled = to === 'type' && !card.typeModeEnabled;
  const button = (
    <button
      type="button"
      className="secondary-button small"
      disabled={disabled}
      onClick={() => settingsStore.setAnswerMode(to)}
    >
      {to === 'type' ? t('toType') : t('toFlip')}
    </button>
  );
  if (!disabled) return button;
  return (
    <Tooltip.Root>
      <Tooltip.Trigger asChild>
        <span tabIndex={0}>{button}</span>
      </Tooltip.Trigger>
      <Tooltip.Portal>
        <Tooltip.Content className="tooltip">{t('typeModeDisabled')}</Tooltip.Content>
      </Tooltip.Portal>
    </Tooltip.Root>
  );
}

function CardBody({ card, revealed, banner }: { card: Card; revealed: boolean; banner?: ReactNode }) {
  return (
    <article className="review-card" data-revealed={revealed} data-testid="review-card">
      {banner}
      {revealed ? (
        <div className="card-back">
          <CardEntry card={card} />
          {card.context && <CardContext card={card} />}
          <CardNote card={card} />
        </div>
      ) : (
        <div className="card-front">
          <h2 className="card-headword">{card.headword}</h2>
          {card.readingHint && <p className="card-reading">{card.readingHint}</p>}
        </div>
      )}
    </article>
  );
}

// The entry as the back of a card shows it: headword, reading and the senses'
// glosses in the card's target language (or their definitions).
function CardEntry({ card }: { card: Card }) {
  const { voices } = useSettings();
  const t = useTranslations('common.audioPlayer');
  const sounds = (card.leadingReadingGroup?.pronunciations ?? [])
    .flatMap((p) => p.sounds ?? [])
    .filter((s) => voices[card.lang]?.[s.gender] ?? false);
  return (
    <div className="card-entry">
      <header>
        <h2 className="card-headword small">{card.headword}</h2>
        {card.reading && card.reading !== card.headword && <span className="card-reading">{card.reading}</span>}
        {card.pronunciation && <span className="card-pron">{card.pronunciation}</span>}
        {sounds.slice(0, 2).map((s) => (
          <button key={s.id} type="button" className="icon-button" aria-label={`${t('play')} ${s.gender === 'female' ? t('female') : t('male')}`} onClick={() => void new Audio(s.mp3_url).play().catch(logFailure('audio_play_failed'))}>
            ▶
          </button>
        ))}
      </header>
      <ol className="card-senses">
        {card.senses.map((sense) => {
          const glosses = sense.translations[card.targetLang]?.glosses ?? [];
          const text = glosses.length ? glosses.map((g) => g.text).join('; ') : sense.definition;
          return (
            <li key={sense.id}>
              {sense.pos && <span className="sense-pos">{sense.pos}</span>} {text}
            </li>
          );
        })}
      </ol>
    </div>
  );
}

function CardContext({ card }: { card: Card }) {
  const t = useTranslations('common.cardContext');
  const format = useFormatter();
  const sentence = card.context ?? '';
  const mark = highlightSentence(sentence, card.headword, card.otherForms);
  const title = sourceTitle(card.contextUrl, card.contextPageTitle);
  const saved = format.dateTime(new Date(card.insertedAt), { year: '2-digit', month: '2-digit', day: '2-digit' });
  return (
    <>
      <hr className="card-separator" />
      <section className="card-context">
        <h3>
          <MessageSquareQuote size={14} /> {t('label')}
        </h3>
        <p className="context-sentence">
          {mark ? (
            <>
              {mark.before}
              <strong>{mark.match}</strong>
              {mark.after}
            </>
          ) : (
            sentence
          )}
        </p>
        <p className="context-meta">
          <span>{saved}</span>
          {title && isWebUrl(card.contextUrl) && (
            <a href={card.contextUrl} target="_blank" rel="noopener noreferrer">
              {title}
            </a>
          )}
        </p>
      </section>
    </>
  );
}

function CardNote({ card }: { card: Card }) {
  const t = useTranslations('common.cardNote');
  const [text, setText] = useState(card.notes ?? '');
  const field = useRef<HTMLTextAreaElement>(null);
  const discard = useRef(false);
  useEffect(() => setText(card.notes ?? ''), [card.notes]);
  useLayoutEffect(() => {
    const el = field.current;
    if (!el) return;
    el.style.height = 'auto';
    el.style.height = `${el.scrollHeight}px`;
  }, [text]);
  const save = () => {
    if (discard.current) {
      discard.current = false;
      setText(card.notes ?? '');
      return;
    }
    const next = text.trim();
    if (next === (card.notes ?? '')) return;
    saveCardNotes(card, next).catch(logFailure('save_card_notes_failed'));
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

function CardOptions({ controller, card }: { controller: ReviewController; card: Card }) {
  const t = useTranslations('review.cardOptionsDialog');
  const td = useTranslations('common.deleteCardDialog');
  const { answerMode } = useSettings();
  const [open, setOpen] = useState(false);
  const [confirming, setConfirming] = useState(false);
  const [busy, setBusy] = useState(false);
  const run = async (action: () => Promise<unknown>) => {
    setBusy(true);
    try {
      await action();
      controller.send({ type: 'REMOVE', cardId: card.id });
      setConfirming(false);
      setOpen(false);
    } catch {
      notify('error', t('failed'));
    } finally {
      setBusy(false);
    }
  };
  return (
    <Dialog.Root open={open} onOpenChange={setOpen}>
      <Dialog.Trigger className="icon-button" aria-label={t('title')}>
        <Settings2 size={16} />
      </Dialog.Trigger>
      <Dialog.Portal>
        <Dialog.Overlay className="dialog-overlay" />
        <Dialog.Content className="review-dialog" aria-describedby={undefined} onKeyDown={(e) => e.stopPropagation()}>
          {confirming ? (
            <>
              <Dialog.Title>{td('title')}</Dialog.Title>
              <p>{td('description')}</p>
              <div className="dialog-actions">
                <button type="button" className="secondary-button" onClick={() => setConfirming(false)}>
                  {td('cancel')}
                </button>
                <button type="button" className="danger-button" disabled={busy} onClick={() => void run(() => deleteCardFromReview(card))}>
                  {td('delete')}
                </button>
              </div>
            </>
          ) : (
            <>
              <Dialog.Title>{t('title')}</Dialog.Title>
              <div className="dialog-list">
                <button type="button" className="secondary-button" disabled={busy} onClick={() => void run(() => markCardKnown(card))}>
                  {t('markKnown')}
                </button>
                <label className="switch-row">
                  <span>
                    {t('typeMode')}
                    {!card.typeModeEnabled && (
                      <Tooltip.Root>
                        <Tooltip.Trigger asChild>
                          <Info size={14} aria-label={t('typeModeDisabled')} />
                        </Tooltip.Trigger>
                        <Tooltip.Portal>
                          <Tooltip.Content className="tooltip">{t('typeModeDisabled')}</Tooltip.Content>
                        </Tooltip.Portal>
                      </Tooltip.Root>
                    )}
                  </span>
                  <input
                    type="checkbox"
                    role="switch"
                    checked={answerMode === 'type'}
                    disabled={!card.typeModeEnabled}
                    onChange={(e) => settingsStore.setAnswerMode(e.target.checked ? 'type' : 'flip')}
                  />
                </label>
                <button type="button" className="danger-button" onClick={() => setConfirming(true)}>
                  {t('deleteCard')}
                </button>
              </div>
            </>
          )}
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
