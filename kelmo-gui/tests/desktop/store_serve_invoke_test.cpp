// `kelmo-desktop --serve` and command-line `--invoke` runs changing one pool at once, as the window and a
// script would: every change that either acknowledged is in the final state file.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "invoke_test_support.hpp"
#include "kelmo/core/json.hpp"
#include "kelmo/gui/local_store.hpp"
#include "store_test_support.hpp"

namespace kelmo::gui {
namespace {

using testing::invoke;
using testing::ServeProcess;
using testing::TempDir;
using testing::write_text;

std::string request(std::string_view path, std::string_view more = "") {
    return fmt::format(R"({{"request":{{"ownerUsername":"alice","path":{}{}}}}})", json::quote(path), more);
}

TEST(StoreServeBesideInvoke, EveryAcknowledgedChangeOfEitherIsInTheFinalFile) {
    // In memory where possible: every change rewrites and flushes the whole file.
    std::error_code ec;
    TempDir home(std::filesystem::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0
                     ? std::filesystem::path("/dev/shm")
                     : std::filesystem::temp_directory_path());
    const auto file = [&](std::string_view name) {
        const auto path = (home / "results" / fmt::format("{}.json", name)).string();
        write_text(path, fmt::format(R"({{"clientMeasurementId":"{}"}})", name));
        return path;
    };
    ServeProcess serve(home);
    ASSERT_TRUE(serve.started());

    // The page imports and marks its files while the command line imports others and renames the page's.
    constexpr int kInvokes = 3;
    constexpr int kMostServed = 120;
    std::atomic<bool> invokes_done{false};
    std::mutex mutex;
    std::vector<std::string> served_marked;  // guarded by mutex
    std::vector<std::string> served_imported;
    std::thread page([&] {
        for (int n = 0; n < kMostServed && (n < 10 || !invokes_done); ++n) {
            const auto name = fmt::format("s-{}", n);
            const auto path = file(name);
            if (serve.call("import_local_measurement_path", request(path)).first != 200) continue;
            served_imported.push_back(name);
            const auto marked = serve.call("mark_local_measurement_uploaded",
                                           request(path, fmt::format(R"(,"cloudMeasurementId":"{}")", name)));
            if (marked.first != 200) continue;
            std::lock_guard lock(mutex);
            served_marked.push_back(name);
        }
    });
    std::vector<std::string> invoked_imported;
    std::map<std::string, std::string> invoked_renamed;  // page's file -> its new name
    for (int n = 0; n < kInvokes; ++n) {
        const auto name = fmt::format("v-{}", n);
        if (invoke(home, {"import_local_measurement_path", request(file(name))}).status == 0)
            invoked_imported.push_back(name);
        std::string target;
        {
            std::lock_guard lock(mutex);
            if (!served_marked.empty()) target = served_marked.back();
        }
        if (target.empty() || invoked_renamed.contains(target)) continue;
        const auto path = (home / "results" / fmt::format("{}.json", target)).string();
        const auto renamed = fmt::format("{} renamed", target);
        if (invoke(home, {"rename_local_measurement",
                          request(path, fmt::format(R"(,"displayName":"{}")", renamed))})
                .status == 0)
            invoked_renamed[target] = renamed;
    }
    invokes_done = true;
    page.join();

    // A fresh process reads the final file.
    const auto listed = invoke(home, {"list_local_measurements", R"({"request":{"ownerUsername":"alice"}})"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    const auto pool = json::read<std::vector<LocalMeasurementRecord>>(listed.out).value();
    const auto find = [&](const std::string& id) -> const LocalMeasurementRecord* {
        for (const auto& record : pool)
            if (record.clientMeasurementId == id) return &record;
        return nullptr;
    };
    EXPECT_EQ(invoked_imported.size(), static_cast<std::size_t>(kInvokes));
    EXPECT_FALSE(invoked_renamed.empty());
    EXPECT_EQ(pool.size(), invoked_imported.size() + served_imported.size());
    for (const auto& name : invoked_imported) EXPECT_TRUE(find(name)) << name;
    for (const auto& name : served_imported) EXPECT_TRUE(find(name)) << name;
    for (const auto& name : served_marked) {
        const auto* record = find(name);
        ASSERT_TRUE(record) << name;
        EXPECT_EQ(record->cloudMeasurementId, name);
    }
    for (const auto& [name, renamed] : invoked_renamed) {
        const auto* record = find(name);
        ASSERT_TRUE(record) << name;
        EXPECT_EQ(record->displayName, renamed);
    }
}

}  // namespace
}  // namespace kelmo::gui
