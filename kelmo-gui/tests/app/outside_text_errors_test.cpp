// Texts that come from outside (a request, a file, the file system) and are quoted in an error: the error
// stays one line of valid UTF-8 and shows the text whole, whichever path produced it.

#include <gtest/gtest.h>

#include <functional>

#include "command_test_support.hpp"
#include "kelmo/core/profiles.hpp"
#include "kelmo/core/stimulus.hpp"
#include "kelmo/core/synthetic.hpp"
#include "kelmo/core/utf8.hpp"
#include "kelmo/gui/api_proxy.hpp"
#include "kelmo/gui/local_store.hpp"
#include "kelmo/gui/protected_store.hpp"
#include "kelmo/hw/calibration_cache.hpp"
#include "store_test_support.hpp"

namespace kelmo::gui {
namespace {

// A carriage return and line feed, a NUL and a byte that is no UTF-8, and how every error shows it.
const std::string kTyped("a\r\nb\0c\xff", 7);
constexpr std::string_view kShown = R"("a\r\nb\0c\xFF")";
// A path holding a NUL is refused by a check of its own before it is quoted.
const std::string kTypedPath = "/nonexistent/a\r\nb\xff";
constexpr std::string_view kTypedPathShown = R"("/nonexistent/a\r\nb\xFF")";
// The same through a command's JSON argument, which can hold no invalid UTF-8, and a path argument, which
// can hold no NUL.
constexpr std::string_view kTypedJson = R"(a\r\nb\u0000c)";
constexpr std::string_view kShownJson = R"("a\r\nb\0c")";
constexpr std::string_view kPathJson = R"(/nonexistent/a\r\nb)";
constexpr std::string_view kPathShown = R"("/nonexistent/a\r\nb)";

std::string error_of(const auto& result) {
    return result ? std::string("<no error>") : result.error().message();
}

ImportLocalMeasurementRequest import_request(std::string path) {
    ImportLocalMeasurementRequest request;
    request.owner_username = "alice";
    request.path = std::move(path);
    return request;
}

std::string command_error(std::string_view name, std::string_view args) {
    testing::CommandFixture f;
    return f.error(std::string(name), std::string(args));
}

TEST(OutsideTextInErrors, IsShownWholeOnOneLine) {
    testing::StoreFixture files;
    auto store = files.open();
    ProtectedStore secrets(nullptr);
    struct Case {
        const char* path;
        std::function<std::string()> error;
        std::string expected;
    };
    const std::string cal_message =
        "no calibration cache for profile=4x4_18mic, serial=" + std::string(kShown);
    const Case cases[] = {
        {"profile", [] { return error_of(measurement_profile(kTyped)); },
         "unsupported measurement profile: " + std::string(kShown)},
        {"stimulus type",
         [] {
             return error_of(generate_measurement_stimulus(
                 kTyped,
                 {.duration_s = 1.0, .sample_rate_hz = 24000.0, .fmin_hz = 100.0, .fmax_hz = 1000.0}));
         },
         "unsupported stimulus type: " + std::string(kShown)},
        {"variant", [] { return error_of(json::read<UploadStatus>(json::quote(lossy_utf8(kTyped)))); },
         "unknown variant `\"a\\r\\nb\\0c\xEF\xBF\xBD\"`, expected one of `local_only`, "
         "`assigned_pending_upload`, "
         "`uploading`, `uploaded`, `failed_retryable`, `failed_permanent` at line 1 column 18"},
        {"calibration serial", [] { return error_of(hw::calibration_file("4x4_18mic", kTyped)); },
         cal_message},
        {"calibration status", [] { return hw::calibration_cache_status("", "4x4_18mic", kTyped).message; },
         cal_message},
        {"project root", [] { return error_of(discover_case_files(kTyped)); },
         "reading \"a\\r\\nb\\0c\\xFF/golden_cases\": No such file or directory (os error 2)"},
        {"case file", [] { return error_of(read_case(kTyped)); },
         "reading " + std::string(kShown) + ": No such file or directory (os error 2)"},
        {"protected store key", [&] { return error_of(secrets.get(StorePart::Persistent, kTyped)); },
         "unknown protected store key: " + std::string(kShown)},
        {"header name",
         [] {
             return error_of(
                 api_proxy_request(ApiProxyRequest{"GET", "http://127.0.0.1:9/", {{kTyped, "v"}}, {}, {}}));
         },
         "invalid HTTP header name " + std::string(kShown) + ": invalid HTTP header name"},
        {"import path",
         [&] { return error_of(store.import_local_measurement_path({}, import_request(kTypedPath))); },
         "reading measurement JSON " + std::string(kTypedPathShown) +
             " failed: No such file or directory (os error 2)"},

        // The same through the commands, as the page sends them.
        {"profile command",
         [] {
             return command_error("test_speaker_command",
                                  fmt::format(R"({{"request":{{"profile":"{}"}}}})", kTypedJson));
         },
         "unsupported measurement profile: " + std::string(kShownJson)},
        {"protected store part",
         [] {
             return command_error("protected_store_get",
                                  fmt::format(R"({{"request":{{"part":"{}","key":"k"}}}})", kTypedJson));
         },
         "unknown protected store part: " + std::string(kShownJson)},
        {"protected store key command",
         [] {
             return command_error("protected_store_remove",
                                  fmt::format(R"({{"request":{{"part":"local","key":"{}"}}}})", kTypedJson));
         },
         "unknown protected store key: " + std::string(kShownJson)},
        {"project root command",
         [] {
             return command_error("validate_all_command",
                                  fmt::format(R"({{"projectRoot":"{}"}})", kPathJson));
         },
         "reading " + std::string(kPathShown) + "/golden_cases\": No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) {
        const std::string message = c.error();
        EXPECT_EQ(message, c.expected) << c.path;
        EXPECT_TRUE(is_valid_utf8(message)) << c.path;
        EXPECT_EQ(message.find_first_of(std::string("\r\n\0", 3)), std::string::npos) << c.path;
    }
}

}  // namespace
}  // namespace kelmo::gui
