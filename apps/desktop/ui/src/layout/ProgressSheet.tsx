import * as Dialog from '@radix-ui/react-dialog';
import { useEffect, useState } from 'react';
import { useFormatter, useTranslations } from 'use-intl';
import { useDictionarySyncStatus } from '../shell/syncStatus';
import type { DictionarySyncStatus } from '../shell/types';
import { progressSheet } from './rules';

/** The download's state in words: installing, reconnecting, downloading with its percentage, or downloading. */
export function useDownloadStateText(status: DictionarySyncStatus): string {
  const t = useTranslations('common.syncProgress');
  const format = useFormatter();
  const { installing, percent, stalled } = progressSheet(status);
  if (installing) return t('installing');
  if (stalled) return t('reconnecting');
  if (percent > 0) return t('downloadingProgress', { percent: format.number(percent, { maximumFractionDigits: 0 }) });
  return t('downloading');
}

/** Publishes the sheet's height as `--sheet-height` while it is shown (0 when closed). */
function useSheetHeight(open: boolean) {
  const [sheet, setSheet] = useState<HTMLDivElement | null>(null);
  useEffect(() => {
    const root = document.documentElement.style;
    if (!open || !sheet) {
      root.removeProperty('--sheet-height');
      return;
    }
    const observer = new ResizeObserver(() => root.setProperty('--sheet-height', `${sheet.offsetHeight}px`));
    observer.observe(sheet);
    return () => {
      observer.disconnect();
      root.removeProperty('--sheet-height');
    };
  }, [open, sheet]);
  return setSheet;
}

// Not modal, no close button: it opens and closes with the dictionary status alone.
export function ProgressSheet() {
  const t = useTranslations('common.syncProgress');
  const status = useDictionarySyncStatus();
  const { open, installing, percent } = progressSheet(status);
  const text = useDownloadStateText(status);
  const sheetRef = useSheetHeight(open);
  return (
    <Dialog.Root open={open} modal={false}>
      <Dialog.Portal>
        <Dialog.Content
          ref={sheetRef}
          className="progress-sheet"
          onInteractOutside={(e) => e.preventDefault()}
          onEscapeKeyDown={(e) => e.preventDefault()}
          onOpenAutoFocus={(e) => e.preventDefault()}
        >
          <Dialog.Title className="sr-only">{t('title')}</Dialog.Title>
          <Dialog.Description className="sr-only">{t('description')}</Dialog.Description>
          <div
            className="progress-track"
            role="progressbar"
            aria-label={t('description')}
            aria-valuemin={0}
            aria-valuemax={100}
            aria-valuenow={installing ? undefined : Math.round(percent)}
          >
            <div
              className="progress-bar"
              data-pulse={installing}
              style={installing ? undefined : { width: `${percent}%` }}
            />
          </div>
          <p data-testid="sync-progress-text">{text}</p>
          <p className="muted">{t('keepGoing')}</p>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
