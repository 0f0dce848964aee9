import { LoaderCircle } from 'lucide-react';
import { useState } from 'react';
import { useTranslations } from 'use-intl';

export function LoginCodeForm({ submitting, onSubmit }: { submitting: boolean; onSubmit: (code: string) => void }) {
  const t = useTranslations('common.loginCodeForm');
  const [code, setCode] = useState('');
  const empty = code.trim() === '';
  return (
    <form
      className="login-code-form"
      onSubmit={(e) => {
        e.preventDefault();
        if (empty || submitting) return;
        onSubmit(code);
      }}
    >
      <label htmlFor="login-code">{t('label')}</label>
      <div className="row">
        <input
          id="login-code"
          name="code"
          className="input"
          autoComplete="off"
          spellCheck={false}
          value={code}
          onChange={(e) => setCode(e.target.value)}
        />
        <button type="submit" className="button" disabled={submitting} aria-disabled={empty || undefined}>
          {submitting ? <LoaderCircle size={14} className="spin" aria-hidden /> : null}
          {t('submit')}
        </button>
      </div>
    </form>
  );
}
