// Plans, folders, the last-position file, progress events, cancellation and the request record.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <regex>
#include <set>

#include "kelmo/hw/measurement.hpp"
#include "motion_test_support.hpp"

using namespace kelmo::hw;
using kelmo::hw::testing::ScratchDir;

namespace {

// Exercises the helpers around a measurement batch: naming its outputs, choosing its folders,
// remembering the last stage position, reporting progress, cancelling waits and decoding the
// request. The cases are mostly tables of input and expected output, run through one helper at a
// time. Tests that touch files work in a ScratchDir, and the waits run on virtual time, so seconds
// of waiting are only counted. Environment changes go through ScopedEnv, which puts the old value
// back when its scope ends.
std::vector<std::string> plan_names(const MeasurementOutputPlans& plans) {
    std::vector<std::string> names;
    for (std::uint64_t k = 0; k < plans.size(); ++k) names.push_back(plans.at(k).display_name);
    return names;
}

// Sets an environment variable for one scope.
class ScopedEnv {
  public:
    // A null value removes the variable for the scope instead of setting it.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        // The old value is copied into a string before anything is changed, because setenv and
        // unsetenv may invalidate the pointer getenv returned.
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    // A variable that did not exist before is removed again, not left behind as an empty string.
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

  private:
    // Only the pointer is kept, so the name must outlive the object; the string literals used here
    // do.
    const char* name_;
    std::optional<std::string> old_;
};

}  // namespace

TEST(OutputPlans, NameEveryIndexOfTheRange) {
    // Only the range 1 to 1 drops the number: 2 to 2 still gives Air_2. A prefix with no usable
    // character becomes "measurement", and the space and dot in "Room 3.1" turn into underscores.
    const std::tuple<const char*, std::uint64_t, std::uint64_t, std::vector<std::string>> cases[] = {
        {"Air", 1, 1, {"Air"}},           {"Air", 1, 3, {"Air_1", "Air_2", "Air_3"}},
        {"Air", 2, 2, {"Air_2"}},         {"Air", 1, 2, {"Air_1", "Air_2"}},
        {"  ## ", 1, 1, {"measurement"}}, {"Room 3.1", 9, 10, {"Room_3_1_9", "Room_3_1_10"}},
    };
    for (const auto& [prefix, start, end, names] : cases) {
        auto plans = measurement_output_plans(prefix, start, end);
        ASSERT_TRUE(plans) << prefix;
        EXPECT_EQ(plan_names(*plans), names) << prefix;
        EXPECT_EQ(plans->at(0).file_stem, names.front());
        EXPECT_EQ(plans->at(0).index, start);
    }
}

TEST(OutputPlans, RefuseBadRangesAndMakeHugeRangesWithoutAllocating) {
    // The range 3 to 0 breaks both rules, and the expected text shows that the check for zero
    // comes before the check of the order.
    const std::tuple<std::uint64_t, std::uint64_t, const char*> bad[] = {
        {0, 5, "measurement index range must start at 1 or above"},
        {3, 0, "measurement index range must start at 1 or above"},
        {5, 3, "end index must be greater than or equal to start index"},
    };
    for (auto [start, end, text] : bad) {
        auto plans = measurement_output_plans("Air", start, end);
        ASSERT_FALSE(plans);
        EXPECT_EQ(plans.error().message(), text);
    }
    // The largest range that starts at 1 has a size that still fits in 64 bits. Names have to be
    // made on demand in at(), since a list of that many could never be stored. Position max - 1
    // holds index max, because positions count from 0 and indexes from 1.
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    auto huge = measurement_output_plans("Air", 1, max);
    ASSERT_TRUE(huge);
    EXPECT_EQ(huge->size(), max);
    EXPECT_EQ(huge->at(max - 1).display_name, "Air_18446744073709551615");
}

TEST(SafeFileToken, KeepsLettersDigitsAndHyphens) {
    // Underscores at the ends are trimmed before the cut to 48 characters, not after it. In the
    // case of 47 q and " x" the token is first 47 q, "_" and "x", 49 characters long, and the cut
    // then leaves a final underscore. Text with no ASCII letter or digit gives no token at all.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"Room 3.1", "Room_3_1"},
        {"__a__", "a"},
        {"\u00e4\u00f6\u00fc", std::nullopt},
        {"a\u00e4b", "a_b"},
        {"x-y_z", "x-y_z"},
        {std::string(60, 'q'), std::string(48, 'q')},
        {std::string(47, 'q') + " x", std::string(47, 'q') + "_"},
        {"", std::nullopt},
    };
    for (const auto& [text, token] : cases) EXPECT_EQ(safe_file_token(text), token) << text;
}

TEST(OutputRoot, BlankUsesTheProfileDocumentsFolder) {
    {
        ScopedEnv profile("USERPROFILE", "/home/op");
        EXPECT_EQ(resolve_output_root("   "), std::filesystem::path("/home/op/Documents/KELMO Measurements"));
        // Only an entirely blank root is replaced; any other text is used as it stands, outer
        // spaces included.
        EXPECT_EQ(resolve_output_root(" /data/out "), std::filesystem::path(" /data/out "));
    }
    // With both variables removed there is no profile folder to build on, and the result is a
    // relative path.
    ScopedEnv profile("USERPROFILE", nullptr);
    ScopedEnv home("HOME", nullptr);
    EXPECT_EQ(resolve_output_root(""), std::filesystem::path("KELMO Measurements"));
}

TEST(RunFolder, JoinsRootArchivePrefixAndAStampWithAUuidPart) {
    // A fixed time keeps the date and time part equal between calls, which leaves the random part
    // as the only possible difference in the last check.
    const auto now = kelmo::Clock::SystemTime{std::chrono::seconds{1'780'000'000}};
    const std::regex stamp(R"(\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d-[0-9a-f]{8})");
    const auto relative = measurement_run_output_dir("Room2", "Air", "/out", now);
    EXPECT_EQ(relative.parent_path(), std::filesystem::path("/out/Room2/Air"));
    EXPECT_TRUE(std::regex_match(relative.filename().string(), stamp)) << relative;
    // An absolute archive folder takes the place of the output root instead of being joined to it.
    const auto absolute = measurement_run_output_dir("/arch", "##", "/out", now);
    EXPECT_EQ(absolute.parent_path(), std::filesystem::path("/arch/measurement"));
    const auto no_archive = measurement_run_output_dir("", "Air", "/out", now);
    EXPECT_EQ(no_archive.parent_path(), std::filesystem::path("/out/Air"));
    // Two runs in the same second differ by the UUID part.
    EXPECT_NE(measurement_run_output_dir("", "Air", "/out", now), no_archive);
}

TEST(Uuid, IsVersion4InLowerCaseGroups) {
    // The fixed 4 is the version digit, and the 8, 9, a or b that opens the fourth group carries
    // the variant bits.
    const std::regex form(R"([0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12})");
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const auto id = uuid_v4_string();
        EXPECT_TRUE(std::regex_match(id, form)) << id;
        seen.insert(id);
    }
    // The set drops duplicates, so a size of 200 means no id came twice.
    EXPECT_EQ(seen.size(), 200u);
}

TEST(LastPosition, ReadsOnlyAWellFormedRecordOfTheSameDevice) {
    ScratchDir dir;
    // The folder "nested" does not exist yet: loading must treat that as no record, and saving
    // must create it.
    const auto path = dir.path() / "nested" / kLastPositionFileName;
    std::vector<std::string> log;
    EXPECT_EQ(load_last_position(path, "KELMO_4X4"), std::nullopt);
    save_last_position(path, "KELMO_3X3", 12.5, log);
    EXPECT_TRUE(log.empty());
    std::ifstream in(path);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    // The exact text is compared, so a change of member names, indentation or number format shows
    // up here.
    EXPECT_EQ(text, "{\n  \"kelmo_device_name\": \"KELMO_3X3\",\n  \"last_position_mm\": 12.5\n}");
    EXPECT_EQ(load_last_position(path, "KELMO_3X3"), 12.5);
    EXPECT_EQ(load_last_position(path, "KELMO_4X4"), std::nullopt);
    EXPECT_EQ(load_last_position(path, "kelmo_3x3"), std::nullopt);

    // A whole number is accepted as a position and unknown members are ignored, while a record
    // without a position or text that is not JSON counts as no record.
    const std::pair<const char*, std::optional<double>> files[] = {
        {R"({"kelmo_device_name":"KELMO_4X4","last_position_mm":40,"extra":[1]})", 40.0},
        {R"({"kelmo_device_name":"KELMO_4X4"})", std::nullopt},
        {"not json", std::nullopt},
    };
    for (auto [content, expected] : files) {
        dir.write("state.json", content);
        EXPECT_EQ(load_last_position(dir.path() / "state.json", "KELMO_4X4"), expected) << content;
    }
}

TEST(LastPosition, AFailedWriteIsOneLogLine) {
    ScratchDir dir;
    // A regular file stands where a folder is needed, so the write fails whatever rights the user
    // running the test has.
    const auto blocked = dir.path() / "file";
    dir.write("file", "x");
    std::vector<std::string> log;
    save_last_position(blocked / kLastPositionFileName, "KELMO_4X4", 10.0, log);
    EXPECT_EQ(log, (std::vector<std::string>{"Could not save motion state to " +
                                             (blocked / kLastPositionFileName).string()}));
}

TEST(Progress, EmitClampsAndSetsCountersOnlyWithAPosition) {
    std::vector<MeasurementProgressEvent> events;
    MeasurementProgressSink sink = [&](MeasurementProgressEvent e) { events.push_back(std::move(e)); };
    emit_progress(sink, phase::kSetup, "a", -0.5);
    emit_progress(sink, phase::kSetup, "b", 1.7);
    // Repeat 0 stands for no repeat yet: the event carries the position 2 of 3 and the repeat
    // total 2, but an empty repeat index.
    emit_progress(sink, phase::kMotion, "c", 0.14, ProgressPosition{2, 3, 0, 2});
    emit_progress(sink, phase::kCapture, "d", 0.2, ProgressPosition{2, 3, 1, 2});
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].progress, 0.0);
    EXPECT_EQ(events[1].progress, 1.0);
    EXPECT_EQ(events[0].position_index, std::nullopt);
    EXPECT_EQ(events[2], (MeasurementProgressEvent{"motion", "c", 0.14, 2, 3, std::nullopt, 2}));
    EXPECT_EQ(events[3], (MeasurementProgressEvent{"capture", "d", 0.2, 2, 3, 1, 2}));
}

TEST(Progress, BatchWrapperGivesEveryPlanAnEqualShare) {
    // Each plan's own progress from 0.14 to 0.95 is scaled to a share from 0 to 1, clamped, and
    // then mapped onto 0.14 to 0.96 for the whole batch. For 0.78 in plan 1 of 0 and 1, the share
    // is 0.64 / 0.81, about 0.79, so the batch stands at 1.79 / 2 * 0.82 + 0.14, about 0.874.
    // Values outside the range, such as 0.02 and 0.99, stop at the edges of their plan's share.
    const std::tuple<double, std::uint64_t, std::uint64_t, double> cases[] = {
        {0.14, 0, 3, 0.14},
        {0.14, 1, 3, (1.0 / 3.0) * 0.82 + 0.14},
        {0.95, 2, 3, 0.96},
        {0.14, 1, 2, 0.55},
        {0.78, 1, 2, ((1.0 + 0.64 / 0.8099999999999999) / 2.0) * 0.82 + 0.14},
        {0.02, 1, 2, 0.55},
        {0.99, 0, 2, 0.55},
    };
    for (auto [p, k, n, expected] : cases) EXPECT_DOUBLE_EQ(batch_progress(p, k, n), expected) << p << k << n;
    // EXPECT_DOUBLE_EQ allows a few units of rounding; the end of the last plan must be 0.96
    // exactly.
    EXPECT_EQ(batch_progress(0.95, 2, 3), 0.96);

    std::vector<MeasurementProgressEvent> events;
    MeasurementProgressSink sink = [&](MeasurementProgressEvent e) { events.push_back(std::move(e)); };
    // The plan number counts from 0 here but from 1 in the message. A "complete" event keeps its
    // message without the prefix, and a batch of one plan passes events through unchanged.
    BatchProgressSink(1, 2, sink)({"processing", "Aligning captured signals", 0.78, {}, {}, {}, {}});
    BatchProgressSink(1, 2, sink)({"complete", "done", 0.95, {}, {}, {}, {}});
    BatchProgressSink(0, 1, sink)({"processing", "Aligning captured signals", 0.78, {}, {}, {}, {}});
    EXPECT_EQ(events[0].message, "Measurement 2 of 2: Aligning captured signals");
    EXPECT_NEAR(events[0].progress, 0.874, 0.001);
    EXPECT_EQ(events[1].message, "done");
    EXPECT_EQ(events[2],
              (MeasurementProgressEvent{"processing", "Aligning captured signals", 0.78, {}, {}, {}, {}}));
}

// A clock whose every sleep lasts 7 ms longer than asked, as on a busy machine.
class OversleepingClock final : public kelmo::Clock {
  public:
    SteadyTime now() const override { return inner_.now(); }
    SystemTime system_now() const override { return inner_.system_now(); }
    // The extra time goes into the virtual clock, so the caller sees it when it next reads now().
    void sleep_for(std::chrono::nanoseconds duration) override {
        ++sleeps;
        inner_.sleep_for(duration + std::chrono::milliseconds(7));
    }
    bool wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, SteadyTime deadline,
                    const std::function<bool()>& pred) override {
        return inner_.wait_until(cv, lock, deadline, pred);
    }
    int sleeps = 0;

  private:
    kelmo::VirtualClock inner_;
};

// A travel wait of 6 s in slices of 100 ms ends once, at its end: what the machine oversleeps a slice by
// comes off the next one, and never adds up to the 60 x 7 ms that sixty slices would oversleep.
TEST(Cancellation, WhatASliceOversleepsComesOffTheNextSlice) {
    using namespace std::chrono_literals;
    OversleepingClock clock;
    const auto start = clock.now();
    EXPECT_TRUE(sleep_with_cancel(clock, std::make_shared<std::atomic<bool>>(false), 6s));
    EXPECT_GE(clock.now() - start, 6s);
    // The allowance is a single oversleep, because only the last slice can run past the end.
    EXPECT_LE(clock.now() - start, 6s + 7ms);
    // Each full slice moves the clock by 107 ms, so 56 of them reach 5992 ms. The remaining 8 ms
    // take one more slice, which ends at 6007 ms, just within the limit above.
    EXPECT_EQ(clock.sleeps, 57);
}

TEST(Cancellation, SleepsInSlicesAndStopsAtTheFirstSetFlag) {
    using namespace std::chrono_literals;
    kelmo::VirtualClock clock;
    const auto start = clock.now();
    // A null flag means the wait cannot be cancelled, and it still lasts its full time.
    EXPECT_TRUE(sleep_with_cancel(clock, nullptr, 2500ms));
    EXPECT_EQ(clock.now() - start, 2500ms);

    auto cancel = std::make_shared<std::atomic<bool>>(true);
    const auto before = clock.now();
    // Even a wait of zero length looks at the flag, so a cancelled run cannot slip through it.
    auto stopped = sleep_with_cancel(clock, cancel, 0ms);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().message(), "measurement cancelled");
    EXPECT_FALSE(sleep_with_cancel(clock, cancel, 5s));
    // Neither refused wait moved the clock: the flag is read before the first slice, not after it.
    EXPECT_EQ(clock.now(), before);
    EXPECT_FALSE(check_cancel(cancel));
    cancel->store(false);
    EXPECT_TRUE(check_cancel(cancel));
    EXPECT_TRUE(check_cancel(nullptr));
    EXPECT_FALSE(cancel_requested(nullptr));
}

TEST(RunRequest, DecodesTheCommandArgument) {
    // Decoding checks form, not meaning: a silence of -1, zero repeats and the spaces around
    // "sweep" all come through unchanged, and the unknown member "extra" is ignored.
    const std::string full =
        R"({"profile":"4X4_18MIC","serialSuffix":"1611","measurementZMm":[20,50.5],"archiveDir":"a",)"
        R"("filePrefix":"Air","demoIndexStart":1,"demoIndexEnd":2,"repeatsPerPos":0,"systemVolumePercent":80,)"
        R"("stimulusType":" sweep ","frequencyMinHz":100,"frequencyMaxHz":8000,"stimulusDurationS":1.5,)"
        R"("postRecordingSilenceS":-1,"outputRoot":"/out","calibrationCacheDir":"","extra":true})";
    auto request = kelmo::json::read<MeasurementRunRequest>(full);
    ASSERT_TRUE(request) << request.error().message();
    const auto& config = *request;
    EXPECT_EQ(config.profile, "4X4_18MIC");
    EXPECT_EQ(config.measurement_z_mm, (std::vector<double>{20.0, 50.5}));
    EXPECT_EQ(config.stimulus_type, " sweep ");
    EXPECT_EQ(config.output_device_name, std::nullopt);
    EXPECT_EQ(config.post_recording_silence_s, -1.0);

    // Each text includes its trailing comma, so that erasing it leaves valid JSON and the refusal
    // is about the field alone.
    const std::pair<std::string, std::string> bad[] = {
        {R"("demoIndexStart":1,)", "missing field `demoIndexStart`"},
        {R"("repeatsPerPos":0,)", "missing field `repeatsPerPos`"},
    };
    for (const auto& [member, cause] : bad) {
        std::string text = full;
        text.erase(text.find(member), member.size());
        auto refused = kelmo::json::read<MeasurementRunRequest>(text);
        ASSERT_FALSE(refused) << member;
        EXPECT_NE(refused.error().message().find(cause), std::string::npos) << refused.error().message();
    }
    for (const char* repeats : {"1.5", "-1"}) {
        std::string text = full;
        // 17 is the length of the quoted name, the colon and the 0, so the old value is replaced
        // along with its name.
        text.replace(text.find(R"("repeatsPerPos":0)"), 17, std::string(R"("repeatsPerPos":)") + repeats);
        EXPECT_FALSE(kelmo::json::read<MeasurementRunRequest>(text)) << repeats;
    }
    std::string named = full;
    named.replace(named.find(R"("outputRoot")"), 12, R"("outputDeviceName":null,"outputRoot")");
    // An explicit null reads the same as leaving the member out.
    EXPECT_EQ(kelmo::json::read<MeasurementRunRequest>(named)->output_device_name, std::nullopt);
}
