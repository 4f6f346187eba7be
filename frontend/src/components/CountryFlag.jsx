import { countryRuleFor } from '../lib/subscription.js';

// Small country flags, drawn as 36 × 24 pictures and chosen by keyword from the server's
// country and name.

// Country labels that have a drawing; the panel's own drawing knows four of them.
const FLAGS = {
  Germany: { flag: 'germany', panel: true },
  Netherlands: { flag: 'netherlands', panel: true },
  Sweden: { flag: 'sweden', panel: true },
  Singapore: { flag: 'singapore', panel: false },
  'United Kingdom': { flag: 'united-kingdom', panel: false },
  'United States': { flag: 'united-states', panel: true },
};

// The flag for a server: "germany", …, or "other". It follows the server's country label,
// found by the same whole-word keyword matcher that made the label: the country text
// first, then the name. The panel's drawing shows the violet disc for the flags it lacks.
export function flagKind(country = '', name = '', { panel = false } = {}) {
  const rule = countryRuleFor(country) ?? countryRuleFor(name);
  const found = rule ? FLAGS[rule.country] : undefined;
  return found && (!panel || found.panel) ? found.flag : 'other';
}

const UK_CROSS = 'M0 0L36 24M36 0L0 24';
const UK_PLUS = 'M18 0V24M0 12H36';

function FlagShapes({ kind }) {
  switch (kind) {
    case 'germany':
      return (
        <>
          <rect width="36" height="8" fill="#111" />
          <rect y="8" width="36" height="8" fill="#dd0000" />
          <rect y="16" width="36" height="8" fill="#ffce00" />
        </>
      );
    case 'netherlands':
      return (
        <>
          <rect width="36" height="8" fill="#ae1c28" />
          <rect y="8" width="36" height="8" fill="#fff" />
          <rect y="16" width="36" height="8" fill="#21468b" />
        </>
      );
    case 'sweden':
      return (
        <>
          <rect width="36" height="24" fill="#006aa7" />
          <rect x="11" width="4" height="24" fill="#fecc00" />
          <rect y="10" width="36" height="4" fill="#fecc00" />
        </>
      );
    case 'singapore':
      return (
        <>
          <rect width="36" height="12" fill="#ef3340" />
          <rect y="12" width="36" height="12" fill="#fff" />
          <circle cx="9" cy="6" r="4.5" fill="#fff" />
          <circle cx="10.5" cy="6" r="3.6" fill="#ef3340" />
        </>
      );
    case 'united-kingdom':
      return (
        <>
          <rect width="36" height="24" fill="#012169" />
          <path d={UK_CROSS} stroke="#fff" strokeWidth="5" />
          <path d={UK_CROSS} stroke="#c8102e" strokeWidth="2" />
          <path d={UK_PLUS} stroke="#fff" strokeWidth="7" />
          <path d={UK_PLUS} stroke="#c8102e" strokeWidth="4" />
        </>
      );
    case 'united-states':
      return (
        <>
          <rect width="36" height="24" fill="#fff" />
          <path d="M0 4h36M0 10h36M0 16h36M0 22h36" stroke="#b22234" strokeWidth="3" />
          <rect width="15" height="11" fill="#3c3b6e" />
        </>
      );
    default:
      return <circle cx="18" cy="12" r="10" fill="#8b5cf6" />;
  }
}

export function FlagPicture({ kind }) {
  return (
    <svg viewBox="0 0 36 24" data-flag={kind} aria-hidden="true">
      <FlagShapes kind={kind} />
    </svg>
  );
}

// The flag of the home page's server card and the statistics rows.
export default function CountryFlag({ country = '', name = '' }) {
  return <FlagPicture kind={flagKind(country, name)} />;
}

// The server panel's own drawing.
export function PanelFlag({ country = '', name = '' }) {
  return <FlagPicture kind={flagKind(country, name, { panel: true })} />;
}
