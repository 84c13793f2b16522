#pragma once
// The native window: WebKitGTK on the main thread, the interface loaded once the service
// answers, a bridge through which the interface saves files with the native save dialog.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace zelvora::launcher {

struct WindowSetup {
  int port = 0; // 0: no port could be bound; the failure page is shown at once
  std::optional<std::filesystem::path> pdf;
  std::optional<std::filesystem::path> storage_dir; // the web view's persistent storage
  // Called on the window's thread when SIGINT or SIGTERM arrives, before the window closes.
  std::function<void(int)> on_stop_signal;
};

// Opens the display. False (with the reason) when no window is possible here.
bool window_possible(std::string &why);

// Shows the loading page, waits for the service in the background, then loads the interface;
// returns when the window is closed or a stop signal arrives. Takes SIGINT and SIGTERM on the
// calling thread for as long as it runs.
void run_window(const WindowSetup &setup);

// Closes the window from any thread (a stop signal that came before the window's own signal
// handling); harmless when none is open.
void close_window();

// The bridge's save: decodes `b64data` and writes it to `path`, replacing an existing file.
// False with the reason in `error` on failure.
bool write_base64_file(const std::filesystem::path &path, const std::string &b64data,
                       std::string &error);

} // namespace zelvora::launcher
