// The running session: the clock and progress, the pause panels, and the current card
// in flip or type mode.
import { useTranslations } from 'use-intl';
import { formatRemaining } from '../../review/budget';
import type { ReviewController, State } from '../../review/controller';
import { progress, remainingTime, untimedTotal } from '../../review/reducer';
import { type HolderSurface, holderSurface } from '../../review/session';
import { useTicker } from '../../review/ticker';
import { useSettings } from '../../settings/store';
import { notify } from '../../ui/notices';
import { onControl, useShortcut } from '../../ui/shortcuts';
import { FlipCard, TypeCard } from './CardModes';

type Props = { controller: ReviewController; state: State };

export function SessionView({ controller, state }: Props) {
  return (
    <div className="review-session">
      <Clock controller={controller} state={state} />
      <SessionBody controller={controller} state={state} />
    </div>
  );
}

/** The "Paused here" panel, the "Paused" panel, or the current card. */
function SessionBody({ controller, state }: Props) {
  const { answerMode } = useSettings();
  if (state.paused === 'elsewhere') return <ElsewherePanel controller={controller} holder={state.holder} />;
  if (state.paused !== null) return <PausedPanel controller={controller} />;
  const card = state.queue[0];
  // Each dealt card gets fresh components: the flip guard, the field and its focus start over.
  const dealKey = `${state.answered}:${card.id}`;
  if (answerMode === 'type' && card.typeModeEnabled) {
    return <TypeCard key={dealKey} controller={controller} state={state} card={card} />;
  }
  return <FlipCard key={dealKey} controller={controller} state={state} card={card} />;
}

const percent = (share: number) => `${share * 100}%`;

function Clock({ controller, state }: Props) {
  const timed = state.budgetMinutes !== null;
  const now = useTicker(timed && state.paused === null);
  return (
    <div className="review-clock">
      <div className="clock-row">
        {timed ? <TimedReadout controller={controller} state={state} now={now} /> : <UntimedReadout state={state} />}
      </div>
      <div className="progress-track review-progress">
        <div className="progress-bar" data-testid="review-progress" style={{ width: percent(progress(state, now)) }} />
      </div>
    </div>
  );
}

/** The pause toggle (not while another surface holds the session), the time left and the cards left. */
function TimedReadout({ controller, state, now }: Props & { now: number }) {
  const t = useTranslations('common.reviewClock');
  const toggle = () => controller.send(state.paused ? { type: 'RESUME' } : { type: 'PAUSE' });
  return (
    <>
      {state.paused !== 'elsewhere' && (
        <button type="button" className="secondary-button small" onClick={toggle}>
          {state.paused ? t('resume') : t('pause')}
        </button>
      )}
      <span className="clock-time" data-testid="remaining">
        {formatRemaining(remainingTime(state, now))}
      </span>
      <span className="clock-cards">{t('cardsLeft', { cards: state.queue.length })}</span>
    </>
  );
}

function UntimedReadout({ state }: { state: State }) {
  const t = useTranslations('common.reviewClock');
  return (
    <span className="clock-count" data-testid="card-count">
      {state.answered + 1} {t('ofTotal', { total: untimedTotal(state) })}
    </span>
  );
}

// While paused, Enter does what the panel's button does.
function usePanelEnter(action: () => void) {
  useShortcut({ key: 'Enter', enabled: true, mod: false, handler: (e) => onControl(e) || action() });
}

const elsewhereKeys: Record<HolderSurface | 'none', 'onDesktop' | 'onExtension' | 'onWeb' | 'onDevice'> = {
  desktop: 'onDesktop',
  extension: 'onExtension',
  www: 'onWeb',
  none: 'onDevice',
};

function ElsewherePanel({ controller, holder }: { controller: ReviewController; holder: string | null }) {
  const t = useTranslations('common.reviewElsewhere');
  const tr = useTranslations('review.elsewhere');
  const takeBack = () => controller.takeBack().catch(() => notify('error', tr('failed')));
  usePanelEnter(takeBack);
  return (
    <div className="review-panel" data-testid="paused-elsewhere">
      <h2>{t('title')}</h2>
      <p>{t(elsewhereKeys[holderSurface(holder) ?? 'none'])}</p>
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
