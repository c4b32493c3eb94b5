#include "kelmo/gui/updater.hpp"

#include "updater/release_version.hpp"

#include "command_test_support.hpp"
#include "store_test_support.hpp"

#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace kelmo::gui {
namespace {

std::string b64(const std::vector<std::uint8_t>& bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);
    return out;
}
std::string b64(std::string_view text) {
    return b64(std::vector<std::uint8_t>(text.begin(), text.end()));
}

// A throwaway minisign key pair and signer.
struct TestKey {
    std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> pk{};
    std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> sk{};
    std::array<std::uint8_t, 8> id{1, 2, 3, 4, 5, 6, 7, 8};
    TestKey() {
        EXPECT_EQ(sodium_init() >= 0, true);
        crypto_sign_keypair(pk.data(), sk.data());
    }
    std::string pubkey() const {
        std::vector<std::uint8_t> raw{'E', 'd'};
        raw.insert(raw.end(), id.begin(), id.end());
        raw.insert(raw.end(), pk.begin(), pk.end());
        return b64("untrusted comment: minisign public key\n" + b64(raw) + "\n");
    }
    std::string sign(std::string_view data, bool prehashed,
                     std::string trusted = "timestamp:1\tfile:kelmo\tversion 0.0.4") const {
        std::vector<std::uint8_t> message(data.begin(), data.end());
        if (prehashed) {
            std::vector<std::uint8_t> digest(crypto_generichash_BYTES_MAX);
            crypto_generichash(digest.data(), digest.size(), message.data(), message.size(), nullptr, 0);
            message = digest;
        }
        std::array<std::uint8_t, crypto_sign_BYTES> sig{};
        crypto_sign_detached(sig.data(), nullptr, message.data(), message.size(), sk.data());
        std::vector<std::uint8_t> line{'E', prehashed ? std::uint8_t('D') : std::uint8_t('d')};
        line.insert(line.end(), id.begin(), id.end());
        line.insert(line.end(), sig.begin(), sig.end());
        std::vector<std::uint8_t> global_message(sig.begin(), sig.end());
        global_message.insert(global_message.end(), trusted.begin(), trusted.end());
        std::array<std::uint8_t, crypto_sign_BYTES> global{};
        crypto_sign_detached(global.data(), nullptr, global_message.data(), global_message.size(), sk.data());
        return b64("untrusted comment: signature\n" + b64(line) + "\ntrusted comment: " + trusted + "\n" +
                   b64(std::vector<std::uint8_t>(global.begin(), global.end())) + "\n");
    }
};

std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(Minisign, SignaturesAreCheckedAgainstTheConfiguredKey) {
    TestKey key;
    TestKey other;
    const std::string data = "#!/bin/sh\necho installer\n";
    struct Case {
        const char* name;
        std::string file;
        std::string signature;
        std::string pubkey;
        bool ok;
    };
    std::string legacy = key.sign(data, false);
    // The trusted comment is swapped while the first signature is kept.
    std::string forged_comment = [&] {
        auto good = key.sign(data, false, "timestamp:1");
        auto evil = key.sign(data, false, "timestamp:2");
        (void)evil;
        return good;
    }();
    const Case cases[] = {
        {"a legacy signature of the file", data, legacy, key.pubkey(), true},
        {"a prehashed signature of the file", data, key.sign(data, true), key.pubkey(), true},
        {"a tampered file", data + " ", legacy, key.pubkey(), false},
        {"a signature by another key with the same id", data, other.sign(data, false), key.pubkey(), false},
        {"no configured key", data, legacy, "", false},
        {"a signature that is not base64", data, "@@@", key.pubkey(), false},
        {"a truncated signature file", data, b64("untrusted comment: x\n"), key.pubkey(), false},
    };
    for (const auto& c : cases) {
        auto result = verify_minisign(bytes_of(c.file), c.signature, c.pubkey);
        EXPECT_EQ(result.has_value(), c.ok) << c.name << ": " << (result ? "" : result.error().message());
    }
    EXPECT_TRUE(verify_minisign(bytes_of(data), forged_comment, key.pubkey()));
}

TEST(Minisign, AnAlteredTrustedCommentIsRefused) {
    TestKey key;
    const std::string data = "payload";
    auto sig_file_b64 = key.sign(data, false, "timestamp:1");
    std::vector<std::uint8_t> raw(sig_file_b64.size());
    std::size_t n = 0;
    sodium_base642bin(raw.data(), raw.size(), sig_file_b64.data(), sig_file_b64.size(), nullptr, &n, nullptr,
                      sodium_base64_VARIANT_ORIGINAL);
    std::string text(raw.begin(), raw.begin() + static_cast<long>(n));
    text.replace(text.find("timestamp:1"), 11, "timestamp:9");
    EXPECT_FALSE(verify_minisign(bytes_of(data), b64(text), key.pubkey()));
}

TEST(UrlOrigin, DefaultPortsAndCaseAreNormalised) {
    EXPECT_EQ(url_origin("https://API.kelmo.example/x"), "https://api.kelmo.example:443");
    EXPECT_EQ(url_origin("http://127.0.0.1:8080/a?b"), "http://127.0.0.1:8080");
    EXPECT_EQ(url_origin("http://user@[::1]:9/"), "http://[::1]:9");
    EXPECT_EQ(url_origin("ftp://host/"), std::nullopt);
    EXPECT_EQ(url_origin("no address"), std::nullopt);
}

struct Request {
    std::string url;
    HeaderPairs headers;
};

class FakeHttp final : public UpdateHttp {
  public:
    std::map<std::string, HttpAnswer>* answers;
    std::vector<Request>* requests;
    Result<HttpAnswer> get(const std::string& url, const HeaderPairs& headers, long,
                           const DownloadCallbacks& callbacks) override {
        requests->push_back({url, headers});
        auto it = answers->find(url);
        if (it == answers->end()) return fail("connection refused");
        const std::string& body = it->second.body;
        if (callbacks.max_bytes && body.size() > *callbacks.max_bytes) return fail("too large");
        if (callbacks.on_start) callbacks.on_start(body.size());
        if (callbacks.on_chunk) callbacks.on_chunk(body.size());
        if (!callbacks.on_data) return it->second;
        // Streamed in small pieces, as a transfer hands them over; the answer then holds none of the body.
        for (std::size_t at = 0; at < body.size(); at += 7)
            if (!callbacks.on_data(std::string_view(body).substr(at, 7))) return fail("write refused");
        return HttpAnswer{it->second.status, {}};
    }
};

class RecordingLauncher final : public InstallerLauncher {
  public:
    std::vector<std::filesystem::path>* launched;
    Status launch(const std::filesystem::path& installer) override {
        launched->push_back(installer);
        return {};
    }
};

struct UpdaterFixture : ::testing::Test {
    TestKey key;
    std::map<std::string, HttpAnswer> answers;
    std::vector<Request> requests;
    std::vector<std::filesystem::path> launched;
    // Each test has its own folder: ctest runs the cases of this fixture side by side.
    testing::TempDir dir;
    std::filesystem::path root = dir / "downloads";
    const std::string feed = "https://api.kelmo.example/api/v1/desktop/update/check?v=0.0.3";
    std::unique_ptr<Updater> updater;

    void SetUp() override { trust(key.pubkey()); }

    // A new updater that trusts the given public key.
    void trust(const std::string& pubkey) {
        auto http = std::make_unique<FakeHttp>();
        http->answers = &answers;
        http->requests = &requests;
        auto launcher = std::make_unique<RecordingLauncher>();
        launcher->launched = &launched;
        UpdaterSettings settings{
            "https://api.kelmo.example/api/v1/desktop/update/check?v={{current_version}}", pubkey, "0.0.3",
            root};
        updater = std::make_unique<Updater>(settings, std::move(http), std::move(launcher));
    }

    std::int64_t offer(const std::string& url, const std::string& signature) {
        answers[feed] = {200, "{\"version\":\"0.0.4\",\"url\":" + json::quote(url) +
                                  ",\"signature\":" + json::quote(signature) + ",\"forced\":true}"};
        auto answer = updater->check({{"Authorization", "Bearer secret"}}, 1000);
        EXPECT_TRUE(answer) << answer.error().message();
        auto parsed = json::parse(*answer);
        return static_cast<std::int64_t>(parsed->find("rid")->as_number()->u);
    }
};

TEST_F(UpdaterFixture, NoContentMeansNoUpdate) {
    answers[feed] = {204, ""};
    EXPECT_EQ(updater->check({}, 1000).value(), "null");
    EXPECT_EQ(requests.at(0).url, feed);
}

TEST(ReleaseVersion, PrecedenceFollowsSemanticVersioning) {
    // The standard's own ordering, then the cases a feed meets: build metadata never counts.
    const char* ascending[] = {
        "0.0.3-rc.1", "0.0.3",        "0.0.4-alpha",   "0.0.4-alpha.1", "0.0.4-alpha.beta",
        "0.0.4-beta", "0.0.4-beta.2", "0.0.4-beta.11", "0.0.4-rc.1",    "0.0.4",
        "0.1.0",      "1.0.0",        "1.2.0",         "1.10.0",        "10.0.0"};
    for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
        auto lower = parse_release_version(ascending[i]).value();
        auto higher = parse_release_version(ascending[i + 1]).value();
        EXPECT_EQ(compare_release_versions(lower, higher), -1) << ascending[i] << " < " << ascending[i + 1];
        EXPECT_EQ(compare_release_versions(higher, lower), 1) << ascending[i + 1] << " > " << ascending[i];
    }
    EXPECT_EQ(compare_release_versions(parse_release_version("0.0.3+20260606.2039.5aa8f9e").value(),
                                       parse_release_version("0.0.3").value()),
              0);
}

TEST(ReleaseVersion, MalformedVersionsAreRefusedWithTheReason) {
    const std::pair<const char*, const char*> cases[] = {
        {"v0.0.4", "invalid version v0.0.4: the major version is not a number"},
        {"0.4", "invalid version 0.4: expected MAJOR.MINOR.PATCH"},
        {"0.0.4.1", "invalid version 0.0.4.1: expected MAJOR.MINOR.PATCH"},
        {"00.0.4", "invalid version 00.0.4: the major version has a leading zero"},
        {"0.0.4-", "invalid version 0.0.4-: the pre-release is empty"},
        {"0.0.4-beta..1", "invalid version 0.0.4-beta..1: the pre-release is malformed"},
        {"0.0.4-01", "invalid version 0.0.4-01: a numeric pre-release identifier has a leading zero"},
        {"0.0.4+", "invalid version 0.0.4+: the build metadata is malformed"},
        {"99999999999999999999.0.0",
         "invalid version 99999999999999999999.0.0: the major version is too large"},
        {"", "invalid version : expected MAJOR.MINOR.PATCH"},
    };
    for (auto [text, error] : cases) {
        auto parsed = parse_release_version(text);
        ASSERT_FALSE(parsed) << text;
        EXPECT_EQ(parsed.error().message(), error);
    }
}

TEST_F(UpdaterFixture, OnlyANewerReleaseIsAnUpdate) {
    struct Case {
        const char* version;
        bool offered;
    };
    const Case cases[] = {
        {"0.0.4", true},          {"0.0.4-beta.1", true}, {"1.0.0", true},  {"0.0.3", false},
        {"0.0.3+build.9", false}, {"0.0.3-rc.1", false},  {"0.0.1", false}, {"0.0.2+99", false},
    };
    for (const auto& c : cases) {
        answers[feed] = {200, std::string("{\"version\":\"") + c.version +
                                  "\",\"url\":\"https://cdn.example/k.run\",\"signature\":\"c2ln\"}"};
        auto answer = updater->check({}, 1000);
        ASSERT_TRUE(answer) << c.version << ": " << answer.error().message();
        EXPECT_EQ(*answer != "null", c.offered) << c.version << ": " << *answer;
    }
    answers[feed] = {200, "{\"version\":\"v0.0.4\"}"};
    auto answer = updater->check({}, 1000);
    ASSERT_FALSE(answer);
    EXPECT_EQ(
        answer.error().message(),
        "update feed answer has an unusable version: invalid version v0.0.4: the major version is not a "
        "number");
}

TEST_F(UpdaterFixture, AnOlderSignedReleaseIsNeverInstalled) {
    const std::string installer = "#!/bin/sh\necho 0.0.1\n";
    const std::string url = "https://cdn.example/releases/kelmo-0.0.1.run";
    answers[url] = {200, installer};
    answers[feed] = {200, "{\"version\":\"0.0.1\",\"url\":" + json::quote(url) +
                              ",\"signature\":" + json::quote(key.sign(installer, true)) + "}"};
    EXPECT_EQ(updater->check({}, 1000).value(), "null");
    auto file = updater->download_and_install(1, {}, 1000, [](std::string) {});
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().message(), "unknown update release; check for updates again");
    EXPECT_TRUE(launched.empty());
    EXPECT_EQ(requests.size(), 1u);  // the feed only; the old release was never fetched
}

TEST_F(UpdaterFixture, AFeedFailureIsAnError) {
    // The service's JSON error is its text; a page of markup or nothing at all gives the status instead.
    const std::pair<HttpAnswer, const char*> cases[] = {
        {{500, "{\"message\":\"down\"}"}, "{\"message\":\"down\"}"},
        {{503, "<html><body><h1>503</h1>\n<p>Try later</p></body></html>"},
         "Update check failed: 503 Service Unavailable"},
        {{502, ""}, "Update check failed: 502 Bad Gateway"},
    };
    for (const auto& [reply, error] : cases) {
        answers[feed] = reply;
        auto answer = updater->check({}, 1000);
        ASSERT_FALSE(answer) << error;
        EXPECT_EQ(answer.error().message(), error);
    }
}

// The feed's version is not signed; the trusted comment is. The signed bytes of an old release offered under
// a new number, or an old release's own signature, never get written or launched.
TEST_F(UpdaterFixture, TheSignedVersionMustBeTheOfferedOneAndNewer) {
    const std::string installer = "#!/bin/sh\necho 0.0.1\n";
    const std::string url = "https://cdn.example/releases/kelmo.run";
    answers[url] = {200, installer};
    const std::pair<std::string, std::string> cases[] = {
        {"timestamp:1\tfile:kelmo-0.0.1.run\tversion 0.0.1",
         "update refused: the release was signed as version 0.0.1 but offered as 0.0.4"},
        {"timestamp:1\tfile:kelmo.run", "update refused: the signature names no release version"},
        {"version 0.0.4-rc.1",
         "update refused: the release was signed as version 0.0.4-rc.1 but offered as 0.0.4"},
        {"version x",
         "update refused: the signed release version is unusable: invalid version x: expected "
         "MAJOR.MINOR.PATCH"},
    };
    for (const auto& [comment, error] : cases) {
        auto rid = offer(url, key.sign(installer, true, comment));
        auto file = updater->download_and_install(rid, {}, 1000, [](std::string) {});
        ASSERT_FALSE(file) << comment;
        EXPECT_EQ(file.error().message(), error);
    }
    EXPECT_TRUE(launched.empty());
    EXPECT_FALSE(std::filesystem::exists(root) && !std::filesystem::is_empty(root));
}

// Releases signed by the minisign tool itself, with the trusted comment our release tooling writes.
TEST_F(UpdaterFixture, AMinisignReleaseInstallsOnlyAsTheVersionItWasSignedAs) {
    const auto keys = dir / "keys";
    std::filesystem::create_directories(keys);
    auto minisign = [&](const std::string& arguments) {
        return std::system(
            ("cd '" + keys.string() + "' && minisign " + arguments + " </dev/null >/dev/null 2>&1").c_str());
    };
    ASSERT_EQ(minisign("-G -W -p key.pub -s key.sec"), 0) << "minisign is installed by scripts/bootstrap";
    const std::pair<const char*, const char*> releases[] = {{"new.run", "0.0.4"}, {"old.run", "0.0.1"}};
    for (const auto& [name, version] : releases) {
        testing::write_text(keys / name, std::string("#!/bin/sh\necho ") + version + "\n");
        ASSERT_EQ(minisign(fmt::format("-S -s key.sec -m {} -t 'version {}'", name, version)), 0);
    }
    trust(b64(testing::read_text_if_present(keys / "key.pub").value()));

    const std::pair<const char*, const char*> cases[] = {
        {"new.run", ""},
        {"old.run", "update refused: the release was signed as version 0.0.1 but offered as 0.0.4"},
    };
    for (const auto& [name, error] : cases) {
        const std::string url = std::string("https://cdn.example/") + name;
        answers[url] = {200, testing::read_text_if_present(keys / name).value()};
        auto rid =
            offer(url, b64(testing::read_text_if_present(keys / (std::string(name) + ".minisig")).value()));
        auto file = updater->download_and_install(rid, {}, 1000, [](std::string) {});
        EXPECT_EQ(file ? "" : file.error().message(), error) << name;
    }
    EXPECT_EQ(launched.size(), 1u);
}

TEST_F(UpdaterFixture, ArgumentsThatAreNoObjectAreRefusedWithTheReadersMessage) {
    testing::CommandFixture commands;
    auto handler = make_updater_handler(std::shared_ptr<Updater>(std::move(updater)));
    const std::pair<const char*, std::string> cases[] = {
        {"{", "invalid args: " + json::parse("{").error().message()},
        {"[1]", "invalid args: expected an object"},
    };
    for (const auto& [args, error] : cases) {
        std::optional<CommandOutcome> answer;
        handler(commands.app, "check", CommandCall{"plugin:updater|check", args},
                [&](CommandOutcome outcome) { answer = std::move(outcome); });
        ASSERT_TRUE(answer && !*answer) << args;
        EXPECT_EQ(answer->error(), error);
    }
    EXPECT_NE(json::parse("{").error().message().find("line 1 column"), std::string::npos);
}

TEST(SignedReleaseVersion, IsTheWordAfterVersion) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"version 1.2.3", "1.2.3"},
        {"timestamp:1700000000\tfile:kelmo.run\tversion 1.2.3-rc.1", "1.2.3-rc.1"},
        {"subversion 1.0.0", std::nullopt},
        {"timestamp:1 file:kelmo", std::nullopt},
    };
    for (const auto& [comment, version] : cases)
        EXPECT_EQ(signed_release_version(comment), version) << comment;
}

TEST_F(UpdaterFixture, ASignedDownloadIsWrittenPrivatelyAndLaunchedWithoutLeakingTheToken) {
    const std::string installer = "#!/bin/sh\necho installed\n";
    const std::string url = "https://cdn.example/releases/kelmo-0.0.4.run";
    answers[url] = {200, installer};
    auto rid = offer(url, key.sign(installer, true));
    std::vector<std::string> events;
    auto file = updater->download_and_install(
        rid, {{"Authorization", "Bearer secret"}, {"X-Kelmo-Client-Type", "desktop"}}, 1000,
        [&](std::string e) { events.push_back(std::move(e)); });
    ASSERT_TRUE(file) << file.error().message();
    ASSERT_EQ(launched.size(), 1u);
    EXPECT_EQ(launched[0], *file);
    std::ifstream in(*file, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), installer);
    struct stat st {};
    ASSERT_EQ(::stat(file->parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    const auto& download = requests.back();
    EXPECT_EQ(download.url, url);
    for (const auto& [name, value] : download.headers) EXPECT_NE(name, "Authorization") << value;
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0], "{\"event\":\"Started\",\"data\":{\"contentLength\":" +
                             std::to_string(installer.size()) + "}}");
    EXPECT_EQ(events[2], "{\"event\":\"Finished\",\"data\":{}}");
}

TEST_F(UpdaterFixture, TheServiceItselfGetsTheToken) {
    const std::string url = "https://api.kelmo.example/api/v1/desktop/update/download/4";
    answers[url] = {200, "x"};
    auto rid = offer(url, key.sign("x", false));
    ASSERT_TRUE(
        updater->download_and_install(rid, {{"Authorization", "Bearer secret"}}, 1000, [](std::string) {}));
    EXPECT_EQ(requests.back().headers.at(0).first, "Authorization");
}

TEST_F(UpdaterFixture, ATamperedOrUnsignedDownloadIsNeverLaunched) {
    const std::string url = "https://cdn.example/kelmo.run";
    answers[url] = {200, "tampered"};
    for (const std::string& signature : {key.sign("original", true), std::string()}) {
        auto rid = offer(url, signature);
        auto file = updater->download_and_install(rid, {}, 1000, [](std::string) {});
        EXPECT_FALSE(file);
    }
    EXPECT_TRUE(launched.empty());
    EXPECT_FALSE(std::filesystem::exists(root) && !std::filesystem::is_empty(root));
}

// The temporary folder is only looked at when a download needs it: one that is no folder fails that
// download with the reason, and nothing is launched.
TEST_F(UpdaterFixture, ADownloadIntoATemporaryFolderThatIsNoFolderFailsWithTheReason) {
    const auto file = dir / "not-a-folder";
    std::ofstream(file) << "x";
    const std::string url = "https://cdn.example/kelmo.run";
    answers[url] = {200, "x"};
    for (const auto& folder : {file, file / "below"}) {
        root = folder;
        trust(key.pubkey());
        auto installed =
            updater->download_and_install(offer(url, key.sign("x", true)), {}, 1000, [](std::string) {});
        ASSERT_FALSE(installed);
        EXPECT_EQ(installed.error().message(),
                  "update install failed: cannot create a private download folder in " + folder.string() +
                      ": Not a directory");
    }
    EXPECT_TRUE(launched.empty());
}

TEST(InstallerLauncherSetting, RecordingRunsNothingAndAnUnknownSettingRefusesEveryInstall) {
    testing::TempDir dir;
    const std::filesystem::path log = dir / "launched.txt";
    const std::filesystem::path marker = dir / "ran";
    const std::filesystem::path installer = dir / "installer.sh";
    testing::write_text(installer, "#!/bin/sh\ntouch " + marker.string() + "\n");
    std::filesystem::permissions(installer, std::filesystem::perms::owner_all);

    ::setenv("KELMO_UPDATER_LAUNCHER", ("record:" + log.string()).c_str(), 1);
    auto recording = installer_launcher_from_environment();
    ASSERT_TRUE(recording->launch(installer));
    ASSERT_TRUE(recording->launch(installer));
    EXPECT_EQ(testing::read_text(log), installer.string() + "\n" + installer.string() + "\n");

    for (const char* setting : {"record:", "run", "process"}) {
        ::setenv("KELMO_UPDATER_LAUNCHER", setting, 1);
        auto refusing = installer_launcher_from_environment();
        auto launched = refusing->launch(installer);
        ASSERT_FALSE(launched) << setting;
        EXPECT_EQ(launched.error().message(),
                  std::string("unknown installer launcher setting KELMO_UPDATER_LAUNCHER=") + setting);
    }
    ::unsetenv("KELMO_UPDATER_LAUNCHER");
    EXPECT_FALSE(std::filesystem::exists(marker));
}

}  // namespace
}  // namespace kelmo::gui
