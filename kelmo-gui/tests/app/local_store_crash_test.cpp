// A child process changes the store in a loop and is killed with SIGKILL at random moments; after every kill
// the store must open cleanly and hold every change the child reported as committed.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <map>
#include <random>
#include <sstream>

#include <gtest/gtest.h>

#include "kelmo/gui/local_store.hpp"
#include "store_test_support.hpp"

namespace kelmo::gui {
namespace {

using testing::TempDir;

struct Reported {
    std::map<int, long long> imported, marked;  // slot -> the latest reported counter
};

// Runs the child until it has reported `lines` changes and a little more, kills it, and collects every line
// it wrote before it died.
void run_and_kill(const std::filesystem::path& app, const std::filesystem::path& results, long long first,
                  int lines, int spin, Reported& reported) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const std::string child = std::string(KELMO_BINARY_DIR) + "/bin/kelmo-store-crash-child";
    const std::string first_text = std::to_string(first);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::dup2(fds[1], 1);
        ::close(fds[0]);
        ::close(fds[1]);
        ::execl(child.c_str(), child.c_str(), app.c_str(), results.c_str(), first_text.c_str(), nullptr);
        ::_exit(127);
    }
    ::close(fds[1]);
    std::string pending;
    int seen = 0;
    auto take = [&](bool until_eof) {
        char buffer[4096];
        while (until_eof || seen < lines) {
            const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
            if (n <= 0) return;
            pending.append(buffer, static_cast<std::size_t>(n));
            for (auto at = pending.find('\n'); at != std::string::npos; at = pending.find('\n')) {
                std::istringstream line(pending.substr(0, at));
                pending.erase(0, at + 1);
                char kind = 0;
                int slot = 0;
                long long counter = 0;
                line >> kind >> slot >> counter;
                (kind == 'I' ? reported.imported : reported.marked)[slot] = counter;
                ++seen;
            }
        }
    };
    take(false);
    volatile unsigned sink = 0;
    for (int i = 0; i < spin; ++i) sink = sink + static_cast<unsigned>(i);
    ::kill(pid, SIGKILL);
    take(true);  // lines written before the kill count as reported
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "child ended on its own with status " << WEXITSTATUS(status);
}

// 300 kills in all, in four lanes of 75 that are tests of their own, each on its own store with its own
// random moments: every kill waits for a child process to start, and the lanes do that waiting side by side.
constexpr int kLanes = 4;
constexpr int kKillsPerLane = 75;

class LocalStoreCrash : public ::testing::TestWithParam<int> {};

TEST_P(LocalStoreCrash, EveryReportedChangeSurvivesASigkillAtAnyMoment) {
    // In memory where possible: the kills test the order of the steps, and a flush to memory is instant.
    std::error_code ec;
    TempDir dir(std::filesystem::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0
                    ? std::filesystem::path("/dev/shm")
                    : std::filesystem::temp_directory_path());
    const auto app = dir / "app";
    const auto results = dir / "results";
    std::filesystem::create_directories(results);
    std::mt19937 random(20260606 + GetParam());
    Reported reported;
    for (int kill = 0; kill < kKillsPerLane; ++kill) {
        SCOPED_TRACE("kill " + std::to_string(kill));
        const int lines = std::uniform_int_distribution<int>(0, 5)(random);
        const int spin = std::uniform_int_distribution<int>(0, 200000)(random);
        run_and_kill(app, results, 1'000'000LL * (kill + 1), lines, spin, reported);
        if (::testing::Test::HasFatalFailure()) return;

        std::vector<std::string> diagnostics;
        LocalStoreOptions options;
        options.app_data_dir = app;
        options.diagnostics = [&](std::string_view line) { diagnostics.emplace_back(line); };
        auto store = LocalStore::open(options);
        ASSERT_TRUE(store);
        ASSERT_TRUE(diagnostics.empty()) << diagnostics[0];
        const auto pool = store->list_local_measurements({"crash"}).value();
        ASSERT_LE(pool.size(), 6u);
        for (const auto& [slot, counter] : reported.imported) {
            const auto id = "slot-" + std::to_string(slot);
            auto record = std::find_if(pool.begin(), pool.end(),
                                       [&](const auto& r) { return r.client_measurement_id == id; });
            ASSERT_NE(record, pool.end()) << id;
            const auto* stored = record->measurement_metadata_json.find("counter");
            ASSERT_TRUE(stored && stored->as_number());
            EXPECT_GE(static_cast<long long>(stored->as_number()->as_double()), counter) << id;
            if (auto mark = reported.marked.find(slot); mark != reported.marked.end()) {
                ASSERT_TRUE(record->cloud_measurement_id) << id;
                EXPECT_GE(std::stoll(*record->cloud_measurement_id), mark->second) << id;
                EXPECT_EQ(record->upload_status, UploadStatus::Uploaded);
            }
        }
    }
    EXPECT_EQ(reported.imported.size(), 6u);
}

INSTANTIATE_TEST_SUITE_P(Lanes, LocalStoreCrash, ::testing::Range(0, kLanes));

}  // namespace
}  // namespace kelmo::gui
