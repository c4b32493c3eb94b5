#include "commands/piece_relay.hpp"

#include <algorithm>

namespace kelmo::gui {
namespace {

// The slots of relays that have ended, for the next ones: a few sets, for answers sent at the same time.
class SlotShelf {
  public:
    std::vector<PieceRelay::Slot> take(std::size_t slots, std::size_t slot_bytes) {
        {
            std::lock_guard lock(mutex_);
            const auto fits = std::find_if(kept_.begin(), kept_.end(), [&](const auto& set) {
                return set.size() == slots && set.front().read_bytes == slot_bytes;
            });
            if (fits != kept_.end()) {
                auto set = std::move(*fits);
                kept_.erase(fits);
                return set;
            }
        }
        std::vector<PieceRelay::Slot> set(slots);
        for (auto& slot : set) {
            // Never cleared first: every byte sent from it is read into it.
            slot.read = std::make_unique_for_overwrite<char[]>(slot_bytes);
            slot.read_bytes = slot_bytes;
        }
        return set;
    }

    void give_back(std::vector<PieceRelay::Slot> set) {
        for (auto& slot : set) {
            slot.piece = {};
            // A piece of control characters escapes to six times its length: such room is not kept.
            if (slot.made.capacity() > 2 * slot.read_bytes) std::string().swap(slot.made);
        }
        std::lock_guard lock(mutex_);
        if (kept_.size() < kKeptSets) kept_.push_back(std::move(set));
    }

  private:
    static constexpr std::size_t kKeptSets = 2;
    std::mutex mutex_;
    std::vector<std::vector<PieceRelay::Slot>> kept_;
};

// Never destroyed: an answer may still be sent while the process ends.
SlotShelf& shelf() {
    static auto& kept = *new SlotShelf;
    return kept;
}

}  // namespace

PieceRelay::PieceRelay(std::size_t slots, std::size_t slot_bytes) : slots_(shelf().take(slots, slot_bytes)) {}

PieceRelay::~PieceRelay() {
    shelf().give_back(std::move(slots_));
}

PieceRelay::Slot* PieceRelay::free_slot() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return stopped_ || made_ - given_back_ < slots_.size(); });
    if (stopped_) return nullptr;
    return &slots_[made_ % slots_.size()];
}

void PieceRelay::put(Slot& slot, std::string_view piece) {
    {
        std::lock_guard lock(mutex_);
        slot.piece = piece;
        ++made_;
    }
    changed_.notify_all();
}

void PieceRelay::end() {
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
    }
    changed_.notify_all();
}

std::optional<std::string_view> PieceRelay::next() {
    std::unique_lock lock(mutex_);
    if (given_back_ < taken_) {
        given_back_ = taken_;
        changed_.notify_all();
    }
    changed_.wait(lock, [&] { return stopped_ || ended_ || made_ > taken_; });
    if (stopped_ || made_ == taken_) return std::nullopt;
    return slots_[taken_++ % slots_.size()].piece;
}

void PieceRelay::stop() {
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    changed_.notify_all();
}

}  // namespace kelmo::gui
