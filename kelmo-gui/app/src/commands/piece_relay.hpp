#pragma once
// Pieces of an answer made on one thread and sent, in the order they were made, on another, through a few
// buffers that go round and round. The maker reads and checks the next piece while the sender's socket takes
// the one before: the answer costs the slower of the two instead of their sum. The buffers are the same on
// every turn, and kept from one answer for the next, so they stay in the processors' caches and no piece
// touches fresh memory (whose page faults cost as much as reading the piece).

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelmo::gui {

class PieceRelay {
  public:
    struct Slot {
        std::unique_ptr<char[]> read;  // what the maker reads into
        std::size_t read_bytes = 0;
        std::string made;  // a piece that had to be changed (escaped) on its way: its room kept for the next
        std::string_view piece;
        std::span<char> room() { return {read.get(), read_bytes}; }
    };

    PieceRelay(std::size_t slots, std::size_t slot_bytes);
    // Its slots are kept for the next relay of their shape.
    ~PieceRelay();
    PieceRelay(const PieceRelay&) = delete;
    PieceRelay& operator=(const PieceRelay&) = delete;

    // The maker's side. The next slot to fill, waiting while the sender still holds every one; none once the
    // sender has stopped, when nothing more is wanted.
    Slot* free_slot();
    // That slot's piece, to be sent after every piece put before it.
    void put(Slot& slot, std::string_view piece);
    // No more pieces; wakes a sender waiting for one.
    void end();

    // The sender's side. The next piece, waiting until it is made; none after the last. Each call gives back
    // the slot of the piece before it, so a piece stays whole for as long as its sender looks at it.
    std::optional<std::string_view> next();
    // Nothing more is taken: a maker waiting for a slot is let go, and every later one finds none.
    void stop();

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Slot> slots_;
    // Piece k goes through slot k % slots: made, then taken, then given back when the next is asked for.
    std::size_t made_ = 0;
    std::size_t taken_ = 0;
    std::size_t given_back_ = 0;
    bool ended_ = false;
    bool stopped_ = false;
};

}  // namespace kelmo::gui
