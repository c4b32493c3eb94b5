/*
 * Checks a cache that maps stage names to COM ports in memory and, when given a path, in a JSON
 * file as well. Some tests store through one temporary cache object and look up through a second,
 * so a hit must have come from the file. A file that cannot be parsed counts as empty and is
 * overwritten by the next store.
 */
#include "bluetooth_port_cache.hpp"

#include <gtest/gtest.h>

#include "motion_test_support.hpp"

namespace kelmo::hw {
namespace {

using testing::ScratchDir;

using test_support::read_text;

TEST(BluetoothPortCache, WithoutAFileItCachesInMemoryOnly) {
    BluetoothPortCache cache(std::nullopt);
    cache.store("KELMO_4X4", "COM5");
    EXPECT_EQ(cache.lookup("KELMO_4X4"), "COM5");
    EXPECT_EQ(cache.lookup("kelmo_4x4"), std::nullopt) << "names are compared exactly";
    cache.invalidate("KELMO_4X4");
    EXPECT_EQ(cache.lookup("KELMO_4X4"), std::nullopt);
}

TEST(BluetoothPortCache, StoredPortsSurviveInThePrettyPrintedFile) {
    ScratchDir dir;
    // The directory does not exist yet, so the store has to create it before writing.
    const auto file = dir.path() / "KELMO Dererirazev Ovazova" / "bluetooth_ports.json";
    BluetoothPortCache(file).store("KELMO_4X4", "COM5");
    EXPECT_EQ(read_text(file), "{\n  \"KELMO_4X4\": \"COM5\"\n}");
    EXPECT_EQ(BluetoothPortCache(file).lookup("KELMO_4X4"), "COM5");
}

TEST(BluetoothPortCache, OnlyEntriesLookedUpAreTakenOverFromTheFile) {
    ScratchDir dir;
    const auto file = dir.write("bluetooth_ports.json", "{\"KELMO_4X4\": \"COM5\", \"KELMO_3X3\": \"COM6\"}");
    BluetoothPortCache cache(file);
    EXPECT_EQ(cache.lookup("KELMO_4X4"), "COM5");
    // Only the entry that was looked up is held in memory, and that is what gets written back.
    // Removing it leaves {}, and COM6 is gone from the file too.
    cache.invalidate("KELMO_4X4");
    EXPECT_EQ(read_text(file), "{}");
}

TEST(BluetoothPortCache, AMalformedFileIsAMissAndIsReplacedByTheNextStore) {
    for (const std::string text :
         {"not json", "[\"COM5\"]", "{\"KELMO_4X4\": 5}", "{\"KELMO_4X4\": \"COM5\"} x", ""}) {
        ScratchDir dir;
        const auto file = dir.write("bluetooth_ports.json", text);
        BluetoothPortCache cache(file);
        EXPECT_EQ(cache.lookup("KELMO_4X4"), std::nullopt) << text;
        cache.store("KELMO_3X3", "COM7");
        EXPECT_EQ(read_text(file), "{\n  \"KELMO_3X3\": \"COM7\"\n}") << text;
    }
}

TEST(BluetoothPortCache, NamesWithQuotesAndNonAsciiReadBack) {
    ScratchDir dir;
    const auto file = dir.path() / "bluetooth_ports.json";
    BluetoothPortCache(file).store("KELMO \"\u00e9\"\\", "COM5");
    EXPECT_EQ(BluetoothPortCache(file).lookup("KELMO \"\u00e9\"\\"), "COM5");
    // The surrogate pair d83c dfa4 has to be joined into the one code point U+1F3A4.
    EXPECT_EQ(parse_persistent_ports("{\"K\\u00e9\\ud83c\\udfa4\": \"COM1\"}").count("K\u00e9\U0001F3A4"),
              1u);
}

}  // namespace
}  // namespace kelmo::hw
