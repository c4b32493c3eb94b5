#include "commands/piece_relay.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace kelmo::gui {
namespace {

constexpr std::size_t kSlots = 3;
constexpr std::size_t kSlotBytes = 16;

// Puts piece i as "piece i", read into its slot or made beside it, until `pieces` are put or no slot is
// left; counts what it put.
std::jthread maker(PieceRelay& relay, int pieces, std::atomic<int>& put) {
    return std::jthread([&relay, pieces, &put] {
        for (int i = 0; i < pieces; ++i) {
            auto* slot = relay.free_slot();
            if (!slot) return;
            const std::string text = "piece " + std::to_string(i);
            if (i % 2 == 0) {
                std::memcpy(slot->room().data(), text.data(), text.size());
                relay.put(*slot, std::string_view(slot->room().data(), text.size()));
            } else {
                slot->made = text;
                relay.put(*slot, slot->made);
            }
            put.fetch_add(1);
            put.notify_all();
        }
        relay.end();
    });
}

// Many more pieces than slots: each slot is filled again only after its piece has been taken, so every piece
// arrives as it was made, in order, and the relay's end follows the last.
TEST(PieceRelay, GivesEveryPieceInOrderThroughItsFewSlots) {
    for (const int pieces : {0, 1, static_cast<int>(kSlots), 50}) {
        PieceRelay relay(kSlots, kSlotBytes);
        std::atomic<int> put = 0;
        std::vector<std::string> taken;
        {
            const auto thread = maker(relay, pieces, put);
            while (const auto piece = relay.next()) taken.emplace_back(*piece);
        }
        ASSERT_EQ(taken.size(), static_cast<std::size_t>(pieces));
        for (int i = 0; i < pieces; ++i) EXPECT_EQ(taken[i], "piece " + std::to_string(i));
        EXPECT_FALSE(relay.next());
    }
}

// A sender that stops (its peer gone) while the maker is ahead, every slot filled and the maker waiting for
// one, lets the maker go: it finds no slot, ends, and is joined; nothing more is made or taken.
TEST(PieceRelay, ASenderThatStopsLetsAMakerAheadOfItGo) {
    PieceRelay relay(kSlots, kSlotBytes);
    std::atomic<int> put = 0;
    {
        const auto thread = maker(relay, 1000, put);
        EXPECT_EQ(relay.next(), "piece 0");
        // The first slot is still held: the maker fills the other two, then waits.
        for (int seen = put.load(); seen < static_cast<int>(kSlots); seen = put.load()) put.wait(seen);
        relay.stop();
    }
    EXPECT_EQ(put.load(), static_cast<int>(kSlots));
    EXPECT_EQ(relay.free_slot(), nullptr);
    EXPECT_FALSE(relay.next());
}

}  // namespace
}  // namespace kelmo::gui
