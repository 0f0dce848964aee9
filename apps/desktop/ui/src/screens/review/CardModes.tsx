// The current card in its two answer modes: flip (reveal, then grade with a thumb)
// and type (submit a typed meaning, then see the verdict), with the switch between
// them and the card's options beside the controls.

import * as Tooltip from '@radix-ui/react-tooltip';
import { Check, ThumbsDown, ThumbsUp, X } from 'lucide-react';
import { type FormEvent, type KeyboardEvent, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { useTranslations } from 'use-intl';
import type { Card, ReviewController, State } from '../../review/controller';
import type { Judgement } from '../../review/judge';
import { settingsStore } from '../../settings/store';
import { notify } from '../../ui/notices';
import { keyPresses, onControl, useShortcut } from '../../ui/shortcuts';
import { CardBody } from './CardBody';
import { CardOptions } from './CardOptions';

type CardProps = { controller: ReviewController; state: State; card: Card };

// A key held from the previous card must not flip the next one.
const KEY_FLIP_GUARD_MS = 250;
// The field shakes this long after a retry.
const SHAKE_MS = 300;

const gradeFailed = (message: string) => (error: unknown) => {
  console.error('grade_card', error);
  notify('error', message);
};

export function FlipCard({ controller, state, card }: CardProps) {
  const t = useTranslations('review.flipMode');
  const tr = useTranslations('review');
  const dealtAt = useRef(performance.now());
  const dealtDuring = useRef(keyPresses());
  const showRef = useRef<HTMLButtonElement>(null);
  const revealed = state.phase === 'revealed';
  const flip = (byKeyboard: boolean) => {
    // The keyboard flips only with a press made after the card was dealt, and not in its
    // first moments.
    if (byKeyboard && keyPresses() === dealtDuring.current) return;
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
      <CardBody controller={controller} card={card} revealed={revealed} />
      <div className="review-actions">
        {revealed ? (
          <>
            <button
              type="button"
              className="grade-button missed"
              aria-label={t('missed')}
              onClick={() => void grade(false)}
            >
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

/** Shakes for a moment after every new retry request. */
function useShake(retry: State['retry']): boolean {
  const [shaking, setShaking] = useState(false);
  useEffect(() => {
    if (!retry) return;
    setShaking(true);
    const timer = setTimeout(() => setShaking(false), SHAKE_MS);
    return () => clearTimeout(timer);
  }, [retry]);
  return shaking;
}

export function TypeCard({ controller, state, card }: CardProps) {
  const t = useTranslations('review.typeMode');
  const tr = useTranslations('review');
  const [text, setText] = useState('');
  const field = useRef<HTMLInputElement>(null);
  const revealed = state.phase === 'revealed';
  const shaking = useShake(state.retry);

  useLayoutEffect(() => field.current?.focus(), []);

  const submit = (e?: FormEvent) => {
    e?.preventDefault();
    field.current?.focus();
    if (revealed) controller.send({ type: 'NEXT' });
    else if (text.trim() !== '') controller.submitTyped(text).catch(gradeFailed(tr('gradeFailed')));
  };
  const onKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === 'Enter' && e.repeat) e.preventDefault();
    else if (e.key === 'ArrowRight' && revealed) {
      e.preventDefault();
      controller.send({ type: 'NEXT' });
    }
  };
  const banner = revealed && state.judgement ? <VerdictBanner judgement={state.judgement} /> : null;

  return (
    <div className="review-card-wrap" data-mode="type">
      <CardBody controller={controller} card={card} revealed={revealed} banner={banner} />
      {state.retry && !revealed && <RetryHint reason={state.retry.reason} targetLang={card.targetLang} />}
      <form className="type-form" onSubmit={submit} data-shaking={shaking}>
        <input
          ref={field}
          className="type-field"
          data-result={revealed ? (state.judgement?.correct ? 'correct' : 'incorrect') : undefined}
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

const verdictKeys = { close: 'close', correct: 'correct', incorrect: 'tryAgain', retry: 'tryAgain' } as const;

function VerdictBanner({ judgement }: { judgement: Judgement }) {
  const t = useTranslations('review.typeMode');
  return (
    <div className="verdict-banner" data-verdict={judgement.verdict} data-testid="verdict">
      {judgement.correct ? <Check size={16} /> : <X size={16} />}
      {t(verdictKeys[judgement.verdict])}
    </div>
  );
}

function retryKey(reason: string, targetLang: string) {
  if (reason === 'headword') return 'retryHeadword';
  return targetLang === 'jpn' ? 'retryScriptJpn' : 'retryScriptEng';
}

function RetryHint({ reason, targetLang }: { reason: string; targetLang: string }) {
  const t = useTranslations('review.typeMode');
  return (
    <p className="retry-hint" role="status">
      {t(retryKey(reason, targetLang))}
    </p>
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
        {/* biome-ignore lint/a11y/noNoninteractiveTabindex: a disabled button takes no focus, so its tooltip needs a focusable wrapper */}
        <span tabIndex={0}>{button}</span>
      </Tooltip.Trigger>
      <Tooltip.Portal>
        <Tooltip.Content className="tooltip">{t('typeModeDisabled')}</Tooltip.Content>
      </Tooltip.Portal>
    </Tooltip.Root>
  );
}
