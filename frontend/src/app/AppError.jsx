import { TriangleAlert, X } from 'lucide-react';
import { APP_TEXT } from './App.text.js';
import { useText } from '../features/language/useLanguage.js';

// The application error text of the kill-switch, autostart and start-up operations: a
// banner above the page until dismissed or replaced.
export default function AppError({ text, onDismiss }) {
  const t = useText(APP_TEXT);
  if (!text) return null;
  return (
    <div className="app-error" role="alert">
      <TriangleAlert size={15} />
      <span>{text}</span>
      <button type="button" aria-label={t.dismiss} title={t.dismiss} onClick={onDismiss}>
        <X size={13} />
      </button>
    </div>
  );
}
