import { useEffect, useState } from 'react';

const visibleNow = (doc) => doc.visibilityState !== 'hidden';

// Whether the page can be seen: false while the window is hidden in the tray or minimised
// (the web view then reports the page hidden), true again as soon as it shows.
export function usePageVisible(doc = document) {
  const [visible, setVisible] = useState(() => visibleNow(doc));
  useEffect(() => {
    const changed = () => setVisible(visibleNow(doc));
    doc.addEventListener('visibilitychange', changed);
    changed();
    return () => doc.removeEventListener('visibilitychange', changed);
  }, [doc]);
  return visible;
}
