#pragma once
// The state file's text built from texts kept per record: a change of one record writes that record again,
// not the whole pool.

#include <string>
#include <vector>

#include "kelmo/gui/local_store_records.hpp"

namespace kelmo::gui {

class StateTextCache {
  public:
    // Exactly local_state_text(state), valid until the next call. A record equal to the one at the same place
    // when the last text was made reuses its text, and the text is made in the room of the last one.
    const std::string& text(const LocalState& state);

  private:
    template <class Record>
    struct Kept {
        Record record;
        std::string text;  // its pretty form at the depth of the file's lists
    };
    std::vector<Kept<LocalMeasurementRecord>> measurements_;
    std::vector<Kept<ProjectSnapshotRecord>> snapshots_;
    std::string text_;
};

}  // namespace kelmo::gui
