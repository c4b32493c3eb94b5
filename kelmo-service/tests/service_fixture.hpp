#pragma once
// The tests' way to a real service: `ServiceProcess` runs the built `kelmo-service` on a free port with a
// folder of its own, and `ServiceTest` gives each test a fresh one with four users, one per role, signed in
// on first use:
//
//     TEST_F(ServiceTest, ViewersMayNotCreateProjects) {
//         auto reply = post("projects", R"({"name":"Hall"})", "viewer");
//         EXPECT_EQ(reply.status, 403);
//         EXPECT_EQ(reply.json_text("message"), "Access denied");
//     }
//
// Users: "admin" (ADMIN, the first administrator, its password read from the service's password file),
// "manager" (MANAGER), "operator" (OPERATOR), "viewer" (USER). `kill_and_restart()` ends the process with
// SIGKILL and starts it again on the same folder.

#include <gtest/gtest.h>
#include <httplib.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kelmo/core/clock.hpp"
#include "kelmo/core/json.hpp"
#include "kelmo/service/server.hpp"
#include "kelmo/test_support/files.hpp"
#include "kelmo/test_support/temp_dir.hpp"

namespace kelmo::service::testing {

struct Reply {
    int status = 0;  // 0: no answer (connection failed)
    std::string body;
    httplib::Headers headers;

    // The body as JSON (a failure of the test when it is not).
    json::Value json() const;
    // A text member of the body's object, "" when missing.
    std::string json_text(std::string_view member) const;
    std::string header(std::string_view name) const;
};

// The path of the built executable.
std::filesystem::path service_executable();

// A run of the executable to its end: its exit code and standard output.
struct ProgramRun {
    int code = -1;
    std::string out;
};
ProgramRun run_service(const std::vector<std::string>& args);

// Runs `kelmo-service add-user NAME ROLE --data-dir folder` and gives the password it printed.
std::string add_user(const std::filesystem::path& folder, std::string_view name, std::string_view role);

// The password in the first administrator's password file.
std::string admin_password(const std::filesystem::path& folder);

// A file's bytes as they are ("" when it cannot be read).
using test_support::read_text;

class ServiceProcess {
  public:
    explicit ServiceProcess(std::filesystem::path folder) : folder_(std::move(folder)) {}
    ~ServiceProcess() { stop(); }
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;

    // Starts it and waits for its "listening" line; false (with what it said in `failure()`) when it ends
    // before that.
    bool start();
    // SIGTERM and wait: the exit code.
    int stop();
    // SIGKILL and wait.
    void kill_hard();

    int port() const { return port_; }
    bool running() const { return pid_ > 0; }
    // The exit code and standard error of a start that failed.
    const std::string& failure() const { return failure_; }

  private:
    std::filesystem::path folder_;
    int pid_ = -1;
    int out_fd_ = -1;
    int port_ = 0;
    std::string failure_;
};

// A multipart/form-data body of these parts ({name, file name ("" for a field), bytes}) and its content type.
struct FormField {
    std::string name;
    std::string file_name;
    std::string bytes;
};
std::pair<std::string, std::string> form_body(const std::vector<FormField>& fields);

// Sends one request to 127.0.0.1:port; `token` goes along as "Authorization: Bearer".
Reply send_request(int port, std::string_view method, std::string_view path, std::string_view body = "",
                   std::string_view token = "", const httplib::Headers& headers = {},
                   std::string_view content_type = "application/json");

// A clock whose time moves only when the test moves it. A wait for a deadline the test has not reached goes
// on (looking again every few milliseconds of real time), so no thread that waits on its own moves the time
// the test reads, as a VirtualClock's waiters do.
class ManualClock final : public Clock {
  public:
    SteadyTime now() const override;
    SystemTime system_now() const override;
    void sleep_for(std::chrono::nanoseconds duration) override;
    bool wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, SteadyTime deadline,
                    const std::function<bool()>& pred) override;
    void advance(std::chrono::nanoseconds duration);

  private:
    mutable std::mutex mutex_;
    std::chrono::nanoseconds elapsed_{0};
};

// The server in this process on a clock the test moves, with the same four users (for lifetimes and waits).
class InProcessService {
  public:
    explicit InProcessService(ServerLimits limits = {});
    ~InProcessService();
    int port() const;
    ManualClock& clock() { return clock_; }
    Server& server() { return *server_; }
    const std::string& password(std::string_view who) const { return passwords_.find(who)->second; }
    // Signs in and gives the session token ("" when refused).
    std::string sign_in(std::string_view who);
    const std::filesystem::path& folder() const { return dir_.path(); }

  private:
    ManualClock clock_;
    test_support::TempDir dir_;
    std::unique_ptr<Server> server_;
    std::map<std::string, std::string, std::less<>> passwords_;
};

// The JSON body {"username": who, "password": password}.
std::string credentials(std::string_view who, std::string_view password);

class ServiceTest : public ::testing::Test {
  protected:
    void SetUp() override;

    // `path` below /api/v1/; `who` a user name ("" sends no token).
    Reply get(std::string_view path, std::string_view who = "");
    Reply post(std::string_view path, std::string_view body, std::string_view who = "");
    Reply put(std::string_view path, std::string_view body, std::string_view who = "");
    Reply patch(std::string_view path, std::string_view body, std::string_view who = "");
    Reply del(std::string_view path, std::string_view who = "");
    Reply send(std::string_view method, std::string_view path, std::string_view body, std::string_view who,
               const httplib::Headers& headers = {}, std::string_view content_type = "application/json");

    // The session token of a user (signed in on first use).
    const std::string& token(std::string_view who);
    // One more user, created by the administrator, whose token `token(who)` then gives.
    void add_account(std::string_view who, std::string_view role);
    const std::string& password(std::string_view who) const;
    // A sign-in that the test controls (the cached token stays).
    Reply login(std::string_view who, std::string_view password_text);

    void restart();
    void kill_and_restart();

    const std::filesystem::path& folder() const { return dir_.path(); }
    int port() const { return service_->port(); }

  private:
    test_support::TempDir dir_;
    std::unique_ptr<ServiceProcess> service_;
    std::map<std::string, std::string, std::less<>> passwords_;
    std::map<std::string, std::string, std::less<>> tokens_;
};

}  // namespace kelmo::service::testing
