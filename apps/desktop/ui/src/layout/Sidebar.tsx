import * as DropdownMenu from '@radix-ui/react-dropdown-menu';
import { useQuery } from '@tanstack/react-query';
import { Link } from '@tanstack/react-router';
import { BookOpen, Check, House, Languages, Layers, Moon, Sun, User } from 'lucide-react';
import type { ReactNode } from 'react';
import { useTranslations } from 'use-intl';
import { type Locale, settingsStore, useSettings } from '../settings/store';
import { commands } from '../shell/commands';
import { logFailure } from '../shell/logger';
import { accountQuery, reviewQueueQuery } from '../shell/queries';
import { queryClient } from '../shell/queryClient';
import { reviewBadge } from './rules';

function NavLink({ to, icon, label, badge }: { to: string; icon: ReactNode; label: string; badge?: number }) {
  return (
    <li>
      <Link to={to} className="nav-link" data-badge-minutes={badge ? badge : undefined}>
        <span className="nav-icon">
          {icon}
          {badge ? <span className="badge-dot" data-testid="review-badge" /> : null}
        </span>
        {label}
      </Link>
    </li>
  );
}

export function chooseLocale(locale: Locale): void {
  settingsStore.setLocale(locale);
  if (queryClient.getQueryData(accountQuery.queryKey)) {
    commands.updateAccount({ locale }).catch(logFailure('update_account_failed'));
  }
}

/** The two exclusive language choices of a menu, the current one marked. */
export function LocaleChoices({ locale }: { locale: Locale }) {
  return (
    <DropdownMenu.RadioGroup value={locale} onValueChange={(v) => chooseLocale(v as Locale)}>
      {(
        [
          ['en', 'English'],
          ['ja', '日本語'],
        ] as const
      ).map(([value, label]) => (
        <DropdownMenu.RadioItem key={value} className="menu-item" value={value}>
          <span className="menu-check">
            <DropdownMenu.ItemIndicator>
              <Check size={14} />
            </DropdownMenu.ItemIndicator>
          </span>
          {label}
        </DropdownMenu.RadioItem>
      ))}
    </DropdownMenu.RadioGroup>
  );
}

export function Sidebar() {
  const t = useTranslations('common.sidebar');
  const { answerMode, locale, theme } = useSettings();
  const queue = useQuery(reviewQueueQuery);
  useQuery(accountQuery);
  const badge = reviewBadge(queue.data?.cards.length, queue.data?.pace, answerMode);

  return (
    <aside className="sidebar">
      <nav aria-label={t('label')}>
        <ul>
          <NavLink to="/home" icon={<House size={16} />} label={t('home')} />
          <NavLink
            to="/review"
            icon={<Layers size={16} className="icon-learning" />}
            label={t('review')}
            badge={badge}
          />
          <NavLink to="/wordbook" icon={<BookOpen size={16} />} label={t('wordbook')} />
          <NavLink to="/account" icon={<User size={16} />} label={t('account')} />
        </ul>
      </nav>
      <div className="sidebar-tools">
        <button
          type="button"
          className="icon-button"
          aria-label={t('toggleTheme')}
          onClick={() => settingsStore.setTheme(theme === 'dark' ? 'light' : 'dark')}
        >
          <Sun size={16} data-hide-on-theme="dark" />
          <Moon size={16} data-hide-on-theme="light" />
        </button>
        <DropdownMenu.Root modal={false}>
          <DropdownMenu.Trigger className="icon-button" aria-label={t('language')}>
            <Languages size={16} />
          </DropdownMenu.Trigger>
          <DropdownMenu.Portal>
            <DropdownMenu.Content className="menu-content" side="top" align="start" sideOffset={4}>
              <LocaleChoices locale={locale} />
            </DropdownMenu.Content>
          </DropdownMenu.Portal>
        </DropdownMenu.Root>
      </div>
    </aside>
  );
}
