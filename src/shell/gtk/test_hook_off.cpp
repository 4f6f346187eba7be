#include "shell/gtk/test_hook.h"

namespace nerolan::shell::gtk {

void after_first_load(WebKitWebView*, std::function<void(int)>) {}

}  // namespace nerolan::shell::gtk
