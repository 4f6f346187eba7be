// The heading of a page other than the home page: its icon in a framed square, the title and
// one line under it. `className` names the heading; the icon's frame is `${className}-icon`.
export default function PageTitle({ className, icon, title, subtitle }) {
  return (
    <header className={className}>
      <span className={`${className}-icon`}>{icon}</span>
      <div>
        <h1>{title}</h1>
        <p>{subtitle}</p>
      </div>
    </header>
  );
}
