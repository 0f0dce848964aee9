// The account screen: sign in or out, the account's name and address, and every
// preference the UI offers.

import * as Dialog from '@radix-ui/react-dialog';
import * as DropdownMenu from '@radix-ui/react-dropdown-menu';
import * as Tooltip from '@radix-ui/react-tooltip';
import { useQuery } from '@tanstack/react-query';
import { ChevronDown, ExternalLink, Info, LogIn, LogOut, X } from 'lucide-react';
import { type ReactNode, useState } from 'react';
import { useTranslations } from 'use-intl';
import appConfig from '../../../backend/app-config.json';
import { LocaleChoices } from '../layout/Sidebar';
import { settingsStore, useSettings } from '../settings/store';
import { commands } from '../shell/commands';
import { accountQuery, listDictionariesQuery } from '../shell/queries';
import { invalidateAll, queryClient } from '../shell/queryClient';
import { toggleDictionary } from './dictionaryToggle';
import { LoginCodeForm } from './LoginCodeForm';
import { SignInAlert } from './SignInAlert';
import { useSignInFlow } from './signInFlow';
import './account.css';
import { logFailure } from '../shell/logger';

export const creditNames = [
  'JMdict',
  'wordfreq',
  'VarCon',
  'UniDic',
  'JESC',
  'mC4',
  'Tatoeba',
  'OpenSubtitles',
  'VOICEVOX:Zundamon',
];

function Section({ title, action, children }: { title?: string; action?: ReactNode; children: ReactNode }) {
  return (
    <section className="panel">
      {title ? (
        <div className="panel-title">
          <h2>{title}</h2>
          {action}
        </div>
      ) : null}
      <div className="panel-rows">{children}</div>
    </section>
  );
}

function Row({ label, hint, tip, children }: { label: ReactNode; hint?: string; tip?: string; children?: ReactNode }) {
  return (
    <div className="panel-row">
      <div className="row-label">
        <span>
          {label}
          {tip ? (
            <Tooltip.Root>
              <Tooltip.Trigger asChild>
                <button type="button" className="tip-button" aria-label={tip}>
                  <Info size={13} aria-hidden />
                </button>
              </Tooltip.Trigger>
              <Tooltip.Portal>
                <Tooltip.Content className="tooltip">{tip}</Tooltip.Content>
              </Tooltip.Portal>
            </Tooltip.Root>
          ) : null}
        </span>
        {hint ? <small className="muted">{hint}</small> : null}
      </div>
      {children}
    </div>
  );
}

function Switch({
  label,
  checked,
  disabled,
  onChange,
}: {
  label: string;
  checked: boolean;
  disabled?: boolean;
  onChange: (on: boolean) => void;
}) {
  return (
    <button
      type="button"
      role="switch"
      aria-label={label}
      aria-checked={checked}
      disabled={disabled}
      className="switch"
      data-state={checked ? 'on' : 'off'}
      onClick={() => onChange(!checked)}
    >
      <span className="thumb" />
    </button>
  );
}

function DictionarySwitch({
  label,
  alpha,
  beta,
  dictKey,
  keys,
}: {
  label: string;
  alpha: string;
  beta: string;
  dictKey: string;
  keys: string[];
}) {
  const t = useTranslations('settings.dictionaryToggle');
  const [pending, setPending] = useState<boolean | null>(null);
  const listed = keys.includes(dictKey);
  const only = keys.length === 1 && listed;
  const sw = (
    <Switch
      label={label}
      checked={pending ?? listed}
      disabled={only || pending !== null}
      onChange={(on) => {
        setPending(on);
        toggleDictionary(on, alpha, beta, {
          enableDictionary: (a, b) => commands.enableDictionary(a, b),
          disableDictionary: (a, b) => commands.disableDictionary(a, b),
          syncDictionaries: () => commands.syncDictionaries(),
          invalidateAll: () => invalidateAll(),
          listDictionaries: () => queryClient.fetchQuery(listDictionariesQuery),
          setLang: (lang) => settingsStore.setLang(lang),
        })
          .catch(logFailure('dictionary_switch_failed'))
          .finally(() => setPending(null));
      }}
    />
  );
  return (
    <Row label={label}>
      {only ? (
        <Tooltip.Root>
          <Tooltip.Trigger asChild>
            <span>{sw}</span>
          </Tooltip.Trigger>
          <Tooltip.Portal>
            <Tooltip.Content className="tooltip">{t('atLeastOneEnabled')}</Tooltip.Content>
          </Tooltip.Portal>
        </Tooltip.Root>
      ) : (
        sw
      )}
    </Row>
  );
}

export function SignInDialog({ open, onOpenChange }: { open: boolean; onOpenChange: (open: boolean) => void }) {
  const t = useTranslations('settings.signInDialog');
  const flow = useSignInFlow(() => onOpenChange(false));
  return (
    <Dialog.Root
      open={open}
      onOpenChange={(next) => {
        if (!next) flow.reset();
        onOpenChange(next);
      }}
    >
      <Dialog.Portal>
        <Dialog.Overlay className="dialog-overlay" />
        <Dialog.Content className="dialog" onOpenAutoFocus={() => void flow.start()} aria-describedby={undefined}>
          <div className="dialog-head">
            <Dialog.Title>{t('title')}</Dialog.Title>
            <Dialog.Close className="icon-button" aria-label={t('cancel')}>
              <X size={16} aria-hidden />
            </Dialog.Close>
          </div>
          <SignInAlert flow={flow} failed={t('failed')} onStartAgain={() => void flow.start()} />
          {/* "waiting" only while a browser login is pending: a failed opener opened nothing. */}
          <p className="muted">
            {flow.status === 'waiting' ? <>{t('waiting')} </> : null}
            <button type="button" className="link-button" onClick={() => void flow.start()}>
              {t('reopen')}
            </button>
          </p>
          <LoginCodeForm submitting={flow.submittingCode} onSubmit={(code) => void flow.submitCode(code)} />
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

function SignOutDialog({ open, onOpenChange }: { open: boolean; onOpenChange: (open: boolean) => void }) {
  const t = useTranslations('settings.signOutDialog');
  return (
    <Dialog.Root open={open} onOpenChange={onOpenChange}>
      <Dialog.Portal>
        <Dialog.Overlay className="dialog-overlay" />
        <Dialog.Content className="dialog">
          <Dialog.Title>{t('title')}</Dialog.Title>
          <Dialog.Description>{t('description')}</Dialog.Description>
          <div className="dialog-buttons">
            <Dialog.Close className="button">{t('cancel')}</Dialog.Close>
            <button
              type="button"
              className="button destructive"
              onClick={() => {
                onOpenChange(false);
                commands
                  .logout()
                  .then(() => invalidateAll())
                  .catch(logFailure('logout_failed'));
              }}
            >
              {t('signOut')}
            </button>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

export function AccountScreen() {
  const t = useTranslations('settings.general');
  const ts = useTranslations('settings');
  const account = useQuery(accountQuery).data ?? null;
  const keys = (useQuery(listDictionariesQuery).data ?? []).map((d) => d.key);
  const s = useSettings();
  const [signIn, setSignIn] = useState(false);
  const [signOut, setSignOut] = useState(false);
  const budget = s.sessionBudget === null ? 'all' : String(s.sessionBudget);

  return (
    <div className="screen account-screen" data-screen="account">
      {account === null ? (
        <section className="panel">
          <button type="button" className="sign-in-card" onClick={() => setSignIn(true)}>
            <LogIn size={18} aria-hidden />
            <span>
              <strong>{ts('signInDialog.logIn')}</strong>
              <small className="muted">{ts('signInDialog.description')}</small>
            </span>
          </button>
        </section>
      ) : (
        <Section
          title={t('account')}
          action={
            <button
              type="button"
              className="icon-button"
              aria-label={t('manageAccount')}
              onClick={() => void commands.openBrowser('/account/settings').catch(logFailure('open_browser_failed'))}
            >
              <ExternalLink size={14} aria-hidden />
            </button>
          }
        >
          <div className="panel-row stacked">
            <small className="muted">{t('username')}</small>
            <span>{account.username}</span>
          </div>
          <div className="panel-row stacked">
            <small className="muted">{t('email')}</small>
            <span>{account.email}</span>
          </div>
          <div className="panel-row stacked">
            <small className="muted">{t('password')}</small>
            <span>••••••••</span>
          </div>
        </Section>
      )}

      <Section title={t('appearance')}>
        <Row label={t('systemLanguage')}>
          <DropdownMenu.Root modal={false}>
            <DropdownMenu.Trigger className="input compact select-face" aria-label={t('systemLanguage')}>
              <span data-testid="locale-face">{s.locale === 'ja' ? 'JA' : 'EN'}</span>
              <ChevronDown size={14} aria-hidden />
            </DropdownMenu.Trigger>
            <DropdownMenu.Portal>
              <DropdownMenu.Content className="menu-content" align="end" sideOffset={4}>
                <LocaleChoices locale={s.locale} />
              </DropdownMenu.Content>
            </DropdownMenu.Portal>
          </DropdownMenu.Root>
        </Row>
        <Row label={t('darkMode')}>
          <Switch
            label={t('darkMode')}
            checked={s.theme === 'dark'}
            onChange={(on) => settingsStore.setTheme(on ? 'dark' : 'light')}
          />
        </Row>
      </Section>

      {account !== null ? (
        <Section title={t('reminder')}>
          <Row label={t('emailReminder')} tip={t('emailReminderDescription')}>
            <Switch
              label={t('emailReminder')}
              checked={s.reviewReminder}
              onChange={(on) => settingsStore.setReviewReminder(on)}
            />
          </Row>
        </Section>
      ) : null}

      <Section title={t('review')}>
        <Row label={t('typeMode')} tip={t('typeModeDescription')}>
          <Switch
            label={t('typeMode')}
            checked={s.answerMode === 'type'}
            onChange={(on) => settingsStore.setAnswerMode(on ? 'type' : 'flip')}
          />
        </Row>
        <Row label={t('sessionLength')}>
          <select
            aria-label={t('sessionLength')}
            className="input compact"
            value={budget}
            onChange={(e) => settingsStore.setSessionBudget(e.target.value === 'all' ? null : Number(e.target.value))}
          >
            {[5, 15, 30].map((m) => (
              <option key={m} value={String(m)}>
                {t('sessionMinutes', { minutes: m })}
              </option>
            ))}
            <option value="all">{t('sessionEverything')}</option>
          </select>
        </Row>
      </Section>

      <Section title={t('pronunciation')}>
        <Row label={t('autoplayAudio')} hint={t('autoplayAudioDescription')}>
          <Switch
            label={t('autoplayAudio')}
            checked={s.autoplaySearchResult}
            onChange={(on) => settingsStore.setAutoplaySearchResult(on)}
          />
        </Row>
        <Row label={t('maleUsEnglish')}>
          <Switch
            label={t('maleUsEnglish')}
            checked={s.voices.eng?.male ?? true}
            onChange={(on) => settingsStore.setVoice('eng', 'male', on)}
          />
        </Row>
        <Row label={t('femaleUsEnglish')}>
          <Switch
            label={t('femaleUsEnglish')}
            checked={s.voices.eng?.female ?? true}
            onChange={(on) => settingsStore.setVoice('eng', 'female', on)}
          />
        </Row>
      </Section>

      <Section title={t('dictionaries')}>
        <DictionarySwitch label="English - Japanese" alpha="eng" beta="jpn" dictKey="eng-jpn" keys={keys} />
        <DictionarySwitch label="English - English" alpha="eng" beta="eng" dictKey="eng" keys={keys} />
        <DictionarySwitch label="Japanese - Japanese" alpha="jpn" beta="jpn" dictKey="jpn" keys={keys} />
      </Section>

      <Section>
        <button
          type="button"
          className="panel-row link-row"
          onClick={() => void commands.openBrowser('/support').catch(logFailure('open_browser_failed'))}
        >
          {t('helpSupport')}
        </button>
        <button
          type="button"
          className="panel-row link-row"
          onClick={() => void commands.openBrowser('/credits').catch(logFailure('open_browser_failed'))}
        >
          <span className="row-label">
            <span>{t('credits')}</span>
            <small className="muted">{creditNames.join(' · ')}</small>
          </span>
        </button>
        {account !== null ? (
          <button type="button" className="panel-row link-row destructive-text" onClick={() => setSignOut(true)}>
            <LogOut size={14} aria-hidden /> {ts('signOutDialog.logOut')}
          </button>
        ) : null}
      </Section>

      <footer className="muted account-footer">kelva v{appConfig.version}</footer>
      <SignInDialog open={signIn} onOpenChange={setSignIn} />
      <SignOutDialog open={signOut} onOpenChange={setSignOut} />
    </div>
  );
}
