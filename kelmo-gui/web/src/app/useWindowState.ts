import { useEffect, useState } from 'react';

const mobileWidth = 900;

// Whether the browser says it is online, and whether the window is narrow enough for the mobile layout.
export function useWindowState() {
  const [online, setOnline] = useState(() => navigator.onLine);
  const [mobile, setMobile] = useState(() => window.innerWidth <= mobileWidth);
  useEffect(() => {
    const onOnline = () => setOnline(true);
    const onOffline = () => setOnline(false);
    const onResize = () => setMobile(window.innerWidth <= mobileWidth);
    window.addEventListener('online', onOnline);
    window.addEventListener('offline', onOffline);
    window.addEventListener('resize', onResize);
    return () => {
      window.removeEventListener('online', onOnline);
      window.removeEventListener('offline', onOffline);
      window.removeEventListener('resize', onResize);
    };
  }, []);
  return { online, mobile };
}
