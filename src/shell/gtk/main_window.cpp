/*
 * Drives one GTK toplevel from its configuration until GTK destroys it. GTK signals arrive in
 * static handlers, which get the object back from their data pointer. A left press on the content
 * is remembered and either starts a border resize at once or lets a later start_dragging hand it
 * to the window manager. A close passes through on_delete and, if let through, ends in on_destroy,
 * after which exists() is false and the methods leave the window alone.
 */
#include "shell/gtk/main_window.h"

#include <optional>
#include <utility>

namespace nerolan::shell::gtk {
namespace {

constexpr int kResizeBorder = 6;

// Which window edge a point near the border grabs, if any.
std::optional<GdkWindowEdge> resize_edge(int x, int y, int width, int height) {
  // With a width of 800, x from 0 to 5 is left and 794 to 799 is right.
  const bool left = x < kResizeBorder, right = x >= width - kResizeBorder;
  const bool top = y < kResizeBorder, bottom = y >= height - kResizeBorder;
  // Corners go before sides: at (2, 3) both top and left hold, and testing top alone first would
  // lose the diagonal resize.
  if (top && left) return GDK_WINDOW_EDGE_NORTH_WEST;
  if (top && right) return GDK_WINDOW_EDGE_NORTH_EAST;
  if (bottom && left) return GDK_WINDOW_EDGE_SOUTH_WEST;
  if (bottom && right) return GDK_WINDOW_EDGE_SOUTH_EAST;
  if (top) return GDK_WINDOW_EDGE_NORTH;
  if (bottom) return GDK_WINDOW_EDGE_SOUTH;
  if (left) return GDK_WINDOW_EDGE_WEST;
  if (right) return GDK_WINDOW_EDGE_EAST;
  return std::nullopt;
}

}  // namespace

// GTK owns a toplevel's first reference, so one is added here: the pointer stays valid after GTK
// destroys the window, and the destructor can still disconnect from it.
MainWindow::MainWindow(const WindowConfig& config, GdkPixbuf* icon, std::function<void()> on_destroyed)
    : window_(GTK_WINDOW(g_object_ref(gtk_window_new(GTK_WINDOW_TOPLEVEL)))),
      on_destroyed_(std::move(on_destroyed)) {
  GtkWindow* window = window_.get();
  gtk_window_set_title(window, config.title.c_str());
  gtk_window_set_default_size(window, config.width, config.height);
  gtk_window_set_decorated(window, config.decorations);
  gtk_window_set_resizable(window, config.resizable);
  if (config.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  GdkGeometry hints{};
  hints.min_width = config.min_width;
  hints.min_height = config.min_height;
  gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  if (icon != nullptr) gtk_window_set_icon(window, icon);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), this);
}

MainWindow::~MainWindow() {
  // Disconnected first, so that destroying the window below does not run on_destroyed_ from a
  // half-ended object.
  g_signal_handlers_disconnect_by_data(window_.get(), this);
  if (!destroyed_) gtk_widget_destroy(GTK_WIDGET(window_.get()));
}

void MainWindow::set_content(GtkWidget* content) {
  g_signal_connect(content, "button-press-event", G_CALLBACK(on_button_press), this);
  g_signal_connect(content, "button-release-event", G_CALLBACK(on_button_release), this);
  gtk_container_add(GTK_CONTAINER(window_.get()), content);
}

void MainWindow::present() {
  if (!exists()) return;
  // Shows the content too; show() later needs only the toplevel, as hide() leaves the children's
  // own flags alone.
  gtk_widget_show_all(GTK_WIDGET(window_.get()));
  gtk_window_present(window_.get());
}

Status MainWindow::show() {
  if (!exists()) return fail("the window is gone");
  gtk_widget_show(GTK_WIDGET(window_.get()));
  return {};
}

Status MainWindow::set_focus() {
  if (!exists()) return fail("the window is gone");
  gtk_window_present_with_time(window_.get(), GDK_CURRENT_TIME);
  return {};
}

void MainWindow::minimize() { if (exists()) gtk_window_iconify(window_.get()); }
void MainWindow::maximize() { if (exists()) gtk_window_maximize(window_.get()); }
void MainWindow::unmaximize() { if (exists()) gtk_window_unmaximize(window_.get()); }
bool MainWindow::is_maximized() const { return exists() && gtk_window_is_maximized(window_.get()); }
// A minimized window still counts as visible; only a hidden one does not.
bool MainWindow::is_visible() const { return exists() && gtk_widget_get_visible(GTK_WIDGET(window_.get())); }
void MainWindow::hide() { if (exists()) gtk_widget_hide(GTK_WIDGET(window_.get())); }
void MainWindow::close() {
  if (!exists()) return;
  // gtk_window_close raises delete-event as well; the flag lets on_delete pass it without asking
  // the handler again.
  closing_ = true;
  gtk_window_close(window_.get());
}

gboolean MainWindow::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  if (self->closing_ || !self->close_requested_) return FALSE;
  // TRUE stops GTK's default, which destroys the window.
  return self->close_requested_() ? TRUE : FALSE;
}

void MainWindow::start_dragging() {
  // A time of 0 means no left press is held.
  if (!exists() || last_press_.time == 0) return;
  gtk_window_begin_move_drag(window_.get(), static_cast<int>(last_press_.button),
                             static_cast<int>(last_press_.x_root), static_cast<int>(last_press_.y_root),
                             last_press_.time);
}

void MainWindow::on_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  // Set before the callback, which then already finds exists() false.
  self->destroyed_ = true;
  if (self->on_destroyed_) self->on_destroyed_();
}

gboolean MainWindow::on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  if (event->type != GDK_BUTTON_PRESS || event->button != 1 || !self->exists()) return FALSE;
  // Kept before the maximized check, so a maximized window can be dragged too.
  self->last_press_ = *event;
  GtkWindow* window = self->window_.get();
  if (gtk_window_is_maximized(window)) return FALSE;
  int width = 0, height = 0;
  gtk_window_get_size(window, &width, &height);
  const auto edge = resize_edge(static_cast<int>(event->x), static_cast<int>(event->y), width, height);
  if (!edge) return FALSE;
  gtk_window_begin_resize_drag(window, *edge, 1, static_cast<int>(event->x_root), static_cast<int>(event->y_root),
                               event->time);
  // TRUE keeps a press that began a resize from the content; other presses go on to it.
  return TRUE;
}

// A move may start only while the button that began it is still down.
gboolean MainWindow::on_button_release(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  if (event->button == self->last_press_.button) self->last_press_ = GdkEventButton{};
  return FALSE;
}

}  // namespace nerolan::shell::gtk
