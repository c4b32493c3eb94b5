/*
 * Drives the service in two ways: as a child process whose standard output comes back over a pipe,
 * or as a `Server` inside the test on a clock moved by hand. In the first, the shorthands such as
 * `get` and `post` go through `ServiceTest::send`, which adds the path prefix and the user's
 * token, to `send_request`, which opens a connection of its own. Tokens are fetched on first use
 * with the passwords that `SetUp` collected, and are then cached. Users are added on the folder
 * before the service starts on it.
 */
#include "service_fixture.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "kelmo/service/accounts.hpp"

namespace kelmo::service::testing {
namespace {

// Forks and runs the service with these arguments, its standard output on a pipe.
int spawn(const std::vector<std::string>& args, int& out_fd) {
    int pipe_fds[2];
    // Close-on-exec keeps both pipe ends out of the executed program; the copy that dup2 puts on
    // standard output does not inherit the flag. A write end leaked into another child would keep
    // `read_line` from seeing the end of the output.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return -1;
    std::vector<std::string> argv_text = {service_executable().string()};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    // These pointers lead into the strings of `argv_text`, which must not change from here on. The
    // list is built before the fork so that the child has nothing to allocate before exec.
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    int pid = ::fork();
    // When exec fails, the child ends with 127, as a shell reports it. `_exit` keeps it from
    // running the test program's exit handlers or flushing its copied buffers.
    if (pid == 0) {
        ::dup2(pipe_fds[1], STDOUT_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(pipe_fds[1]);
    out_fd = pipe_fds[0];
    return pid;
}

// Reads one line (without its line feed); false at the end of the output.
bool read_line(int fd, std::string& line) {
    // Reading one byte at a time leaves everything after the line feed in the pipe for the next
    // call. Text that ends without a line feed gives false, and the callers do not use it.
    line.clear();
    char c = 0;
    while (true) {
        auto n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        if (c == '\n') return true;
        line += c;
    }
}

// Also reaps the child, so the pid must not be used afterwards. An end by signal is told as shells
// do: SIGKILL, number 9, gives 137.
int wait_exit(int pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

json::Value Reply::json() const {
    // EXPECT does not end the test, so a default value is returned and the caller carries on with
    // it.
    auto value = json::parse(body);
    EXPECT_TRUE(value) << "not JSON: " << body;
    return value ? *value : json::Value();
}

std::string Reply::json_text(std::string_view member) const {
    // Unlike `json()`, this records no failure for a body that is not JSON: that, a missing member
    // and a member that is not text all give "".
    auto value = json::parse(body);
    if (!value) return "";
    const auto* found = value->find(member);
    return found && found->as_string() ? *found->as_string() : "";
}

std::string Reply::header(std::string_view name) const {
    // httplib compares header names without regard to case; for a repeated header one of its
    // values is returned.
    auto found = headers.find(std::string(name));
    return found == headers.end() ? "" : found->second;
}

std::filesystem::path service_executable() {
    return std::filesystem::path(KELMO_BINARY_DIR) / "bin" / "kelmo-service";
}

ProgramRun run_service(const std::vector<std::string>& args) {
    int out = -1;
    int pid = spawn(args, out);
    ProgramRun run;
    // The output is read to its end before the wait: a child that filled the pipe would otherwise
    // block on writing while this process waited for it to exit.
    for (std::string line; read_line(out, line);) run.out += line + "\n";
    ::close(out);
    run.code = wait_exit(pid);
    return run;
}

std::string add_user(const std::filesystem::path& folder, std::string_view name, std::string_view role) {
    const auto [code, all] =
        run_service({"add-user", std::string(name), std::string(role), "--data-dir", folder.string()});
    EXPECT_EQ(code, 0) << all;
    // Must match the program's wording exactly. The password is whatever follows it up to the end
    // of the output, so nothing may be printed after it.
    constexpr std::string_view kMark = "(shown only now): ";
    auto at = all.find(kMark);
    if (at == std::string::npos) {
        ADD_FAILURE() << "no password in: " << all;
        return "";
    }
    auto password = all.substr(at + kMark.size());
    while (!password.empty() && password.back() == '\n') password.pop_back();
    return password;
}

std::string admin_password(const std::filesystem::path& folder) {
    // The file holds the user name on its first line and the password on its second. A file that
    // cannot be opened gives "".
    std::ifstream file(folder / "admin-password.txt");
    std::string name, password;
    std::getline(file, name);
    std::getline(file, password);
    return password;
}

bool ServiceProcess::start() {
    // Port 0 lets the system pick a free port, so tests can run side by side; the real number is
    // read from the output below.
    pid_ = spawn({"--data-dir", folder_.string(), "--port", "0"}, out_fd_);
    std::string line;
    constexpr std::string_view kMark = "listening http://127.0.0.1:";
    while (read_line(out_fd_, line)) {
        auto at = line.find(kMark);
        if (at == std::string::npos) continue;
        // `stoi` stops at the first character that is not a digit, so "40213/" would give 40213.
        // The pipe stays open after the return, since a service writing to a pipe without a reader
        // would get SIGPIPE.
        port_ = std::stoi(line.substr(at + kMark.size()));
        return true;
    }
    // The output ended without the mark. The process is reaped and the members go back to "not
    // running", so the destructor's `stop()` does nothing and `start()` may be called again. Exit
    // code 127 points to an executable that could not be run.
    failure_ = "exit code " + std::to_string(wait_exit(pid_));
    ::close(out_fd_);
    pid_ = -1;
    out_fd_ = -1;
    return false;
}

int ServiceProcess::stop() {
    // The guard matters beyond the second call: kill with pid -1 would signal every process this
    // user may signal.
    if (pid_ <= 0) return 0;
    ::kill(pid_, SIGTERM);
    int code = wait_exit(pid_);
    ::close(out_fd_);
    pid_ = -1;
    out_fd_ = -1;
    return code;
}

void ServiceProcess::kill_hard() {
    // SIGKILL cannot be caught, so the service gets no chance to finish or flush anything. The
    // members are reset as in `stop()`, which lets `start()` follow.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    wait_exit(pid_);
    ::close(out_fd_);
    pid_ = -1;
    out_fd_ = -1;
}

Reply send_request(int port, std::string_view method, std::string_view path, std::string_view body,
                   std::string_view token, const httplib::Headers& headers, std::string_view content_type) {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(60, 0);
    httplib::Headers all = headers;
    // Added beside the caller's headers, not in place of them: an "Authorization" passed in
    // `headers` would be sent as well.
    if (!token.empty()) all.emplace("Authorization", "Bearer " + std::string(token));
    httplib::Request req;
    req.method = std::string(method);
    req.path = std::string(path);
    req.headers = all;
    // POST, PUT and PATCH carry a content type even with an empty body; GET and DELETE carry one
    // only when they have a body.
    if (!body.empty() || method == "POST" || method == "PUT" || method == "PATCH") {
        req.body = std::string(body);
        req.set_header("Content-Type", std::string(content_type));
    }
    auto res = client.send(req);
    if (!res) return {};
    return Reply{res->status, res->body, res->headers};
}

std::pair<std::string, std::string> form_body(const std::vector<FormField>& fields) {
    // The boundary is fixed, so no part's bytes may contain it. Names go in unescaped and must
    // hold no quotes or line breaks.
    const std::string boundary = "kelmo-test-boundary-7d3f";
    std::string body;
    for (const auto& f : fields) {
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + f.name + "\"";
        // A file name is what makes a part a file. The field {"a", "", "1"} becomes the boundary
        // line, the disposition with name="a", an empty line and then 1.
        if (!f.file_name.empty())
            body += "; filename=\"" + f.file_name + "\"\r\nContent-Type: application/json";
        body += "\r\n\r\n" + f.bytes + "\r\n";
    }
    body += "--" + boundary + "--\r\n";
    return {body, "multipart/form-data; boundary=" + boundary};
}

void ServiceTest::SetUp() {
    passwords_["manager"] = add_user(folder(), "manager", "MANAGER");
    passwords_["operator"] = add_user(folder(), "operator", "OPERATOR");
    passwords_["viewer"] = add_user(folder(), "viewer", "USER");
    // Read before the service starts, so the password file has to exist once the add-user runs
    // above are done.
    passwords_["admin"] = admin_password(folder());
    service_ = std::make_unique<ServiceProcess>(folder());
    ASSERT_TRUE(service_->start()) << service_->failure();
}

Reply ServiceTest::send(std::string_view method, std::string_view path, std::string_view body,
                        std::string_view who, const httplib::Headers& headers,
                        std::string_view content_type) {
    // `path` comes without a leading slash. A user's first request is really two, because
    // `token(who)` signs in before it.
    std::string full = "/api/v1/" + std::string(path);
    return send_request(port(), method, full, body, who.empty() ? std::string_view() : token(who), headers,
                        content_type);
}

Reply ServiceTest::get(std::string_view path, std::string_view who) {
    return send("GET", path, "", who);
}
Reply ServiceTest::post(std::string_view path, std::string_view body, std::string_view who) {
    return send("POST", path, body, who);
}
Reply ServiceTest::put(std::string_view path, std::string_view body, std::string_view who) {
    return send("PUT", path, body, who);
}
Reply ServiceTest::patch(std::string_view path, std::string_view body, std::string_view who) {
    return send("PATCH", path, body, who);
}
Reply ServiceTest::del(std::string_view path, std::string_view who) {
    return send("DELETE", path, "", who);
}

const std::string& ServiceTest::password(std::string_view who) const {
    // `who` must be one of the four users or one added by `add_account`; the lookup is not
    // checked.
    return passwords_.find(who)->second;
}

std::string credentials(std::string_view who, std::string_view password) {
    json::Writer body(json::Style::Compact);
    body.begin_object();
    body.key("username");
    body.string(who);
    body.key("password");
    body.string(password);
    body.end_object();
    return body.take();
}

Reply ServiceTest::login(std::string_view who, std::string_view password_text) {
    return send_request(port(), "POST", "/api/v1/auth/login", credentials(who, password_text));
}

Clock::SteadyTime ManualClock::now() const {
    std::lock_guard lock(mutex_);
    return SteadyTime{elapsed_};
}

Clock::SystemTime ManualClock::system_now() const {
    std::lock_guard lock(mutex_);
    // A fixed start makes wall-clock times the same in each run. Both clocks share `elapsed_`:
    // after `advance(2s)` this gives second 1'780'000'002.
    return SystemTime{std::chrono::seconds{1'780'000'000}} +
           std::chrono::duration_cast<SystemTime::duration>(elapsed_);
}

void ManualClock::sleep_for(std::chrono::nanoseconds duration) {
    std::mutex mutex;
    std::condition_variable never;
    std::unique_lock lock(mutex);
    // Nothing notifies `never` and the condition stays false, so only `advance` ends the sleep.
    // The deadline is fixed at the call; a duration of zero returns at once.
    wait_until(never, lock, now() + duration, [] { return false; });
}

bool ManualClock::wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                             SteadyTime deadline, const std::function<bool()>& pred) {
    // The caller holds `lock`, and `wait_for` releases it while waiting. The condition is tested
    // before the deadline, so a condition that holds wins even when the time is up. `advance`
    // notifies no one, hence the short real waits.
    while (!pred()) {
        if (now() >= deadline) return false;
        cv.wait_for(lock, std::chrono::milliseconds(2));
    }
    return true;
}

void ManualClock::advance(std::chrono::nanoseconds duration) {
    std::lock_guard lock(mutex_);
    elapsed_ += duration;
}

InProcessService::InProcessService(ServerLimits limits) {
    auto server = Server::open(dir_.path(), clock_, limits);
    if (!server) {
        ADD_FAILURE() << server.error().message();
        return;
    }
    server_ = std::move(*server);
    for (auto [who, role] :
         {std::pair{"manager", Role::Manager}, {"operator", Role::Operator}, {"viewer", Role::User}}) {
        // Users are added through the open server's state before it starts listening. After a
        // failure the entry is still made, with "", so that `password(who)` finds something.
        auto password = add_user_with_new_password(server_->state(), who, role);
        EXPECT_TRUE(password) << who;
        passwords_[who] = password.value_or("");
    }
    passwords_["admin"] = admin_password(dir_.path());
    auto started = server_->start(0);
    EXPECT_TRUE(started) << (started ? "" : started.error().message());
}

// Members are destroyed in reverse order, so the server goes before the folder and the clock it
// was opened with.
InProcessService::~InProcessService() = default;

int InProcessService::port() const {
    return server_ ? server_->port() : 0;
}

std::string InProcessService::sign_in(std::string_view who) {
    // Signs in anew at each call and keeps nothing, so a test can get a second token after moving
    // the clock.
    auto reply = send_request(port(), "POST", "/api/v1/auth/login", credentials(who, password(who)));
    return reply.json_text("jwtToken");
}

const std::string& ServiceTest::token(std::string_view who) {
    auto found = tokens_.find(who);
    if (found != tokens_.end()) return found->second;
    auto reply = login(who, password(who));
    EXPECT_EQ(reply.status, 200) << reply.body;
    // A refused sign-in caches "" too, and later requests of that user then go without a token.
    // References into the map stay valid as more users are added.
    return tokens_[std::string(who)] = reply.json_text("jwtToken");
}

void ServiceTest::add_account(std::string_view who, std::string_view role) {
    const std::string password_text = std::string(who) + " password";
    json::Writer body(json::Style::Compact);
    body.begin_object();
    body.key("username");
    body.string(who);
    body.key("password");
    body.string(password_text);
    body.key("userRole");
    body.string(role);
    body.end_object();
    auto reply = post("admin/users", body.take(), "admin");
    // ASSERT leaves only this function, not the test; the password is remembered only once the
    // service has answered 201.
    ASSERT_EQ(reply.status, 201) << reply.body;
    passwords_[std::string(who)] = password_text;
}

void ServiceTest::restart() {
    // The cached tokens are kept, so later requests show whether the service still accepts them.
    // The port may change, which is why `port()` is asked at each request.
    service_->stop();
    ASSERT_TRUE(service_->start()) << service_->failure();
}

void ServiceTest::kill_and_restart() {
    service_->kill_hard();
    ASSERT_TRUE(service_->start()) << service_->failure();
}

}  // namespace kelmo::service::testing
