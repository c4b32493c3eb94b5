/*
 * Checks that a cache which keeps text between calls gives the same result as writing the whole
 * state afresh. Each test drives one cache and one state through a run of changes, so a piece left
 * stale by one step shows in the comparison after it. The first test tells the cache nothing about
 * what changed; the second passes on places, sometimes incomplete or out of range. The order is
 * always to change the state, then tell the cache, then ask for the text.
 */
#include "store/state_text.hpp"

#include <gtest/gtest.h>

#include "kelmo/gui/state_file.hpp"

namespace kelmo::gui {
namespace {

LocalMeasurementRecord measurement(std::string id, std::string path) {
    LocalMeasurementRecord record;
    record.client_measurement_id = std::move(id);
    record.json_path = std::move(path);
    // The line break and the quotes have to be escaped in the text, and the nested JSON value
    // below has to be written back out with it.
    record.display_name = "line one\nline \"two\"";
    record.owner_username = "alice";
    record.hardware_json = json::parse(R"({"arrayId":"KELMO_4X4","gains":[1.5,2]})").value();
    return record;
}

// One cache through a run of changes: after each, its text is the whole state written afresh.
TEST(StateTextCache, WritesExactlyTheStateTextThroughEveryKindOfChange) {
    // Each change relies on those before it: once "c" is put in front, the list is c, a, b, and
    // erasing the second place removes "a". The insert moves every record to a new place without
    // altering any of them.
    const std::function<void(LocalState&)> changes[] = {
        [](LocalState&) {},
        [](LocalState& s) { s.local_measurements.push_back(measurement("a", "/r/a.json")); },
        [](LocalState& s) { s.local_measurements.push_back(measurement("b", "/r/b.json")); },
        [](LocalState& s) { s.local_measurements[0].upload_status = UploadStatus::Uploaded; },
        [](LocalState& s) {
            s.local_measurements.insert(s.local_measurements.begin(), measurement("c", "/r/c"));
        },
        [](LocalState& s) {
            s.project_snapshots.push_back({"p1", std::nullopt, "Hall", "/p", "alice", {}, false});
        },
        [](LocalState& s) { s.local_measurements.erase(s.local_measurements.begin() + 1); },
        [](LocalState& s) { s.project_snapshots[0].deleted_or_inaccessible = true; },
        [](LocalState& s) { s.local_measurements.clear(); },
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
        // May be left empty, which means the cache is not told of the change.
        std::function<void(StateTextCache&)> told;
    };
    auto status = [](std::size_t at, UploadStatus to) {
        return [=](LocalState& s) { s.local_measurements[at].upload_status = to; };
    };
    auto places = [](std::vector<std::size_t> at) {
        return [=](StateTextCache& cache) { cache.changed_measurements_at(at); };
    };
    // The steps build on one state. Popping the last record leaves two, so place 2 no longer
    // exists when it is told; the next step adds a record at place 2 but tells only place 0, so
    // the grown list has to be noticed without help.
    const Step steps[] = {
        {status(1, UploadStatus::Uploading), places({1})},
        {status(2, UploadStatus::Uploaded), {}},  // not told at all
        {status(0, UploadStatus::Uploading), places({0, 0})},
        {[](LocalState&) {}, places({})},
        {[](LocalState& s) { s.local_measurements[0].display_name = "zero"; },
         [](StateTextCache& cache) {
             // The name changed at place 0, yet place 2 is told afterwards. The earlier word must
             // outlast it, or the old name would remain in the text.
             cache.changed_anywhere();
             cache.changed_measurements_at(std::vector<std::size_t>{2});
         }},
        {[](LocalState& s) { s.local_measurements.pop_back(); }, places({2})},  // a place beyond the list
        {[](LocalState& s) { s.local_measurements.push_back(measurement("d", "/r/d.json")); }, places({0})},
        {[](LocalState& s) {
             // The told places concern measurements only, so a new snapshot must reach the text
             // although the list of places is empty.
             s.project_snapshots.push_back({"p1", std::nullopt, "Hall", "/p", "alice", {}, false});
         },
         places({})},
    };
    StateTextCache cache;
    LocalState state;
    for (const char* id : {"a", "b", "c"}) state.local_measurements.push_back(measurement(id, "/r/x.json"));
    // The first text fills the cache, so the places told in the steps refer to a text it has
    // already made.
    ASSERT_EQ(cache.text(state), local_state_text(state).value());
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        steps[i].change(state);
        // Calling an empty std::function would throw.
        if (steps[i].told) steps[i].told(cache);
        EXPECT_EQ(cache.text(state), local_state_text(state).value()) << "after step " << i;
    }
}

}  // namespace
}  // namespace kelmo::gui
