import { useEffect } from 'react';
import { Minus, Square, X } from 'lucide-react';
import logo from '../assets/logo.png';
import { appWindow, onCloseRequested } from '../lib/native.js';
import { readStored } from '../lib/storage.js';

function report(error) {
  console.error('WINDOW CONTROL ERROR:', error);
}

async function toggleMaximize() {
  if (await appWindow.isMaximized()) await appWindow.unmaximize();
  else await appWindow.maximize();
}

// Read at each click: hiding keeps the program in the tray, closing ends it.
function closeWindow() {
  return readStored('minimizeToTray') ? appWindow.hide() : appWindow.close();
}

// Left button pressed on the bar (outside the buttons) drags the window.
function startDrag(event) {
  if (event.button !== 0 || event.detail > 1 || event.target.closest('.window-controls')) return;
  appWindow.startDragging().catch(report);
}

function onDoubleClick(event) {
  if (event.target.closest('.window-controls')) return;
  toggleMaximize().catch(report);
}

export default function TitleBar() {
  // Alt+F4, the taskbar's "Close window" and the window manager's close do what the button does.
  useEffect(() => onCloseRequested(() => closeWindow().catch(report)), []);
  return (
    <header className="app-titlebar" data-drag-region onMouseDown={startDrag} onDoubleClick={onDoubleClick}>
      <div className="titlebar-brand" data-drag-region>
        <span className="titlebar-logo">
          <img src={logo} alt="Nerolan" draggable={false} />
        </span>
        <span>NEROLAN</span>
      </div>
      <div className="titlebar-drag" data-drag-region />
      <div className="window-controls">
        <button type="button" className="window-control" title="Свернуть" aria-label="Свернуть"
          onClick={() => appWindow.minimize().catch(report)}>
          <Minus size={15} />
        </button>
        <button type="button" className="window-control" title="Развернуть" aria-label="Развернуть"
          onClick={() => toggleMaximize().catch(report)}>
          <Square size={12} />
        </button>
        <button type="button" className="window-control window-close" title="Закрыть" aria-label="Закрыть"
          onClick={() => closeWindow().catch(report)}>
          <X size={15} />
        </button>
      </div>
    </header>
  );
}
