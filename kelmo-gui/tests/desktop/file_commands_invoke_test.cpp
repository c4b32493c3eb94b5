// The file commands and argument reading through the headless entry of the built executable, where a command
// that throws, blocks or reads without end would abort, hang or exhaust the whole process.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "invoke_test_support.hpp"
#include "kelmo/core/json.hpp"
#include "kelmo/hw/file_text.hpp"
#include "store_test_support.hpp"

namespace kelmo::gui {
namespace {

using testing::invoke;
using testing::ServeProcess;
using testing::TempDir;
using testing::write_text;

const std::string kCase = std::string(KELMO_SOURCE_DIR) + "/golden_cases/sweep_3x3_two_heights/case.json";

struct Row {
    std::string command;
    std::string args;
    std::string error;  // the failure text, one whole line on standard error
};

void expect_refusals(const TempDir& home, const std::vector<Row>& rows) {
    for (const auto& row : rows) {
        auto run = invoke(home, {row.command, row.args});
        EXPECT_EQ(run.status, 1) << row.command << " " << row.args << "\n" << run.err;
        EXPECT_EQ(run.out, "") << row.command << " " << row.args;
        // A hardware command's monitor may still report its device watcher after the answer: the answer is
        // one line of its own, wherever it stands.
        EXPECT_NE(("\n" + run.err).find("\n" + row.error + "\n"), std::string::npos)
            << row.command << " " << row.args << "\n"
            << run.err;
    }
}

std::string args_of(std::initializer_list<std::pair<std::string, std::string>> members) {
    std::string text = "{";
    for (const auto& [key, value] : members) {
        if (text.size() > 1) text += ",";
        text += json::quote(key) + ":" + json::quote(value);
    }
    return text + "}";
}

TEST(FileCommandsInvoke, FilesThatAreNoRegularFilesAreRefusedWithoutHangingOrFlooding) {
    TempDir home;
    const std::string fifo = (home / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string out = (home / "out.json").string();
    const std::string link = (home / "status.txt").string();
    std::filesystem::create_symlink("/proc/self/status", link);
    expect_refusals(
        home,
        {
            {"read_text_file", args_of({{"path", "/proc/self/mem"}}),
             "reading /proc/self/mem failed: files under /proc and /sys are not read"},
            {"read_text_file", args_of({{"path", "/proc/kmsg"}}),
             "reading /proc/kmsg failed: files under /proc and /sys are not read"},
            {"read_text_file", args_of({{"path", "/dev/../sys/kernel/notes"}}),
             "reading /dev/../sys/kernel/notes failed: files under /proc and /sys are not read"},
            {"read_text_file", args_of({{"path", link}}),
             "reading " + link + " failed: files under /proc and /sys are not read"},
            {"read_text_file", args_of({{"path", "a\nb"}}),
             "reading \"a\\nb\" failed: No such file or directory"},
            {"read_text_file", args_of({{"path", "/dev/zero"}}),
             "reading /dev/zero failed: not a regular file"},
            {"read_text_file", args_of({{"path", fifo}}), "reading " + fifo + " failed: not a regular file"},
            {"validate_case_command", args_of({{"casePath", fifo}}),
             "reading " + fifo + ": not a regular file"},
            {"export_json_command", args_of({{"casePath", "/dev/urandom"}, {"outPath", out}}),
             "reading /dev/urandom: not a regular file"},
            {"export_json_command", args_of({{"casePath", kCase}, {"outPath", fifo}}),
             "writing " + fifo + ": not a regular file"},
        });
    struct stat info {};
    ASSERT_EQ(::stat(fifo.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    EXPECT_FALSE(std::filesystem::exists(out));
}

TEST(FileCommandsInvoke, APathCutShortByANulWritesNothing) {
    TempDir home;
    const std::string cut = (home / "a").string();
    expect_refusals(
        home, {
                  {"export_json_command",
                   R"({"casePath":)" + json::quote(kCase) + R"(,"outPath":)" +
                       json::quote(cut + std::string(1, '\0') + "b") + "}",
                   "invalid args `outPath` for command `export_json_command`: path contains a NUL character"},
                  {"read_text_file", R"({"path":"/etc/hostname\u0000.txt"})",
                   "invalid args `path` for command `read_text_file`: path contains a NUL character"},
              });
    EXPECT_FALSE(std::filesystem::exists(cut));
}

// One input of each kind the strict reader refuses, spread over synchronous, asynchronous, store and
// hardware-monitor commands (the dispatcher's own test crosses every kind with every command).
TEST(FileCommandsInvoke, ArgumentTextTheReaderRefusesIsAnsweredWithItsMessage) {
    TempDir home;
    const std::string deep = std::string(128, '[') + std::string(128, ']');
    expect_refusals(
        home,
        {
            {"read_text_file", "{\"x\":\"\xFF\",\"path\":\"a\"}",
             "invalid args `path` for command `read_text_file`: invalid unicode code point at line 1 column "
             "8"},
            {"set_hardware_context", "{\"x\":" + deep + ",\"request\":{}}",
             "invalid args `request` for command `set_hardware_context`: recursion limit exceeded at line 1 "
             "column 132"},
            {"request_hardware_refresh", R"({"x":1e309,"request":{}})",
             "invalid args `request` for command `request_hardware_refresh`: number out of range at line 1 "
             "column 10"},
            {"start_measurement_command", R"({"x":NaN,"request":{}})",
             "invalid args `request` for command `start_measurement_command`: expected value at line 1 "
             "column 6"},
            {"list_local_measurements", R"({"x":+1,"request":{}})",
             "invalid args `request` for command `list_local_measurements`: expected value at line 1 column "
             "6"},
            {"export_json_command", R"({"x":01,"casePath":"a","outPath":"b"})",
             "invalid args `casePath` for command `export_json_command`: invalid number at line 1 column 7"},
            {"api_proxy_request", R"({"request":{}} x)",
             "invalid args `request` for command `api_proxy_request`: trailing characters at line 1 column "
             "16"},
        });
}

// zenity ends with 1 both when the dialog is cancelled and when it cannot open one; only the second says why.
TEST(FileCommandsInvoke, AFolderPickerWithoutADisplayIsAFailureNotACancel) {
    TempDir home;
    std::filesystem::create_directories(home / "bin");
    testing::write_text(
        home / "bin" / "zenity",
        "#!/bin/sh\necho '(zenity:42): Gtk-WARNING **: 10:00:00.000: cannot open display: ' >&2\n"
        "exit 1\n");
    std::filesystem::permissions(home / "bin" / "zenity", std::filesystem::perms::owner_all);
    const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", ((home / "bin").string() + ":" + old_path).c_str(), 1);
    auto run = invoke(home, {"choose_output_folder", "{}"});
    ::setenv("PATH", old_path.c_str(), 1);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    // The answer is the whole of standard error: a folder command starts nothing that could write before it.
    EXPECT_EQ(run.err,
              "folder picker failed: (zenity:42): Gtk-WARNING **: 10:00:00.000: cannot open display: \n\n");
}

// Over `--serve` the answer goes out while the file is read: the same status, head and bytes as the answer
// made whole on the command line, an error deep in the file included, found before anything is sent.
TEST(FileCommandsInvoke, ReadTextFileOverServeAnswersAsTheWholeAnswer) {
    TempDir home;
    ServeProcess serve(home);
    ASSERT_TRUE(serve.started());
    const std::string many_pieces =
        std::string(700'001, 'a') + "\"\\\n Höhe \xF0\x9F\x8E\xA4" + std::string(300'000, 'b');
    const std::string files[] = {"", "{\"name\":\"mic 01\"}", many_pieces, many_pieces + "\xC3("};
    std::vector<std::string> paths;
    for (const auto& text : files) {
        paths.push_back((home / fmt::format("file-{}.json", paths.size())).string());
        write_text(paths.back(), text);
    }
    paths.push_back((home / "missing.json").string());
    paths.push_back(home.path().string());
    for (const auto& path : paths) {
        const auto args = args_of({{"path", path}});
        const auto whole = invoke(home, {"read_text_file", args});
        const auto answer = serve.post("read_text_file", args);
        ASSERT_TRUE(answer) << path;
        if (whole.status == 0) {
            EXPECT_EQ(answer->status, 200) << path;
            EXPECT_TRUE(answer->body + "\n" == whole.out) << path;
        } else {
            EXPECT_EQ(answer->status, 422) << path;
            EXPECT_NE(("\n" + whole.err).find("\n" + json::read<std::string>(answer->body).value() + "\n"),
                      std::string::npos)
                << path << "\n"
                << whole.err;
        }
        EXPECT_EQ(answer->get_header_value("Content-Type"), "application/json; charset=utf-8") << path;
        EXPECT_EQ(answer->get_header_value("Content-Length"), std::to_string(answer->body.size())) << path;
        EXPECT_FALSE(answer->has_header("Transfer-Encoding")) << path;
    }
}

// read_text_file over `--serve` answers as on the command line: its text with status 200, or its failure line
// with status 422. The command line's exit status.
int expect_answer_of_the_command_line(const TempDir& home, const ServeProcess& serve,
                                      const std::string& args) {
    const auto whole = invoke(home, {"read_text_file", args});
    const auto answer = serve.post("read_text_file", args);
    EXPECT_TRUE(answer) << args;
    if (!answer) return whole.status;
    if (whole.status == 0) {
        EXPECT_EQ(answer->status, 200) << args;
        EXPECT_TRUE(answer->body + "\n" == whole.out) << args;
    } else {
        EXPECT_EQ(answer->status, 422) << args;
        const auto text = json::read<std::string>(answer->body);
        EXPECT_TRUE(text) << answer->body;
        const auto line = "\n" + text.value_or("(none)") + "\n";
        EXPECT_NE(("\n" + whole.err).find(line), std::string::npos) << args << "\n" << whole.err;
    }
    return whole.status;
}

// A file of a few MiB is checked in parts beside the blocking pool before its answer goes out: characters and
// escapes across the parts' nominal starts, and a broken character in a later part, answer as on the command
// line.
TEST(FileCommandsInvoke, ReadTextFileOverServeChecksALongFileInPartsAsAWholeCheck) {
    TempDir home;
    ServeProcess serve(home);
    ASSERT_TRUE(serve.started());
    constexpr std::size_t kMiB = std::size_t{1} << 20;
    std::string text;
    for (std::size_t part = 1; part <= 3; ++part) {
        text.resize(part * kMiB - part, 'a');
        text += "\xF0\x9F\x8E\xA4\"\\\n H\xC3\xB6he";
    }
    text += std::string(kMiB / 2, 'z');
    const std::string broken = text.substr(0, 2 * kMiB + 7) + "\xE2\x82" + text.substr(2 * kMiB + 9);
    for (const auto& [name, body] : {std::pair{"long.json", text}, std::pair{"broken.json", broken}}) {
        const auto path = (home / name).string();
        write_text(path, body);
        const auto args = args_of({{"path", path}});
        expect_answer_of_the_command_line(home, serve, args);
    }
}

// A client of the server that sends one call and reads its answer only up to the end of the head, and then
// neither reads nor goes until it is told to, as a stalled page would; it keeps little of the answer unread.
class StalledReader {
  public:
    StalledReader(const ServeProcess& serve, const std::string& args)
        : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        const int small = 4096;
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(serve.port()));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return;
        const std::string request =
            "POST /bridge/invoke/read_text_file HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(serve.port()) +
            "\r\nX-Kelmo-Bridge-Token: " + serve.token() +
            "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(args.size()) +
            "\r\n\r\n" + args;
        if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
            return;
        char bytes[1024];
        for (ssize_t n;
             head_.find("\r\n\r\n") == std::string::npos && (n = ::recv(fd_, bytes, sizeof bytes, 0)) > 0;)
            head_.append(bytes, static_cast<std::size_t>(n));
    }
    ~StalledReader() { leave(); }
    StalledReader(const StalledReader&) = delete;
    StalledReader& operator=(const StalledReader&) = delete;

    // What came up to the end of the head, and a little of the body with it.
    const std::string& head() const { return head_; }
    // Goes away at once, what it never read thrown away (a reset, as a closed tab gives).
    void leave() {
        if (fd_ < 0) return;
        const linger now{1, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &now, sizeof now);
        ::close(fd_);
        fd_ = -1;
    }

  private:
    int fd_;
    std::string head_;
};

// A long answer whose reader goes away part way ends its reading with it: the server answers the same call
// whole right after, each time, and a stop that comes while another answer streams to a reader that then goes
// ends the process as a stop should, no thread left waiting for the reader.
TEST(FileCommandsInvoke, ReadTextFileOverServeEndsItsReadingWithItsReader) {
    TempDir home;
    ServeProcess serve(home);
    ASSERT_TRUE(serve.started());
    std::string text;
    for (int i = 0; text.size() < 16'000'000; ++i) text += "{\"sample\":" + std::to_string(i) + "},";
    const auto path = (home / "preview.json").string();
    write_text(path, text);
    const auto args = args_of({{"path", path}});
    const auto literal = json::quote(text);
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        {
            StalledReader gone(serve, args);
            ASSERT_TRUE(gone.head().starts_with("HTTP/1.1 200 OK\r\n")) << gone.head();
            EXPECT_NE(gone.head().find("Content-Length: " + std::to_string(literal.size()) + "\r\n"),
                      std::string::npos)
                << gone.head();
        }
        const auto answer = serve.post("read_text_file", args);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 200);
        EXPECT_TRUE(answer->body == literal) << answer->body.size() << " bytes beside " << literal.size();
    }
    StalledReader stalled(serve, args);
    ASSERT_TRUE(stalled.head().starts_with("HTTP/1.1 200 OK\r\n")) << stalled.head();
    const pid_t pid = serve.release();
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    stalled.leave();
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Over `--serve` the call is answered on the server's own thread, with every refusal of the command line: its
// arguments, the system's files, what is no regular file, and the size bound.
TEST(FileCommandsInvoke, ReadTextFileOverServeRefusesWhatTheCommandLineRefuses) {
    TempDir home;
    ServeProcess serve(home);
    ASSERT_TRUE(serve.started());
    const std::string fifo = (home / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string link = (home / "status.txt").string();
    std::filesystem::create_symlink("/proc/self/status", link);
    const std::string huge = (home / "huge.json").string();
    write_text(huge, "");
    std::filesystem::resize_file(huge, hw::kMaxFileTextBytes + 1);
    const std::string all_args[] = {
        args_of({{"path", "/proc/self/mem"}}),
        args_of({{"path", link}}),
        args_of({{"path", "/dev/zero"}}),
        args_of({{"path", fifo}}),
        args_of({{"path", huge}}),
        R"({"path":"/etc/hostname\u0000.txt"})",
        R"({"path":7})",
        R"({"file":"a"})",
        "{\"x\":\"\xFF\",\"path\":\"a\"}",
    };
    for (const auto& args : all_args)
        EXPECT_EQ(expect_answer_of_the_command_line(home, serve, args), 1) << args;
}

}  // namespace
}  // namespace kelmo::gui
