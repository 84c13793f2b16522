#include "native_window.hpp"

#include "launcher.hpp"
#include "util/files.hpp"

#include <cairo.h>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <csignal>
#include <pthread.h>
#include <iostream>
#include <thread>
#include <webkit2/webkit2.h>

namespace zelvora::launcher {

namespace fs = std::filesystem;

namespace {

constexpr const char *kLoadingPage =
    "<!DOCTYPE html><html lang=\"de\"><head><meta charset=\"utf-8\"><title>ZelvoraPDF</title>"
    "<style>html,body{height:100%;margin:0}body{background:#0f1b2d;display:flex;"
    "flex-direction:column;align-items:center;justify-content:center;font-family:system-ui,"
    "sans-serif}h1{color:#fff;font-weight:600;margin:0 0 12px}p{color:#9fb3c8;font-size:14px;"
    "margin:0}</style></head><body><h1>ZelvoraPDF startet …</h1><p>Der lokale Prüf-Dienst wird "
    "gestartet. Einen Moment.</p></body></html>";

constexpr const char *kFailurePage =
    "<!DOCTYPE html><html lang=\"de\"><head><meta charset=\"utf-8\"><title>ZelvoraPDF</title>"
    "<style>body{font-family:system-ui,sans-serif;margin:40px}</style></head><body>"
    "<h1>Der lokale Dienst konnte nicht starten.</h1><p>Bitte App schließen und erneut "
    "öffnen.</p></body></html>";

// The interface's side of the bridge: window.zelvoraDesktop.saveFile(filename, b64data,
// openAfter) → Promise<boolean>.
constexpr const char *kBridgeScript =
    "window.zelvoraDesktop = Object.freeze({ saveFile: (filename, b64data, openAfter = false) =>"
    " window.webkit.messageHandlers.zelvora.postMessage({ filename: String(filename ?? ''),"
    " b64data: String(b64data ?? ''), open_after: Boolean(openAfter) }) });";

struct Window {
  GtkWidget *window = nullptr;
  WebKitWebView *view = nullptr;
  std::string root; // the service root: the only origin the bridge answers and the view shows
  bool interface_loaded = false;
};

Window *g_window = nullptr; // main thread only

// Test hooks: the answer of the save dialog, a script run once the interface has loaded and a
// picture of the window taken shortly after.
std::string env_or_empty(const char *name) {
  const char *value = std::getenv(name);
  return value ? value : "";
}

bool from_service(const Window &w) {
  const char *uri = webkit_web_view_get_uri(w.view);
  return uri && std::string_view(uri).starts_with(w.root);
}

std::optional<std::string> string_property(JSCValue *object, const char *name) {
  JSCValue *value = jsc_value_object_get_property(object, name);
  std::optional<std::string> out;
  if (value && jsc_value_is_string(value)) {
    char *text = jsc_value_to_string(value);
    out = text;
    g_free(text);
  }
  if (value) {
    g_object_unref(value);
  }
  return out;
}

std::optional<fs::path> ask_save_path(GtkWindow *parent, const std::string &suggested) {
  if (const std::string answer = env_or_empty("ZELVORA_TEST_SAVE_PATH"); !answer.empty()) {
    return answer == "-" ? std::nullopt : std::optional<fs::path>(answer); // "-": cancelled
  }
  GtkWidget *dialog = gtk_file_chooser_dialog_new(
      "Speichern unter", parent, GTK_FILE_CHOOSER_ACTION_SAVE, "_Abbrechen", GTK_RESPONSE_CANCEL,
      "_Speichern", GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser *chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_file_chooser_set_current_name(chooser, suggested.c_str());
  std::optional<fs::path> chosen;
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    if (char *name = gtk_file_chooser_get_filename(chooser)) {
      chosen = fs::path(name);
      g_free(name);
    }
  }
  gtk_widget_destroy(dialog);
  return chosen;
}

bool save_file(Window &w, JSCValue *message) {
  if (!jsc_value_is_object(message)) {
    return false;
  }
  std::string filename = string_property(message, "filename").value_or("");
  if (filename.empty()) {
    filename = "export";
  }
  const std::string data = string_property(message, "b64data").value_or("");
  JSCValue *open_value = jsc_value_object_get_property(message, "open_after");
  const bool open_after = open_value && jsc_value_to_boolean(open_value);
  if (open_value) {
    g_object_unref(open_value);
  }
  const auto path = ask_save_path(GTK_WINDOW(w.window), fs::path(filename).filename().string());
  if (!path) {
    return false;
  }
  std::string error;
  if (!write_base64_file(*path, data, error)) {
    std::cerr << kPrefix << "Speichern fehlgeschlagen: " << error << std::endl;
    return false;
  }
  if (open_after) {
    if (gchar *uri = g_filename_to_uri(fs::absolute(*path).c_str(), nullptr, nullptr)) {
      g_app_info_launch_default_for_uri(uri, nullptr, nullptr);
      g_free(uri);
    }
  }
  return true;
}

gboolean on_bridge_message(WebKitUserContentManager *, JSCValue *message,
                           WebKitScriptMessageReply *reply, gpointer data) {
  Window &w = *static_cast<Window *>(data);
  bool ok = false;
  // Only the interface of this service may save; a page from elsewhere gets false.
  if (from_service(w)) {
    ok = save_file(w, message);
  }
  JSCValue *answer = jsc_value_new_boolean(jsc_value_get_context(message), ok);
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

// Pages other than the service's own are never shown in the window: links leading elsewhere
// open in the default browser instead.
gboolean on_decide_policy(WebKitWebView *, WebKitPolicyDecision *decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  const Window &w = *static_cast<Window *>(data);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction *action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char *uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string_view target = uri ? uri : "";
  const bool own = target.starts_with(w.root) || target.starts_with("about:");
  if (own && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    return FALSE;
  }
  webkit_policy_decision_ignore(decision);
  if (target.starts_with("http://") || target.starts_with("https://")) {
    open_in_browser(std::string(target));
  } else if (own) {
    webkit_web_view_load_uri(w.view, uri);
  }
  return TRUE;
}

void take_snapshot(Window &w, const std::string &png) {
  struct Request {
    std::string png;
  };
  webkit_web_view_get_snapshot(
      w.view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject *source, GAsyncResult *result, gpointer data) {
        std::unique_ptr<Request> request(static_cast<Request *>(data));
        cairo_surface_t *surface =
            webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        if (surface) {
          cairo_surface_write_to_png(surface, request->png.c_str());
          cairo_surface_destroy(surface);
          std::cout << kPrefix << "Fensterbild gespeichert: " << request->png << std::endl;
        }
      },
      new Request{png});
}

void on_load_changed(WebKitWebView *view, WebKitLoadEvent event, gpointer data) {
  Window &w = *static_cast<Window *>(data);
  if (event != WEBKIT_LOAD_FINISHED || !w.view || !from_service(w) || w.interface_loaded) {
    return;
  }
  w.interface_loaded = true;
  std::cout << kPrefix << "Oberfläche geladen: " << webkit_web_view_get_uri(view) << std::endl;
  if (const std::string script = env_or_empty("ZELVORA_TEST_WINDOW_SCRIPT"); !script.empty()) {
    webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  }
  if (const std::string png = env_or_empty("ZELVORA_TEST_WINDOW_SNAPSHOT"); !png.empty()) {
    g_timeout_add(
        2500,
        [](gpointer data) -> gboolean {
          Window &win = *static_cast<Window *>(data);
          take_snapshot(win, env_or_empty("ZELVORA_TEST_WINDOW_SNAPSHOT"));
          return G_SOURCE_REMOVE;
        },
        &w);
  }
}

// window.close() from the page counts as closing the window.
void on_close(WebKitWebView *, gpointer data) {
  gtk_widget_destroy(static_cast<Window *>(data)->window);
}

struct LoadRequest {
  std::string uri; // empty: the failure page
};

gboolean load_in_window(gpointer data) {
  std::unique_ptr<LoadRequest> request(static_cast<LoadRequest *>(data));
  if (!g_window || !g_window->view) {
    return G_SOURCE_REMOVE;
  }
  if (request->uri.empty()) {
    webkit_web_view_load_html(g_window->view, kFailurePage, "about:blank");
  } else {
    webkit_web_view_load_uri(g_window->view, request->uri.c_str());
  }
  return G_SOURCE_REMOVE;
}

} // namespace

bool window_possible(std::string &why) {
  if (!gtk_init_check(nullptr, nullptr)) {
    why = "keine grafische Anzeige (DISPLAY/WAYLAND_DISPLAY)";
    return false;
  }
  return true;
}

bool write_base64_file(const fs::path &path, const std::string &b64data, std::string &error) {
  gsize length = 0;
  guchar *bytes = g_base64_decode(b64data.c_str(), &length);
  const std::string content(reinterpret_cast<const char *>(bytes), length);
  g_free(bytes);
  try {
    write_file_atomic(path, content);
  } catch (const std::exception &e) {
    error = e.what();
    return false;
  }
  return true;
}

void run_window(const WindowSetup &setup) {
  Window w;
  w.root = setup.port > 0 ? service_root(setup.port) : "http://127.0.0.1:0/";
  g_window = &w;

  WebKitWebsiteDataManager *data = nullptr;
  if (setup.storage_dir) {
    const std::string base = setup.storage_dir->string();
    const std::string cache = (*setup.storage_dir / "cache").string();
    data = webkit_website_data_manager_new("base-data-directory", base.c_str(),
                                           "base-cache-directory", cache.c_str(), nullptr);
  } else {
    data = webkit_website_data_manager_new(nullptr);
  }
  WebKitWebContext *context = webkit_web_context_new_with_website_data_manager(data);
  WebKitUserContentManager *content = webkit_user_content_manager_new();
  webkit_user_content_manager_add_script(
      content,
      webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  g_signal_connect(content, "script-message-with-reply-received::zelvora",
                   G_CALLBACK(on_bridge_message), &w);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "zelvora",
                                                                         nullptr);
  w.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                        "user-content-manager", content, nullptr));
  g_signal_connect(w.view, "decide-policy", G_CALLBACK(on_decide_policy), &w);
  g_signal_connect(w.view, "load-changed", G_CALLBACK(on_load_changed), &w);
  g_signal_connect(w.view, "close", G_CALLBACK(on_close), &w);

  w.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(w.window), "ZelvoraPDF");
  gtk_window_set_default_size(GTK_WINDOW(w.window), 1100, 760);
  GdkGeometry minimum{};
  minimum.min_width = 400;
  minimum.min_height = 480;
  gtk_window_set_geometry_hints(GTK_WINDOW(w.window), nullptr, &minimum, GDK_HINT_MIN_SIZE);
  gtk_container_add(GTK_CONTAINER(w.window), GTK_WIDGET(w.view));
  g_signal_connect(w.window, "destroy", G_CALLBACK(+[](GtkWidget *, gpointer data) {
                     auto &win = *static_cast<Window *>(data);
                     win.window = nullptr;
                     win.view = nullptr;
                     gtk_main_quit();
                   }),
                   &w);
  webkit_web_view_load_html(w.view, kLoadingPage, "about:blank");
  gtk_widget_show_all(w.window);

  // The wait runs beside the window loop, so the window answers while the service starts.
  std::thread([port = setup.port, pdf = setup.pdf] {
    auto *request = new LoadRequest;
    if (port > 0 && wait_until_ready(port)) {
      request->uri = load_address(port, pdf, std::time(nullptr));
    }
    g_idle_add(load_in_window, request);
  }).detach();

  // Stop signals end the loop like closing the window. GLib's handler only wakes the loop; the
  // rest runs here on the window's thread.
  struct SignalContext {
    Window *window;
    const WindowSetup *setup;
    int number;
  };
  SignalContext on_int{&w, &setup, SIGINT};
  SignalContext on_term{&w, &setup, SIGTERM};
  const auto on_signal = +[](gpointer data) -> gboolean {
    auto &context = *static_cast<SignalContext *>(data);
    if (context.setup->on_stop_signal) {
      context.setup->on_stop_signal(context.number);
    }
    if (context.window->window) {
      gtk_widget_destroy(context.window->window);
    }
    return G_SOURCE_CONTINUE;
  };
  const guint int_source = g_unix_signal_add(SIGINT, on_signal, &on_int);
  const guint term_source = g_unix_signal_add(SIGTERM, on_signal, &on_term);
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_UNBLOCK, &stop_signals, nullptr);

  gtk_main();
  g_source_remove(int_source);
  g_source_remove(term_source);
  g_window = nullptr;
  g_object_unref(context);
  g_object_unref(data);
}

void close_window() {
  g_idle_add(
      [](gpointer) -> gboolean {
        if (g_window && g_window->window) {
          gtk_widget_destroy(g_window->window);
        }
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

} // namespace zelvora::launcher
