// The card's options dialog: mark as known, the answer-mode switch, and delete with
// its confirmation. A finished action takes the card out of the session.

import * as Dialog from '@radix-ui/react-dialog';
import * as Tooltip from '@radix-ui/react-tooltip';
import { Info, Settings2 } from 'lucide-react';
import { useState } from 'react';
import { useTranslations } from 'use-intl';
import { deleteCardFromReview, markCardKnown } from '../../review/cardActions';
import type { Card, ReviewController } from '../../review/controller';
import { settingsStore, useSettings } from '../../settings/store';
import { notify } from '../../ui/notices';

type OptionsProps = { controller: ReviewController; card: Card };

export function CardOptions({ controller, card }: OptionsProps) {
  const t = useTranslations('review.cardOptionsDialog');
  const [open, setOpen] = useState(false);
  const [confirming, setConfirming] = useState(false);
  const [busy, setBusy] = useState(false);
  // Runs one action; on success the card leaves the session and the dialog closes,
  // on failure the dialog stays open with a notice.
  const run = async (action: () => Promise<unknown>) => {
    setBusy(true);
    try {
      await action();
      controller.send({ type: 'REMOVE', cardId: card.id });
      setConfirming(false);
      setOpen(false);
    } catch (error) {
      console.error('card options', error);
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
            <DeleteConfirmation
              busy={busy}
              onCancel={() => setConfirming(false)}
              onDelete={() => void run(() => deleteCardFromReview(card))}
            />
          ) : (
            <OptionList
              card={card}
              busy={busy}
              onMarkKnown={() => void run(() => markCardKnown(card))}
              onDelete={() => setConfirming(true)}
            />
          )}
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

type OptionListProps = { card: Card; busy: boolean; onMarkKnown: () => void; onDelete: () => void };

function OptionList({ card, busy, onMarkKnown, onDelete }: OptionListProps) {
  const t = useTranslations('review.cardOptionsDialog');
  return (
    <>
      <Dialog.Title>{t('title')}</Dialog.Title>
      <div className="dialog-list">
        <button type="button" className="secondary-button" disabled={busy} onClick={onMarkKnown}>
          {t('markKnown')}
        </button>
        <TypeModeSwitch card={card} />
        <button type="button" className="danger-button" onClick={onDelete}>
          {t('deleteCard')}
        </button>
      </div>
    </>
  );
}

function TypeModeSwitch({ card }: { card: Card }) {
  const t = useTranslations('review.cardOptionsDialog');
  const { answerMode } = useSettings();
  return (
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
        aria-checked={answerMode === 'type'}
        disabled={!card.typeModeEnabled}
        onChange={(e) => settingsStore.setAnswerMode(e.target.checked ? 'type' : 'flip')}
      />
    </label>
  );
}

type ConfirmationProps = { busy: boolean; onCancel: () => void; onDelete: () => void };

function DeleteConfirmation({ busy, onCancel, onDelete }: ConfirmationProps) {
  const t = useTranslations('common.deleteCardDialog');
  return (
    <>
      <Dialog.Title>{t('title')}</Dialog.Title>
      <p>{t('description')}</p>
      <div className="dialog-actions">
        <button type="button" className="secondary-button" onClick={onCancel}>
          {t('cancel')}
        </button>
        <button type="button" className="danger-button" disabled={busy} onClick={onDelete}>
          {t('delete')}
        </button>
      </div>
    </>
  );
}
