#pragma once
// Small fixtures shared by the motion and child-process tests: a private scratch folder, executable scripts
// in it, and a pseudo-terminal pair standing in for a serial line.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <string>

#include "kelmo/test_support/files.hpp"
#include "kelmo/test_support/temp_dir.hpp"

namespace kelmo::hw::testing {

// A private temporary folder with the helpers the motion tests write their files by.
class ScratchDir : public test_support::TempDir {
  public:
    // Writes an executable shell script named `name`.
    std::filesystem::path script(const std::string& name, const std::string& body) const {
        const auto file = path() / name;
        std::ofstream(file) << "#!/bin/sh\n" << body;
        ::chmod(file.c_str(), 0755);
        return file;
    }
    std::filesystem::path write(const std::string& name, const std::string& content) const {
        const auto file = path() / name;
        std::ofstream(file, std::ios::binary) << content;
        return file;
    }
};

// A pseudo-terminal: `slave_path` is opened as the serial port, `master` is the far end.
struct PtyPair {
    int master = -1;
    int slave = -1;
    std::string slave_path;

    PtyPair() {
        std::array<char, 256> name{};
        ::openpty(&master, &slave, name.data(), nullptr, nullptr);
        slave_path = name.data();
        // The test keeps no slave descriptor of its own: the code under test opens the line by its path.
        ::close(slave);
        slave = -1;
    }
    ~PtyPair() { close_master(); }
    void close_master() {
        if (master >= 0) ::close(master);
        master = -1;
    }
    // Reads what has arrived at the far end: up to the end of a line, however long the terminal layer takes
    // to pass it on (on a busy machine that can be seconds; it gives up after a minute), and then whatever
    // follows within 20 ms.
    std::string read_available() const {
        std::string out;
        std::array<char, 4096> buffer{};
        pollfd pfd{master, POLLIN, 0};
        for (int waits = 0; waits < 60 && !out.ends_with('\n');) {
            const int ready = ::poll(&pfd, 1, 1000);
            if (ready < 0 || (ready > 0 && (pfd.revents & POLLIN) == 0)) return out;
            if (ready == 0) {
                ++waits;
                continue;
            }
            const ssize_t n = ::read(master, buffer.data(), buffer.size());
            if (n <= 0) return out;
            out.append(buffer.data(), static_cast<std::size_t>(n));
        }
        while (::poll(&pfd, 1, 20) > 0 && (pfd.revents & POLLIN) != 0) {
            const ssize_t n = ::read(master, buffer.data(), buffer.size());
            if (n <= 0) break;
            out.append(buffer.data(), static_cast<std::size_t>(n));
        }
        return out;
    }
};

}  // namespace kelmo::hw::testing
