import { Link } from '@tanstack/react-router';
import { useEffect } from 'react';
import { useTranslations } from 'use-intl';
import { reportFallback } from './crash';

export function errorMessage(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

export function ErrorView({ error }: { error: unknown }) {
  const t = useTranslations('root.errorFallback');
  const message = errorMessage(error);
  useEffect(() => reportFallback(message), [message]);
  return (
    <div className="error-view drag-region" role="alert">
      <h1>{t('unexpectedError')}</h1>
      <pre>{message}</pre>
      <Link to="/">{t('reload')}</Link>
    </div>
  );
}

export function NotFoundView() {
  return <ErrorView error={new Error('Page not found')} />;
}
