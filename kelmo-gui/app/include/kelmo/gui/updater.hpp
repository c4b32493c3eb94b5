#pragma once
// The desktop updater behind "plugin:updater|check" and "plugin:updater|download_and_install".
//
// Check: asks the release feed (the configured endpoint, the running version in place of
// "{{current_version}}") with the interface's headers; status 204, or a release whose version is not newer
// than the running one (semantic-version order), means no update; otherwise the JSON release is held under a
// handle id and answered as {rid, version, currentVersion, date, body, rawJson}. Only held releases install.
// Download and install: checks the signature's trusted comment first, then streams the release's `url`
// (at most `kMaxReleaseBytes`) through the signature check into a private file, reporting "Started",
// "Progress" and "Finished" on the event the page names (`onEvent`). The minisign `signature` must match the
// configured public key and its trusted comment name the offered version, newer than the running one; the
// file, in a fresh private folder (0700), goes to the installer launcher only once it has proven whole and
// signed (else it is removed), and the application ends. The bearer token goes only to the feed's own origin.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sodium.h>

#include "kelmo/core/error.hpp"
#include "kelmo/core/json.hpp"
#include "kelmo/gui/shell.hpp"

namespace kelmo::gui {

using HeaderPairs = std::vector<std::pair<std::string, std::string>>;

struct HttpAnswer {
    long status = 0;
    std::string body;
};

// The largest release the updater takes (an AppImage of the application is far smaller).
inline constexpr std::size_t kMaxReleaseBytes = std::size_t{512} << 20;

// `on_start` gets the content length when the response announces one; `on_chunk` each piece of the body.
// With `on_data` the body goes there piece by piece instead of into the answer (false ends the transfer);
// a body above `max_bytes` fails the request.
struct DownloadCallbacks {
    std::function<void(std::optional<std::uint64_t> content_length)> on_start;
    std::function<void(std::size_t chunk_length)> on_chunk;
    std::function<bool(std::string_view piece)> on_data;
    std::optional<std::size_t> max_bytes;
};

class UpdateHttp {
  public:
    virtual ~UpdateHttp() = default;
    virtual Result<HttpAnswer> get(const std::string& url, const HeaderPairs& headers, long timeout_ms,
                                   const DownloadCallbacks& callbacks) = 0;
};

// Runs a verified installer. The real one starts the file as a detached process.
class InstallerLauncher {
  public:
    virtual ~InstallerLauncher() = default;
    virtual Status launch(const std::filesystem::path& installer) = 0;
};

std::unique_ptr<UpdateHttp> curl_update_http();
std::unique_ptr<InstallerLauncher> process_installer_launcher();
// The launcher a run uses: the process launcher, or with KELMO_UPDATER_LAUNCHER=record:<file> one that only
// appends the verified installer's path as a line to <file> and runs nothing (test runs). Any other value
// gives a launcher that refuses every install.
std::unique_ptr<InstallerLauncher> installer_launcher_from_environment();

// A minisign signature checked piece by piece as a file arrives. `start` checks the key and the trusted
// comment (its global signature covers the file's signature too, so the comment is the signer's before any
// of the file is seen); `finish` checks the file. The prehashed "ED" form (minisign's default) needs only a
// running hash; the legacy "Ed" form keeps the pieces until `finish`.
class MinisignCheck {
  public:
    static Result<MinisignCheck> start(std::string_view signature_base64, std::string_view pubkey_base64);
    const std::string& trusted_comment() const { return trusted_comment_; }
    void add(std::span<const std::uint8_t> piece);
    Status finish();

  private:
    MinisignCheck() = default;
    bool prehashed_ = false;
    std::array<std::uint8_t, 32> public_key_{};
    std::array<std::uint8_t, 64> signature_{};
    std::string trusted_comment_;
    crypto_generichash_state hash_{};
    std::vector<std::uint8_t> whole_;
};

// Checks a minisign signature (the .minisig file's text, base64-wrapped as the feed carries it) of `data`
// against a public key (the public-key file's text, base64-wrapped). Both the legacy "Ed" and the prehashed
// "ED" forms are accepted; the trusted comment's global signature is checked too. Answers the verified
// trusted comment.
Result<std::string> verify_minisign(std::span<const std::uint8_t> data, std::string_view signature_base64,
                                    std::string_view pubkey_base64);

// The release version a trusted comment names: the word after "version " (our release tooling signs with
// the trusted comment "version <semver>", alone or beside minisign's own "timestamp:" and "file:" parts).
std::optional<std::string> signed_release_version(std::string_view trusted_comment);

// "scheme://host:port" of an http(s) address (default ports filled in), or nothing.
std::optional<std::string> url_origin(std::string_view url);

struct UpdaterSettings {
    std::string endpoint;
    std::string pubkey_base64;
    std::string current_version;
    std::filesystem::path download_root;  // where the private folder of a download is made
};

// The settings of this build: the configured feed and key; KELMO_UPDATER_ENDPOINT and KELMO_UPDATER_PUBKEY
// replace them (test services and throwaway keys).
UpdaterSettings updater_settings_from_build();

class Updater {
  public:
    Updater(UpdaterSettings settings, std::unique_ptr<UpdateHttp> http,
            std::unique_ptr<InstallerLauncher> launcher);

    // The check's answer as JSON text ("null" when no update is offered).
    Result<std::string> check(const HeaderPairs& headers, long timeout_ms);
    // Downloads, verifies and launches release `rid`; `emit_event` gets each progress event as JSON text.
    // Returns the installer's path once it has been started.
    Result<std::filesystem::path> download_and_install(std::int64_t rid, const HeaderPairs& headers,
                                                       long timeout_ms,
                                                       const std::function<void(std::string)>& emit_event);

  private:
    UpdaterSettings settings_;
    std::unique_ptr<UpdateHttp> http_;
    std::unique_ptr<InstallerLauncher> launcher_;
    std::mutex mutex_;
    std::map<std::int64_t, json::Value> releases_;
    std::int64_t next_rid_ = 1;
};

// The shell's updater handler around `updater`: both calls run off the main thread; after a successful
// install the application quits.
UpdaterHandler make_updater_handler(std::shared_ptr<Updater> updater);

}  // namespace kelmo::gui
