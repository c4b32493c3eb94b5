import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { App } from './app/App';
import { loadRunServiceAddress } from './cloud/address';
import './ui/theme.css';
import './ui/base.css';
import './ui/components.css';
import './styles.css';

// The service address comes first: the page's first cloud calls (a stored session's refresh) go there.
void loadRunServiceAddress().then(() =>
  createRoot(document.getElementById('root')!).render(
    <StrictMode>
      <App />
    </StrictMode>,
  ),
);
