// The store commands through the headless entry of the built executable, in a private home folder: the
// pool outlives the process, events go to standard error, a refusal exits 1 with its text.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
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
    const auto request = [&](std::string_view members) {
        return fmt::format(R"({{"request":{{"ownerUsername":"alice","path":{}{}}}}})", json::quote(path),
                           members);
    };

    auto imported = invoke(home, {"import_local_measurement_path", request(""), "--events"});
    ASSERT_EQ(imported.status, 0) << imported.err;
    auto record = json::read<LocalMeasurementRecord>(imported.out);
    ASSERT_TRUE(record) << imported.out;
    EXPECT_EQ(record->jsonPath, path);
    EXPECT_NE(imported.err.find(R"({"event":"local-measurements-changed","payload":null})"),
              std::string::npos)
        << imported.err;
    EXPECT_TRUE(
        std::filesystem::exists(home / "data" / std::string(kApplicationId) / std::string(kStateFileName)));

    auto listed = invoke(home, {"list_local_measurements", R"({"request":{"ownerUsername":"Alice"}})"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out, "[" + json::write_compact(*record) + "]\n");

    auto refused = invoke(home, {"rename_local_measurement", request(R"(,"displayName":"  ")")});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_NE(refused.err.find("measurement name cannot be empty\n"), std::string::npos) << refused.err;
}

}  // namespace
}  // namespace kelmo::gui
