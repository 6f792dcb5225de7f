// The social client's notice, drawn by the shell above the pages: one button in an assertive live region,
// with an icon by tone, the title in bold and the message in small type; a click hides it. Names and
// reasons from the back-end are plain text children.
import { AlertIcon, CheckIcon, CloseIcon, InfoIcon } from '../shell/icons';
import type { SocialNotice } from './model';
import './social.css';

export function NoticeButton({ notice, onClear }: { notice: SocialNotice | null; onClear: () => void }) {
  return (
    <div className="social-notice-region" aria-live="assertive" aria-atomic="true">
      {notice && (
        <button type="button" className="social-notice" data-tone={notice.tone} onClick={onClear}>
          <span className="social-notice__icon" aria-hidden="true">
            {notice.tone === 'danger' ? <AlertIcon /> : notice.tone === 'success' ? <CheckIcon /> : <InfoIcon />}
          </span>
          <span className="social-notice__text">
            <strong className="social-notice__title">{notice.title}</strong>
            <small className="social-notice__message">{notice.pieces ? [...notice.pieces] : notice.message}</small>
          </span>
          <span className="social-notice__close" aria-hidden="true">
            <CloseIcon size={12} />
          </span>
        </button>
      )}
    </div>
  );
}
