// The "Report" link under a dictionary entry and its feedback dialog.

import * as Dialog from '@radix-ui/react-dialog';
import { useNavigate } from '@tanstack/react-router';
import { Loader2 } from 'lucide-react';
import { type FormEvent, useState } from 'react';
import { useTranslations } from 'use-intl';
import { commands } from '../../shell/commands';
import { logFailure } from '../../shell/logger';
import type { AccountSummary, FeedbackReportInput } from '../../shell/types';
import { notify } from '../../ui/notices';

type Issue = NonNullable<FeedbackReportInput['issue']>;

export const feedbackIssues: [Issue, string][] = [
  ['definition', 'wrongDefinition'],
  ['pronunciation', 'wrongPronunciation'],
  ['pos', 'wrongPartOfSpeech'],
  ['example', 'wrongExampleSentence'],
  ['spelling', 'wrongSpelling'],
  ['audio', 'audioIssues'],
  ['understanding', 'difficultyUnderstanding'],
  ['other', 'other'],
];

export function FeedbackLink({ entryId, account }: { entryId: string; account: AccountSummary | null | undefined }) {
  const t = useTranslations('dictionary.feedbackDialog');
  const navigate = useNavigate();
  const [open, setOpen] = useState(false);
  const [submitting, setSubmitting] = useState(false);

  if (!account) {
    return (
      <div className="feedback-link">
        <button
          type="button"
          className="link-button"
          onClick={() => {
            notify('info', t('pleaseSignIn'), t('mustBeLoggedIn'));
            void navigate({ to: '/account' });
          }}
        >
          {t('report')}
        </button>
      </div>
    );
  }

  // Submit closes the dialog at once and sends what the form holds. Nothing is
  // checked here: a report with no issue is refused by the command, and success and
  // failure look the same to the user.
  const submit = (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    const form = new FormData(event.currentTarget);
    const report = {
      entry_id: entryId,
      issue: (form.get('issue') as Issue | null) ?? null,
      notes: String(form.get('notes') ?? ''),
    };
    setOpen(false);
    setSubmitting(true);
    commands
      .createFeedbackReport(report)
      .catch(logFailure('create_feedback_report_failed')) // a refused report shows nothing
      .finally(() => setSubmitting(false));
  };

  return (
    <div className="feedback-link">
      <Dialog.Root open={open} onOpenChange={setOpen}>
        <Dialog.Trigger className="link-button">{t('report')}</Dialog.Trigger>
        <Dialog.Portal>
          <Dialog.Overlay className="dialog-overlay" />
          <Dialog.Content className="dialog small" aria-describedby={undefined}>
            <Dialog.Title>{t('title')}</Dialog.Title>
            <form onSubmit={submit}>
              <fieldset className="radio-group">
                {feedbackIssues.map(([issue, label]) => (
                  <label key={issue} className="radio">
                    <input type="radio" name="issue" value={issue} />
                    {t(label as 'other')}
                  </label>
                ))}
              </fieldset>
              <textarea
                name="notes"
                maxLength={500}
                placeholder={t('detailsPlaceholder')}
                aria-label={t('detailsPlaceholder')}
              />
              <footer className="dialog-footer">
                <button type="submit" className="button primary" disabled={submitting}>
                  {submitting && <Loader2 size={14} className="spin" aria-hidden />}
                  {t('submit')}
                </button>
              </footer>
            </form>
          </Dialog.Content>
        </Dialog.Portal>
      </Dialog.Root>
    </div>
  );
}
