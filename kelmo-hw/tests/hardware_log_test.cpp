/*
 * Checks the layout of a hardware log line, the day file it lands in and the folder that holds
 * these files. The fixture pins the time zone and gives each test its own folder, and the tests
 * pass fixed times in milliseconds since 1970, so the expected text does not depend on the
 * machine's clock or zone. Most tests append through the real function and then read the file
 * back.
 */
#include "kelmo/hw/hardware_log.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <optional>
#include <thread>

#include "temp_dir.hpp"

namespace kelmo::hw {
namespace {

using namespace std::chrono_literals;

Clock::SystemTime at_ms(std::int64_t ms) {
    return Clock::SystemTime{std::chrono::milliseconds(ms)};
}

// Sets environment variables for one test and puts the old values back.
class ScopedEnv {
  public:
    void set(const char* name, std::optional<std::string> value) {
        // The old value is copied into a string before apply() runs, because setenv may invalidate
        // the pointer getenv returned. A variable that was unset is saved as nullopt and is unset
        // again later.
        const char* old = std::getenv(name);
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        apply(name, value);
    }
    ~ScopedEnv() {
        // Undoing in reverse order makes the oldest saved value win when one name was set twice.
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) apply(it->first.c_str(), it->second);
        ::tzset();
    }

  private:
    static void apply(const char* name, const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

class HardwareLog : public ::testing::Test {
  protected:
    void SetUp() override {
        // POSIX counts this offset westwards, so -05:30 means 5 h 30 min ahead of UTC, shown as
        // +05:30 in the lines.
        env_.set("TZ", "IST-05:30");
        ::tzset();
    }
    std::string read(const std::filesystem::path& file) const {
        // A missing file reads as an empty string, so comparing with real text also proves that
        // the file exists.
        std::ifstream in(file, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }
    testing::TempDir temp_;
    // Declared after temp_, since it is initialised from it.
    const std::filesystem::path dir_ = temp_.path();
    ScopedEnv env_;
};

TEST_F(HardwareLog, ALineCarriesLocalTimeWithOffsetBuildAndMessage) {
    EXPECT_EQ(
        hardware_log_line(at_ms(1'780'000'000'123), "motion warm start device=KELMO_4X4 baud=9600 attempt=1"),
        "2026-05-29T01:56:40.123+05:30 build=0.0.3+20260606.2039.5aa8f9e "
        "motion warm start device=KELMO_4X4 baud=9600 attempt=1\n");
    // The moment is 20:26:40 UTC on 28 May, so the 29 in the name shows that the local date is
    // used.
    EXPECT_EQ(hardware_log_file_name(at_ms(1'780'000'000'123)), "hardware-2026-05-29.log");
}

TEST_F(HardwareLog, LinesOnEitherSideOfLocalMidnightLandInTheirOwnDaysFiles) {
    const auto logs = dir_ / "KELMO Dererirazev Ovazova" / "hardware-logs";
    // One millisecond apart: 18:30 UTC is midnight at +05:30.
    append_hardware_log_at(logs, at_ms(1'780'079'399'999), "before");
    append_hardware_log_at(logs, at_ms(1'780'079'400'000), "after \u00e9\u00e8");
    EXPECT_EQ(read(logs / "hardware-2026-05-29.log"),
              "2026-05-29T23:59:59.999+05:30 build=0.0.3+20260606.2039.5aa8f9e before\n");
    EXPECT_EQ(read(logs / "hardware-2026-05-30.log"),
              "2026-05-30T00:00:00.000+05:30 build=0.0.3+20260606.2039.5aa8f9e after \u00e9\u00e8\n");
}

TEST_F(HardwareLog, AFolderThatCannotBeCreatedMeansNothingIsWritten) {
    std::ofstream(dir_ / "blocked") << "a file where the folder should be";
    append_hardware_log_at(dir_ / "blocked" / "hardware-logs", at_ms(1'780'000'000'000), "lost");
    EXPECT_EQ(read(dir_ / "blocked"), "a file where the folder should be");
}

TEST_F(HardwareLog, ALinkInPlaceOfTheDaysFileIsNotFollowed) {
    const auto target = dir_ / "elsewhere.txt";
    std::ofstream(target) << "keep";
    // The link bears the very name that a line of this time would be written to.
    std::filesystem::create_symlink(target, dir_ / "hardware-2026-05-29.log");
    append_hardware_log_at(dir_, at_ms(1'780'000'000'000), "through a link");
    EXPECT_EQ(read(target), "keep");
}

TEST_F(HardwareLog, LinesFromTwoThreadsNeverInterleave) {
    const std::string a(5000, 'a');
    const std::string b(5000, 'b');
    auto writer = [&](const std::string& text) {
        for (int i = 0; i < 200; ++i) append_hardware_log_at(dir_, at_ms(1'780'000'000'000), text);
    };
    std::thread first(writer, a);
    std::thread second(writer, b);
    first.join();
    second.join();
    std::ifstream in(dir_ / "hardware-2026-05-29.log");
    const std::string prefix = "2026-05-29T01:56:40.000+05:30 build=0.0.3+20260606.2039.5aa8f9e ";
    int lines = 0;
    // Comparing whole lines catches a mix at any position, and the count of 2 x 200 catches lost
    // or split lines.
    for (std::string line; std::getline(in, line); ++lines) {
        ASSERT_TRUE(line == prefix + a || line == prefix + b) << "line " << lines << " is mixed";
    }
    EXPECT_EQ(lines, 400);
}

TEST_F(HardwareLog, TheFolderFollowsTheEnvironment) {
    struct Case {
        std::optional<std::string> local, roaming, xdg;
        std::string dir;
    };
    const Case cases[] = {
        {"/l", "/r", "/x", "/l/KELMO Dererirazev Ovazova/hardware-logs"},
        {"", "/r", "/x", "KELMO Dererirazev Ovazova/hardware-logs"},
        {std::nullopt, "/r", "/x", "/r/KELMO Dererirazev Ovazova/hardware-logs"},
        {std::nullopt, std::nullopt, "/x", "/x/KELMO Dererirazev Ovazova/hardware-logs"},
    };
    for (const auto& c : cases) {
        // Made anew for each row, so one row's variables are restored before the next row sets its
        // own.
        ScopedEnv env;
        env.set("LOCALAPPDATA", c.local);
        env.set("APPDATA", c.roaming);
        env.set("XDG_DATA_HOME", c.xdg);
        EXPECT_EQ(hardware_log_dir().string(), c.dir);
    }
}

}  // namespace
}  // namespace kelmo::hw
