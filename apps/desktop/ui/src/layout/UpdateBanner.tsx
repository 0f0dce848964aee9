import { LoaderCircle } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { useTranslations } from 'use-intl';
import { bridge } from '../shell/bridge';
import { commands } from '../shell/commands';
import { logger, messageOf } from '../shell/logger';
import type { UpdateStatus } from '../shell/types';

export function UpdateBanner() {
  const t = useTranslations('common.updaterBar');
  const [status, setStatus] = useState<UpdateStatus>({ phase: 'idle', version: null });
  const [restarting, setRestarting] = useState(false);
  const eventArrived = useRef(false);

  useEffect(() => {
    let live = true;
    const stop = bridge().listen('update_status', (payload) => {
      eventArrived.current = true;
      setStatus(payload as UpdateStatus);
    });
    commands.getUpdateStatus().then(
      (answer) => {
        if (live && !eventArrived.current) setStatus(answer);
      },
      (error) => logger.backend.error('update_status_error', { message: messageOf(error) }),
    );
    return () => {
      live = false;
      stop();
    };
  }, []);

  const visible = status.phase === 'ready';
  const install = () => {
    setRestarting(true);
    commands.installUpdate().catch((error) => {
      logger.backend.error('update_error', { message: messageOf(error) });
      setRestarting(false);
    });
  };

  return (
    <div className="update-banner" data-visible={visible} aria-hidden={!visible}>
      {visible && (
        <button type="button" tabIndex={-1} disabled={restarting} onClick={install}>
          {restarting ? (
            <>
              <LoaderCircle size={13} className="spin" aria-hidden />
              {t('restarting')}
            </>
          ) : (
            <>
              {t('updateReady', { version: status.version ?? '' })} <u>{t('restartToUpdate')}</u>
            </>
          )}
        </button>
      )}
    </div>
  );
}
