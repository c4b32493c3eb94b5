#include "store/state_text.hpp"

#include <gtest/gtest.h>

#include "kelmo/gui/state_file.hpp"

namespace kelmo::gui {
namespace {

LocalMeasurementRecord measurement(std::string id, std::string path) {
    LocalMeasurementRecord record;
    record.clientMeasurementId = std::move(id);
    record.jsonPath = std::move(path);
    record.displayName = "line one\nline \"two\"";
    record.ownerUsername = "alice";
    record.hardwareJson = json::parse(R"({"arrayId":"KELMO_4X4","gains":[1.5,2]})").value();
    return record;
}

// One cache through a run of changes: after each, its text is the whole state written afresh.
TEST(StateTextCache, WritesExactlyTheStateTextThroughEveryKindOfChange) {
    const std::function<void(LocalState&)> changes[] = {
        [](LocalState&) {},
        [](LocalState& s) { s.localMeasurements.push_back(measurement("a", "/r/a.json")); },
        [](LocalState& s) { s.localMeasurements.push_back(measurement("b", "/r/b.json")); },
        [](LocalState& s) { s.localMeasurements[0].uploadStatus = UploadStatus::Uploaded; },
        [](LocalState& s) {
            s.localMeasurements.insert(s.localMeasurements.begin(), measurement("c", "/r/c"));
        },
        [](LocalState& s) {
            s.projectSnapshots.push_back({"p1", std::nullopt, "Hall", "/p", "alice", {}, false});
        },
        [](LocalState& s) { s.localMeasurements.erase(s.localMeasurements.begin() + 1); },
        [](LocalState& s) { s.projectSnapshots[0].deletedOrInaccessible = true; },
        [](LocalState& s) { s.localMeasurements.clear(); },
    };
    StateTextCache cache;
    LocalState state;
    int step = 0;
    for (const auto& change : changes) {
        change(state);
        EXPECT_EQ(cache.text(state), local_state_text(state).value()) << "after change " << step++;
    }
}

// Changes told by the places they changed, and between them changes not told, a word that the state changed
// anywhere, places beyond the list, a record added: the text is always the whole state written afresh.
TEST(StateTextCache, ComparesEveryRecordUnlessEveryChangeSinceTheLastTextToldItsPlaces) {
    struct Step {
        std::function<void(LocalState&)> change;
        std::function<void(StateTextCache&)> told;
    };
    auto status = [](std::size_t at, UploadStatus to) {
        return [=](LocalState& s) { s.localMeasurements[at].uploadStatus = to; };
    };
    auto places = [](std::vector<std::size_t> at) {
        return [=](StateTextCache& cache) { cache.changed_measurements_at(at); };
    };
    const Step steps[] = {
        {status(1, UploadStatus::Uploading), places({1})},
        {status(2, UploadStatus::Uploaded), {}},  // not told at all
        {status(0, UploadStatus::Uploading), places({0, 0})},
        {[](LocalState&) {}, places({})},
        {[](LocalState& s) { s.localMeasurements[0].displayName = "zero"; },
         [](StateTextCache& cache) {
             cache.changed_anywhere();
             cache.changed_measurements_at(std::vector<std::size_t>{2});
         }},
        {[](LocalState& s) { s.localMeasurements.pop_back(); }, places({2})},  // a place beyond the list
        {[](LocalState& s) { s.localMeasurements.push_back(measurement("d", "/r/d.json")); }, places({0})},
        {[](LocalState& s) {
             s.projectSnapshots.push_back({"p1", std::nullopt, "Hall", "/p", "alice", {}, false});
         },
         places({})},
    };
    StateTextCache cache;
    LocalState state;
    for (const char* id : {"a", "b", "c"}) state.localMeasurements.push_back(measurement(id, "/r/x.json"));
    ASSERT_EQ(cache.text(state), local_state_text(state).value());
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        steps[i].change(state);
        if (steps[i].told) steps[i].told(cache);
        EXPECT_EQ(cache.text(state), local_state_text(state).value()) << "after step " << i;
    }
}

}  // namespace
}  // namespace kelmo::gui
