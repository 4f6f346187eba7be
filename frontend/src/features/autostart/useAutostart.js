import { createContext, useContext } from 'react';

// The switch that starts the program with the system (the frame gives it): its state, the
// toggle, and whether a change is being sent.
export const AutostartContext = createContext(
  Object.freeze({ windowsAutostart: false, toggleWindowsAutostart: () => Promise.resolve(), autostartBusy: false }),
);

export function useAutostart() {
  return useContext(AutostartContext);
}
