export default function SettingsToggle({ enabled, onClick, disabled = false, label }) {
  return (
    <button
      type="button"
      className={enabled ? 'settings-toggle enabled' : 'settings-toggle'}
      aria-pressed={enabled}
      aria-label={label}
      disabled={disabled}
      onClick={onClick}
    >
      <span />
    </button>
  );
}
