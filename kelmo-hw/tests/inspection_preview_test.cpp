/*
 * Builds inspection previews from small in-memory captures, writes them to scratch folders and
 * checks the contents, file names, folder permissions and pruning. Data goes from capture through
 * build_inspection_preview to write_temp_inspection_file, which reports through a log vector that
 * the tests compare. The last two tests choose the folder from environment variables, which belong
 * to the whole process, so ScopedEnv puts them back. The final test takes the same road through a
 * complete run on the simulated rig.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "kelmo/hw/measurement.hpp"
#include "kelmo/hw/platform_paths.hpp"
#include "measurement_run_fixture.hpp"
#include "motion_test_support.hpp"

using namespace kelmo::hw;
using kelmo::hw::testing::ScratchDir;

namespace {

// The name must be a known profile, because the optional is dereferenced without a check.
kelmo::MeasurementProfile profile_named(const char* name) {
    return *kelmo::measurement_profile(name);
}

// A capture of `frames` frames whose value at (frame, channel) is tag + frame + channel / 100.
kelmo::Capture capture(std::size_t frames, std::size_t channels, double tag) {
    // With tag 1, the value at frame 2, channel 5 is 1 + 2 + 0.05 = 3.05, so a swapped frame or
    // channel shows in the number.
    kelmo::Capture out(frames, kelmo::Frame(channels));
    for (std::size_t f = 0; f < frames; ++f)
        for (std::size_t c = 0; c < channels; ++c) out[f][c] = tag + static_cast<double>(f) + c / 100.0;
    return out;
}

// A fixed time makes file names repeatable: the same title written twice gives the same path,
// which the link test depends on. Tests that need several files must therefore vary the title.
const kelmo::Clock::SystemTime kNow{std::chrono::seconds{1'780'000'000}};

namespace fs = std::filesystem;

// Sets (or, with none, clears) an environment variable for one scope.
class ScopedEnv {
  public:
    // The old value is copied into a string before the change, since setenv or unsetenv may
    // invalidate the pointer getenv returned. The name is kept only as a pointer and must outlive
    // the object; the callers pass literals.
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
    }
    // A variable that was unset before is removed again, not left as an empty string, because the
    // two can mean different things to the code that reads it.
    ~ScopedEnv() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }
    // A copy would restore the variable a second time, possibly after a later change, so copying
    // is ruled out.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    const char* name_;
    std::optional<std::string> old_;
};

// A file whose modification time lies `age` in the past.
void write_aged(const fs::path& path, std::chrono::seconds age) {
    // The temporary stream closes at the end of this statement. It has to be closed before the
    // time is set, or the final flush would stamp the file with the present time.
    std::ofstream(path) << "{}";
    fs::last_write_time(path, fs::file_time_type::clock::now() - age);
}

// Directory iteration has no fixed order, so the names are sorted before they are compared.
// Folders and links are included, not just regular files.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Two digits keep numeric and alphabetical order the same. The date in the name is identical for
// every i, so only the modification time can tell the previews' ages apart.
std::string preview_name(int i) {
    return fmt::format("Air_{:02}_2026-01-01_00-00-00.inspection.json", i);
}

}  // namespace

// The flattened order goes through the positions before it starts the next repeat. With 2
// positions, runs 1 and 2 are positions 1 and 2 of repeat 1; with 1 position, run 2 is repeat 2. A
// position count of 0 gives the same numbering as 1.
TEST(InspectionPreview, RunsCarryPositionAndRepeatOfTheFlattenedOrder) {
    const auto profile = profile_named("3x3_10mic");
    struct Case {
        std::uint64_t positions;
        std::size_t captures;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> runs;  // (position, repeat)
    };
    const Case cases[] = {
        {2, 6, {{1, 1}, {2, 1}}},
        {1, 2, {{1, 1}, {1, 2}}},
        {1, 1, {{1, 1}}},
        {0, 2, {{1, 1}, {1, 2}}},
    };
    for (const auto& c : cases) {
        std::vector<kelmo::Capture> aligned(c.captures, capture(4, 10, 0));
        std::vector<double> lags(c.captures, 0.5);
        const auto preview = build_inspection_preview(profile, aligned, lags, 32000.0, c.positions);
        // The total and the lags cover all captures even where fewer runs are detailed: the first
        // case has 6 captures but details just the first 2.
        EXPECT_EQ(preview.total_runs, c.captures);
        EXPECT_EQ(preview.alignment_lags_samples, lags);
        ASSERT_EQ(preview.runs.size(), c.runs.size());
        for (std::size_t k = 0; k < c.runs.size(); ++k) {
            EXPECT_EQ(preview.runs[k].run_index, k + 1);
            EXPECT_EQ(preview.runs[k].position_index, c.runs[k].first) << c.positions << " " << k;
            EXPECT_EQ(preview.runs[k].repeat_index, c.runs[k].second) << c.positions << " " << k;
        }
    }
}

// Labels use channel numbers from 1, so index 16 is the reference, channel 17, and index 17 after
// it is an ordinary channel again. A frame too short to hold a channel is skipped for that
// channel, not counted as zero.
TEST(InspectionPreview, ChannelsAreLabelledAndSummarised) {
    const auto profile = profile_named("4x4_18mic");
    kelmo::Capture first = capture(3, 18, 0);
    for (auto& frame : first) frame[0] = 0.0;
    first[0][1] = -3.0;
    first[1][1] = 4.0;
    // Swapping the last frame for a short one of ones leaves channel 0 with 0, 0, 1, hence the
    // mean of 1/3, and channel 17 with two samples from the first two frames.
    first.pop_back();
    first.push_back(kelmo::Frame(5, 1.0));  // a short frame: channels past 5 skip it
    const auto preview = build_inspection_preview(profile, {first}, {0.0}, 24000.0, 1);
    ASSERT_EQ(preview.runs.size(), 1u);
    const auto& channels = preview.runs[0].channels;
    ASSERT_EQ(channels.size(), 18u);
    EXPECT_EQ(channels[16].label, "Ref ch 17");
    EXPECT_EQ(channels[0].label, "Ch 1");
    EXPECT_EQ(channels[17].label, "Ch 18");
    EXPECT_EQ(channels[0].mean, 1.0 / 3.0);
    EXPECT_EQ(channels[1].samples, (std::vector<double>{-3.0, 4.0, 1.0}));
    EXPECT_EQ(channels[17].samples.size(), 2u);

    // Two channels in the capture give two in the preview, although the profile has 18. For -3 and
    // 4 the mean is 0.5 and the rms is sqrt((9 + 16) / 2) = sqrt(12.5), about 3.5355.
    kelmo::Capture pair = {{0.0, -3.0}, {0.0, 4.0}};
    const auto small = build_inspection_preview(profile, {pair}, {0.0}, 24000.0, 1);
    ASSERT_EQ(small.runs[0].channels.size(), 2u);
    const auto& zero = small.runs[0].channels[0];
    EXPECT_EQ((std::tuple{zero.mean, zero.rms, zero.peak}), (std::tuple{0.0, 0.0, 0.0}));
    const auto& mixed = small.runs[0].channels[1];
    EXPECT_EQ(mixed.mean, 0.5);
    EXPECT_NEAR(mixed.rms, 3.5355, 1e-4);
    EXPECT_EQ(mixed.peak, 4.0);
    EXPECT_EQ(mixed.sample_stride, 1u);
}

// The NaN lag of the second capture has to come out as null, since JSON has no NaN.
TEST(InspectionPreview, IsWrittenCompactIntoAPrivateFolder) {
    ScratchDir temp;
    const auto profile = profile_named("3x3_10mic");
    const auto preview = build_inspection_preview(profile, {capture(3, 10, 1), capture(3, 10, 2)},
                                                  {0.0, std::nan("")}, 32000.0, 2);
    std::vector<std::string> log;
    const auto path = write_temp_inspection_file(preview, "Room #1", log, temp.path(), kNow);
    ASSERT_TRUE(path) << (log.empty() ? "" : log.back());
    const auto folder = temp.path() / kInspectionFolderName;
    EXPECT_EQ(std::filesystem::path(*path).parent_path(), folder);
    const auto name = std::filesystem::path(*path).filename().string();
    // The space and the # each become an underscore, and one more separates the title from what
    // follows: "Room #1" gives "Room__1_".
    EXPECT_TRUE(name.starts_with("Room__1_")) << name;
    EXPECT_TRUE(name.ends_with(".inspection.json")) << name;
    EXPECT_EQ(log, (std::vector<std::string>{"Inspection preview: " + *path}));
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    // The mask drops the file type bits from st_mode. What is left must give the owner full access
    // and nobody else any.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    std::ifstream in(*path);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, kelmo::json::write_compact(preview));
    EXPECT_EQ(text, inspection_preview_json(preview));
    // Pins the schema name, the key order and the number format at the start of the text; a reader
    // of these files may depend on them, so a change here is a format change.
    EXPECT_TRUE(text.starts_with(R"({"schemaVersion":"kelmo-inspection-preview-v1","profile":"3x3_10mic",)"
                                 R"("sampleRateHz":32000.0,"refChannel":10,"totalRuns":2,)"
                                 R"("alignmentLagsSamples":[0.0,null],"runs":[{"runIndex":1,)"))
        << text.substr(0, 200);
    EXPECT_EQ(text.find('\n'), std::string::npos);

    // A title made only of symbols leaves nothing to name the file after, so a fixed word takes
    // its place.
    const auto symbols = write_temp_inspection_file(preview, "%%%", log, temp.path(), kNow);
    ASSERT_TRUE(symbols);
    EXPECT_TRUE(std::filesystem::path(*symbols).filename().string().starts_with("measurement_"));
}

// Each case puts something unsuitable where the preview folder belongs. The write must then return
// nothing and log exactly one line, without repairing or replacing what it found.
TEST(InspectionPreview, RefusesAFolderThatIsNotPrivate) {
    const auto preview =
        build_inspection_preview(profile_named("3x3_10mic"), {capture(2, 10, 0)}, {0.0}, 32000, 1);
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> prepare;
        const char* line_start;
    };
    const Case cases[] = {
        {"a link to another folder",
         [](const std::filesystem::path& temp) {
             std::filesystem::create_directory(temp / "elsewhere");
             std::filesystem::create_directory_symlink(temp / "elsewhere", temp / kInspectionFolderName);
         },
         "Could not create inspection temp folder: "},
        {"a folder open to everyone",
         [](const std::filesystem::path& temp) {
             // The mode is set by a separate chmod because the umask would otherwise take bits
             // away from a newly created folder.
             std::filesystem::create_directory(temp / kInspectionFolderName);
             ::chmod((temp / kInspectionFolderName).c_str(), 0777);
         },
         "Could not create inspection temp folder: "},
        {"a file in the folder's place",
         [](const std::filesystem::path& temp) { std::ofstream(temp / kInspectionFolderName) << "x"; },
         "Could not create inspection temp folder: "},
    };
    for (const auto& c : cases) {
        // A new scratch folder for each case, since every case occupies the same name inside it.
        ScratchDir temp;
        c.prepare(temp.path());
        std::vector<std::string> log;
        EXPECT_EQ(write_temp_inspection_file(preview, "a", log, temp.path(), kNow), std::nullopt) << c.name;
        ASSERT_EQ(log.size(), 1u) << c.name;
        EXPECT_TRUE(log[0].starts_with(c.line_start)) << log[0];
        // Exists only in the link case, where it must stay empty: a file in it would mean the
        // write had gone through the link. The other cases pass by its absence.
        const auto elsewhere = temp.path() / "elsewhere";
        EXPECT_TRUE(!std::filesystem::exists(elsewhere) || std::filesystem::is_empty(elsewhere)) << c.name;
    }
}

TEST(InspectionPreview, AFileLinkInThePreviewsPlaceIsReplacedNotFollowed) {
    ScratchDir temp;
    const auto preview =
        build_inspection_preview(profile_named("3x3_10mic"), {capture(2, 10, 0)}, {0.0}, 32000, 1);
    std::vector<std::string> log;
    // The first write serves to learn the path. Title and time are repeated below, so the second
    // write aims at exactly the place where the link now stands.
    const auto first = write_temp_inspection_file(preview, "a", log, temp.path(), kNow);
    ASSERT_TRUE(first);
    std::filesystem::remove(*first);
    temp.write("target", "keep");
    std::filesystem::create_symlink(temp.path() / "target", *first);
    // Cleared so that the comparison below sees the second write alone.
    log.clear();
    EXPECT_EQ(write_temp_inspection_file(preview, "a", log, temp.path(), kNow), first);
    EXPECT_EQ(log, std::vector<std::string>{"Inspection preview: " + *first});
    EXPECT_FALSE(std::filesystem::is_symlink(*first));
    std::ifstream in(temp.path() / "target");
    // The old content proves that the write did not pass through the link into its target.
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "keep");
}

TEST(InspectionPreview, PruningKeepsTheNewestPreviewsAndWhatItIsToldToSpare) {
    ScratchDir temp;
    const fs::path folder = temp.path();
    // Preview i is 100 - i hours old: preview 24 is the newest.
    for (int i = 0; i < 25; ++i) write_aged(folder / preview_name(i), std::chrono::hours(100 - i));
    // Entries that are not previews stay, however old.
    write_aged(folder / "notes.txt", std::chrono::hours(1000));
    // A folder and, below, a link that both carry the preview ending: the name alone must not be
    // enough for removal, the entry has to be a regular file too.
    fs::create_directory(folder / "old.inspection.json");
    write_aged(folder / "target.json", std::chrono::hours(1000));
    fs::create_symlink(folder / "target.json", folder / "link.inspection.json");

    std::vector<std::string> log;
    // Previews 5 to 24 are the 20 newest and stay. Preview 0 is the oldest but spared, and it
    // takes none of the 20 places, so 21 previews remain and 1 to 4 go.
    prune_inspection_previews(folder, 20, {folder / preview_name(0)}, log);
    EXPECT_TRUE(log.empty());
    std::vector<std::string> expected = {"link.inspection.json", "notes.txt", "old.inspection.json",
                                         "target.json", preview_name(0)};
    for (int i = 5; i < 25; ++i) expected.push_back(preview_name(i));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(folder), expected);
}

TEST(InspectionPreview, WritingOnePrunesOlderPreviewsButNeverOneOfThisSession) {
    ScratchDir temp;
    const fs::path folder = temp.path() / kInspectionFolderName;
    // The folder is made in advance to hold the old files, so it must also be given mode 0700
    // here, or the write would refuse it.
    fs::create_directory(folder);
    ::chmod(folder.c_str(), 0700);
    // Left by earlier sessions, a day old and more.
    for (int i = 0; i < 22; ++i) write_aged(folder / preview_name(i), std::chrono::hours(24 + i));
    const auto preview =
        build_inspection_preview(profile_named("3x3_10mic"), {capture(2, 10, 0)}, {0.0}, 32000, 1);

    std::vector<std::string> log;
    // Ages run the other way from the pruning test: preview 0 is the newest at 24 hours. Together
    // with the new file, previews 0 to 18 fill the folder, and 19 is the first to go.
    const auto first = write_temp_inspection_file(preview, "Session 0", log, temp.path(), kNow);
    ASSERT_TRUE(first);
    // The new preview and the 19 newest of the old ones remain.
    auto names = names_in(folder);
    EXPECT_EQ(names.size(), kInspectionPreviewsKept);
    EXPECT_TRUE(fs::exists(*first));
    EXPECT_TRUE(fs::exists(folder / preview_name(0)));
    EXPECT_FALSE(fs::exists(folder / preview_name(19)));

    // A session that writes more previews than the folder keeps loses none of them, only the old ones.
    std::vector<std::string> written = {fs::path(*first).filename().string()};
    // Counting from 1 up to and including the limit adds that many files to "Session 0", so the
    // session ends one above what the folder normally keeps. The titles differ because the time
    // does not.
    for (std::size_t i = 1; i <= kInspectionPreviewsKept; ++i) {
        const auto path =
            write_temp_inspection_file(preview, fmt::format("Session {}", i), log, temp.path(), kNow);
        ASSERT_TRUE(path);
        written.push_back(fs::path(*path).filename().string());
    }
    std::sort(written.begin(), written.end());
    // Equality checks both sides at once: no preview of this session is missing and no older one
    // is left.
    EXPECT_EQ(names_in(folder), written);
    EXPECT_TRUE(std::none_of(log.begin(), log.end(),
                             [](const std::string& line) { return line.starts_with("Could not"); }));
}

// The choice falls through in order: LOCALAPPDATA, then XDG_CACHE_HOME if it is an absolute path,
// then .cache under HOME, then no folder at all.
TEST(InspectionPreview, TheCacheFolderIsTheUsersOwn) {
    struct Case {
        const char* what;
        std::optional<std::string> local, xdg, home;
        std::optional<fs::path> expected;
    };
    // An empty pair of braces for a variable means unset, not set to an empty string.
    const Case cases[] = {
        {"the Windows local folder first", "/win/local", "/xdg/cache", "/home/a", fs::path("/win/local")},
        {"else the XDG cache folder", {}, "/xdg/cache", "/home/a", fs::path("/xdg/cache")},
        {"a relative XDG folder does not count", {}, "cache", "/home/a", fs::path("/home/a/.cache")},
        {"else the home's .cache", {}, {}, "/home/a", fs::path("/home/a/.cache")},
        {"none without a home", {}, {}, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        // All three variables are set or cleared in every case, so the values of the machine
        // running the test cannot leak in. They are restored at the end of each pass.
        ScopedEnv local("LOCALAPPDATA", c.local);
        ScopedEnv xdg("XDG_CACHE_HOME", c.xdg);
        ScopedEnv home("HOME", c.home);
        EXPECT_EQ(kelmo::hw::user_cache_dir(), c.expected) << c.what;
    }
}

TEST(InspectionPreview, ARunPutsItsPreviewInTheApplicationsCacheFolder) {
    ScratchDir cache;
    // Cleared because it would win over the XDG folder set next, and the preview would then land
    // outside the scratch folder.
    ScopedEnv local("LOCALAPPDATA", std::nullopt);
    ScopedEnv xdg("XDG_CACHE_HOME", cache.path().string());
    kelmo::hw::testing::RunnerRig r;
    // Without a temp folder in the environment, the run has to work out the user's cache folder by
    // itself, which is the path under test.
    r.environment.temp_dir.reset();
    auto config = r.config();
    config.measurement_z_mm = {20.0};
    config.repeats_per_pos = 1;
    auto report = r.run(config);
    ASSERT_TRUE(report) << report.error().message();
    // The run can succeed without a preview, so this is checked separately, and the last log line
    // is printed to show the cause.
    ASSERT_TRUE(report->inspection_file) << report->log.back();
    const fs::path app = cache.path() / kelmo::kDataFolderName;
    EXPECT_EQ(fs::path(*report->inspection_file).parent_path(), app / kInspectionFolderName);
    EXPECT_TRUE(fs::exists(*report->inspection_file));
    // The application folder one level up must be private as well, not just the preview folder
    // inside it.
    for (const auto& folder : {app, app / kInspectionFolderName}) {
        struct stat st {};
        ASSERT_EQ(::stat(folder.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
    }
}
