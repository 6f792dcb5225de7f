import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { installLinkInterception } from './bridge/core';
import { installHttpShellIfRequested } from './bridge/http';
import { App } from './shell/App';
import { installFocusWrap } from './shell/focusWrap';
import './theme/fonts.css';
import './theme/theme.css';
import './theme/controls.css';
import './theme/screens.css';

installHttpShellIfRequested();
installLinkInterception();
installFocusWrap();
createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
