import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { StatusScreen } from './screens/status/StatusScreen';
import './styles.css';

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <StatusScreen />
  </StrictMode>,
);
