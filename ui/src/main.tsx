import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { App } from './window/App';
import './index.css';

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
