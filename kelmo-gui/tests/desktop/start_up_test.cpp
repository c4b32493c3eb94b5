// What the start of every mode may not depend on: a folder that only a later step needs (the temporary
// folder, which only an update download uses) stops no run when it is missing or no folder.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "invoke_test_support.hpp"
#include "kelmo/core/json.hpp"
#include "store_test_support.hpp"

namespace kelmo::gui {
namespace {

using testing::TempDir;

TEST(StartUp, AMissingOrWrongTemporaryFolderStopsNoRun) {
    TempDir home;
    const auto file = home / "note.txt";
    testing::write_text(file, "ok");
    const std::vector<std::string> folders = {"/nonexistent", file.string()};
    for (const auto& folder : folders) {
        SCOPED_TRACE("TMPDIR=" + folder);
        const std::vector<std::string> env = {"TMPDIR=" + folder, "TMP=", "TEMP=", "TEMPDIR="};
        auto run =
            testing::invoke(home, {"read_text_file", R"({"path":)" + json::quote(file.string()) + "}"}, env);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, "\"ok\"\n");

        testing::ServeProcess serve(home, env);
        ASSERT_TRUE(serve.started());
        EXPECT_EQ(serve.call("engine_status", "{}").first, 200);
    }
}

}  // namespace
}  // namespace kelmo::gui
