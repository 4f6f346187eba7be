// The sign-in view: its form fills this slot.
export default function LoginPage() {
  return <div className="auth-page auth-page-cosmos" />;
}
