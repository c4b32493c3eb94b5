// Drives the real desktop window (run it under xvfb-run): the page loads from kelmo://localhost/, commands
// round-trip through the bridge, events arrive, other origins are refused, a screenshot is saved, the menu's
// shortcuts and the window icon are checked, and Ctrl+Q ends it.
//
//   kelmo-window-check <screenshot.png> [--scenario <file.js>]...
//
// With KELMO_FAKE_CLOUD_URL set (the fake cloud service's loopback address) the window also signs in to it
// and waits for the signed-in view. Each scenario then runs in the signed-in page: the file is the body of
// an async function (with `BASE`, the fake's address, in scope) that returns
// `{ checks: [{ ok, what, detail }] }`; every entry prints as one check. A scenario that also returns
// `screenshot: "<name>"` gets the window saved as `window-<name>.png` beside the main screenshot and then
// runs again with `SHOT` (0 on its first run) one higher, so it can show one screen per run. A scenario's
// downloads are saved without asking (see `answer_scenario_downloads`). Prints one line per check and exits
// 0 when all pass.

#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "kelmo/core/json.hpp"
#include "kelmo/gui/app_config.hpp"
#include "kelmo/gui/app_wiring.hpp"
#include "kelmo/gui/gtk_shell.hpp"
#include "kelmo/gui/window_driver.hpp"

using namespace kelmo::gui;

namespace {

GtkShell* shell = nullptr;
// What the checks do in place of a user.
WindowDriver* driver = nullptr;
std::string screenshot;
std::string fake_cloud_url;
std::vector<std::string> scenarios;
int failures = 0;

void check(bool ok, const std::string& what, const std::string& detail = "") {
    std::printf("%s %s%s%s\n", ok ? "ok  " : "FAIL", what.c_str(), detail.empty() ? "" : ": ",
                detail.c_str());
    std::fflush(stdout);
    if (!ok) ++failures;
}

// Ends the event loop; `main` then stops the application's threads and returns the verdict.
void finish() {
    shell->quit();
}

using Step = std::function<void(std::function<void()> next)>;

void run_steps(std::vector<Step> steps, std::size_t i = 0) {
    if (i == steps.size()) return finish();
    auto step = steps[i];
    step([steps = std::move(steps), i]() mutable { run_steps(std::move(steps), i + 1); });
}

// Runs a script and hands its JSON result (or "ERROR: ...") to `then`.
void js(std::string body, std::function<void(const std::string&)> then) {
    driver->run_javascript("main", std::move(body), [then](kelmo::Result<std::string> result) {
        then(result ? *result : "ERROR: " + result.error().message());
    });
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Calls `then` once the window has refused `count` more addresses than `from`.
void when_refused(int from, int count, std::function<void()> then) {
    auto* state = new std::tuple<int, int, std::function<void()>>(from, count, std::move(then));
    g_timeout_add(
        20,
        [](gpointer data) -> gboolean {
            auto* s = static_cast<std::tuple<int, int, std::function<void()>>*>(data);
            if (driver->refused_navigations() < std::get<0>(*s) + std::get<1>(*s)) return G_SOURCE_CONTINUE;
            std::get<2> (*s)();
            delete s;
            return G_SOURCE_REMOVE;
        },
        state);
}

const char* kWaitForPage = R"JS(
  while (typeof window.__KELMO__ !== 'object' || document.readyState !== 'complete' ||
         !document.getElementById('root')?.childElementCount)
    await new Promise((r) => setTimeout(r, 25));
  const engine = await window.__KELMO__.invoke('engine_status', {});
  const profiles = await window.__KELMO__.invoke('list_profiles', {});
  return { href: location.href, title: document.title, bridge: typeof window.__KELMO__,
           engine: JSON.stringify(engine), profiles: profiles.length };
)JS";

// Points the page at the fake service, fills in the sign-in form as a user would (React reads the input
// events), submits it and waits for the signed-in view or an error notice; `ms` is the time from the submit
// to that view, the figure bench/sign-in.sh sets beside the browser's. With KELMO_WINDOW_CHECK_REMEMBER=1 it
// asks to be remembered, so that the session goes to the protected store's lasting part (the keyring).
const char* kSignIn = R"JS(
  localStorage.setItem('kelmo_api_base_url', BASE);
  const deadline = Date.now() + 30000;
  const until = async (find) => {
    for (let found = find(); ; found = find()) {
      if (found || Date.now() > deadline) return found;
      await new Promise((r) => setTimeout(r, 25));
    }
  };
  const form = await until(() => document.querySelector('form[aria-label="Sign in"]'));
  if (!form) return { error: 'no sign-in form' };
  const type = (input, value) => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, value);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  };
  type(form.querySelector('input[name="username"]'), 'operator');
  type(form.querySelector('input[name="password"]'), 'operator-pass');
  const remember = form.querySelector('input[type="checkbox"]');
  if (remember && remember.checked !== REMEMBER) remember.click();
  const submitted = performance.now();
  form.querySelector('button[type="submit"]').click();
  const shown = await until(() => document.querySelector('[data-testid="user-pill"]') ??
                                  document.querySelector('form[aria-label="Sign in"] [role="alert"]'));
  return { pill: shown?.dataset.testid === 'user-pill' ? shown.textContent : null,
           alert: shown?.getAttribute('role') === 'alert' ? shown.textContent : null,
           tabs: document.querySelectorAll('.workspace-tabs button').length,
           ms: Math.round(performance.now() - submitted) };
)JS";

// Clicks Help > Check for Updates and waits for the prompt's answer; while the update gate is still closed
// it dismisses the prompt (so a stale answer is never read) and tries again.
void check_updates_from_menu(std::function<void()> next, int attempts_left) {
    if (!driver->activate_menu_item("help_check_for_updates")) {
        check(false, "the Help menu has Check for Updates");
        return next();
    }
    js(R"JS(
      const deadline = Date.now() + 20000;
      const title = () => document.querySelector('[data-testid="desktopUpdatePrompt"] h3')?.textContent;
      while (Date.now() < deadline && !['No update available', 'Update failed'].includes(title()))
        await new Promise((r) => setTimeout(r, 25));
      const error = document.querySelector('[data-testid="desktopUpdateError"]')?.textContent ?? null;
      if (error === 'Desktop OTA is not enabled for this account yet.') {
        document.querySelector('[data-testid="desktopUpdatePrompt"] button:last-child')?.click();
        await new Promise((r) => setTimeout(r, 100));
        return { gateClosed: true };
      }
      return { title: title() ?? null, error };
    )JS",
       [next, attempts_left](const std::string& r) {
           if (contains(r, "\"gateClosed\":true") && attempts_left > 0)
               return check_updates_from_menu(next, attempts_left - 1);
           check(contains(r, "\"title\":\"No update available\"") && contains(r, "\"error\":null"),
                 "the update check from the menu reaches the feed and finds no update", r);
           next();
       });
}

// Clicks a View menu item once the page listens for its command; `then` gets whether the item exists and
// the payload the page received.
void click_view_menu(const std::string& item, std::function<void(bool, const std::string&)> then) {
    js(R"JS(
      window.__listening = false;
      window.__viewCommand = new Promise((resolve) => {
        window.__KELMO__.listen('kelmo-view-command', (e) => resolve(e.payload)).then((stop) => {
          window.__stopViewCommand = stop;
          window.__listening = true;
        });
      });
      while (!window.__listening) await new Promise((r) => setTimeout(r, 10));
      return true;
    )JS",
       [item, then](const std::string&) {
           if (!driver->activate_menu_item(item)) return then(false, "");
           js("const payload = await window.__viewCommand; window.__stopViewCommand(); return payload;",
              [then](const std::string& r) { then(true, r); });
       });
}

// A screenshot name a scenario asked for, when it is a plain name: lower-case letters, digits and dashes.
bool plain_name(const std::string& name) {
    if (name.empty() || name.size() > 64) return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
    return true;
}

// Runs one scenario file in the signed-in page and prints the checks it returns; a screenshot it asks for
// is saved and the scenario run again with the next `SHOT`.
void run_scenario(const std::string& path, std::function<void()> next, int shot = 0) {
    std::ifstream file(path);
    std::stringstream body;
    body << file.rdbuf();
    if (!file) {
        check(false, "scenario " + path + " can be read");
        return next();
    }
    std::string script = "const BASE = " + kelmo::json::quote(fake_cloud_url) +
                         ";\nconst SHOT = " + std::to_string(shot) + ";\n" + body.str();
    js(script, [path, next, shot](const std::string& r) {
        auto parsed = kelmo::json::parse(r);
        const kelmo::json::Value* found = parsed ? parsed->find("checks") : nullptr;
        const kelmo::json::Array* list = found ? found->as_array() : nullptr;
        if (!list || list->empty()) {
            check(false, "scenario " + path + " returns its checks", r);
            return next();
        }
        for (const kelmo::json::Value& entry : *list) {
            const auto text = [&entry](std::string_view key) {
                const kelmo::json::Value* member = entry.find(key);
                const std::string* value = member ? member->as_string() : nullptr;
                return value ? *value : std::string();
            };
            const kelmo::json::Value* ok = entry.find("ok");
            const std::string what = text("what");
            check(ok && ok->as_bool() && *ok->as_bool(), what.empty() ? path : what, text("detail"));
        }
        const kelmo::json::Value* asked = parsed->find("screenshot");
        const std::string* name = asked ? asked->as_string() : nullptr;
        if (!name) return next();
        if (!plain_name(*name) || shot >= 32) {
            check(false, "scenario " + path + " asks for a screenshot with a plain name", *name);
            return next();
        }
        const std::string file =
            (std::filesystem::path(screenshot).parent_path() / ("window-" + *name + ".png")).string();
        driver->save_screenshot("main", file, [path, next, shot, file](kelmo::Status saved) {
            check(saved.has_value(), "screenshot saved to " + file, saved ? "" : saved.error().message());
            run_scenario(path, next, shot + 1);
        });
    });
}

// --- the keyboard, the menu's shortcuts and the icon ---------------------------------------------------

bool quit_by_shortcut = false;  // Ctrl+Q was pressed as the last step
bool quit_fallback_ran = false;

// Calls `then` once `ready` holds, looking every 20 ms.
void when(std::function<bool()> ready, std::function<void()> then) {
    using State = std::pair<std::function<bool()>, std::function<void()>>;
    g_timeout_add(
        20,
        [](gpointer data) -> gboolean {
            auto* state = static_cast<State*>(data);
            if (!state->first()) return G_SOURCE_CONTINUE;
            auto go = std::move(state->second);
            delete state;
            go();
            return G_SOURCE_REMOVE;
        },
        new State(std::move(ready), std::move(then)));
}

// Records every keydown the page sees; `window.__prevent` names one key the page then handles itself.
const char* kKeyLog = R"JS(
  window.__keys = [];
  if (!window.__keyLog) {
    window.__keyLog = true;
    document.addEventListener('keydown', (e) => {
      window.__keys.push((e.ctrlKey ? 'Ctrl+' : '') + (e.shiftKey ? 'Shift+' : '') + e.key);
      if (window.__prevent === e.key) {
        e.preventDefault();
        window.__prevent = null;
      }
    }, true);
  }
)JS";

// Waits until the page has seen the key `KEY`.
const char* kSawKey = R"JS(
  const deadline = Date.now() + 10000;
  while (!window.__keys.includes(KEY) && Date.now() < deadline) await new Promise((r) => setTimeout(r, 20));
)JS";

std::string saw_key(const std::string& key) {
    return "const KEY = " + kelmo::json::quote(key) + ";" + kSawKey;
}

void check_menu_shortcuts_and_icon(std::function<void()> next) {
    const std::pair<const char*, const char*> shown[] = {
        {"Close Window", "Ctrl+W"},
        {"Exit", "Ctrl+Q"},
        {"Undo", "Ctrl+Z"},
        {"Redo", "Shift+Ctrl+Z"},
        {"Cut", "Ctrl+X"},
        {"Copy", "Ctrl+C"},
        {"Paste", "Ctrl+V"},
        {"Select All", "Ctrl+A"},
        {"Toggle Full Screen", "F11"},
        {"Minimize", ""},
        {"About KELMO Dererirazev Ovazova", ""},
        {"view_zoom_in", ""},
        {"view_zoom_out", ""},
        {"view_zoom_reset", ""},
        {"view_text_larger", ""},
        {"view_text_smaller", ""},
        {"view_text_reset", ""},
        {"view_toggle_inspection", ""},
        {"help_check_for_updates", ""},
        {"help_open_hardware_logs", ""},
    };
    std::string wrong;
    for (auto [entry, shortcut] : shown) {
        auto got = driver->menu_shortcut(entry);
        if (got != shortcut) wrong += std::string(entry) + " shows '" + got.value_or("(no entry)") + "'; ";
    }
    check(wrong.empty(), "the predefined menu entries show their standard shortcuts, the program's own none",
          wrong);
    check(driver->icon_width("main") == 512, "setup replaced the built-in icon with the 512-pixel one",
          std::to_string(driver->icon_width("main")));
    next();
}

void check_editing_keys_in_a_field(std::function<void()> next) {
    js(std::string(kKeyLog) + R"JS(
      document.getElementById('kelmo-keys')?.remove();
      const field = Object.assign(document.createElement('input'), { id: 'kelmo-keys', value: 'pressure level' });
      document.body.append(field);
      field.focus();
      field.setSelectionRange(3, 3);
      return { focused: document.activeElement === field };
    )JS",
       [next](const std::string& ready) {
           driver->press_key("main", "<Primary>a");
           js(saw_key("Ctrl+a") + R"JS(
             const field = document.getElementById('kelmo-keys');
             const got = { keys: window.__keys, start: field.selectionStart, end: field.selectionEnd };
             field.remove();
             return got;
           )JS",
              [next, ready](const std::string& r) {
                  check(contains(ready, "\"focused\":true") && contains(r, "\"keys\":[\"Ctrl+a\"]") &&
                            contains(r, "\"start\":0,\"end\":14"),
                        "Ctrl+A in a text field reaches the page and selects the field's text", ready + r);
                  next();
              });
       });
}

// A shortcut the page handles itself runs nothing more: Ctrl+A outside a field, kept by the page, leaves
// the document unselected (the menu's Select All would select it all). The window handles keys in order,
// so once F11 has toggled full screen the Ctrl+A before it is through as well. Without a window manager
// (as under Xvfb) the window never reports full screen, so the check counts the toggle itself.
void check_page_handled_shortcut_then_full_screen(std::function<void()> next) {
    js(std::string(kKeyLog) + R"JS(
      document.activeElement?.blur();
      getSelection().removeAllRanges();
      window.__prevent = 'a';
      return true;
    )JS",
       [next](const std::string&) {
           const int before = driver->full_screen_toggles("main");
           driver->press_key("main", "<Primary>a");
           driver->press_key("main", "F11");
           when([before] { return driver->full_screen_toggles("main") > before; },
                [next, before] {
                    const int toggles = driver->full_screen_toggles("main") - before;
                    js(saw_key("F11") +
                           "return { keys: window.__keys, selected: getSelection().toString().length };",
                       [next, toggles](const std::string& r) {
                           check(contains(r, "\"keys\":[\"Ctrl+a\",\"F11\"]") && toggles == 1,
                                 "F11 reaches the page, then toggles full screen once",
                                 r + " toggles " + std::to_string(toggles));
                           check(contains(r, "\"selected\":0"),
                                 "a shortcut the page handles itself does not run the menu entry", r);
                           next();
                       });
                });
       });
}

// The last step: Ctrl+Q ends the event loop, and `main` reports whether it did.
void quit_by_ctrl_q(std::function<void()>) {
    quit_by_shortcut = true;
    driver->press_key("main", "<Primary>q");
    g_timeout_add_seconds(
        30,
        [](gpointer) -> gboolean {
            quit_fallback_ran = true;
            finish();
            return G_SOURCE_REMOVE;
        },
        nullptr);
}

std::vector<Step> keyboard_checks() {
    return {check_menu_shortcuts_and_icon, check_editing_keys_in_a_field,
            check_page_handled_shortcut_then_full_screen, quit_by_ctrl_q};
}

// Scenarios' downloads: the save dialog is answered with a file of the suggested name in one folder, and
// each finished download reaches the page as {name, size, hex} (hex: its first 4096 bytes) in
// `window.__kelmoDownloads`, so a scenario can check what was written to disk.
void answer_scenario_downloads() {
    const std::filesystem::path folder = std::filesystem::absolute(screenshot + ".downloads");
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    DialogAnswers answers;
    answers.save_path = [folder](const std::string& name) -> std::optional<std::string> {
        const std::filesystem::path file = std::filesystem::path(name).filename();
        if (file.empty() || file == "." || file == "..") return std::nullopt;
        return (folder / file).string();
    };
    driver->answer_dialogs(answers);
    driver->on_download_finished([](std::string path) {
        std::ifstream in(path, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::string hex;
        for (std::size_t i = 0; i < bytes.size() && i < 4096; ++i) {
            static const char digits[] = "0123456789abcdef";
            const auto byte = static_cast<unsigned char>(bytes[i]);
            hex += digits[byte >> 4];
            hex += digits[byte & 15];
        }
        const std::string name = std::filesystem::path(path).filename().string();
        js("(window.__kelmoDownloads = window.__kelmoDownloads || []).push({ name: " +
               kelmo::json::quote(name) + ", size: " + std::to_string(bytes.size()) +
               ", hex: " + kelmo::json::quote(hex) + " }); return true;",
           [](const std::string&) {});
    });
}

void check_page_loaded(std::function<void()> next) {
    js(kWaitForPage, [next](const std::string& r) {
        check(contains(r, "\"href\":\"kelmo://localhost/index.html\""),
              "the page loads from kelmo://localhost/", r);
        check(contains(r, "\"title\":\"KELMO Dererirazev Ovazova\""), "the page title is the product name");
        check(contains(r, "\"bridge\":\"object\""), "the bridge is injected");
        check(contains(r, "kelmo-core synthetic DSP") && !contains(r, "\"profiles\":0"),
              "the page shows engine_status and list_profiles");
        next();
    });
}

void check_bridge_answers(std::function<void()> next) {
    js(R"JS(
      const status = await window.__KELMO__.invoke('engine_status', { ignored: true });
      const unknown = await window.__KELMO__.invoke('Engine_Status', {}).then(() => 'answered', (e) => e);
      const plugin = await window.__KELMO__.invoke('plugin:window|set_title', {}).then(() => 'answered', (e) => e);
      const query = await window.__KELMO__.invoke('plugin:window|title', {}).then(() => 'answered', (e) => e);
      const bytes = await window.__KELMO__.invoke('list_local_measurements', new Uint8Array([1, 2]))
        .then(() => 'answered', (e) => e);
      return { engine: status.engine, unknown, plugin, query, bytes };
    )JS",
       [next](const std::string& r) {
           check(contains(r, "\"engine\":\"kelmo-core synthetic DSP\""), "engine_status round-trips", r);
           check(contains(r, "\"unknown\":\"Command Engine_Status not found\""),
                 "an unknown name is refused");
           check(contains(r, "\"plugin\":\"plugin:window|set_title not allowed\""),
                 "a shell command outside the grant is refused");
           check(contains(r, "\"query\":\"plugin:window|title is not offered by this shell\""),
                 "a granted window query this shell does not carry out says so");
           check(contains(r,
                          "\"bytes\":\"invalid args `request` for command `list_local_measurements`: "
                          "command list_local_measurements expected a value for key request but the IPC "
                          "call used a bytes payload\""),
                 "a typed array travels as a raw payload", r);
           next();
       });
}

void check_view_menu_commands(std::function<void()> next) {
    click_view_menu("view_zoom_in", [next](bool clicked, const std::string& r) {
        check(clicked, "the View menu has Zoom In");
        check(r == "\"view_zoom_in\"", "a menu click arrives as kelmo-view-command", r);
        // The scenarios and their screenshots take the page at its default zoom again.
        click_view_menu("view_zoom_reset", [next](bool clicked, const std::string& r) {
            check(clicked, "the View menu has Reset Zoom");
            check(r == "\"view_zoom_reset\"", "Reset Zoom arrives as kelmo-view-command", r);
            next();
        });
    });
}

void check_native_events(std::function<void()> next) {
    js(R"JS(
      let stop;
      const got = new Promise((resolve) => {
        window.__KELMO__.listen('hardware-status', (e) => resolve(e.payload)).then((u) => { stop = u; });
      });
      while (!stop) await new Promise((r) => setTimeout(r, 10));
      await window.__KELMO__.invoke('request_hardware_refresh', { request: { kind: 'audio', reason: 'manual' } });
      const payload = await got;
      stop();
      return { checking: typeof payload.checking, shown: true };
    )JS",
       [next](const std::string& r) {
           check(contains(r, "\"checking\":\"boolean\"") && contains(r, "\"shown\":true"),
                 "a native event reaches the page's listeners", r);
           next();
       });
}

void check_screenshot(std::function<void()> next) {
    driver->save_screenshot("main", screenshot, [next](kelmo::Status saved) {
        check(saved.has_value(), "screenshot saved to " + screenshot, saved ? "" : saved.error().message());
        next();
    });
}

void check_download_and_confirm(std::function<void()> next) {
    const std::string target = std::filesystem::absolute(screenshot + ".download.txt").string();
    std::remove(target.c_str());
    auto* suggested = new std::string;
    DialogAnswers answers;
    answers.save_path = [target, suggested](const std::string& name) -> std::optional<std::string> {
        *suggested = name;
        return target;
    };
    answers.confirm = [](const std::string& message) { return message == "Delete 2 measurements?"; };
    driver->answer_dialogs(answers);
    driver->on_download_finished([next, target, suggested](std::string path) {
        std::string content;
        if (FILE* f = std::fopen(target.c_str(), "rb")) {
            char buf[64];
            content.assign(buf, std::fread(buf, 1, sizeof buf, f));
            std::fclose(f);
        }
        check(path == target && content == "pressure,1.5\n" && *suggested == "result.csv",
              "a blob download is saved where the save dialog says", path + " " + *suggested);
        next();
    });
    js(R"JS(
      const yes = confirm('Delete 2 measurements?');
      const no = confirm('Something else?');
      const link = document.createElement('a');
      link.href = URL.createObjectURL(new Blob(['pressure,1.5\n'], { type: 'text/csv' }));
      link.download = 'result.csv';
      document.body.append(link);
      link.click();
      return { yes, no };
    )JS",
       [](const std::string& r) {
           check(r == "{\"yes\":true,\"no\":false}", "confirm() answers the page", r);
       });
}

void check_refused_navigations(std::function<void()> next) {
    int before = driver->refused_navigations();
    js("const opened = window.open('https://example.invalid/'); location.href = "
       "'https://example.invalid/';"
       "return { opened: opened === null };",
       [next, before](const std::string& r) {
           check(contains(r, "\"opened\":true"), "the page cannot open a second window", r);
           when_refused(before, 1, [next, before] {
               driver->navigate("main", "http://127.0.0.1:9/");
               when_refused(before, 2, [next] {
                   js("return { href: location.href, bridge: typeof window.__KELMO__ };",
                      [next](const std::string& r) {
                          check(contains(r, "\"href\":\"kelmo://localhost/index.html\"") &&
                                    contains(r, "\"bridge\":\"object\""),
                                "new windows and other origins are refused; the page stays", r);
                          int framed = driver->refused_navigations();
                          js("const frame = document.createElement('iframe');"
                             "frame.src = 'https://example.invalid/frame'; document.body.append(frame);"
                             "return true;",
                             [next, framed](const std::string&) {
                                 when_refused(framed, 1, [next] {
                                     check(true, "a frame of another origin is refused");
                                     next();
                                 });
                             });
                      });
               });
           });
       });
}

std::vector<Step> checks() {
    std::vector<Step> steps{check_page_loaded, check_bridge_answers, check_view_menu_commands,
                            check_native_events};
    if (!fake_cloud_url.empty()) {
        steps.push_back([](auto next) {
            const char* remember = std::getenv("KELMO_WINDOW_CHECK_REMEMBER");
            std::string script =
                "const BASE = " + kelmo::json::quote(fake_cloud_url) +
                "; const REMEMBER = " + (remember && std::string_view(remember) == "1" ? "true" : "false") +
                ";" + kSignIn;
            js(script, [next](const std::string& r) {
                check(contains(r, "\"pill\":\"operator · OPERATOR\"") && !contains(r, "\"tabs\":0"),
                      "the window signs in to the fake cloud service and shows the signed-in view", r);
                next();
            });
        });
        // Help > Check for Updates asks the native updater, whose feed (the fake) offers nothing. Until the
        // service's capabilities have arrived after sign-in the interface answers that updates are off, so
        // the menu is tried again until the feed itself answers.
        steps.push_back([](auto next) { check_updates_from_menu(next, 100); });
        steps.push_back([](auto next) {
            answer_scenario_downloads();
            next();
        });
        for (const std::string& path : scenarios)
            steps.push_back([path](auto next) { run_scenario(path, next); });
    }
    for (Step step : {check_screenshot, check_download_and_confirm, check_refused_navigations})
        steps.push_back(std::move(step));
    for (auto& step : keyboard_checks()) steps.push_back(std::move(step));
    return steps;
}

}  // namespace

int main(int argc, char** argv) {
    const char* usage = "usage: kelmo-window-check <screenshot.png> [--scenario <file.js>]...\n";
    if (argc < 2 || argc % 2 != 0) {
        std::fprintf(stderr, "%s", usage);
        return 2;
    }
    screenshot = argv[1];
    for (int i = 2; i + 1 < argc; i += 2) {
        if (std::string_view(argv[i]) != "--scenario") {
            std::fprintf(stderr, "%s", usage);
            return 2;
        }
        scenarios.emplace_back(argv[i + 1]);
    }
    if (const char* url = std::getenv("KELMO_FAKE_CLOUD_URL"); url && *url) fake_cloud_url = url;
    auto config = build_app_config(embedded_assets());
    if (!config) {
        std::fprintf(stderr, "%s\n", config.error().message().c_str());
        return 1;
    }
    const kelmo::hw::Rig rig = kelmo::hw::rig_from_environment();
    const kelmo::hw::ScopedAudioHost audio_host(rig.audio_host);
    AppDefinition definition = application_definition(rig);
    auto created = GtkShell::create(*config, definition);
    if (!created) {
        std::fprintf(stderr, "%s\n", created.error().message().c_str());
        return 1;
    }
    shell = created->get();
    driver = &shell->driver();
    check(shell->window("main") != nullptr, "the window \"main\" exists");
    check(driver->icon_width("main") == 16, "the window opens with the built-in 16-pixel icon",
          std::to_string(driver->icon_width("main")));
    bool started = false;
    driver->on_page_loaded([&started](std::string_view label, std::string uri) {
        if (started || label != "main" || !uri.starts_with("kelmo://localhost/")) return;
        started = true;
        run_steps(checks());
    });
    // A safety net for a page that never loads; the checks themselves wait on events, not on time.
    g_timeout_add_seconds(
        90 + 120 * static_cast<guint>(scenarios.size()),
        [](gpointer) -> gboolean {
            check(false, "the checks finished in time");
            finish();
            return G_SOURCE_REMOVE;
        },
        nullptr);
    auto ran = shell->run();
    if (!ran) check(false, "the window ran", ran.error().message());
    if (quit_by_shortcut) check(!quit_fallback_ran, "Ctrl+Q ends the application");
    shut_down_app(shell->app());
    std::printf("%s\n", failures == 0 ? "window check passed" : "window check FAILED");
    return failures == 0 ? 0 : 1;
}
