import { Check, ChevronDown } from 'lucide-react';

// The page's dropdown. `open` and `onToggle` come from the page, which keeps at most one
// menu open; choosing an option applies it and closes the menu.
export default function NeroSelect({ label, open, onToggle, options, current, onChoose }) {
  return (
    <div className="nero-select">
      <button
        type="button"
        className={open ? 'nero-select-trigger open' : 'nero-select-trigger'}
        aria-haspopup="listbox"
        aria-expanded={open}
        aria-label={label}
        onClick={onToggle}
      >
        <span>{options.find((option) => option.value === current)?.label ?? options[0].label}</span>
        <ChevronDown size={15} />
      </button>
      {open ? (
        <div className="nero-select-menu" role="listbox" aria-label={label}>
          {options.map((option) => {
            const active = option.value === current;
            return (
              <button
                key={option.value}
                type="button"
                role="option"
                aria-selected={active}
                className={active ? 'active' : undefined}
                onClick={() => onChoose(option.value)}
              >
                <span>{option.label}</span>
                {active ? <Check size={14} /> : null}
              </button>
            );
          })}
        </div>
      ) : null}
    </div>
  );
}
