// The three full-window onboarding steps: language, dictionaries, sign-in.

import { Link, useNavigate, useRouter } from '@tanstack/react-router';
import { ArrowRight, CircleAlert } from 'lucide-react';
import { type ReactNode, useRef, useState } from 'react';
import { useTranslations } from 'use-intl';
import { LoginCodeForm } from '../account/LoginCodeForm';
import { SignInAlert } from '../account/SignInAlert';
import { useSignInFlow } from '../account/signInFlow';
import { type DictLang, type Locale, settingsStore, useSettings } from '../settings/store';
import { commands } from '../shell/commands';
import { invalidateAll } from '../shell/queryClient';
import { enableChosenDictionaries } from './enableDictionaries';
import './onboard.css';

function Frame({ name, back, children }: { name: string; back?: boolean; children: ReactNode }) {
  const router = useRouter();
  const t = useTranslations('onboard.dictionaries');
  return (
    <div className="onboard" data-screen={name}>
      <header className="drag-region">
        {back ? (
          <button type="button" className="link-button onboard-back" onClick={() => router.history.back()}>
            {t('back')}
          </button>
        ) : null}
        <span className="logo" style={{ pointerEvents: 'none' }}>
          kelva
        </span>
      </header>
      <div className="content">{children}</div>
    </div>
  );
}

const arrow = () => <ArrowRight size={14} className="inline-icon" aria-hidden />;

export function OnboardLocale() {
  const t = useTranslations('onboard.locale');
  const { locale } = useSettings();
  return (
    <Frame name="onboard-locale">
      <div className="onboard-panel">
        <label htmlFor="onboard-locale-select">{t('selectLanguage')}</label>
        <select
          id="onboard-locale-select"
          className="input"
          value={locale}
          onChange={(e) => settingsStore.setLocale(e.target.value as Locale)}
        >
          <option value="en">English</option>
          <option value="ja">日本語</option>
        </select>
        <Link to="/onboard/dictionaries" className="button primary">
          {t('continue')}
        </Link>
      </div>
    </Frame>
  );
}

const boxes: { name: DictLang; label: 'engJpn' | 'eng' | 'jpn'; initially: boolean }[] = [
  { name: 'eng-jpn', label: 'engJpn', initially: true },
  { name: 'eng', label: 'eng', initially: false },
  { name: 'jpn', label: 'jpn', initially: false },
];

export function OnboardDictionaries() {
  const t = useTranslations('onboard.dictionaries');
  const navigate = useNavigate();
  const busy = useRef(false);
  // null: no alert; '': nothing chosen; otherwise the failing call's own message.
  const [alert, setAlert] = useState<string | null>(null);
  return (
    <Frame name="onboard-dictionaries" back>
      <form
        className="onboard-panel"
        onSubmit={(e) => {
          e.preventDefault();
          if (busy.current) return;
          const data = new FormData(e.currentTarget);
          const chosen = new Set(boxes.filter((b) => data.get(b.name) !== null).map((b) => b.name));
          if (chosen.size === 0) {
            setAlert('');
            return;
          }
          busy.current = true;
          setAlert(null);
          enableChosenDictionaries(chosen, {
            enableDictionary: (a, b) => commands.enableDictionary(a, b),
            setLang: (lang) => settingsStore.setLang(lang),
            syncDictionaries: () => commands.syncDictionaries(),
            invalidateAll: () => invalidateAll(),
          })
            .then(() => navigate({ to: '/onboard/login' }))
            .catch((error: unknown) => {
              // The real failure, not "select at least one": the user did choose.
              setAlert(String(error instanceof Error ? error.message : error) || t('selectAtLeastOne'));
              busy.current = false;
            });
        }}
      >
        <p className="caption">{t('selectDictionaries')}</p>
        {alert !== null ? (
          <div role="alert" className="alert destructive">
            <CircleAlert size={16} aria-hidden /> {alert === '' ? t('selectAtLeastOne') : alert}
          </div>
        ) : null}
        {boxes.map((b) => (
          <label key={b.name} className="check-row">
            <input type="checkbox" className="checkbox" name={b.name} defaultChecked={b.initially} />
            <span>{t.rich(b.label, { arrow })}</span>
          </label>
        ))}
        <button type="submit" className="button primary">
          {t('continue')}
        </button>
      </form>
    </Frame>
  );
}

export function OnboardLogin() {
  const t = useTranslations('onboard.login');
  const navigate = useNavigate();
  const flow = useSignInFlow(() => void navigate({ to: '/home' }));
  return (
    <Frame name="onboard-login" back>
      <div className="onboard-panel">
        <h1 className="title">{t('title')}</h1>
        <p>
          {t('noAccount')}{' '}
          <button type="button" className="link-button" onClick={() => void flow.start()}>
            {t('createAccount')}
          </button>
        </p>
        <div className="login-status" style={{ width: '18rem' }}>
          <SignInAlert flow={flow} failed={t('failed')} onStartAgain={() => void flow.start()} />
          {flow.status === 'waiting' ? <p className="muted">{t('waiting')}</p> : null}
          {flow.status !== 'idle' ? (
            <LoginCodeForm submitting={flow.submittingCode} onSubmit={(code) => void flow.submitCode(code)} />
          ) : null}
        </div>
        <button type="button" className="button primary" onClick={() => void flow.start()}>
          {t('continueInBrowser')}
        </button>
        <Link to="/home" className="link">
          {t('signUpLater')}
        </Link>
      </div>
    </Frame>
  );
}
