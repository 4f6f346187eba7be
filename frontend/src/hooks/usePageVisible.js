import { useEffect, useState } from 'react';

const visibleNow = (doc) => doc.visibilityState !== 'hidden';

// Whether the page can be seen: false while the window is hidden in the tray or minimised
// (the web view then reports the page hidden), true again as soon as it shows. The root
// element carries `page-hidden` meanwhile, which removes every animation.
export function usePageVisible(doc = document) {
  const [visible, setVisible] = useState(() => visibleNow(doc));
  useEffect(() => {
    const changed = () => {
      const now = visibleNow(doc);
      doc.documentElement.classList.toggle('page-hidden', !now);
      setVisible(now);
    };
    doc.addEventListener('visibilitychange', changed);
    changed();
    return () => {
      doc.removeEventListener('visibilitychange', changed);
      doc.documentElement.classList.remove('page-hidden');
    };
  }, [doc]);
  return visible;
}
