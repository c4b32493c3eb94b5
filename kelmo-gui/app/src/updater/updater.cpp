#include "kelmo/gui/updater.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "cloud/http_client.hpp"
#include "kelmo/build_settings.hpp"
#include "kelmo/core/debug_text.hpp"
#include "kelmo/gui/api_proxy.hpp"
#include "kelmo/gui/app_config.hpp"
#include "kelmo/gui/async_runtime.hpp"
#include "updater/release_version.hpp"

extern char** environ;

namespace kelmo::gui {

namespace {

Result<std::vector<std::uint8_t>> decode_base64(std::string_view text, std::string_view what) {
    std::vector<std::uint8_t> out(text.size());
    std::size_t length = 0;
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        return fail(fmt::format("{} is not valid base64", what));
    out.resize(length);
    return out;
}

std::vector<std::string> text_lines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        std::string line(
            text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) lines.push_back(std::move(line));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return lines;
}

constexpr std::string_view kTrustedPrefix = "trusted comment: ";

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

Result<HeaderPairs> read_headers(const json::Value& args) {
    HeaderPairs headers;
    const json::Value* list = args.find("headers");
    if (!list || list->is_null()) return headers;
    const json::Array* pairs = list->as_array();
    if (!pairs) return fail("invalid args: headers must be a list of name and value pairs");
    for (const auto& pair : *pairs) {
        const json::Array* two = pair.as_array();
        if (!two || two->size() != 2 || !(*two)[0].as_string() || !(*two)[1].as_string())
            return fail("invalid args: headers must be a list of name and value pairs");
        headers.emplace_back(*(*two)[0].as_string(), *(*two)[1].as_string());
    }
    return headers;
}

long read_timeout(const json::Value& args, long fallback) {
    const json::Value* t = args.find("timeout");
    const json::Number* n = t ? t->as_number() : nullptr;
    if (!n) return fallback;
    double ms = n->as_double();
    if (!(ms >= 1.0) || ms > 3'600'000.0) return fallback;
    return static_cast<long>(ms);
}

const std::string* text_member(const json::Value& object, std::string_view key) {
    const json::Value* v = object.find(key);
    return v ? v->as_string() : nullptr;
}

// The last path segment of the address, reduced to a safe file name.
std::string installer_name(std::string_view url) {
    std::string_view path = url.substr(0, url.find_first_of("?#"));
    std::string_view last = path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
    std::string name;
    for (char c : last) {
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '-' || c == '_';
        name += keep ? c : '_';
    }
    while (!name.empty() && name.front() == '.') name.erase(name.begin());
    if (name.empty() || name.size() > 96) name = "kelmo-installer";
    return name;
}

// The file a release is downloaded into, in a fresh folder that only this user may enter (0700). Removed with
// its folder unless `keep` is called once the download has proven whole and signed.
class PrivateDownload {
  public:
    static Result<PrivateDownload> create(const std::filesystem::path& root, const std::string& name) {
        std::error_code ec;
        std::filesystem::create_directories(root, ec);
        std::string pattern = (root / "kelmo-update-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            return fail(fmt::format("cannot create a private download folder in {}: {}", root.string(),
                                    std::strerror(errno)));
        PrivateDownload download;
        download.folder_ = pattern;
        download.file_ = download.folder_ / name;
        download.fd_ =
            ::open(download.file_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0700);
        if (download.fd_ < 0) return fail(fmt::format("cannot create {}", download.file_.string()));
        return download;
    }
    PrivateDownload(PrivateDownload&& other) noexcept
        : folder_(std::move(other.folder_)),
          file_(std::move(other.file_)),
          fd_(std::exchange(other.fd_, -1)) {
        other.folder_.clear();
    }
    PrivateDownload& operator=(PrivateDownload&&) = delete;
    ~PrivateDownload() {
        if (fd_ >= 0) ::close(fd_);
        if (folder_.empty()) return;
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }

    const std::filesystem::path& file() const { return file_; }

    bool write(std::span<const std::uint8_t> bytes) {
        std::size_t written = 0;
        while (written < bytes.size()) {
            const ssize_t n = ::write(fd_, bytes.data() + written, bytes.size() - written);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            written += static_cast<std::size_t>(n);
        }
        return true;
    }

    // Flushes and closes the file and leaves it in place.
    Status keep() {
        const bool closed = ::fsync(fd_) == 0 && ::close(std::exchange(fd_, -1)) == 0;
        if (!closed) return fail(fmt::format("cannot write {}", file_.string()));
        folder_.clear();
        return {};
    }

  private:
    PrivateDownload() = default;
    std::filesystem::path folder_;
    std::filesystem::path file_;
    int fd_ = -1;
};

std::span<const std::uint8_t> byte_span(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The feed's version is not covered by the signature; the trusted comment is. A release is installed only
// when the version it was signed as is the one offered and newer than the running one, so that the signed
// bytes of an old release can't come back under a new number.
Status check_signed_version(std::string_view trusted_comment, const json::Value& release,
                            const std::string& running_version) {
    auto named = signed_release_version(trusted_comment);
    if (!named) return fail("the signature names no release version");
    auto signed_version =
        TRY_CONTEXT(parse_release_version(*named), "the signed release version is unusable");
    const std::string* offered_text = text_member(release, "version");
    auto offered = TRY(parse_release_version(offered_text ? *offered_text : std::string()));
    if (compare_release_versions(signed_version, offered) != 0)
        return fail(fmt::format("the release was signed as version {} but offered as {}", *named,
                                offered_text ? *offered_text : std::string()));
    auto running = TRY(parse_release_version(running_version));
    if (compare_release_versions(signed_version, running) <= 0)
        return fail(fmt::format("the signed version {} is not newer than the running version {}", *named,
                                running_version));
    return {};
}

std::string event_json(std::string_view name, std::string data) {
    return fmt::format("{{\"event\":{},\"data\":{}}}", json::quote(name), data);
}

// ---------------------------------------------------------------------------------------------------------
// HTTP

class CurlUpdateHttp final : public UpdateHttp {
  public:
    Result<HttpAnswer> get(const std::string& url, const HeaderPairs& headers, long timeout_ms,
                           const DownloadCallbacks& callbacks) override {
        HttpClientRequest request;
        request.url = url;
        for (const auto& [name, value] : headers) request.header_lines.push_back(name + ": " + value);
        // A release may be served from elsewhere through redirects. The token reaches only the feed's own
        // origin: the caller leaves it out for any other address, and libcurl withholds a custom
        // Authorization header on a redirect to another host.
        request.follow_redirects = true;
        request.max_redirects = 10;
        request.timeout_ms = timeout_ms;
        request.on_start = callbacks.on_start;
        request.on_chunk = callbacks.on_chunk;
        request.on_body = callbacks.on_data;
        request.max_body_bytes = callbacks.max_bytes;
        auto answer = perform_http(request);
        if (!answer) {
            if (answer.error().kind == HttpFailureKind::cannot_start)
                return fail("cannot start an HTTP request");
            if (answer.error().kind == HttpFailureKind::too_large)
                return fail(
                    fmt::format("the answer of {} is larger than {} MiB", url, *callbacks.max_bytes >> 20));
            return fail(fmt::format("request to {} failed: {}", url, answer.error().summary));
        }
        return HttpAnswer{answer->status, std::move(answer->body)};
    }
};

class ProcessInstallerLauncher final : public InstallerLauncher {
  public:
    Status launch(const std::filesystem::path& installer) override {
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
        std::string path = installer.string();
        char* argv[] = {path.data(), nullptr};
        pid_t pid = 0;
        int rc = posix_spawn(&pid, path.c_str(), nullptr, &attr, argv, environ);
        posix_spawnattr_destroy(&attr);
        if (rc != 0) return fail(fmt::format("cannot start the installer {}: error {}", path, rc));
        return {};
    }
};

// Records the installer's path instead of running it.
class RecordingInstallerLauncher final : public InstallerLauncher {
  public:
    explicit RecordingInstallerLauncher(std::filesystem::path log) : log_(std::move(log)) {}
    Status launch(const std::filesystem::path& installer) override {
        std::string line = installer.string() + "\n";
        int fd = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0) return fail(fmt::format("cannot record the installer in {}", log_.string()));
        bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
        if (::close(fd) != 0 || !written)
            return fail(fmt::format("cannot record the installer in {}", log_.string()));
        return {};
    }

  private:
    std::filesystem::path log_;
};

class RefusingInstallerLauncher final : public InstallerLauncher {
  public:
    explicit RefusingInstallerLauncher(std::string setting) : setting_(std::move(setting)) {}
    Status launch(const std::filesystem::path&) override {
        return fail(fmt::format("unknown installer launcher setting KELMO_UPDATER_LAUNCHER={}", setting_));
    }

  private:
    std::string setting_;
};

}  // namespace

std::unique_ptr<InstallerLauncher> installer_launcher_from_environment() {
    const char* setting = std::getenv("KELMO_UPDATER_LAUNCHER");
    if (!setting || !*setting) return process_installer_launcher();
    std::string_view value = setting;
    if (value.starts_with("record:") && value.size() > 7)
        return std::make_unique<RecordingInstallerLauncher>(std::string(value.substr(7)));
    return std::make_unique<RefusingInstallerLauncher>(std::string(value));
}

std::unique_ptr<UpdateHttp> curl_update_http() {
    return std::make_unique<CurlUpdateHttp>();
}

std::unique_ptr<InstallerLauncher> process_installer_launcher() {
    return std::make_unique<ProcessInstallerLauncher>();
}

std::optional<std::string> url_origin(std::string_view url) {
    std::size_t scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) return std::nullopt;
    std::string scheme = lower(url.substr(0, scheme_end));
    if (scheme != "http" && scheme != "https") return std::nullopt;
    std::string_view rest = url.substr(scheme_end + 3);
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (authority.find('@') != std::string_view::npos) authority = authority.substr(authority.rfind('@') + 1);
    if (authority.empty()) return std::nullopt;
    std::string host;
    std::string port;
    if (authority.front() == '[') {
        std::size_t close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = lower(authority.substr(0, close + 1));
        if (close + 1 < authority.size() && authority[close + 1] == ':') port = authority.substr(close + 2);
    } else {
        std::size_t colon = authority.rfind(':');
        host = lower(authority.substr(0, colon));
        if (colon != std::string_view::npos) port = authority.substr(colon + 1);
    }
    if (host.empty()) return std::nullopt;
    if (port.empty()) port = scheme == "https" ? "443" : "80";
    return scheme + "://" + host + ":" + port;
}

Result<MinisignCheck> MinisignCheck::start(std::string_view signature_base64,
                                           std::string_view pubkey_base64) {
    if (sodium_init() < 0) return fail("the signature library cannot start");
    if (pubkey_base64.empty()) return fail("no update public key is configured");
    auto key_file =
        TRY_CONTEXT(decode_base64(pubkey_base64, "the update public key"), "invalid update public key");
    auto key_lines =
        text_lines(std::string_view(reinterpret_cast<const char*>(key_file.data()), key_file.size()));
    if (key_lines.size() < 2)
        return fail("invalid update public key: expected a comment line and a key line");
    auto key = TRY_CONTEXT(decode_base64(key_lines[1], "the key line"), "invalid update public key");
    if (key.size() != 42 || key[0] != 'E' || key[1] != 'd')
        return fail("invalid update public key: not an Ed25519 minisign key");

    auto sig_file = TRY_CONTEXT(decode_base64(signature_base64, "the signature"), "invalid update signature");
    auto sig_lines =
        text_lines(std::string_view(reinterpret_cast<const char*>(sig_file.data()), sig_file.size()));
    if (sig_lines.size() < 4 || !sig_lines[2].starts_with(kTrustedPrefix))
        return fail("invalid update signature: expected four lines with a trusted comment");
    auto sig = TRY_CONTEXT(decode_base64(sig_lines[1], "the signature line"), "invalid update signature");
    auto global =
        TRY_CONTEXT(decode_base64(sig_lines[3], "the global signature"), "invalid update signature");
    if (sig.size() != 74 || global.size() != crypto_sign_BYTES)
        return fail("invalid update signature: wrong length");
    MinisignCheck check;
    check.prehashed_ = sig[0] == 'E' && sig[1] == 'D';
    if (!check.prehashed_ && !(sig[0] == 'E' && sig[1] == 'd'))
        return fail("invalid update signature: unknown algorithm");
    if (!std::equal(sig.begin() + 2, sig.begin() + 10, key.begin() + 2))
        return fail("the update was signed with another key");
    std::copy(key.begin() + 10, key.end(), check.public_key_.begin());
    std::copy(sig.begin() + 10, sig.end(), check.signature_.begin());

    // The global signature covers the file's signature and the trusted comment together: the comment is
    // the signer's before a byte of the file has arrived.
    std::string_view trusted = std::string_view(sig_lines[2]).substr(kTrustedPrefix.size());
    std::vector<std::uint8_t> signed_comment(check.signature_.begin(), check.signature_.end());
    signed_comment.insert(signed_comment.end(), trusted.begin(), trusted.end());
    if (crypto_sign_verify_detached(global.data(), signed_comment.data(), signed_comment.size(),
                                    check.public_key_.data()) != 0)
        return fail("the update signature's trusted comment does not match");
    check.trusted_comment_ = std::string(trusted);
    crypto_generichash_init(&check.hash_, nullptr, 0, crypto_generichash_BYTES_MAX);
    return check;
}

void MinisignCheck::add(std::span<const std::uint8_t> piece) {
    if (prehashed_) {
        crypto_generichash_update(&hash_, piece.data(), piece.size());
    } else {
        whole_.insert(whole_.end(), piece.begin(), piece.end());
    }
}

Status MinisignCheck::finish() {
    int rc;
    if (prehashed_) {
        std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
        crypto_generichash_final(&hash_, digest.data(), digest.size());
        rc = crypto_sign_verify_detached(signature_.data(), digest.data(), digest.size(), public_key_.data());
    } else {
        rc = crypto_sign_verify_detached(signature_.data(), whole_.data(), whole_.size(), public_key_.data());
    }
    if (rc != 0) return fail("the update signature does not match the downloaded file");
    return {};
}

Result<std::string> verify_minisign(std::span<const std::uint8_t> data, std::string_view signature_base64,
                                    std::string_view pubkey_base64) {
    auto check = TRY(MinisignCheck::start(signature_base64, pubkey_base64));
    check.add(data);
    TRY(check.finish());
    return check.trusted_comment();
}

std::optional<std::string> signed_release_version(std::string_view trusted_comment) {
    constexpr std::string_view kWord = "version ";
    for (auto at = trusted_comment.find(kWord); at != std::string_view::npos;
         at = trusted_comment.find(kWord, at + 1)) {
        if (at > 0 && trusted_comment[at - 1] != ' ' && trusted_comment[at - 1] != '\t') continue;
        auto rest = trusted_comment.substr(at + kWord.size());
        return std::string(rest.substr(0, rest.find_first_of(" \t")));
    }
    return std::nullopt;
}

namespace {

// The temporary folder as the environment names it (the variables the standard library reads, else /tmp),
// taken without looking at it: only a download needs it, and a folder that is missing or no folder is
// reported by that download rather than ending every run at its start.
std::filesystem::path temporary_folder() {
    for (const char* name : {"TMPDIR", "TMP", "TEMP", "TEMPDIR"})
        if (const char* named = std::getenv(name); named && *named) return named;
    return "/tmp";
}

}  // namespace

UpdaterSettings updater_settings_from_build() {
    UpdaterSettings settings;
    settings.endpoint = run_update_endpoint();
    settings.pubkey_base64 = std::string(kUpdaterPubkey);
    if (const char* e = std::getenv("KELMO_UPDATER_ENDPOINT"); e && *e) settings.endpoint = e;
    if (const char* k = std::getenv("KELMO_UPDATER_PUBKEY"); k && *k) settings.pubkey_base64 = k;
    settings.current_version = std::string(kVersion);
    settings.download_root = temporary_folder();
    return settings;
}

Updater::Updater(UpdaterSettings settings, std::unique_ptr<UpdateHttp> http,
                 std::unique_ptr<InstallerLauncher> launcher)
    : settings_(std::move(settings)), http_(std::move(http)), launcher_(std::move(launcher)) {}

Result<std::string> Updater::check(const HeaderPairs& headers, long timeout_ms) {
    std::string url = replace_all(settings_.endpoint, "{{current_version}}", settings_.current_version);
    auto answer = TRY_CONTEXT(http_->get(url, headers, timeout_ms, {}), "update check failed");
    if (answer.status == 204) return std::string("null");
    if (answer.status < 200 || answer.status > 299) {
        // The service's own JSON error says what went wrong; anything else (a proxy's HTML page, say) is
        // no text for a user, and the status tells more.
        if (answer.body.empty() || !json::parse(answer.body))
            return fail(fmt::format("Update check failed: {} {}", answer.status,
                                    canonical_reason(static_cast<std::uint16_t>(answer.status))));
        return fail(answer.body);
    }
    auto release = TRY_CONTEXT(json::parse(answer.body), "update feed answer is not JSON");
    if (!release.is_object()) return fail("update feed answer is not a JSON object");
    const std::string* version = text_member(release, "version");
    if (!version) return fail("update feed answer has no version");
    // Only a newer release is an update: an equal or older one, however validly signed, would be a rollback.
    auto offered = TRY_CONTEXT(parse_release_version(*version), "update feed answer has an unusable version");
    auto running =
        TRY_CONTEXT(parse_release_version(settings_.current_version), "the running version is unusable");
    if (compare_release_versions(offered, running) <= 0) return std::string("null");
    const std::string* notes = text_member(release, "notes");
    const std::string* date = text_member(release, "pub_date");
    std::int64_t rid;
    {
        std::lock_guard lock(mutex_);
        rid = next_rid_++;
        releases_[rid] = release;
    }
    json::Writer out(json::Style::Compact);
    out.begin_object();
    out.key("rid");
    out.integer(rid);
    out.key("version");
    out.string(*version);
    out.key("currentVersion");
    out.string(settings_.current_version);
    out.key("date");
    date ? out.string(*date) : out.null();
    out.key("body");
    notes ? out.string(*notes) : out.null();
    out.key("rawJson");
    out.value(release);
    out.end_object();
    return out.take();
}

Result<std::filesystem::path> Updater::download_and_install(
    std::int64_t rid, const HeaderPairs& headers, long timeout_ms,
    const std::function<void(std::string)>& emit_event) {
    json::Value release;
    {
        std::lock_guard lock(mutex_);
        auto it = releases_.find(rid);
        if (it == releases_.end()) return fail("unknown update release; check for updates again");
        release = it->second;
    }
    const std::string* url = text_member(release, "url");
    if (!url || url->empty()) return fail("the update release has no download address");
    const std::string* signature = text_member(release, "signature");
    if (!signature || signature->empty()) return fail("the update release is not signed");
    auto target = url_origin(*url);
    if (!target)
        return fail(fmt::format("the update download address is not http or https: {}", line_text(*url)));

    // The session token is for the service only: another host gets the request without it.
    HeaderPairs sent;
    bool same_origin = target == url_origin(settings_.endpoint);
    for (const auto& header : headers)
        if (same_origin || lower(header.first) != "authorization") sent.push_back(header);

    // What the signature says of the release is checked before anything is fetched or written.
    auto check = TRY_CONTEXT(MinisignCheck::start(*signature, settings_.pubkey_base64), "update refused");
    TRY_CONTEXT(check_signed_version(check.trusted_comment(), release, settings_.current_version),
                "update refused");
    auto download = TRY_CONTEXT(PrivateDownload::create(settings_.download_root, installer_name(*url)),
                                "update install failed");

    // The release streams through the signature check into the private file; memory holds a piece at a
    // time, and the file is launched only once the whole of it has proven signed.
    bool written = true;
    DownloadCallbacks callbacks;
    callbacks.max_bytes = kMaxReleaseBytes;
    callbacks.on_start = [&](std::optional<std::uint64_t> length) {
        emit_event(event_json("Started", length && *length > 0
                                             ? fmt::format("{{\"contentLength\":{}}}", *length)
                                             : std::string("{\"contentLength\":null}")));
    };
    callbacks.on_chunk = [&](std::size_t chunk) {
        emit_event(event_json("Progress", fmt::format("{{\"chunkLength\":{}}}", chunk)));
    };
    callbacks.on_data = [&](std::string_view piece) {
        check.add(byte_span(piece));
        written = download.write(byte_span(piece));
        return written;
    };
    auto answer = http_->get(*url, sent, timeout_ms, callbacks);
    if (!written)
        return fail(fmt::format("update install failed: cannot write {}", download.file().string()));
    if (!answer) return fail(std::move(answer).error().context("update download failed"));
    if (answer->status < 200 || answer->status > 299)
        return fail(fmt::format("update download failed with status {}", answer->status));
    emit_event(event_json("Finished", "{}"));

    TRY_CONTEXT(check.finish(), "update refused");
    TRY_CONTEXT(download.keep(), "update install failed");
    TRY_CONTEXT(launcher_->launch(download.file()), "update install failed");
    return download.file();
}

UpdaterHandler make_updater_handler(std::shared_ptr<Updater> updater) {
    return [updater](App& app, std::string_view action, const CommandCall& call, CommandReply reply) {
        auto args = json::parse(call.args_json);
        if (!args || !args->is_object()) {
            // The reader's message says where the text stopped being JSON.
            reply(std::unexpected("invalid args: " +
                                  (args ? std::string("expected an object") : args.error().message())));
            return;
        }
        auto headers = read_headers(*args);
        if (!headers) {
            reply(std::unexpected(headers.error().message()));
            return;
        }
        if (action == "check") {
            long timeout = read_timeout(*args, 15000);
            // On the command runtime's blocking pool, which owns its threads and waits for them at shutdown.
            command_runtime().spawn_blocking(
                "update check",
                [updater, headers = *headers, timeout] { return updater->check(headers, timeout); },
                [reply = std::move(reply)](std::expected<Result<std::string>, std::string> outcome) {
                    if (!outcome) return reply(std::unexpected(std::move(outcome).error()));
                    const auto& answer = *outcome;
                    reply(answer ? CommandOutcome(*answer) : std::unexpected(answer.error().message()));
                });
            return;
        }
        if (action != "download_and_install") {
            reply(std::unexpected(fmt::format("updater has no command {}", action)));
            return;
        }
        const json::Value* rid = args->find("rid");
        const json::Number* rid_number = rid ? rid->as_number() : nullptr;
        const std::string* channel = text_member(*args, "onEvent");
        if (!rid_number || rid_number->kind != json::Number::Kind::U64) {
            reply(std::unexpected(std::string("invalid args: missing release handle")));
            return;
        }
        long timeout = read_timeout(*args, 120000);
        auto id = static_cast<std::int64_t>(rid_number->u);
        std::string event = channel ? *channel : std::string();
        Shell* shell = &app.shell();
        command_runtime().spawn_blocking(
            "update download",
            [updater, shell, id, event, headers = *headers, timeout] {
                return updater->download_and_install(id, headers, timeout, [&](std::string payload) {
                    if (!event.empty()) shell->emit(event, std::move(payload));
                });
            },
            [shell,
             reply = std::move(reply)](std::expected<Result<std::filesystem::path>, std::string> outcome) {
                if (!outcome) return reply(std::unexpected(std::move(outcome).error()));
                if (!*outcome) return reply(std::unexpected(outcome->error().message()));
                reply(std::string("null"));
                shell->post([shell] { shell->quit(); });
            });
    };
}

}  // namespace kelmo::gui
