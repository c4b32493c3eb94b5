import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { App } from './app/App';
import { loadRunServiceAddress } from './cloud/address';
// The stylesheets, each beside what it draws, in the one order of the cascade: tokens, plain elements,
// components, then the page and each screen's layout (a later sheet may refine an earlier one).
import './ui/theme.css';
import './ui/base.css';
import './ui/components.css';
import './ui/dialog.css';
import './styles.css';
import './app/shell.css';
import './session/signIn.css';
import './features/update/update.css';
import './ui/projectTree/projectTree.css';
import './features/projects/projects.css';
import './features/measurement/measurement.css';
import './features/pool/pool.css';
import './features/analysis/analysis.css';
import './features/jobs/bubble.css';
import './features/results/results.css';
import './ui/cardColumn.css';

// The page paints at once; the service address is asked for meanwhile, and the cloud calls wait for it.
void loadRunServiceAddress();
createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
