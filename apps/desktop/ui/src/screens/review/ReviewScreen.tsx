// The review screen: feeds the page's review controller with the due queue, ties its
// pauses to the window's focus, and shows the picker, the session or the completion
// panel by the controller's status.

import { useQuery } from '@tanstack/react-query';
import { useNavigate } from '@tanstack/react-router';
import { CheckCircle2 } from 'lucide-react';
import { useEffect, useRef, useState, useSyncExternalStore } from 'react';
import { useTranslations } from 'use-intl';
import { budgetEstimate } from '../../review/budget';
import type { ReviewController, State } from '../../review/controller';
import { pageController } from '../../review/page';
import { canExtend, sessionStats } from '../../review/reducer';
import { resumable } from '../../review/session';
import { settingsStore, useSettings } from '../../settings/store';
import { bridge } from '../../shell/bridge';
import { commands } from '../../shell/commands';
import { localDate } from '../../shell/dates';
import { installIdQuery, localReviewSessionQuery, reviewQueueQuery } from '../../shell/queries';
import { queryClient } from '../../shell/queryClient';
import { onControl, useShortcut } from '../../ui/shortcuts';
import { SessionView } from './Session';
import './review.css';
import { logFailure } from '../../shell/logger';

function useReviewState(controller: ReviewController): State {
  return useSyncExternalStore(controller.subscribe, controller.getSnapshot, controller.getSnapshot);
}

export function ReviewScreen() {
  const installId = useQuery(installIdQuery).data;
  if (installId === undefined) return null;
  return <ReviewScreenFor controller={pageController(installId)} />;
}

function ReviewScreenFor({ controller }: { controller: ReviewController }) {
  const state = useReviewState(controller);
  const queue = useQuery(reviewQueueQuery);

  // 1. Every result of the queue, the first included, reaches the controller.
  useEffect(() => {
    if (queue.data) controller.send({ type: 'LOAD', cards: queue.data.cards, pace: queue.data.pace });
  }, [controller, queue.data]);

  // 2. A stored session of today with answers is resumed instead of the picker.
  useEffect(() => {
    if (controller.getSnapshot().status !== 'ready') return;
    let mounted = true;
    commands
      .getReviewSession(localDate())
      .then((session) => {
        queryClient.setQueryData(localReviewSessionQuery().queryKey, session);
        const s = controller.getSnapshot();
        const open = resumable(session, Date.now());
        if (open && mounted && s.status === 'ready') controller.resume(open, s.pool, s.pace);
      })
      .catch(logFailure('get_review_session_failed'));
    return () => {
      mounted = false;
    };
  }, [controller]);

  // 3. The window's focus pauses and resumes the clock; leaving keeps a running session.
  useEffect(() => {
    controller.send({ type: 'RESUME', reason: 'hidden' });
    const stop = bridge().onWindowFocus((focused) =>
      controller.send(focused ? { type: 'RESUME', reason: 'hidden' } : { type: 'PAUSE', reason: 'hidden' }),
    );
    return () => {
      stop();
      if (controller.getSnapshot().status === 'complete') controller.send({ type: 'RESET' });
      else controller.send({ type: 'PAUSE', reason: 'hidden' });
    };
  }, [controller]);

  return (
    <section className="screen review-screen" data-screen="review" data-status={state.status}>
      {state.status === 'empty' && <EmptyQueue />}
      {state.status === 'ready' && <BudgetPicker controller={controller} state={state} />}
      {state.status === 'reviewing' && state.queue.length > 0 && <SessionView controller={controller} state={state} />}
      {state.status === 'complete' && <CompletionPanel controller={controller} state={state} />}
    </section>
  );
}

function EmptyQueue() {
  const t = useTranslations('review.empty');
  return <p className="review-empty">{t('noCards')}</p>;
}

function BudgetPicker({ controller, state }: { controller: ReviewController; state: State }) {
  const t = useTranslations('review.picker');
  const { answerMode, sessionBudget } = useSettings();
  const estimate = budgetEstimate(state.pool.length, state.pace[answerMode], sessionBudget);
  const [chosen, setChosen] = useState<number | null | undefined>(undefined);
  const selected =
    chosen !== undefined && estimate.options.some((o) => o.budget === chosen) ? chosen : estimate.suggested;
  const start = () => controller.start(selected);
  useShortcut({ key: 'Enter', enabled: true, mod: false, handler: (e) => onControl(e) || start() });
  const optionId = (budget: number | null) => `budget-${budget ?? 'all'}`;
  // The picker opens with the focus on its chosen length, so the keyboard goes on from
  // there (arrows choose, Enter starts) whatever link opened the screen.
  const chosenInput = useRef<HTMLInputElement>(null);
  useEffect(() => chosenInput.current?.focus(), []);

  return (
    <div className="review-picker" data-testid="review-picker">
      <fieldset className="picker-group">
        <legend>{t('sessionLength')}</legend>
        <div className="picker-options">
          {estimate.options.map((o) => (
            <label key={optionId(o.budget)} className="picker-option" data-checked={o.budget === selected}>
              <input
                type="radio"
                name="session-length"
                value={optionId(o.budget)}
                checked={o.budget === selected}
                ref={o.budget === selected ? chosenInput : undefined}
                onChange={() => setChosen(o.budget)}
              />
              <span className="picker-title">
                {o.budget === null ? t('everything') : t('minutes', { minutes: o.budget })}
              </span>
              <span className="picker-sub">
                {o.budget === null ? t('everythingCards', { cards: o.cards }) : t('estimateCards', { cards: o.cards })}
              </span>
            </label>
          ))}
        </div>
      </fieldset>
      <fieldset className="picker-group">
        <legend>{t('answerMode')}</legend>
        <div className="picker-modes">
          {(['flip', 'type'] as const).map((mode) => (
            <label key={mode} className="picker-mode" data-checked={answerMode === mode}>
              <input
                type="radio"
                name="answer-mode"
                value={mode}
                checked={answerMode === mode}
                onChange={() => settingsStore.setAnswerMode(mode)}
              />
              <span className="mode-preview" aria-hidden="true">
                <span className="mode-word">{t('previewWord')}</span>
                {mode === 'flip' ? (
                  <span className="mode-button">{t('showAnswer')}</span>
                ) : (
                  <span className="mode-field">{t('previewAnswer')}</span>
                )}
              </span>
              <span className="picker-title">{mode === 'flip' ? t('flipMode') : t('typeMode')}</span>
              <span className="picker-sub">
                {mode === 'flip' ? t('flipModeDescription') : t('typeModeDescription')}
              </span>
            </label>
          ))}
        </div>
      </fieldset>
      <button type="button" className="primary-button" onClick={start}>
        {selected === null ? t('startReview') : t('startMinutes', { minutes: selected })}
      </button>
    </div>
  );
}

function CompletionPanel({ controller, state }: { controller: ReviewController; state: State }) {
  const t = useTranslations('review.complete');
  const ts = useTranslations('common.reviewStats');
  const navigate = useNavigate();
  const stats = sessionStats(state);
  const done = () => void navigate({ to: '/home' });
  useShortcut({ key: 'Enter', enabled: true, mod: false, handler: (e) => onControl(e) || done() });
  const tiles: [string, string][] = [
    [ts('cards'), String(stats.cards)],
    [ts('accuracy'), stats.accuracy === null ? '–' : `${Math.round(stats.accuracy * 100)}%`],
    [ts('perCard'), stats.secondsPerCard === null ? '–' : `${stats.secondsPerCard.toFixed(2)}s`],
    [ts('bestStreak'), String(stats.bestStreak)],
  ];
  return (
    <div className="review-complete" data-testid="review-complete">
      <CheckCircle2 size={40} className="complete-check" aria-hidden="true" />
      <h1>
        {state.endedBy === 'timer' && state.budgetMinutes !== null
          ? t('budgetDone', { minutes: state.budgetMinutes })
          : t('title')}
      </h1>
      <dl className="stat-tiles">
        {tiles.map(([label, value]) => (
          <div key={label} className="stat-tile">
            <dt>{label}</dt>
            <dd>{value}</dd>
          </div>
        ))}
      </dl>
      <div className="complete-actions">
        <button type="button" className="primary-button" onClick={done}>
          {t('done')}
        </button>
        {canExtend(state) && (
          <button
            type="button"
            className="secondary-button"
            onClick={() => controller.send({ type: 'EXTEND', minutes: 5 })}
          >
            {t('moreMinutes', { minutes: 5 })}
          </button>
        )}
      </div>
    </div>
  );
}
