#pragma once
// The main window: an undecorated GTK toplevel sized from the window configuration, resized
// from its borders and moved on the interface's request.

#include <gtk/gtk.h>

#include <functional>

#include "base/result.h"
#include "shell/app_context.h"
#include "shell/gtk/gobject_ptr.h"

namespace nerolan::shell::gtk {

class MainWindow {
 public:
  // `on_destroyed` runs once the window is destroyed (closed by the user or the program).
  MainWindow(const WindowConfig& config, GdkPixbuf* icon, std::function<void()> on_destroyed);
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // False once the window was destroyed; every action below then does nothing.
  bool exists() const { return window_ != nullptr && !destroyed_; }
  GtkWindow* get() const { return exists() ? window_.get() : nullptr; }

  // Puts `content` into the window; the button presses on it resize from the borders and
  // remember the press a move starts from.
  void set_content(GtkWidget* content);
  void present();

  Status show();
  Status set_focus();
  void minimize();
  void maximize();
  void unmaximize();
  bool is_maximized() const;
  bool is_visible() const;
  void hide();
  void close();
  // Moves the window with the pointer, from the left-button press still held.
  void start_dragging();

  // Asked when the user closes the window by the window manager's means (not through
  // close()); true when it takes the decision over, so the window stays for now.
  void on_close_requested(std::function<bool()> handler) { close_requested_ = std::move(handler); }

 private:
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer self);
  static gboolean on_button_release(GtkWidget*, GdkEventButton* event, gpointer self);

  GObjectPtr<GtkWindow> window_;  // our own reference; GTK's goes with the destruction
  bool destroyed_ = false;
  std::function<void()> on_destroyed_;
  GdkEventButton last_press_{};
  std::function<bool()> close_requested_;
  bool closing_ = false;
};

}  // namespace nerolan::shell::gtk
