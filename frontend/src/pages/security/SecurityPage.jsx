// The security page: its content fills this slot.
export default function SecurityPage() {
  return <div className="security-page" />;
}
