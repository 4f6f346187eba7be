// The sound window test's shared page lines (tests/e2e/sound_window.sh runs them after
// page_helpers and the constant `link`, before each run's own script).
const statistics = async (name) => {
  nav(2);
  await until("the statistics page", () => $(".statistics-page"));
  await step(name);
  for (const scroller of [$(".content"), $(".main-area")]) scroller.scrollTop = scroller.scrollHeight;
  await step(name + "-end");
  const rows = $$(".statistics-history-row").map((row) => row.textContent);
  const look = getComputedStyle($(".statistics-summary-card"));
  return {
    rows,
    blur: look.webkitBackdropFilter || look.backdropFilter,
    pageScrolls: document.scrollingElement.scrollHeight > innerHeight,
  };
};
