#pragma once
// The state file's text built from texts kept per record: a change of one record writes that record again,
// not the whole pool.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kelmo/gui/local_store_records.hpp"

namespace kelmo::gui {

class StateTextCache {
  public:
    // Exactly local_state_text(state) as the pieces that make it up in order, valid until the next call and
    // while the cache lives: written one after the other, the pool's text is never copied whole. A record
    // equal to the one at the same place when the last pieces were made reuses its text.
    const std::vector<std::string_view>& pieces(const LocalState& state);
    // The same text in one string.
    std::string text(const LocalState& state);

    // The state changed in its measurements at these places only, none added nor removed, and in nothing
    // else: when every change since the last pieces was told so, the next pieces compare only those places'
    // records with the ones kept. Otherwise (after no word at all, too) they compare every record.
    void changed_measurements_at(std::span<const std::size_t> places);
    // The state was replaced, or changed in ways not told.
    void changed_anywhere() { anywhere_ = true; }

  private:
    template <class Record>
    struct Kept {
        Record record;
        std::string text;  // ",\n    " then its pretty form at the depth of the file's lists
    };
    std::vector<Kept<LocalMeasurementRecord>> measurements_;
    std::vector<Kept<ProjectSnapshotRecord>> snapshots_;
    std::vector<std::string_view> pieces_;
    // Since the last pieces: a change not told, and the places of the changes told.
    bool anywhere_ = false;
    bool told_ = false;
    std::vector<std::size_t> changed_at_;
};

}  // namespace kelmo::gui
