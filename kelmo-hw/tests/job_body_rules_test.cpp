/*
 * Builds a job body from a stored dataset and holds each of its members against a stored expected
 * body. The comparison descends through arrays and carries the path along, so a failure names the
 * exact element.
 */
#include "job_body_rules.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "measurement_run_fixture.hpp"

namespace kelmo::hw::testing {
namespace {

// Numbers compare as doubles, exactly; everything else as it is.
void expect_same(const json::Value& actual, const json::Value& expected, const std::string& where) {
    // An integer 40 and a 40.0 count as equal here, but no tolerance is allowed.
    if (actual.is_number() && expected.is_number()) {
        EXPECT_EQ(actual.as_number()->as_double(), expected.as_number()->as_double()) << where;
    } else if (actual.is_array() && expected.is_array()) {
        // Stops this call on a size mismatch, before the loop indexes both arrays.
        ASSERT_EQ(actual.as_array()->size(), expected.as_array()->size()) << where;
        for (std::size_t i = 0; i < actual.as_array()->size(); ++i)
            expect_same((*actual.as_array())[i], (*expected.as_array())[i],
                        where + "[" + std::to_string(i) + "]");
    } else {
        // Objects land here too and are compared whole.
        EXPECT_EQ(actual, expected) << where;
    }
}

TEST(JobBodyRules, BuildTheBodyTheInterfacesJobBuilderBuildsFromTheSharedFixture) {
    // The interface's own test holds jobBuilder.ts against the same two files.
    const std::filesystem::path fixtures =
        std::filesystem::path(KELMO_SOURCE_DIR) / "kelmo-gui/web/src/workspace/fixtures";
    const auto dataset = json::parse(read_text(fixtures / "job-body-dataset.json"));
    const auto expected = json::parse(read_text(fixtures / "job-body-expected.json"));
    ASSERT_TRUE(dataset && expected);
    // In field order: 40 epochs, learning rate 0.002, range 150 to 650, target count 4.
    const json::Value body = job_body_from_result(*dataset, "fixture.json", {40, 0.002, 150.0, 650.0, 4});
    for (const auto& [name, value] : *body.as_object()) {
        const json::Value* stored = expected->find(name);
        ASSERT_NE(stored, nullptr) << name;
        expect_same(value, *stored, name);
    }
}

}  // namespace
}  // namespace kelmo::hw::testing
