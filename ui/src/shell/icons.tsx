// The frame's line icons, drawn for the launcher on a 24-unit grid.
import type { ReactNode } from 'react';

export function Icon({ children, size = 18 }: { children: ReactNode; size?: number }) {
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth="1.8"
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      focusable="false"
    >
      {children}
    </svg>
  );
}

export const HomeIcon = () => (
  <Icon>
    <path d="M3 11.5 12 4l9 7.5" />
    <path d="M5.5 10v9.5h5v-6h3v6h5V10" />
  </Icon>
);
export const SkinIcon = () => (
  <Icon>
    <path d="M8 4h8l4 3-2 4-2-1v10H8V10l-2 1-2-4z" />
  </Icon>
);
export const ChatIcon = () => (
  <Icon>
    <path d="M4 5.5h16v10H10l-4 3.5v-3.5H4z" />
  </Icon>
);
export const StoreIcon = () => (
  <Icon>
    <path d="M5 8h14l-1 12H6z" />
    <path d="M9 8V6.5a3 3 0 0 1 6 0V8" />
  </Icon>
);
export const DownloadIcon = () => (
  <Icon>
    <path d="M12 4v11" />
    <path d="m7.5 10.5 4.5 4.5 4.5-4.5" />
    <path d="M5 19.5h14" />
  </Icon>
);
export const GuideIcon = () => (
  <Icon>
    <path d="M5 4.5h9.5a3 3 0 0 1 3 3V20H8a3 3 0 0 1-3-3z" />
    <path d="M5 17a3 3 0 0 1 3-3h9.5" />
  </Icon>
);
export const HelpIcon = () => (
  <Icon>
    <circle cx="12" cy="12" r="8.5" />
    <path d="M9.6 9.4a2.5 2.5 0 0 1 4.8.9c0 1.7-2.4 2.1-2.4 3.7" />
    <path d="M12 17h.01" />
  </Icon>
);
export const SettingsIcon = () => (
  <Icon>
    <circle cx="12" cy="12" r="3" />
    <path d="M12 3.5v2.2M12 18.3v2.2M3.5 12h2.2M18.3 12h2.2M6 6l1.6 1.6M16.4 16.4 18 18M6 18l1.6-1.6M16.4 7.6 18 6" />
  </Icon>
);
export const UserIcon = () => (
  <Icon>
    <circle cx="12" cy="8.5" r="3.5" />
    <path d="M5 20a7 7 0 0 1 14 0" />
  </Icon>
);
export const KeyIcon = () => (
  <Icon>
    <circle cx="8" cy="12" r="3.5" />
    <path d="M11.5 12H20M17 12v3M20 12v2" />
  </Icon>
);
export const CloseIcon = ({ size = 14 }: { size?: number }) => (
  <Icon size={size}>
    <path d="M6 6l12 12M18 6 6 18" />
  </Icon>
);
export const AlertIcon = () => (
  <Icon>
    <path d="M12 4 21 19.5H3z" />
    <path d="M12 10v4M12 17h.01" />
  </Icon>
);
export const CheckIcon = () => (
  <Icon>
    <path d="m5 12.5 4.5 4.5L19 7.5" />
  </Icon>
);
export const InfoIcon = () => (
  <Icon>
    <circle cx="12" cy="12" r="8.5" />
    <path d="M12 11v5M12 8h.01" />
  </Icon>
);

// The window controls: thin marks at 10 pixels, as the title bar draws them.
export const MinimizeMark = () => (
  <svg width="10" height="10" viewBox="0 0 10 10" aria-hidden="true" focusable="false">
    <path d="M0 5.5h10" stroke="currentColor" strokeWidth="1" />
  </svg>
);
export const MaximizeMark = () => (
  <svg width="10" height="10" viewBox="0 0 10 10" aria-hidden="true" focusable="false">
    <rect x="0.5" y="0.5" width="9" height="9" fill="none" stroke="currentColor" strokeWidth="1" />
  </svg>
);
export const CloseMark = () => (
  <svg width="10" height="10" viewBox="0 0 10 10" aria-hidden="true" focusable="false">
    <path d="M0 0l10 10M10 0 0 10" stroke="currentColor" strokeWidth="1" />
  </svg>
);

// The Discord logo, filled.
export function DiscordMark() {
  return (
    <svg width="18" height="16" viewBox="0 0 18 16" aria-hidden="true" focusable="false">
      <path
        d="M3 2.5C5 1.4 6.6 1 7.4 1l.4.9a11 11 0 0 1 2.4 0l.4-.9c.8 0 2.4.4 4.4 1.5C16.7 5.4 17.4 9 17 12.6c-1.5 1.2-3 1.9-4.4 2.3l-.9-1.5c.6-.2 1.2-.5 1.7-.9l-.4-.3a10 10 0 0 1-8 0l-.4.3c.5.4 1.1.7 1.7.9l-.9 1.5C4 14.5 2.5 13.8 1 12.6.6 9 1.3 5.4 3 2.5Z"
        fill="currentColor"
      />
      <circle cx="6.3" cy="9" r="1.5" fill="#0f0f0f" />
      <circle cx="11.7" cy="9" r="1.5" fill="#0f0f0f" />
    </svg>
  );
}

// The Microsoft logo: four squares in shades of the current colour.
export function MicrosoftMark() {
  return (
    <svg width="16" height="16" viewBox="0 0 16 16" aria-hidden="true" focusable="false">
      <rect x="0" y="0" width="7.4" height="7.4" fill="currentColor" opacity="0.95" />
      <rect x="8.6" y="0" width="7.4" height="7.4" fill="currentColor" opacity="0.75" />
      <rect x="0" y="8.6" width="7.4" height="7.4" fill="currentColor" opacity="0.75" />
      <rect x="8.6" y="8.6" width="7.4" height="7.4" fill="currentColor" opacity="0.55" />
    </svg>
  );
}
