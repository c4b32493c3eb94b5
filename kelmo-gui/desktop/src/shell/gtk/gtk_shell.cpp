#if KELMO_WITH_GTK

#include "kelmo/gui/gtk_shell.hpp"

#include <gio/gunixinputstream.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "kelmo/core/json.hpp"
#include "kelmo/gui/assets.hpp"
#include "kelmo/gui/page_files.hpp"
#include "shell/gtk/bridge_script.hpp"
#include "shell/gtk/standard_shortcuts.hpp"

namespace kelmo::gui {

namespace {

std::string take_gchar(gchar* text) {
    std::string out = text ? text : "";
    g_free(text);
    return out;
}

// Where the save dialog opens: the user's downloads folder, else their documents folder (both as the XDG
// user-dirs name them), else their home. Never the process's working directory, which for a program started
// from a terminal or a checkout is no place the user would look for an export.
std::string save_dialog_folder() {
    for (GUserDirectory dir : {G_USER_DIRECTORY_DOWNLOAD, G_USER_DIRECTORY_DOCUMENTS}) {
        const gchar* folder = g_get_user_special_dir(dir);
        if (folder && g_file_test(folder, G_FILE_TEST_IS_DIR)) return folder;
    }
    return g_get_home_dir();
}

gboolean is_closure(GtkAccelKey*, GClosure* found, gpointer wanted) {
    return found == wanted;
}

// The one `path` parameter of a page-file request, percent-decoded; none when it is missing or repeated.
std::optional<std::string> page_file_path(std::string_view uri) {
    auto query_at = uri.find('?');
    if (query_at == std::string_view::npos) return std::nullopt;
    std::string_view query = uri.substr(query_at + 1);
    query = query.substr(0, query.find('#'));
    std::optional<std::string> found;
    while (!query.empty()) {
        auto amp = query.find('&');
        auto item = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        if (!item.starts_with("path=")) continue;
        if (found) return std::nullopt;
        found = percent_decode(item.substr(5));
    }
    return found;
}

void finish_with(WebKitURISchemeRequest* request, GInputStream* stream, gint64 size, const char* media_type,
                 int status, const char* reason) {
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
    webkit_uri_scheme_response_set_content_type(response, media_type);
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", std::string(kAppOrigin).c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

void finish_with_text(WebKitURISchemeRequest* request, std::string_view text, const char* media_type,
                      int status, const char* reason) {
    GBytes* bytes = g_bytes_new(text.data(), text.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    finish_with(request, stream, static_cast<gint64>(text.size()), media_type, status, reason);
    g_object_unref(stream);
}

}  // namespace

bool is_app_address(std::string_view uri) {
    const std::string own = std::string(kAppOrigin) + "/";
    return uri.starts_with(own) || uri == kAppOrigin || uri.starts_with("blob:" + own) ||
           uri == "about:blank" || uri == "about:srcdoc";
}

class GtkWindowHandle final : public Window {
  public:
    std::string label_;
    GtkWidget* window = nullptr;
    GtkWidget* box = nullptr;
    GtkWidget* menubar = nullptr;
    GtkAccelGroup* shortcuts = nullptr;  // the menu's shortcuts; held by the window
    WebKitWebView* view = nullptr;
    bool fullscreen = false;
    int full_screen_toggles = 0;
    std::string url;

    std::string_view label() const override { return label_; }
    Status set_icon(const RgbaImage& icon) override {
        if (icon.width == 0 || icon.height == 0 ||
            icon.pixels.size() != std::size_t{icon.width} * icon.height * 4)
            return fail("window icon: wrong pixel count");
        GBytes* bytes = g_bytes_new(icon.pixels.data(), icon.pixels.size());
        GdkPixbuf* pixbuf =
            gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                      static_cast<int>(icon.height), static_cast<int>(icon.width * 4));
        g_bytes_unref(bytes);
        if (pixbuf == nullptr) return fail("window icon: pixbuf could not be created");
        gtk_window_set_icon(GTK_WINDOW(window), pixbuf);
        g_object_unref(pixbuf);
        return {};
    }
};

// The test driver's view of the shell: what a tool may do in place of a user (window_driver.hpp).
class GtkWindowDriver final : public WindowDriver {
  public:
    explicit GtkWindowDriver(GtkShell::Impl& impl) : impl_(impl) {}

    void run_javascript(std::string_view label, std::string body,
                        std::function<void(Result<std::string>)> done) override;
    bool activate_menu_item(std::string_view id_or_label) override;
    void navigate(std::string_view label, std::string uri) override;
    void save_screenshot(std::string_view label, std::string png_path,
                         std::function<void(Status)> done) override;
    int refused_navigations() const override;
    void on_page_loaded(std::function<void(std::string_view label, std::string uri)> callback) override;
    void answer_dialogs(DialogAnswers answers) override;
    void on_download_finished(std::function<void(std::string path)> callback) override;
    bool press_key(std::string_view label, const std::string& accelerator) override;
    std::optional<std::string> menu_shortcut(std::string_view id_or_label) override;
    int full_screen_toggles(std::string_view label) override;
    int icon_width(std::string_view label) override;

  private:
    GtkShell::Impl& impl_;
};

struct GtkShell::Impl {
    GtkShell* shell = nullptr;
    const AppConfig* config = nullptr;
    // Each embedded file is decompressed once, on its first request, and kept for the run.
    std::unique_ptr<AssetCache> assets;
    const AppDefinition* definition = nullptr;
    std::unique_ptr<App> app;
    WebKitWebContext* context = nullptr;
    std::vector<std::unique_ptr<GtkWindowHandle>> windows;
    std::map<std::string, GtkWidget*, std::less<>> menu_items;  // by id and by label
    int refused = 0;
    bool quitting = false;
    std::function<void(std::string_view, std::string)> page_loaded;
    DialogAnswers dialogs;
    std::function<void(std::string)> download_done;
    std::unique_ptr<GtkWindowDriver> driver;

    std::mutex tasks_mutex;
    std::deque<std::function<void()>> tasks;
    bool drain_scheduled = false;

    GtkWindowHandle* find(std::string_view label) {
        for (auto& w : windows)
            if (w->label_ == label) return w.get();
        return nullptr;
    }
    GtkWindowHandle* by_view(WebKitWebView* view) {
        for (auto& w : windows)
            if (w->view == view) return w.get();
        return nullptr;
    }

    static gboolean drain(gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        std::deque<std::function<void()>> batch;
        {
            std::lock_guard lock(impl->tasks_mutex);
            batch.swap(impl->tasks);
            impl->drain_scheduled = false;
        }
        for (auto& task : batch) task();
        return G_SOURCE_REMOVE;
    }

    // --- the page scheme -------------------------------------------------------------------------------
    static void serve_scheme(WebKitURISchemeRequest* request, gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        const gchar* path = webkit_uri_scheme_request_get_path(request);
        if (path != nullptr && std::string_view(path) == kPageFileRoute)
            return serve_page_file(impl, request);
        auto found = impl->assets->find(path ? path : "/");
        if (!found)
            return finish_with_text(request, found.error().message(), "text/plain", 500,
                                    "Internal Server Error");
        GBytes* bytes = g_bytes_new(found->body.data(), found->body.size());
        GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
        g_bytes_unref(bytes);
        finish_with(request, stream, static_cast<gint64>(found->body.size()),
                    std::string(found->media_type).c_str(), 200, nullptr);
        g_object_unref(stream);
    }

    // A preview or pool file for the app's own page, streamed from disk (the page's worker parses it).
    static void serve_page_file(Impl* impl, WebKitURISchemeRequest* request) {
        constexpr const char* kJson = "application/json; charset=utf-8";
        WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
        const gchar* page = view != nullptr ? webkit_web_view_get_uri(view) : nullptr;
        const bool app_page = impl->by_view(view) != nullptr && page != nullptr &&
                              std::string_view(page).starts_with(std::string(kAppOrigin) + "/");
        if (!app_page)
            return finish_with_text(request, json::quote("the bridge answers only the app's own pages"),
                                    kJson, 403, "Forbidden");
        const gchar* uri = webkit_uri_scheme_request_get_uri(request);
        auto file_path = page_file_path(uri != nullptr ? uri : "");
        if (!file_path)
            return finish_with_text(request, json::quote("one path parameter expected"), kJson, 400,
                                    "Bad Request");
        auto file = open_page_file(*impl->app, *file_path);
        if (!file)
            return finish_with_text(request, json::quote(file.error().message()), kJson, 422,
                                    "Unprocessable Content");
        const int fd = ::dup(file->descriptor());
        if (fd < 0)
            return finish_with_text(request, json::quote("reading " + *file_path + " failed"), kJson, 500,
                                    "Internal Server Error");
        GInputStream* stream = g_unix_input_stream_new(fd, TRUE);  // owns the copy of the descriptor
        finish_with(request, stream, static_cast<gint64>(file->size()), kJson, 200, nullptr);
        g_object_unref(stream);
    }

    // --- the bridge ------------------------------------------------------------------------------------
    static gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                               gpointer data) {
        auto* window = static_cast<GtkWindowHandle*>(data);
        auto* impl = static_cast<Impl*>(g_object_get_data(G_OBJECT(window->view), "kelmo-impl"));
        const gchar* page = webkit_web_view_get_uri(window->view);
        const bool app_page =
            page != nullptr && std::string_view(page).starts_with(std::string(kAppOrigin) + "/");
        if (!app_page) {
            webkit_script_message_reply_return_error_message(reply,
                                                             "the bridge answers only the app's own pages");
            return TRUE;
        }
        if (!jsc_value_is_array(message)) {
            webkit_script_message_reply_return_error_message(reply, "malformed bridge message");
            return TRUE;
        }
        JSCValue* name = jsc_value_object_get_property_at_index(message, 0);
        JSCValue* args = jsc_value_object_get_property_at_index(message, 1);
        // The third element marks a raw byte payload (the page passed an ArrayBuffer or typed array).
        JSCValue* raw = jsc_value_object_get_property_at_index(message, 2);
        CommandCall call;
        call.name = take_gchar(jsc_value_to_string(name));
        call.raw_payload = jsc_value_is_boolean(raw) && jsc_value_to_boolean(raw);
        call.args_json = call.raw_payload ? "{}" : take_gchar(jsc_value_to_string(args));
        call.origin = CallOrigin{window->label_, app_page};
        g_object_unref(name);
        g_object_unref(args);
        g_object_unref(raw);

        JSCContext* js = JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)));
        webkit_script_message_reply_ref(reply);
        auto answered = std::make_shared<std::once_flag>();
        CommandReply answer = [impl, js, reply, answered](CommandOutcome outcome) {
            std::call_once(*answered, [&] {
                // The mark goes in front of the answer in its own storage: a proxied answer of hundreds of
                // MB is not copied here.
                std::string envelope =
                    outcome ? std::move(outcome->insert(0, 1, '1')) : "0" + outcome.error();
                impl->shell->post([js, reply, envelope = std::move(envelope)] {
                    JSCValue* value = jsc_value_new_string(js, envelope.c_str());
                    webkit_script_message_reply_return_value(reply, value);
                    g_object_unref(value);
                    webkit_script_message_reply_unref(reply);
                    g_object_unref(js);
                });
            });
        };
        route_invoke(*impl->app, call, std::move(answer));
        return TRUE;
    }

    static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
        auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
        const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        std::string_view target = uri ? uri : "";
        // No second window ever opens; other origins never load.
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || !is_app_address(target)) {
            ++impl->refused;
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        (void)view;
        return FALSE;
    }

    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        if (event != WEBKIT_LOAD_FINISHED || !impl->page_loaded) return;
        auto* window = impl->by_view(view);
        const gchar* uri = webkit_web_view_get_uri(view);
        impl->page_loaded(window ? window->label_ : "", uri ? uri : "");
    }

    // --- downloads -------------------------------------------------------------------------------------
    // The save dialog: a file URI, or nothing when the user cancels.
    std::optional<std::string> ask_save_uri(const std::string& suggested) {
        GtkWindow* parent =
            windows.empty() || !windows.front()->window ? nullptr : GTK_WINDOW(windows.front()->window);
        GtkWidget* dialog =
            gtk_file_chooser_dialog_new("Save File", parent, GTK_FILE_CHOOSER_ACTION_SAVE, "_Cancel",
                                        GTK_RESPONSE_CANCEL, "_Save", GTK_RESPONSE_ACCEPT, nullptr);
        gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(dialog), TRUE);
        gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), save_dialog_folder().c_str());
        if (!suggested.empty())
            gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), suggested.c_str());
        std::optional<std::string> uri;
        if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT)
            uri = take_gchar(gtk_file_chooser_get_uri(GTK_FILE_CHOOSER(dialog)));
        gtk_widget_destroy(dialog);
        return uri;
    }

    static gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        std::string name = suggested ? suggested : "";
        std::optional<std::string> uri;
        if (impl->dialogs.save_path) {
            if (auto path = impl->dialogs.save_path(name)) {
                std::string absolute = std::filesystem::absolute(*path).string();
                uri = take_gchar(g_filename_to_uri(absolute.c_str(), nullptr, nullptr));
            }
        } else {
            uri = impl->ask_save_uri(name);
        }
        if (uri && !uri->empty()) {
            webkit_download_set_allow_overwrite(download, TRUE);
            webkit_download_set_destination(download, uri->c_str());
        } else {
            webkit_download_cancel(download);
        }
        return TRUE;
    }

    static void on_download_finished(WebKitDownload* download, gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        if (!impl->download_done) return;
        const gchar* uri = webkit_download_get_destination(download);
        std::string path = uri ? take_gchar(g_filename_from_uri(uri, nullptr, nullptr)) : "";
        impl->download_done(path);
    }

    static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
        g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), data);
        g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), data);
    }

    // --- confirm(), alert() and prompt() --------------------------------------------------------------
    static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_CONFIRM ||
            !impl->dialogs.confirm)
            return FALSE;  // WebKit's own dialog
        webkit_script_dialog_confirm_set_confirmed(
            dialog, impl->dialogs.confirm(webkit_script_dialog_get_message(dialog)));
        return TRUE;
    }

    // --- windows ---------------------------------------------------------------------------------------
    static void on_destroy(GtkWidget* widget, gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        for (auto& w : impl->windows) {
            if (w->window == widget) {
                w->window = nullptr;
                w->view = nullptr;
                w->box = nullptr;
                w->menubar = nullptr;
                w->shortcuts = nullptr;
            }
        }
        bool any = false;
        for (auto& w : impl->windows) any = any || w->window != nullptr;
        if (!any && !impl->quitting) {
            impl->quitting = true;
            gtk_main_quit();
        }
    }

    static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
        static_cast<GtkWindowHandle*>(data)->fullscreen =
            (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
        return FALSE;
    }

    // A menu shortcut goes to the page first, so that in a text field the editing keys act on that field and
    // keys the page handles itself still reach it. The web view answers at once and looks at the key in the
    // page; a key the page leaves alone comes back through here, the web view passes it on, and only then
    // the menu's shortcut runs. Every other key keeps GTK's own order.
    static gboolean on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer data) {
        auto* handle = static_cast<GtkWindowHandle*>(data);
        GtkWindow* window = GTK_WINDOW(widget);
        GtkWidget* focus = gtk_window_get_focus(window);
        if (handle->shortcuts == nullptr || focus == nullptr || !WEBKIT_IS_WEB_VIEW(focus)) return FALSE;
        const guint key = gdk_keyval_to_lower(event->keyval);
        const auto mods = static_cast<GdkModifierType>(event->state & gtk_accelerator_get_default_mod_mask());
        guint matches = 0;
        gtk_accel_group_query(handle->shortcuts, key, mods, &matches);
        if (matches == 0) return FALSE;
        if (gtk_window_propagate_key_event(window, event)) return TRUE;
        gtk_window_activate_key(window, event);
        // Handled either way: the default handler would hand the key to the page a second time.
        return TRUE;
    }

    Status create_window(const WindowConfig& wc) {
        auto handle = std::make_unique<GtkWindowHandle>();
        handle->label_ = wc.label;
        handle->url = std::string(kAppOrigin) + "/" + wc.url;
        handle->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        GtkWindow* win = GTK_WINDOW(handle->window);
        gtk_window_set_title(win, wc.title.c_str());
        gtk_window_set_default_size(win, wc.width, wc.height);
        GdkGeometry geometry{};
        geometry.min_width = wc.min_width;
        geometry.min_height = wc.min_height;
        gtk_window_set_geometry_hints(win, nullptr, &geometry, GDK_HINT_MIN_SIZE);
        gtk_window_set_resizable(win, wc.resizable);
        g_signal_connect(handle->window, "destroy", G_CALLBACK(on_destroy), this);
        g_signal_connect(handle->window, "window-state-event", G_CALLBACK(on_window_state), handle.get());
        g_signal_connect(handle->window, "key-press-event", G_CALLBACK(on_key_press), handle.get());
        if (!config->default_icon.pixels.empty())
            TRY_CONTEXT(handle->set_icon(config->default_icon), "setting the default window icon");

        WebKitUserContentManager* content = webkit_user_content_manager_new();
        const gchar* allow[] = {"kelmo://localhost/*", nullptr};
        WebKitUserScript* script =
            webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
        g_signal_connect(content, "script-message-with-reply-received::kelmo", G_CALLBACK(on_message),
                         handle.get());
        if (!webkit_user_content_manager_register_script_message_handler_with_reply(content, "kelmo",
                                                                                    nullptr))
            return fail("the bridge's message handler could not be registered");

        handle->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                                    "user-content-manager", content, nullptr));
        g_object_unref(content);
        g_object_set_data(G_OBJECT(handle->view), "kelmo-impl", this);
        WebKitSettings* settings = webkit_web_view_get_settings(handle->view);
        webkit_settings_set_enable_developer_extras(settings, wc.devtools);
        webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
        webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
        g_signal_connect(handle->view, "decide-policy", G_CALLBACK(on_decide_policy), this);
        g_signal_connect(handle->view, "load-changed", G_CALLBACK(on_load_changed), this);
        g_signal_connect(handle->view, "script-dialog", G_CALLBACK(on_script_dialog), this);

        handle->box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        gtk_box_pack_end(GTK_BOX(handle->box), GTK_WIDGET(handle->view), TRUE, TRUE, 0);
        gtk_container_add(GTK_CONTAINER(handle->window), handle->box);
        // The web view's processes start with the page's load: begun here, they start and the page loads
        // while the rest of the start goes on, instead of once the window is set up and on screen.
        webkit_web_view_load_uri(handle->view, handle->url.c_str());
        windows.push_back(std::move(handle));
        return {};
    }

    // --- the menu --------------------------------------------------------------------------------------
    struct ItemAction {
        Impl* impl;
        GtkWindowHandle* window;
        MenuItem item;
    };

    static void on_item(GtkMenuItem*, gpointer data) {
        auto* action = static_cast<ItemAction*>(data);
        action->impl->run_item(*action->window, action->item);
    }

    void run_item(GtkWindowHandle& w, const MenuItem& item) {
        if (!item.predefined) {
            if (definition->menu_handler) definition->menu_handler(*app, item.id);
            return;
        }
        const char* editing = nullptr;
        switch (*item.predefined) {
            case PredefinedItem::Separator:
                return;
            case PredefinedItem::CloseWindow:
                if (w.window) gtk_window_close(GTK_WINDOW(w.window));
                return;
            case PredefinedItem::Quit:
                shell->quit();
                return;
            case PredefinedItem::Undo:
                editing = WEBKIT_EDITING_COMMAND_UNDO;
                break;
            case PredefinedItem::Redo:
                editing = WEBKIT_EDITING_COMMAND_REDO;
                break;
            case PredefinedItem::Cut:
                editing = WEBKIT_EDITING_COMMAND_CUT;
                break;
            case PredefinedItem::Copy:
                editing = WEBKIT_EDITING_COMMAND_COPY;
                break;
            case PredefinedItem::Paste:
                editing = WEBKIT_EDITING_COMMAND_PASTE;
                break;
            case PredefinedItem::SelectAll:
                editing = WEBKIT_EDITING_COMMAND_SELECT_ALL;
                break;
            case PredefinedItem::Minimize:
                if (w.window) gtk_window_iconify(GTK_WINDOW(w.window));
                return;
            case PredefinedItem::Fullscreen:
                ++w.full_screen_toggles;
                if (w.window && w.fullscreen)
                    gtk_window_unfullscreen(GTK_WINDOW(w.window));
                else if (w.window)
                    gtk_window_fullscreen(GTK_WINDOW(w.window));
                return;
            case PredefinedItem::About:
                show_about(w, item);
                return;
        }
        if (editing && w.view) webkit_web_view_execute_editing_command(w.view, editing);
    }

    void show_about(GtkWindowHandle& w, const MenuItem& item) {
        const AboutMetadata about = item.about.value_or(AboutMetadata{});
        std::vector<const gchar*> authors;
        for (const auto& a : about.authors) authors.push_back(a.c_str());
        authors.push_back(nullptr);
        GtkWidget* dialog = gtk_about_dialog_new();
        GtkAboutDialog* box = GTK_ABOUT_DIALOG(dialog);
        gtk_about_dialog_set_program_name(box, about.name.c_str());
        gtk_about_dialog_set_version(box, about.version.c_str());
        gtk_about_dialog_set_authors(box, authors.data());
        gtk_about_dialog_set_comments(box, about.comments.c_str());
        gtk_about_dialog_set_logo(box, nullptr);
        if (w.window) gtk_window_set_transient_for(GTK_WINDOW(dialog), GTK_WINDOW(w.window));
        gtk_dialog_run(GTK_DIALOG(dialog));
        gtk_widget_destroy(dialog);
    }

    // Shows the entry's standard shortcut beside its text and lets the key activate it.
    static void add_standard_shortcut(GtkWidget* entry, GtkAccelGroup* shortcuts, PredefinedItem item) {
        const char* shortcut = standard_shortcut(item);
        if (shortcut == nullptr) return;
        guint key = 0;
        GdkModifierType mods{};
        gtk_accelerator_parse(shortcut, &key, &mods);
        gtk_widget_add_accelerator(entry, "activate", shortcuts, key, mods, GTK_ACCEL_VISIBLE);
    }

    GtkWidget* build_menubar(GtkWindowHandle& w, const MenuBar& model) {
        GtkWidget* bar = gtk_menu_bar_new();
        for (const auto& menu : model.menus) {
            GtkWidget* top = gtk_menu_item_new_with_label(menu.text.c_str());
            GtkWidget* sub = gtk_menu_new();
            for (const auto& item : menu.items) {
                GtkWidget* entry = item.predefined == PredefinedItem::Separator
                                       ? gtk_separator_menu_item_new()
                                       : gtk_menu_item_new_with_label(item.text.c_str());
                if (item.predefined != PredefinedItem::Separator) {
                    if (item.predefined) add_standard_shortcut(entry, w.shortcuts, *item.predefined);
                    auto* action = new ItemAction{this, &w, item};
                    g_signal_connect_data(
                        entry, "activate", G_CALLBACK(on_item), action,
                        [](gpointer data, GClosure*) { delete static_cast<ItemAction*>(data); },
                        GConnectFlags(0));
                    if (!item.id.empty()) menu_items[item.id] = entry;
                    menu_items[item.text] = entry;
                }
                gtk_menu_shell_append(GTK_MENU_SHELL(sub), entry);
            }
            gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), sub);
            gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
        }
        return bar;
    }
};

GtkShell::GtkShell() : impl_(std::make_unique<Impl>()) {
    impl_->shell = this;
    impl_->driver = std::make_unique<GtkWindowDriver>(*impl_);
}

GtkShell::~GtkShell() {
    for (auto& w : impl_->windows)
        if (w->window) {
            impl_->quitting = true;
            gtk_widget_destroy(w->window);
        }
    if (impl_->context) g_object_unref(impl_->context);
}

Result<std::unique_ptr<GtkShell>> GtkShell::create(const AppConfig& config, const AppDefinition& definition) {
    if (!gtk_init_check(nullptr, nullptr)) return fail("GTK could not be initialised (no display?)");
    std::unique_ptr<GtkShell> shell(new GtkShell());
    Impl& impl = *shell->impl_;
    impl.config = &config;
    impl.assets = std::make_unique<AssetCache>(config.assets);
    impl.definition = &definition;
    auto data_dir = app_data_dir_for(config.identifier);
    impl.app = std::make_unique<App>(*shell, definition, data_dir);

    WebKitWebsiteDataManager* data = nullptr;
    if (data_dir) {
        std::string base = (*data_dir / "webview").string(), cache = (*data_dir / "webview-cache").string();
        data = webkit_website_data_manager_new("base-data-directory", base.c_str(), "base-cache-directory",
                                               cache.c_str(), nullptr);
    } else {
        data = webkit_website_data_manager_new_ephemeral();
    }
    impl.context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    webkit_web_context_register_uri_scheme(impl.context, "kelmo", &Impl::serve_scheme, &impl, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl.context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "kelmo");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "kelmo");
    g_signal_connect(impl.context, "download-started", G_CALLBACK(&Impl::on_download_started), &impl);

    for (const auto& wc : config.windows) TRY(impl.create_window(wc));
    return shell;
}

App& GtkShell::app() {
    return *impl_->app;
}

WindowDriver& GtkShell::driver() {
    return *impl_->driver;
}

Status GtkShell::run() {
    TRY_CONTEXT(impl_->definition->setup(*impl_->app), "setup");
    // Shown once the menu and the icon are in place, so that the window is laid out and painted once.
    for (auto& w : impl_->windows) {
        if (!w->window) continue;
        gtk_widget_show_all(w->window);
        // Typing reaches the page from the start, before anything was clicked.
        gtk_widget_grab_focus(GTK_WIDGET(w->view));
    }
    if (!impl_->quitting) gtk_main();
    return {};
}

void GtkShell::post(std::function<void()> task) {
    std::lock_guard lock(impl_->tasks_mutex);
    impl_->tasks.push_back(std::move(task));
    if (!impl_->drain_scheduled) {
        impl_->drain_scheduled = true;
        g_idle_add_full(G_PRIORITY_DEFAULT, &Impl::drain, impl_.get(), nullptr);
    }
}

void GtkShell::emit(std::string event, std::string payload_json) {
    std::string script = "window.__KELMO_DISPATCH__&&window.__KELMO_DISPATCH__(" + json::quote(event) + "," +
                         (payload_json.empty() ? std::string("null") : payload_json) + ");";
    post([impl = impl_.get(), script = std::move(script)] {
        for (auto& w : impl->windows) {
            if (!w->view) continue;
            const gchar* uri = webkit_web_view_get_uri(w->view);
            if (uri == nullptr || !std::string_view(uri).starts_with(std::string(kAppOrigin) + "/")) continue;
            webkit_web_view_evaluate_javascript(w->view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                                nullptr, nullptr);
        }
    });
}

Window* GtkShell::window(std::string_view label) {
    auto* w = impl_->find(label);
    return w && w->window ? w : nullptr;
}

Status GtkShell::set_app_menu(const MenuBar& menu) {
    impl_->menu_items.clear();
    for (auto& w : impl_->windows) {
        if (!w->window) continue;
        if (w->menubar) gtk_widget_destroy(w->menubar);
        if (w->shortcuts) gtk_window_remove_accel_group(GTK_WINDOW(w->window), w->shortcuts);
        w->shortcuts = gtk_accel_group_new();
        gtk_window_add_accel_group(GTK_WINDOW(w->window), w->shortcuts);
        g_object_unref(w->shortcuts);
        w->menubar = impl_->build_menubar(*w, menu);
        gtk_box_pack_start(GTK_BOX(w->box), w->menubar, FALSE, FALSE, 0);
        gtk_widget_show_all(w->menubar);
    }
    return {};
}

void GtkShell::quit() {
    post([impl = impl_.get()] {
        if (impl->quitting) return;
        impl->quitting = true;
        gtk_main_quit();
    });
}

void GtkWindowDriver::run_javascript(std::string_view label, std::string body,
                                     std::function<void(Result<std::string>)> done) {
    auto* w = impl_.find(label);
    if (!w || !w->view) {
        done(fail("no window " + std::string(label)));
        return;
    }
    std::string function = "return JSON.stringify(await (async () => {" + body + "})());";
    auto* callback = new std::function<void(Result<std::string>)>(std::move(done));
    webkit_web_view_call_async_javascript_function(
        w->view, function.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::function<void(Result<std::string>)>> cb(
                static_cast<std::function<void(Result<std::string>)>*>(data));
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                                    result, &error);
            if (value == nullptr) {
                std::string text = error ? error->message : "script failed";
                if (error) g_error_free(error);
                (*cb)(fail(text));
                return;
            }
            std::string text =
                jsc_value_is_undefined(value) ? "null" : take_gchar(jsc_value_to_string(value));
            g_object_unref(value);
            (*cb)(text);
        },
        callback);
}

bool GtkWindowDriver::activate_menu_item(std::string_view id_or_label) {
    auto it = impl_.menu_items.find(id_or_label);
    if (it == impl_.menu_items.end()) return false;
    gtk_menu_item_activate(GTK_MENU_ITEM(it->second));
    return true;
}

void GtkWindowDriver::navigate(std::string_view label, std::string uri) {
    if (auto* w = impl_.find(label); w && w->view) webkit_web_view_load_uri(w->view, uri.c_str());
}

void GtkWindowDriver::save_screenshot(std::string_view label, std::string png_path,
                                      std::function<void(Status)> done) {
    auto* w = impl_.find(label);
    if (!w || !w->window || !w->view) {
        done(fail("no window " + std::string(label)));
        return;
    }
    struct Job {
        GtkWindowHandle* window;
        std::string path;
        std::function<void(Status)> done;
    };
    // The window's own drawing holds the menu bar; the page comes from the web view's snapshot, since the
    // view may draw through the compositor.
    webkit_web_view_get_snapshot(
        w->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Job> job(static_cast<Job*>(data));
            GError* error = nullptr;
            cairo_surface_t* page =
                webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (page == nullptr) {
                std::string text = error ? error->message : "snapshot failed";
                if (error) g_error_free(error);
                job->done(fail(text));
                return;
            }
            GtkWidget* window = job->window->window;
            int width = gtk_widget_get_allocated_width(window),
                height = gtk_widget_get_allocated_height(window);
            cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
            cairo_t* cr = cairo_create(image);
            gtk_widget_draw(window, cr);
            int x = 0, y = 0;
            gtk_widget_translate_coordinates(GTK_WIDGET(job->window->view), window, 0, 0, &x, &y);
            cairo_set_source_surface(cr, page, x, y);
            cairo_paint(cr);
            cairo_destroy(cr);
            cairo_status_t written = cairo_surface_write_to_png(image, job->path.c_str());
            cairo_surface_destroy(image);
            cairo_surface_destroy(page);
            if (written != CAIRO_STATUS_SUCCESS)
                job->done(fail(cairo_status_to_string(written)));
            else
                job->done({});
        },
        new Job{w, std::move(png_path), std::move(done)});
}

int GtkWindowDriver::refused_navigations() const {
    return impl_.refused;
}

void GtkWindowDriver::on_page_loaded(std::function<void(std::string_view, std::string)> callback) {
    impl_.page_loaded = std::move(callback);
}

void GtkWindowDriver::answer_dialogs(DialogAnswers answers) {
    impl_.dialogs = std::move(answers);
}

void GtkWindowDriver::on_download_finished(std::function<void(std::string path)> callback) {
    impl_.download_done = std::move(callback);
}

bool GtkWindowDriver::press_key(std::string_view label, const std::string& accelerator) {
    auto* w = impl_.find(label);
    guint key = 0;
    GdkModifierType mods{};
    gtk_accelerator_parse(accelerator.c_str(), &key, &mods);
    if (!w || !w->window || key == 0) return false;
    GdkWindow* surface = gtk_widget_get_window(w->window);
    GdkDisplay* display = gdk_window_get_display(surface);
    GdkKeymapKey* codes = nullptr;
    gint count = 0;
    gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), key, &codes, &count);
    for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
        GdkEvent* event = gdk_event_new(type);
        event->key.window = GDK_WINDOW(g_object_ref(surface));
        event->key.time = GDK_CURRENT_TIME;
        event->key.state = mods;
        event->key.keyval = (mods & GDK_SHIFT_MASK) ? gdk_keyval_to_upper(key) : key;
        event->key.hardware_keycode = count > 0 ? static_cast<guint16>(codes[0].keycode) : 0;
        event->key.group = count > 0 ? static_cast<guint8>(codes[0].group) : 0;
        gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
        gtk_main_do_event(event);
        gdk_event_free(event);
    }
    g_free(codes);
    return true;
}

std::optional<std::string> GtkWindowDriver::menu_shortcut(std::string_view id_or_label) {
    auto it = impl_.menu_items.find(id_or_label);
    if (it == impl_.menu_items.end()) return std::nullopt;
    // What the entry's label shows: its accelerators marked visible.
    std::string shown;
    GList* closures = gtk_widget_list_accel_closures(it->second);
    for (GList* c = closures; c != nullptr; c = c->next) {
        auto* closure = static_cast<GClosure*>(c->data);
        GtkAccelGroup* group = gtk_accel_group_from_accel_closure(closure);
        GtkAccelKey* key = group ? gtk_accel_group_find(group, &is_closure, closure) : nullptr;
        if (key && (key->accel_flags & GTK_ACCEL_VISIBLE))
            shown += take_gchar(gtk_accelerator_get_label(key->accel_key, key->accel_mods));
    }
    g_list_free(closures);
    return shown;
}

int GtkWindowDriver::full_screen_toggles(std::string_view label) {
    auto* w = impl_.find(label);
    return w ? w->full_screen_toggles : 0;
}

int GtkWindowDriver::icon_width(std::string_view label) {
    auto* w = impl_.find(label);
    GdkPixbuf* icon = w && w->window ? gtk_window_get_icon(GTK_WINDOW(w->window)) : nullptr;
    return icon ? gdk_pixbuf_get_width(icon) : 0;
}

}  // namespace kelmo::gui

#endif
