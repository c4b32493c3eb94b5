// `kelmo-desktop --serve` and command-line `--invoke` runs changing one pool at once, as the window and a
// script would: every change that either acknowledged is in the final state file.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "invoke_test_support.hpp"
#include "kelmo/core/debug_text.hpp"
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

// In memory where possible: every change rewrites and flushes the whole file.
std::filesystem::path memory_backed_temp() {
    std::error_code ec;
    return std::filesystem::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0
               ? std::filesystem::path("/dev/shm")
               : std::filesystem::temp_directory_path();
}

std::string result_path(const TempDir& home, std::string_view name) {
    return (home / "results" / fmt::format("{}.json", name)).string();
}

// A result file named `name` in the home's results; its path.
std::string write_result(const TempDir& home, std::string_view name) {
    const auto path = result_path(home, name);
    write_text(path, fmt::format(R"({{"clientMeasurementId":"{}"}})", name));
    return path;
}

// What the page had acknowledged.
struct PageChanges {
    std::mutex mutex;
    std::vector<std::string> marked;  // guarded by mutex
    std::vector<std::string> imported;
};

constexpr int kInvokes = 3;
constexpr int kMostServed = 120;

// The page imports files and marks each uploaded, at least ten and on until the command line is done.
void import_and_mark_on_page(const ServeProcess& serve, const TempDir& home, PageChanges& page,
                             const std::atomic<bool>& invokes_done) {
    for (int n = 0; n < kMostServed && (n < 10 || !invokes_done); ++n) {
        const auto name = fmt::format("s-{}", n);
        const auto path = write_result(home, name);
        if (serve.call("import_local_measurement_path", request(path)).first != 200) continue;
        page.imported.push_back(name);
        const auto marked = serve.call("mark_local_measurement_uploaded",
                                       request(path, fmt::format(R"(,"cloudMeasurementId":"{}")", name)));
        if (marked.first != 200) continue;
        std::lock_guard lock(page.mutex);
        page.marked.push_back(name);
    }
}

// What the command line had acknowledged.
struct InvokedChanges {
    std::vector<std::string> imported;
    std::map<std::string, std::string> renamed;  // page's file -> its new name
};

// The command line imports its own files and renames the page's latest marked one, each run once.
InvokedChanges import_and_rename_by_invoke(const TempDir& home, PageChanges& page) {
    InvokedChanges invoked;
    for (int n = 0; n < kInvokes; ++n) {
        const auto name = fmt::format("v-{}", n);
        if (invoke(home, {"import_local_measurement_path", request(write_result(home, name))}).status == 0)
            invoked.imported.push_back(name);
        std::string target;
        {
            std::lock_guard lock(page.mutex);
            if (!page.marked.empty()) target = page.marked.back();
        }
        if (target.empty() || invoked.renamed.contains(target)) continue;
        const auto renamed = fmt::format("{} renamed", target);
        if (invoke(home, {"rename_local_measurement",
                          request(result_path(home, target), fmt::format(R"(,"displayName":"{}")", renamed))})
                .status == 0)
            invoked.renamed[target] = renamed;
    }
    return invoked;
}

// A fresh process reads the final file: every acknowledged import, mark and rename is in it.
void expect_in_final_file(const TempDir& home, const PageChanges& page, const InvokedChanges& invoked) {
    const auto listed = invoke(home, {"list_local_measurements", R"({"request":{"ownerUsername":"alice"}})"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    const auto pool = json::read<std::vector<LocalMeasurementRecord>>(listed.out).value();
    const auto find = [&](const std::string& id) -> const LocalMeasurementRecord* {
        for (const auto& record : pool)
            if (record.client_measurement_id == id) return &record;
        return nullptr;
    };
    EXPECT_EQ(invoked.imported.size(), static_cast<std::size_t>(kInvokes));
    EXPECT_FALSE(invoked.renamed.empty());
    EXPECT_EQ(pool.size(), invoked.imported.size() + page.imported.size());
    for (const auto& name : invoked.imported) EXPECT_TRUE(find(name)) << name;
    for (const auto& name : page.imported) EXPECT_TRUE(find(name)) << name;
    for (const auto& name : page.marked) {
        const auto* record = find(name);
        ASSERT_TRUE(record) << name;
        EXPECT_EQ(record->cloud_measurement_id, name);
    }
    for (const auto& [name, renamed] : invoked.renamed) {
        const auto* record = find(name);
        ASSERT_TRUE(record) << name;
        EXPECT_EQ(record->display_name, renamed);
    }
}

TEST(StoreServeBesideInvoke, EveryAcknowledgedChangeOfEitherIsInTheFinalFile) {
    TempDir home(memory_backed_temp());
    ServeProcess serve(home);
    ASSERT_TRUE(serve.started());

    // The page imports and marks its files while the command line imports others and renames the page's.
    std::atomic<bool> invokes_done{false};
    PageChanges page;
    std::thread page_thread([&] { import_and_mark_on_page(serve, home, page, invokes_done); });
    const InvokedChanges invoked = import_and_rename_by_invoke(home, page);
    invokes_done = true;
    page_thread.join();

    expect_in_final_file(home, page, invoked);
}

TEST(StoreServeBesideInvoke, ThePageReadsPoolFilesStraightFromDiskAndNothingElse) {
    TempDir home(std::filesystem::temp_directory_path());
    // Several pieces of the server's reads, so that a piece boundary that drops or repeats bytes shows.
    const auto listed = (home / "results" / "listed.json").string();
    const std::string content =
        R"({"clientMeasurementId":"listed","pad":")" + std::string(3'500'001, 'x') + "\u00e9\"}";
    write_text(listed, content);
    const auto other = (home / "results" / "other.json").string();
    write_text(other, R"({"clientMeasurementId":"other"})");
    ServeProcess serve(home);
    ASSERT_TRUE(serve.started());
    ASSERT_EQ(serve.call("import_local_measurement_path", request(listed)).first, 200);

    const auto route = [](std::string_view path) {
        return "/bridge/file?path=" + httplib::detail::encode_query_param(std::string(path));
    };
    const auto whole = serve.get(route(listed));
    EXPECT_EQ(whole.first, 200);
    EXPECT_TRUE(whole.second == content) << whole.second.size() << " bytes of " << content.size();

    struct Case {
        std::string target;
        bool with_token;
        int status;
        std::string body;
    };
    const Case refused[] = {
        {route(listed), false, 401, json::quote("missing or wrong bridge token")},
        {route(other), true, 422,
         json::quote(debug_text(other) + " is not an inspection preview or a pool file")},
        {route((home / "results").string()), true, 422,
         json::quote(debug_text((home / "results").string()) +
                     " is not an inspection preview or a pool file")},
        {"/bridge/file", true, 400, json::quote("one path parameter expected")},
        {route(listed) + "&path=" + httplib::detail::encode_query_param(other), true, 400,
         json::quote("one path parameter expected")},
    };
    for (const auto& c : refused) {
        const auto answer = serve.get(c.target, c.with_token);
        EXPECT_EQ(answer.first, c.status) << c.target;
        EXPECT_EQ(answer.second, c.body) << c.target;
    }
}

}  // namespace
}  // namespace kelmo::gui
