// The update offered at start: the dialog fills this slot.
export default function StartupUpdateDialog() {
  return null;
}
