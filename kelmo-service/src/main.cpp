// kelmo-service: the cloud API for one machine, on 127.0.0.1.
//
//   kelmo-service [--data-dir DIR] [--port N]          serves until SIGINT or SIGTERM
//   kelmo-service add-user NAME ROLE [--data-dir DIR]  adds a user and prints its password once
//   kelmo-service where [--data-dir DIR]               prints the service's folder (created when missing)
//   kelmo-service status [--port N] [--data-dir DIR]   exit 0: the service of this folder answers there;
//                                                      1: nothing does; 2: another program does
//   kelmo-service --help                               prints the usage above
//
// The folder defaults to KELMO_SERVICE_DATA_DIR, else $XDG_DATA_HOME/<data folder>/service; the port to
// KELMO_SERVICE_PORT, else 8787 (0: any free port). Once listening it prints
// "kelmo-service listening http://127.0.0.1:PORT".

#include <signal.h>
#include <sys/stat.h>

#include <fmt/format.h>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelmo/core/clock.hpp"
#include "kelmo/core/utf8.hpp"
#include "kelmo/service/accounts.hpp"
#include "kelmo/service/folder.hpp"
#include "kelmo/service/request.hpp"
#include "kelmo/service/server.hpp"

namespace {

using namespace kelmo;
using namespace kelmo::service;

constexpr int kDefaultPort = 8787;

constexpr std::string_view kUsage =
    "usage: kelmo-service [--data-dir DIR] [--port N]         serves until SIGINT or SIGTERM\n"
    "       kelmo-service add-user NAME ROLE [--data-dir DIR] adds a user, prints its password once\n"
    "                                                         (ROLE: USER, OPERATOR, MANAGER or ADMIN)\n"
    "       kelmo-service where [--data-dir DIR]              prints the data folder (made when missing)\n"
    "       kelmo-service status [--port N] [--data-dir DIR]  exit 0: this folder's service answers,\n"
    "                                                         1: nothing does, 2: another program does\n"
    "       kelmo-service --help                              prints this text\n"
    "\n"
    "The data folder defaults to KELMO_SERVICE_DATA_DIR, else $XDG_DATA_HOME/<data folder>/service;\n"
    "the port to KELMO_SERVICE_PORT, else 8787 (0: any free port).\n";

// The command line once split up. The words keep their order, with the command at index 0. The
// port stays text until port_of checks it, so a bad one stops only the commands that use a port.
struct Options {
    std::optional<std::string> data_dir;
    std::optional<std::string> port;
    std::vector<std::string> words;
    bool help = false;
};

// Options may stand before, between or after the words, and a repeated one keeps its last value.
// The environment fills in only what the command line left out.
Result<Options> read_options(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--data-dir" || arg == "--port") {
            // The next argument is taken as the value whatever it looks like: --port --help makes
            // "--help" the port text and prints no help.
            if (i + 1 >= argc) return fail(fmt::format("{} needs a value", arg));
            (arg == "--data-dir" ? options.data_dir : options.port) = argv[++i];
        } else if (arg == "--help" || arg == "-h") {
            options.help = true;
        } else if (arg.starts_with("--")) {
            // Only a double dash is refused here. Something like -x is kept as a word, and as the
            // first word it ends as an unknown command in serve.
            return fail(fmt::format("unknown option {}", arg));
        } else {
            options.words.emplace_back(arg);
        }
    }
    // A variable that is set but empty counts as not set, here and for the port.
    if (!options.data_dir)
        if (const char* env = std::getenv("KELMO_SERVICE_DATA_DIR"); env && *env) options.data_dir = env;
    if (!options.port)
        if (const char* env = std::getenv("KELMO_SERVICE_PORT"); env && *env) options.port = env;
    return options;
}

Result<std::filesystem::path> folder_of(const Options& options) {
    // A relative folder is taken from the current directory: "data" given in /srv becomes
    // /srv/data.
    if (options.data_dir) return std::filesystem::absolute(*options.data_dir);
    return default_service_folder();
}

Result<int> port_of(const Options& options) {
    if (!options.port) return kDefaultPort;
    auto port = parse_whole_number(*options.port);
    // 0 passes because it asks for any free port; 65535 is the highest accepted.
    if (!port || *port < 0 || *port > 65535) return fail(fmt::format("not a port: {}", *options.port));
    return static_cast<int>(*port);
}

Status add_user(const Options& options) {
    // The command itself is the first of the three words, so the name and the role are at 1 and 2.
    if (options.words.size() != 3) return fail("usage: kelmo-service add-user NAME ROLE");
    auto role = parse_role(options.words[2]);
    if (!role)
        return fail(fmt::format("unknown role {} (USER, OPERATOR, MANAGER or ADMIN)", options.words[2]));
    const auto& name = options.words[1];
    // The size counts bytes, not letters: 32 two-byte letters already fill the 64. Name and role
    // are both checked before the folder is opened, so a refused call does not touch it.
    if (name.empty() || name.size() > 64 || name.find_first_of(" \t\r\n@/") != std::string::npos ||
        !is_valid_utf8(name))
        return fail("a user name is 1 to 64 bytes of UTF-8 without blanks, '@' or '/'");
    auto folder = TRY(folder_of(options));
    // The server is opened but not started, as only its state is needed to add the user.
    auto server = TRY(Server::open(folder, real_clock()));
    auto password = TRY(add_user_with_new_password(server->state(), name, *role));
    fmt::print("user {} ({}) added; password (shown only now): {}\n", name, options.words[2], password);
    return {};
}

Status where(const Options& options) {
    auto folder = TRY(folder_of(options));
    // The folder is made before its path is printed, so a script can use the printed path at once.
    TRY(prepare_service_folder(folder));
    fmt::print("{}\n", folder.string());
    return {};
}

// The number returned is the process's exit code. A bad port or folder is an error instead, which
// main prints before it exits with 1.
Result<int> status(const Options& options) {
    auto port = TRY(port_of(options));
    auto folder = TRY(folder_of(options));
    switch (probe_port(port, folder)) {
        case PortHolder::ThisService:
            fmt::print("kelmo-service running http://127.0.0.1:{}\n", port);
            return 0;
        case PortHolder::Nothing:
            fmt::print("nothing answers on 127.0.0.1:{}\n", port);
            return 1;
        case PortHolder::Other:
            fmt::print("another program (or another folder's service) answers on 127.0.0.1:{}\n", port);
            return 2;
    }
    // Reached only by a value that is none of the enumerators above, and answered like another
    // program.
    return 2;
}

Status serve(const Options& options) {
    // main sends every command it does not know here, so serving is the case without any words.
    if (!options.words.empty()) return fail(fmt::format("unknown command {}", options.words.front()));
    auto folder = TRY(folder_of(options));
    auto port = TRY(port_of(options));
    // The signals are taken by sigwait below, never by a handler on some thread.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // This comes before the server is opened because a new thread inherits the signal mask of the
    // one that makes it. A thread with the signals unblocked could receive one, and its default
    // action would end the process without the stop below.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    auto server = TRY(Server::open(folder, real_clock()));
    TRY(server->start(port));
    fmt::print("kelmo-service data folder {}\n", folder.string());
    // The port is asked of the server, since with port 0 the real number is known only after the
    // start.
    fmt::print("kelmo-service listening http://127.0.0.1:{}\n", server->port());
    // Output to a pipe or file is held in a buffer, so without the flush a program waiting for the
    // listening line might not see it while the service runs.
    std::fflush(stdout);
    int signal = 0;
    sigwait(&signals, &signal);
    server->stop();
    server->wait();
    return {};
}

}  // namespace

// Only status picks its own exit code; the other paths end with 0 on success and 1 on an error,
// with the message on stderr.
int main(int argc, char** argv) {
    // Everything the service writes (database, files, mails, passwords) is for its user alone.
    ::umask(077);
    auto options = read_options(argc, argv);
    // Help wins over any command, but only when the whole line could be read: --help --bogus still
    // reports the unknown option.
    if (options && options->help) {
        fmt::print("{}", kUsage);
        return 0;
    }
    // Empty both when no word was given and when reading failed; the !options test below tells the
    // two apart.
    const std::string command = options && !options->words.empty() ? options->words.front() : "";
    if (options && command == "status") {
        auto code = status(*options);
        if (code) return *code;
        // Storing the error in options sends it through the first branch below, so it is printed
        // like the others.
        options = std::unexpected(code.error());
    }
    // The !options test has to come first, because the other branches dereference options.
    Status done = !options                ? Status(std::unexpected(options.error()))
                  : command == "add-user" ? add_user(*options)
                  : command == "where"    ? where(*options)
                                          : serve(*options);
    if (!done) {
        std::fputs(fmt::format("kelmo-service: {}\n", done.error().message()).c_str(), stderr);
        return 1;
    }
    return 0;
}
