// Two stores open on one state file, as the window or `--serve` beside a command-line `--invoke`: each takes
// up the other's changes before its own, so no acknowledged change is ever lost.

#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "kelmo/gui/local_store.hpp"
#include "store_test_support.hpp"

namespace kelmo::gui {
namespace {

using testing::FaultyFileSystem;
using testing::read_text_if_present;
using testing::StoreFixture;
using testing::TempDir;
using testing::write_text;

struct TwoStores : StoreFixture {
    FaultyFileSystem other_fs;

    // A second store on the same folder, with a file system of its own.
    LocalStore open_other() {
        LocalStoreOptions options;
        options.app_data_dir = app_dir();
        options.clock = &clock;
        options.file_system = &other_fs;
        options.diagnostics = [this](std::string_view line) { diagnostics.emplace_back(line); };
        return LocalStore::open(std::move(options)).value();
    }
    std::string result(std::string_view name) {
        const auto path = dir / "results" / name;
        write_text(path, fmt::format(R"({{"clientMeasurementId":"{}"}})", name));
        return path.string();
    }
    LocalState on_disk() const {
        return json::read<LocalState>(read_text_if_present(state_path()).value()).value();
    }
    static const LocalMeasurementRecord* find(const std::vector<LocalMeasurementRecord>& records,
                                              std::string_view path) {
        for (const auto& record : records)
            if (record.json_path == path) return &record;
        return nullptr;
    }
};

TEST(TwoWriters, EachStoreTakesUpTheOthersChangesBeforeItsOwn) {
    TwoStores f;
    auto a = f.open();
    auto b = f.open_other();
    const auto x = f.result("x.json");
    const auto y = f.result("y.json");

    ASSERT_TRUE(a.import_local_measurement_path({}, testing::import_request("w", x)));
    ASSERT_TRUE(b.import_local_measurement_path({}, testing::import_request("w", y)));
    EXPECT_EQ(f.on_disk().local_measurements.size(), 2u);
    // Each lists the other's record, and changes it.
    EXPECT_EQ(a.list_local_measurements({"w"}).value().size(), 2u);
    ASSERT_TRUE(a.rename_local_measurement({}, {"w", y, "Y"}).value());
    ASSERT_TRUE(b.mark_local_measurement_uploaded({}, {"w", x, "41", {}, {}}).value());
    ASSERT_TRUE(a.sync_project_snapshots({"w", {{"1", {}, "One", {}, {}, {}}}}));
    ASSERT_TRUE(b.sync_project_snapshots({"w", {{"2", {}, "Two", {}, {}, {}}}}));

    const auto disk = f.on_disk();
    ASSERT_EQ(disk.local_measurements.size(), 2u);
    EXPECT_EQ(TwoStores::find(disk.local_measurements, y)->display_name, "Y");
    EXPECT_EQ(TwoStores::find(disk.local_measurements, x)->cloud_measurement_id, "41");
    EXPECT_EQ(a.list_local_measurements({"w"}).value(), b.list_local_measurements({"w"}).value());
    EXPECT_EQ(a.list_project_snapshots({"w"}).value().size(), 2u);
    EXPECT_EQ(b.delete_local_measurements({}, {"w", {x, y}}).value(), 2u);
    EXPECT_TRUE(a.list_local_measurements({"w"}).value().empty());
    EXPECT_TRUE(f.diagnostics.empty()) << f.diagnostics[0];
}

TEST(TwoWriters, AChangeWhoseWriteFailedIsAppliedAgainOverTheOthersState) {
    TwoStores f;
    auto a = f.open();
    auto b = f.open_other();
    const auto x = f.result("x.json");
    const auto y = f.result("y.json");
    ASSERT_TRUE(a.sync_project_snapshots({"w", {}}));

    // The backup is taken, then the old file can't be removed: the import stays in a's memory only.
    f.fs.failing = "remove_file";
    ASSERT_FALSE(a.import_local_measurement_path({}, testing::import_request("w", x)));
    f.fs.failing.clear();
    ASSERT_TRUE(b.import_local_measurement_path({}, testing::import_request("w", y)));
    EXPECT_EQ(f.on_disk().local_measurements.size(), 1u);

    // a's next change takes b's file and applies its unsaved import again before its own change.
    ASSERT_TRUE(a.rename_local_measurement({}, {"w", y, "Y"}).value());
    const auto disk = f.on_disk();
    ASSERT_EQ(disk.local_measurements.size(), 2u);
    EXPECT_TRUE(TwoStores::find(disk.local_measurements, x));
    EXPECT_EQ(TwoStores::find(disk.local_measurements, y)->display_name, "Y");
    EXPECT_EQ(b.list_local_measurements({"w"}).value().size(), 2u);
}

TEST(TwoWriters, AStateFileDeletedByHandIsWrittenBackFromMemory) {
    TwoStores f;
    auto a = f.open();
    const auto x = f.result("x.json");
    const auto y = f.result("y.json");
    ASSERT_TRUE(a.import_local_measurement_path({}, testing::import_request("w", x)));
    ASSERT_TRUE(a.import_local_measurement_path({}, testing::import_request("w", y)));
    // The backup holds the older state (x only); this process's memory is newer and wins.
    std::filesystem::remove(f.state_path());
    EXPECT_EQ(a.list_local_measurements({"w"}).value().size(), 2u);
    ASSERT_TRUE(a.sync_project_snapshots({"w", {}}));
    EXPECT_EQ(f.on_disk().local_measurements.size(), 2u);
}

// The acknowledgement lines of a writer child, by kind.
struct Acknowledged {
    std::map<char, std::set<int>> by_kind;
};

struct Child {
    pid_t pid = -1;
    int out = -1;
};

Child start_writer(const std::filesystem::path& app, const std::filesystem::path& results, std::string tag,
                   int count) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    const std::string exe = std::string(KELMO_BINARY_DIR) + "/bin/kelmo-store-writer-child";
    const std::string count_text = std::to_string(count);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], 1);
        ::close(fds[0]);
        ::close(fds[1]);
        ::execl(exe.c_str(), exe.c_str(), app.c_str(), results.c_str(), tag.c_str(), count_text.c_str(),
                nullptr);
        ::_exit(127);
    }
    ::close(fds[1]);
    return {pid, fds[0]};
}

// Reads the child's lines until it ends; its exit status.
int finish_writer(const Child& child, Acknowledged& acknowledged) {
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(child.out, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    ::close(child.out);
    std::istringstream lines(text);
    char kind = 0;
    int n = 0;
    while (lines >> kind >> n) acknowledged.by_kind[kind].insert(n);
    int status = 0;
    ::waitpid(child.pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(TwoWriters, TwoProcessesChangingAtOnceKeepEveryAcknowledgedChange) {
    // In memory where possible: the test is about the order of the steps, not the device.
    std::error_code ec;
    TempDir dir(std::filesystem::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0
                    ? std::filesystem::path("/dev/shm")
                    : std::filesystem::temp_directory_path());
    const auto app = dir / "app";
    const auto results = dir / "results";
    std::filesystem::create_directories(results);
    constexpr int kEach = 60;
    const std::string tags[] = {"a", "b"};
    std::vector<Child> children;
    for (const auto& tag : tags) children.push_back(start_writer(app, results, tag, kEach));
    std::map<std::string, Acknowledged> acknowledged;
    for (std::size_t i = 0; i < children.size(); ++i) {
        ASSERT_GT(children[i].pid, 0);
        EXPECT_EQ(finish_writer(children[i], acknowledged[tags[i]]), 0) << tags[i];
    }

    LocalStoreOptions options;
    options.app_data_dir = app;
    auto store = LocalStore::open(options).value();
    const auto pool = store.list_local_measurements({"writer"}).value();
    EXPECT_EQ(pool.size(), 2u * kEach);
    for (const auto& tag : tags) {
        const auto& kinds = acknowledged[tag].by_kind;
        EXPECT_EQ(kinds.at('I').size(), static_cast<std::size_t>(kEach)) << tag;
        for (int n : kinds.at('I')) {
            SCOPED_TRACE(fmt::format("{}-{}", tag, n));
            const auto id = fmt::format("{}-{}", tag, n);
            auto record = std::find_if(pool.begin(), pool.end(),
                                       [&](const auto& r) { return r.client_measurement_id == id; });
            ASSERT_NE(record, pool.end());
            if (kinds.at('M').contains(n)) {
                EXPECT_EQ(record->cloud_measurement_id, id);
            }
            if (kinds.at('R').contains(n)) {
                EXPECT_EQ(record->display_name, fmt::format("{} {} renamed", tag, n));
                EXPECT_EQ(record->upload_status, UploadStatus::AssignedPendingUpload);
            }
        }
    }
}

}  // namespace
}  // namespace kelmo::gui
