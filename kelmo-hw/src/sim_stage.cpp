/*
 * Plays the stage's end of a pseudo-terminal. A reader thread waits on the master side and on a
 * stop pipe; input goes through catch_up, which cuts it into lines, to take, which moves the
 * world's height and records the line. The simulated world can call catch_up too, so read_mutex_
 * covers reading and cutting while mutex_ covers the recorded lines, and they are taken in that
 * order.
 */
#include "sim_stage.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <fmt/format.h>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>

#include "kelmo/hw/sim_world.hpp"

namespace kelmo::hw {

Result<std::unique_ptr<SimulatedStage>> SimulatedStage::start() {
    int master = -1;
    int slave = -1;
    std::array<char, 256> name{};
    if (::openpty(&master, &slave, name.data(), nullptr, nullptr) != 0)
        return fail(fmt::format("opening a pseudo-terminal failed: {}", std::strerror(errno)));
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);
    // Raw mode stops the terminal from turning a written "\n" into "\r\n"; the extra "\r" would
    // stay in the line and make take reject its number.
    termios tio{};
    if (::tcgetattr(slave, &tio) == 0) {
        ::cfmakeraw(&tio);
        ::tcsetattr(slave, TCSANOW, &tio);
    }
    int stop[2];
    if (::pipe2(stop, O_CLOEXEC) != 0) {
        // Saved first, because the closes below may overwrite errno.
        const int err = errno;
        ::close(master);
        ::close(slave);
        return fail(fmt::format("creating a pipe failed: {}", std::strerror(err)));
    }
    std::unique_ptr<SimulatedStage> stage(new SimulatedStage(master, slave, stop[0], stop[1], name.data()));
    stage->reader_ = std::thread([raw = stage.get()] { raw->run(); });
    return stage;
}

SimulatedStage::SimulatedStage(int master, int slave, int stop_read, int stop_write, std::string port_path)
    : master_(master),
      slave_(slave),
      stop_read_(stop_read),
      stop_write_(stop_write),
      port_path_(std::move(port_path)) {}

SimulatedStage::~SimulatedStage() {
    const char byte = 0;
    // The byte wakes the reader out of its unlimited poll. The join must come before the closes,
    // or the thread would still be using the descriptors.
    [[maybe_unused]] const auto written = ::write(stop_write_, &byte, 1);
    if (reader_.joinable()) reader_.join();
    for (int fd : {master_, slave_, stop_read_, stop_write_}) ::close(fd);
}

std::vector<std::string> SimulatedStage::received_lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

void SimulatedStage::take(std::string line) {
    constexpr std::string_view kCommand = "setpos ";
    if (line.starts_with(kCommand)) {
        const char* begin = line.data() + kCommand.size();
        const char* end = line.data() + line.size();
        double target = 0.0;
        const auto [at, ec] = std::from_chars(begin, end, target);
        // The number must fill the rest of the line: "setpos 12.5" sets 12.5, "setpos 12.5mm"
        // stops at "mm" and changes nothing, and "setpos inf" parses but is not finite.
        if (ec == std::errc{} && at == end && std::isfinite(target))
            sim_world().stage_height_mm.store(target);
    }
    {
        // Recorded after the height is stored, so a caller woken by wait_for_lines already finds
        // the new height.
        std::lock_guard lock(mutex_);
        lines_.push_back(std::move(line));
    }
    arrived_.notify_all();
}

bool SimulatedStage::wait_for_lines(std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, limit, [&] { return lines_.size() >= count; });
}

void SimulatedStage::catch_up() {
    std::lock_guard lock(read_mutex_);
    std::array<char, 512> buffer{};
    for (;;) {
        // The port is non-blocking: this ends when nothing more was sent. A read with nothing buffered
        // first waits for the line discipline to pass on what the far end has written.
        const ssize_t n = ::read(master_, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        pending_.append(buffer.data(), static_cast<std::size_t>(n));
    }
    std::size_t newline;
    // Bytes after the last line feed stay in pending_: "setpos 1\nset" yields one line and keeps
    // "set" for the next read.
    while ((newline = pending_.find('\n')) != std::string::npos) {
        take(pending_.substr(0, newline));
        pending_.erase(0, newline + 1);
    }
}

void SimulatedStage::run() {
    for (;;) {
        pollfd fds[2] = {{master_, POLLIN, 0}, {stop_read_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents != 0) return;
        if ((fds[0].revents & (POLLERR | POLLNVAL)) != 0) return;
        if ((fds[0].revents & POLLIN) != 0) catch_up();
    }
}

Result<SimulatedStage*> simulated_stage() {
    static std::mutex mutex;
    static std::unique_ptr<SimulatedStage>* stage = new std::unique_ptr<SimulatedStage>();
    std::lock_guard lock(mutex);
    // A failed start leaves this empty, so the next call tries again.
    if (!*stage) {
        *stage = TRY(SimulatedStage::start());
        // The process's stage lives as long as the process, so the world may call on it at any time.
        sim_world().set_stage_catch_up([raw = stage->get()] { raw->catch_up(); });
    }
    return stage->get();
}

}  // namespace kelmo::hw
