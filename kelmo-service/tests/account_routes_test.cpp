/*
 * Starts a service, signs users in and checks what their own routes answer: the user record, the
 * versions, the preferences, the desktop update check and the status probe. The requests go
 * through the fixture's helpers, which take the name of the caller, an empty one meaning no
 * session. The steps on preferences build on each other, since a save decides what the next read
 * answers, also after a restart. The last test puts a second HTTP server beside the service to see
 * that the probe goes by the answer and not by the open port alone.
 */
#include <gtest/gtest.h>

#include <thread>

#include <fmt/format.h>

#include "kelmo/build_settings.hpp"

#include "service_fixture.hpp"

namespace kelmo::service::testing {
namespace {

TEST_F(ServiceTest, SignedInRoutesNeedASessionAndAnswerTheirRecords) {
    // The System tab of the Admin screen reads the versions and the policy.
    const std::string capabilities = fmt::format(
        R"({{"apiVersion":"1","clientCompatibility":{{"web":{{"latestVersion":"{0}","minimumSupportedVersion":)"
        R"("0.0.1"}}}},"compatibilityPolicy":"accept-all","features":{{"desktopOtaUpdates":true}},)"
        R"("minimumSupportedVersion":"0.0.1","serverVersion":"{0}"}})",
        kVersion);
    const std::tuple<const char*, const char*, int, std::string> cases[] = {
        {"GET", "users/me", 200, R"("username":"viewer")"},
        {"GET", "capabilities", 200, capabilities},
        {"GET", "preferences", 200,
         R"({"trainingEpochs":2500.0,"validationEpochs":1000.0,"learningRate":0.001,"showReference":false})"},
        {"GET", "desktop/update/check?platform=linux&arch=x86_64&currentVersion=0.0.3&channel=beta", 204, ""},
    };
    for (auto [method, path, status, body] : cases) {
        auto reply = send(method, path, "", "viewer");
        EXPECT_EQ(reply.status, status) << path;
        // A part of the body is enough, and the empty text of the 204 row is found in any body, so
        // there only the status counts.
        EXPECT_NE(reply.body.find(body), std::string::npos) << path << ": " << reply.body;
        if (std::string_view(path) != "capabilities") {
            EXPECT_EQ(send(method, path, "", "").status, 401) << path << " without a session";
        }
    }
}

TEST_F(ServiceTest, SavedPreferencesReplaceTheWholeRecordPerUser) {
    auto saved = put("preferences", R"({"trainingEpochs":1,"showReference":true})", "operator");
    ASSERT_EQ(saved.status, 200) << saved.body;
    const std::string whole =
        R"({"trainingEpochs":1.0,"validationEpochs":1000.0,"learningRate":0.001,"showReference":true})";
    EXPECT_EQ(saved.body, whole);
    restart();
    EXPECT_EQ(get("preferences", "operator").body, whole);
    // The body lacks trainingEpochs, which falls back to the default 2500 and does not keep the
    // saved 1: a save is no merge.
    auto again = put("preferences", R"({"learningRate":0.002})", "operator");
    EXPECT_EQ(
        again.body,
        R"({"trainingEpochs":2500.0,"validationEpochs":1000.0,"learningRate":0.002,"showReference":false})");
    EXPECT_NE(get("preferences", "viewer").body.find(R"("learningRate":0.001)"), std::string::npos)
        << "another user's";
    auto wrong = put("preferences", R"({"learningRate":"fast"})", "operator");
    EXPECT_EQ(wrong.status, 400);
    EXPECT_NE(wrong.json_text("details").find("learningRate"), std::string::npos) << wrong.body;

    // A count of epochs no job could run with is refused (the page's empty field sends 0), and the record
    // stays as it was.
    for (const char* epochs : {"-5", "0", "2.5", "1000001"}) {
        auto refused = put("preferences", fmt::format(R"({{"trainingEpochs":{}}})", epochs), "operator");
        EXPECT_EQ(refused.status, 400) << epochs;
        EXPECT_EQ(refused.json_text("details"), "trainingEpochs must be a whole number from 1 to 1000000.")
            << epochs;
    }
    EXPECT_EQ(put("preferences", R"({"trainingEpochs":1000000})", "operator").status, 200);
    EXPECT_NE(get("preferences", "operator").body.find(R"("trainingEpochs":1000000.0)"), std::string::npos);
}

TEST_F(ServiceTest, StatusTellsThisFoldersServiceFromAnotherProgramAndFromNothing) {
    EXPECT_EQ(probe_port(port(), folder()), PortHolder::ThisService);
    test_support::TempDir elsewhere;
    EXPECT_EQ(probe_port(port(), elsewhere.path()), PortHolder::Other) << "another folder's service";
    httplib::Server other;
    other.Get(".*", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("{}", "application/json");
    });
    // Binding first gives the port number before the thread starts to listen.
    int other_port = other.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { other.listen_after_bind(); });
    while (!other.is_running()) std::this_thread::yield();
    // This check is not fatal because returning here would destroy a thread that is still
    // joinable, which ends the whole process.
    EXPECT_EQ(probe_port(other_port, folder()), PortHolder::Other);
    other.stop();
    // The join makes sure that the server has left its loop before the port is probed once more.
    serving.join();
    EXPECT_EQ(probe_port(other_port, folder()), PortHolder::Nothing);
}

}  // namespace
}  // namespace kelmo::service::testing
