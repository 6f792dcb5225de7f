// Line icons of the store page, on the frame's 24-unit grid.
import { Icon } from '../shell/icons';
export { KeyIcon } from '../shell/icons';

export const CrownIcon = () => (
  <Icon>
    <path d="M3.5 8.5 7.5 12l4.5-6.5 4.5 6.5 4-3.5-1.8 9.5H5.3z" />
  </Icon>
);
export const LayersIcon = () => (
  <Icon>
    <path d="M12 3.5 3.5 8l8.5 4.5L20.5 8z" />
    <path d="m3.5 12 8.5 4.5 8.5-4.5M3.5 16l8.5 4.5 8.5-4.5" />
  </Icon>
);
export const BagIcon = ({ size }: { size?: number } = {}) => (
  <Icon size={size}>
    <path d="M5 7.5h14l-1.2 12.5H6.2z" />
    <path d="M9 10V7a3 3 0 0 1 6 0v3" />
  </Icon>
);
export const ShieldIcon = () => (
  <Icon>
    <path d="M12 3.5 19 6v5.5c0 4.2-3 7.6-7 9-4-1.4-7-4.8-7-9V6z" />
  </Icon>
);
export const SparklesIcon = () => (
  <Icon>
    <path d="M10 4.5 11.6 9l4.4 1.5-4.4 1.6L10 16.5l-1.6-4.4L4 10.5 8.4 9z" />
    <path d="M17.5 14.5 18.2 16.3 20 17l-1.8.7-.7 1.8-.7-1.8L15 17l1.8-.7z" />
  </Icon>
);
export const PartyIcon = () => (
  <Icon>
    <path d="m4 20 4.5-12 7.5 7.5z" />
    <path d="M14 4.5c.5 1.5 0 2.5-1 3.2M19.5 10c-1.5-.5-2.5 0-3.2 1M16.5 4.5v.01M19.5 6.5v.01M20 14v.01" />
  </Icon>
);
export const ClockIcon = () => (
  <Icon>
    <circle cx="12" cy="12" r="8.5" />
    <path d="M12 7.5V12l3 2" />
  </Icon>
);
export const OutsideLinkIcon = () => (
  <Icon>
    <path d="M13.5 4.5h6v6M19.5 4.5 11 13" />
    <path d="M17 14v5H5V7h5" />
  </Icon>
);
export const BackIcon = () => (
  <Icon>
    <path d="M14.5 6 8.5 12l6 6" />
  </Icon>
);
