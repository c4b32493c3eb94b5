// The store commands through the headless entry of the built executable, in a private home folder: the
// pool outlives the process, events go to standard error, a refusal exits 1 with its text.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "invoke_test_support.hpp"
#include "kelmo/core/json.hpp"
#include "kelmo/gui/local_store.hpp"
#include "store_test_support.hpp"

extern char** environ;

namespace kelmo::gui {
namespace {

using testing::read_text;
using testing::TempDir;
using testing::write_text;

using Run = testing::InvokeRun;
using testing::invoke;

TEST(StoreInvoke, AnImportedFileIsListedByTheNextProcessAndARefusalExitsOne) {
    TempDir home;
    const auto path = (home / "results" / "hall.json").string();
    write_text(path,
               R"({"clientMeasurementId":"0f8fad5b-d9cb-469f-a165-70867728950e","metadata":{"producer":{},)"
               R"("measurement":{"measuredAt":"2026-06-06T20:39:12Z","profile":"3x3_10mic"},)"
               R"("hardware":{},"calibration":{}}})");
    // The extra members go directly after the path, so a non-empty argument has to start with its
    // own comma, as the rename below does.
    const auto request = [&](std::string_view members) {
        return fmt::format(R"({{"request":{{"ownerUsername":"alice","path":{}{}}}}})", json::quote(path),
                           members);
    };

    auto imported = invoke(home, {"import_local_measurement_path", request(""), "--events"});
    ASSERT_EQ(imported.status, 0) << imported.err;
    auto record = json::read<LocalMeasurementRecord>(imported.out);
    ASSERT_TRUE(record) << imported.out;
    EXPECT_EQ(record->json_path, path);
    EXPECT_NE(imported.err.find(R"({"event":"local-measurements-changed","payload":null})"),
              std::string::npos)
        << imported.err;
    // The state file is what carries the record over to the next process.
    EXPECT_TRUE(
        std::filesystem::exists(home / "data" / std::string(kApplicationId) / std::string(kStateFileName)));

    // Imported for "alice" but listed for "Alice": the owner has to match whatever the case of the
    // letters.
    auto listed = invoke(home, {"list_local_measurements", R"({"request":{"ownerUsername":"Alice"}})"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    // The parsed record is written out again and compared byte for byte, so the list must hold
    // exactly this one record, in the same compact form, and end with a newline.
    EXPECT_EQ(listed.out, "[" + json::write_compact(*record) + "]\n");

    // Two spaces count as an empty name. The refusal leaves standard output empty, so a caller
    // reading it never takes an error for a result.
    auto refused = invoke(home, {"rename_local_measurement", request(R"(,"displayName":"  ")")});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_NE(refused.err.find("measurement name cannot be empty\n"), std::string::npos) << refused.err;
}

TEST(StoreInvoke, APoolNoticeIsShownInEveryModeAndEveryRunUntilDismissed) {
    TempDir home;
    const auto folder = home / "data" / std::string(kApplicationId);
    // The escape ends at the g, which is no hex digit; text starting with a to f would be taken
    // into it.
    write_text(folder / std::string(kStateFileName), "\x01garbage");
    // A status that cannot be parsed fails the test and yields an empty list, so the caller can
    // carry on without a null check.
    const auto notices = [](const std::string& status_json) {
        auto status = json::read<DesktopSyncStatus>(status_json);
        EXPECT_TRUE(status) << status_json;
        return status ? status->notices : std::vector<std::string>{};
    };

    // The command line opens the store, finds the damage and says so; the next run says it again.
    auto found = invoke(home, {"desktop_sync_status", "{}"});
    ASSERT_EQ(found.status, 0) << found.err;
    const auto said = notices(found.out);
    ASSERT_EQ(said.size(), 1u) << found.out;
    // Only the start is compared, since the ending after ".damaged-" is not known to the test.
    EXPECT_TRUE(said[0].starts_with("The local pool could not be read; it was kept as " + folder.string() +
                                    "/" + std::string(kStateFileName) + ".damaged-"))
        << said[0];
    // The whole text matches, kept file name included, so the notice was remembered from the first
    // run and not made anew for a second damaged copy.
    EXPECT_EQ(notices(invoke(home, {"desktop_sync_status", "{}"}).out), said);

    // The browser's page sees it too, until a dismissal in another process.
    testing::ServeProcess serve(home);
    ASSERT_TRUE(serve.started());
    auto [code, served] = serve.call("desktop_sync_status", "{}");
    ASSERT_EQ(code, 200) << served;
    EXPECT_EQ(notices(served), said);
    auto dismissed = invoke(home, {"dismiss_local_store_notices", "{}"});
    ASSERT_EQ(dismissed.status, 0) << dismissed.err;
    // The dismissal answers with a status of its own, which already lacks the notice.
    EXPECT_TRUE(notices(dismissed.out).empty());
    // This server was running before the dismissal and had already shown the notice, so it has to
    // pick up a change made by another process rather than repeat what it knew.
    std::tie(code, served) = serve.call("desktop_sync_status", "{}");
    EXPECT_TRUE(notices(served).empty()) << served;
    EXPECT_TRUE(notices(invoke(home, {"desktop_sync_status", "{}"}).out).empty());
}

}  // namespace
}  // namespace kelmo::gui
