// The kernel-streaming lister against small stand-in PortAudio libraries built beside the tests.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "audio/audio_diagnostics.hpp"
#include "windows/portaudio_wdmks.hpp"

namespace kelmo::hw {
namespace {

std::string fake_library(const char* variant) {
    return std::string(KELMO_FAKE_PORTAUDIO_DIR) + "/fake_portaudio_" + variant + ".so";
}

// Points the lister at one library for the life of the object. Environment variables belong to the
// whole process, so the destructor clears the path for later tests. The constructor clears the
// termination count instead, which keeps one case's count out of the next.
struct LibraryEnv {
    explicit LibraryEnv(const std::string& path) {
        setenv("KELMO_PORTAUDIO_DLL", path.c_str(), 1);
        unsetenv("FAKE_PA_TERMINATED");
    }
    ~LibraryEnv() { unsetenv("KELMO_PORTAUDIO_DLL"); }
    static int terminations() {
        const char* v = std::getenv("FAKE_PA_TERMINATED");
        return v ? std::atoi(v) : 0;
    }
};

TEST(WdmksLister, ListsOnlyKernelStreamingDevicesAndTerminatesOnce) {
    LibraryEnv env(fake_library("complete"));
    auto lines = list_wdmks_audio_devices();
    ASSERT_TRUE(lines) << lines.error().message();
    // Index 1 is absent because that device belongs to another host API; the others keep their
    // PortAudio indices and are not renumbered. A byte that is not valid UTF-8 becomes U+FFFD, a
    // missing name becomes <unknown>, and a rate shows decimals only if it has some.
    const std::vector<std::string> expected{"0: Mic WDM (2 in, 0 out, default 48000 Hz)",
                                            "2: Line \xEF\xBF\xBD WDM (1 in, 1 out, default 44100.5 Hz)",
                                            "3: <unknown> (0 in, 2 out, default 96000 Hz)"};
    EXPECT_EQ(*lines, expected);
    EXPECT_EQ(LibraryEnv::terminations(), 1);
}

TEST(WdmksLister, LibraryFaultsEndTheCallWithTheirText) {
    struct Case {
        const char* variant;
        std::string prefix;
        int terminations;
    };
    // Termination must pair with a successful initialisation: a missing symbol or a failed
    // initialisation expects 0, while a failure after it, at the device count, expects 1.
    const Case cases[] = {
        {"missing_open_stream", "dlsym failed: ", 0},
        {"init_fails", "initializing PortAudio: fake initialisation failure", 0},
        {"count_fails", "querying PortAudio device count: PortAudio error -9996", 1},
    };
    for (const auto& c : cases) {
        LibraryEnv env(fake_library(c.variant));
        auto lines = list_wdmks_devices();
        ASSERT_FALSE(lines) << c.variant;
        // Finding the prefix at position 0 is a starts-with test; the loader's own wording after
        // it is left open.
        EXPECT_EQ(lines.error().message().rfind(c.prefix, 0), 0u) << lines.error().message();
        EXPECT_EQ(LibraryEnv::terminations(), c.terminations) << c.variant;
    }
    // The table checks only the start of the message; here the missing symbol itself must be
    // named.
    LibraryEnv env(fake_library("missing_open_stream"));
    EXPECT_NE(list_wdmks_devices().error().message().find("Pa_OpenStream"), std::string::npos);
}

TEST(WdmksLister, SearchesOnlyTheVariableAndTheExecutablesFolders) {
    const auto exe = std::filesystem::read_symlink("/proc/self/exe").parent_path();
    const auto bogus = std::filesystem::path(::testing::TempDir()) / "not_a_library.so";
    // The file exists but cannot be loaded, so the search has to go on to the next candidate. The
    // temporary stream closes at the end of this statement, which puts the text on disk before the
    // lister opens it.
    std::ofstream(bogus) << "not a shared object";
    LibraryEnv env(bogus.string());
    const std::vector<std::filesystem::path> expected{bogus, exe / kPortAudioLibraryName,
                                                      exe / "resources" / kPortAudioLibraryName};
    EXPECT_EQ(portaudio_library_candidates(), expected);

    auto lines = list_wdmks_devices();
    ASSERT_FALSE(lines);
    const std::string text = lines.error().message();
    // The message lists the attempts in the order of the search, each with its own loader error
    // and parted by "; ". The variable's path comes first.
    const std::string head = std::string("could not load ") + kPortAudioLibraryName +
                             " for WDM-KS backend; tried " + bogus.string() + ": dlopen failed: ";
    EXPECT_EQ(text.rfind(head, 0), 0u) << text;
    const auto first = text.find((exe / kPortAudioLibraryName).string() + ": dlopen failed");
    const auto second =
        text.find("; " + (exe / "resources" / kPortAudioLibraryName).string() + ": dlopen failed");
    EXPECT_NE(first, std::string::npos) << text;
    EXPECT_NE(second, std::string::npos) << text;
    EXPECT_LT(first, second);
}

TEST(WdmksLister, WithoutTheVariableTheExecutablesFolderIsTriedOnce) {
    unsetenv("KELMO_PORTAUDIO_DLL");
    const auto candidates = portaudio_library_candidates();
    // The executable's folder and its resources folder remain; the unset variable adds no empty
    // entry.
    ASSERT_EQ(candidates.size(), 2u);
    EXPECT_EQ(candidates[0].filename(), kPortAudioLibraryName);
    // Neither the working folder nor any per-user folder is a candidate.
    for (const auto& c : candidates) EXPECT_TRUE(c.is_absolute()) << c;
}

TEST(WdmksNames, HostApiMatchIgnoresAsciiCaseOnly) {
    // A hyphen or a space between the two parts matches, but "WDMKS" with neither does not.
    const std::pair<const char*, bool> cases[] = {{"Windows WDM-KS", true}, {"wdm-ks", true},
                                                  {"Wdm Ks", true},         {"Windows WASAPI", false},
                                                  {"WDMKS", false},         {"", false}};
    for (auto [name, expected] : cases) EXPECT_EQ(is_wdmks(name), expected) << name;
    EXPECT_EQ(c_string(nullptr), "<unknown>");
    // The complete two-byte character passes through; the lone lead byte at the end is replaced.
    EXPECT_EQ(c_string("ok \xC3\xA9 \xC3"), "ok \xC3\xA9 \xEF\xBF\xBD");
    EXPECT_EQ(wdmks_device_line({7, "Array", "Windows WDM-KS", 2, 0, 48000.0}),
              "7: Array (2 in, 0 out, default 48000 Hz)");
}

}  // namespace
}  // namespace kelmo::hw
