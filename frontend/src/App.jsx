import TitleBar from './TitleBar.jsx';

// Until the views land, the frame holds only the title bar over the main background.
export default function App() {
  return (
    <div className="app-shell">
      <TitleBar />
    </div>
  );
}
