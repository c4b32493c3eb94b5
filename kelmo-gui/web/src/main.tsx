import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { App } from './app/App';
import { loadRunServiceAddress } from './cloud/address';
import './ui/theme.css';
import './ui/base.css';
import './ui/components.css';
import './styles.css';

// The page paints at once; the service address is asked for meanwhile, and the cloud calls wait for it.
void loadRunServiceAddress();
createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
