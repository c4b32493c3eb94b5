// The data of a job built from a measurement result file, by the desktop job builder's rules.

#include "kelmo/core/job_data.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "kelmo/test_support/files.hpp"

namespace kelmo {
namespace {

// The argument must be an array of numbers, since the accessor results are dereferenced directly.
std::vector<double> numbers(const json::Value& list) {
    std::vector<double> out;
    for (const auto& v : *list.as_array()) out.push_back(v.as_number()->as_double());
    return out;
}

TEST(PickFrequencyIndices, SpreadsTheFrequenciesInsideTheRangeOverTheTargetCount) {
    // Index i holds 100 * (i + 1) Hz, from 100 to 5000.
    std::vector<double> fifty;
    for (int i = 1; i <= 50; ++i) fifty.push_back(100.0 * i);
    // Index i holds 20 + i Hz, from 20 to 1019.
    std::vector<double> thousand(1000);
    for (int i = 0; i < 1000; ++i) thousand[i] = 20.0 + i;
    struct Case {
        const char* what;
        // Refers to the vectors above, which have to outlive the table.
        const std::vector<double>& frequencies;
        JobDataRange range;
        std::size_t count;
        std::size_t first;
        std::size_t last;
    };
    // From 125 Hz the first candidate is 200 Hz at index 1, and 4000 Hz at index 39 is included,
    // which makes 39 picks. That is under the target of 200, so none is thinned out. With a lower
    // limit of 250 Hz and a target of one, the pick is 300 Hz at index 2.
    const Case cases[] = {
        {"every one of 200..4000 Hz", fifty, {125.0, 4000.0, 200}, 39, 1, 39},
        {"a range holding none takes all", fifty, {6000.0, 7000.0, 200}, 50, 0, 49},
        {"1000 candidates over 200 picks", thousand, {std::nullopt, std::nullopt, 200}, 200, 0, 999},
        {"a target of one takes the first candidate", fifty, {250.0, std::nullopt, 1}, 1, 2, 2},
        {"no target means 200", thousand, {}, 200, 0, 999},
    };
    for (const auto& c : cases) {
        const auto picked = pick_frequency_indices(c.frequencies, c.range);
        ASSERT_EQ(picked.size(), c.count) << c.what;
        EXPECT_EQ(picked.front(), c.first) << c.what;
        EXPECT_EQ(picked.back(), c.last) << c.what;
    }
    const auto spread = pick_frequency_indices(thousand, {std::nullopt, std::nullopt, 200});
    // Picks are evenly spaced positions rounded half up, with both ends kept: i = 1 gives 5.02 and
    // so 5, i = 25 gives 125.503 and so 126, and i = 199 gives 999.
    for (std::size_t i = 0; i < spread.size(); ++i)
        EXPECT_EQ(spread[i], static_cast<std::size_t>(std::floor(i * 999.0 / 199.0 + 0.5))) << i;
}

// Three microphones by three frequencies. The pressure rows go by microphone and their columns by
// frequency. The impedance is left out, which the test below expects to come through as null.
constexpr const char* kDataset = R"({
  "frequencies": [100, 200, 300],
  "coordinates": [[-0.05, 0.1, 1.0], [0, 0.25, 1.0], [0.05, 0.3, 1.5]],
  "pressures": {"real": [[1, 2, 3], [4, 5, 6], [7, 8, 9]], "imag": [[-1, -2, -3], [-4, -5, -6], [-7, -8, -9]]},
  "surfaceVertices": [[0, 0, 0], [1, 0, 0], [1, 1, 0]],
  "temperature": 21.5
})";

TEST(JobDataFromDataset, CentresTheArrayAndSlicesEveryListToThePickedFrequencies) {
    // The range drops 100 Hz and keeps 300 Hz, as the upper limit is inclusive.
    auto data = job_data_from_dataset(kDataset, {150.0, 300.0, 200});
    ASSERT_TRUE(data) << data.error().message();
    EXPECT_EQ(numbers(data->at("frequencies")), (std::vector<double>{200, 300}));
    // x is centred on 0 and a microphone sits there, so every x moves by 1 mm; y and z are off their planes.
    const auto& first = *data->at("coordinates").as_array()->front().as_array();
    EXPECT_EQ(numbers(first[0]), (std::vector<double>{-0.049, -0.049}));
    EXPECT_NEAR(numbers(first[1])[0], -0.1, 1e-12);
    EXPECT_EQ(numbers(first[2]), (std::vector<double>{-0.25, -0.25}));
    // A microphone's pressures are a real list followed by an imaginary one, cut to columns 1 and
    // 2.
    const auto& pressures = *data->at("pressures").as_array()->at(1).as_array();
    EXPECT_EQ(numbers(pressures[0]), (std::vector<double>{5, 6}));
    EXPECT_EQ(numbers(pressures[1]), (std::vector<double>{-5, -6}));
    // The vertices take the same shift as the microphones, 0.001, -0.2 and -1.25, which keeps the
    // surface in place relative to the array. They are not repeated per frequency.
    const auto& vertex = *data->at("surfaceVertices").as_array()->front().as_array();
    EXPECT_NEAR(vertex[0].as_number()->as_double(), 0.001, 1e-12);
    EXPECT_NEAR(vertex[1].as_number()->as_double(), -0.2, 1e-12);
    EXPECT_NEAR(vertex[2].as_number()->as_double(), -1.25, 1e-12);
    EXPECT_EQ(data->at("temperature"), json::Value(21.5));
    // A missing impedance is still a member of the job, with null as its value.
    EXPECT_TRUE(data->at("referenceImpedanceReal").is_null());
    EXPECT_TRUE(data->at("referenceImpedanceImag").is_null());
}

using test_support::read_text;

// Numbers compare as doubles, exactly; everything else as it is.
void expect_same(const json::Value& actual, const json::Value& expected, const std::string& where) {
    // An integer on one side matches an equal floating point number on the other. A number against
    // another type falls through to the last branch and fails there.
    if (actual.is_number() && expected.is_number()) {
        EXPECT_EQ(actual.as_number()->as_double(), expected.as_number()->as_double()) << where;
    } else if (actual.is_array() && expected.is_array()) {
        // The sizes must agree before the loop indexes both arrays. A failed ASSERT leaves just
        // this call, so the caller goes on with the next element.
        ASSERT_EQ(actual.as_array()->size(), expected.as_array()->size()) << where;
        for (std::size_t i = 0; i < actual.as_array()->size(); ++i)
            expect_same((*actual.as_array())[i], (*expected.as_array())[i],
                        where + "[" + std::to_string(i) + "]");
    } else {
        EXPECT_EQ(actual, expected) << where;
    }
}

TEST(JobDataFromDataset, BuildsTheListsTheDesktopsJobBuilderSendsForTheSharedFixture) {
    // The desktop's own test holds jobBuilder.ts against the same two files.
    const auto fixtures = std::filesystem::path(KELMO_SOURCE_DIR) / "kelmo-gui/web/src/workspace/fixtures";
    const auto expected = json::parse(read_text(fixtures / "job-body-expected.json"));
    ASSERT_TRUE(expected);
    auto data = job_data_from_dataset(read_text(fixtures / "job-body-dataset.json"), {150.0, 650.0, 4});
    ASSERT_TRUE(data) << data.error().message();
    // The walk goes over the members that were built, so the expected body may hold others
    // besides.
    for (const auto& [name, value] : *data) {
        const json::Value* sent = expected->find(name);
        ASSERT_NE(sent, nullptr) << name;
        expect_same(value, *sent, name);
    }
}

TEST(JobDataFromDataset, RefusesFilesThatLackOrMisshapeAMemberWithTheDesktopsTexts) {
    struct Case {
        const char* text;
        const char* error;
    };
    // When several members are lacking, the first is named: the third text has neither
    // pressures.imag nor surfaceVertices and reports the pressures. A null does not count as a
    // finite number, and a row that is too long is refused like a short one. The impedance may be
    // absent, but its length is checked when it is given.
    const Case cases[] = {
        {"{}", "Dataset is missing frequencies."},
        {R"({"frequencies": [100]})", "Dataset is missing coordinates."},
        {R"({"frequencies": [100], "coordinates": [[0, 0, 0]], "pressures": {"real": []}})",
         "Dataset is missing pressures.real / pressures.imag."},
        {R"({"frequencies": [100], "coordinates": [[0, 0, 0]], "pressures": {"real": [[1]], "imag": [[1]]}})",
         "Dataset is missing surfaceVertices."},
        {R"({"frequencies": [100, "x"], "coordinates": [[0, 0, 0]], "pressures": {"real": [[1]], "imag": [[1]]},
            "surfaceVertices": [[0, 0, 0]]})",
         "Dataset frequencies must all be numbers."},
        {R"({"frequencies": [100], "coordinates": [[0, 0]], "pressures": {"real": [[1]], "imag": [[1]]},
            "surfaceVertices": [[0, 0, 0]]})",
         "Dataset coordinates must each be three finite numbers."},
        {R"({"frequencies": [100], "coordinates": [[0, 0, 0]], "pressures": {"real": [[1, 2]], "imag": [[1]]},
            "surfaceVertices": [[0, 0, 0]]})",
         "Dataset pressures.real must have one row per coordinate with one finite value per frequency."},
        {R"({"frequencies": [100], "coordinates": [[0, 0, 0]], "pressures": {"real": [[1]], "imag": [[null]]},
            "surfaceVertices": [[0, 0, 0]]})",
         "Dataset pressures.imag must have one row per coordinate with one finite value per frequency."},
        {R"({"frequencies": [100], "coordinates": [[0, 0, 0]], "pressures": {"real": [[1]], "imag": [[1]]},
            "surfaceVertices": [[0, 0, 0]], "impedance": {"real": [1, 2]}})",
         "Dataset impedance.real must have one finite value per frequency."},
    };
    for (const auto& c : cases) {
        auto data = job_data_from_dataset(c.text, {});
        // error() is read next, so a text that was accepted has to stop the test here.
        ASSERT_FALSE(data) << c.text;
        EXPECT_EQ(data.error().message(), c.error) << c.text;
    }
}

}  // namespace
}  // namespace kelmo
