// One row of a settings card: icon, title over subtitle, and the trailing control.
export default function SettingsRow({ icon, title, subtitle, end }) {
  return (
    <div className="settings-premium-row">
      <span className="settings-row-icon">{icon}</span>
      <span className="settings-row-copy">
        <strong>{title}</strong>
        <span>{subtitle}</span>
      </span>
      <span className="settings-row-end">{end}</span>
    </div>
  );
}
