// Serial ports through termios.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <fmt/format.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "fd_wait.hpp"
#include "kelmo/core/debug_text.hpp"
#include "serial/serial_port.hpp"

namespace kelmo::hw {
namespace {

std::string os_error(int err) {
    return std::strerror(err);
}

// Maps the number to the termios constant, since a speed_t need not equal the baud rate it stands
// for. A rate outside this list gives nullopt, and open_serial_port refuses it before it opens
// anything.
std::optional<speed_t> speed_of(std::uint32_t baud) {
    switch (baud) {
        case 1200:
            return B1200;
        case 2400:
            return B2400;
        case 4800:
            return B4800;
        case 9600:
            return B9600;
        case 19200:
            return B19200;
        case 38400:
            return B38400;
        case 57600:
            return B57600;
        case 115200:
            return B115200;
        case 230400:
            return B230400;
        default:
            return std::nullopt;
    }
}

class TermiosPort final : public SerialPort {
  public:
    // `name` as messages show it.
    TermiosPort(int fd, std::string name, Clock& clock) : fd_(fd), name_(std::move(name)), clock_(clock) {}
    // Closing also gives up the flock that open_serial_port took on this descriptor, so the port
    // can be opened again.
    ~TermiosPort() override { ::close(fd_); }
    TermiosPort(const TermiosPort&) = delete;
    TermiosPort& operator=(const TermiosPort&) = delete;

    // Relies on the descriptor being non-blocking: a full output queue makes write return at once,
    // and the wait happens in poll_on_clock, bounded by what is left of one deadline for the whole
    // call. Empty input succeeds without touching the line.
    Status write_all(std::string_view bytes) override {
        const auto deadline = clock_.now() + kSerialTimeout;
        while (!bytes.empty()) {
            const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
            if (n > 0) {
                bytes.remove_prefix(static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
                return fail(fmt::format("writing to {} failed: {}", name_, os_error(errno)));
            // Time is checked after a write that took nothing, so a wait that runs out is followed
            // by one more write attempt before the call fails.
            const auto left = time_left(clock_, deadline);
            if (left == std::chrono::milliseconds::zero())
                return fail(fmt::format("writing to {} timed out", name_));
            pollfd pfd{fd_, POLLOUT, 0};
            if (poll_on_clock(clock_, &pfd, 1, left) < 0)
                return fail(fmt::format("waiting for {} failed: {}", name_, os_error(errno)));
            // An error or hang-up ends the call when the line is not writable as well; with
            // POLLOUT set, the next write goes ahead and reports its own error.
            if ((pfd.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0 && (pfd.revents & POLLOUT) == 0)
                return fail(fmt::format("writing to {} failed: the line was closed", name_));
        }
        return {};
    }

    Status flush() override {
        const auto deadline = clock_.now() + kSerialTimeout;
        for (;;) {
            int queued = 0;
            // Asks for the count of unsent bytes, because tcdrain would wait without a time limit
            // and could overrun kSerialTimeout.
            if (::ioctl(fd_, TIOCOUTQ, &queued) != 0)
                return fail(fmt::format("flushing {} failed: {}", name_, os_error(errno)));
            if (queued <= 0) return {};
            const auto left = time_left(clock_, deadline);
            if (left == std::chrono::milliseconds::zero())
                return fail(fmt::format("flushing {} timed out", name_));
            // The output queue gives no readiness event of its own: look again shortly.
            poll_on_clock(clock_, nullptr, 0, std::min(left, std::chrono::milliseconds(2)));
        }
    }

  private:
    int fd_;
    std::string name_;
    // Not owned: the clock must outlive the port.
    Clock& clock_;
};

}  // namespace

std::filesystem::path serial_device_dir() {
    const char* dir = std::getenv("KELMO_SERIAL_DEVICE_DIR");
    // An empty variable counts as unset; otherwise port names would resolve against the working
    // directory.
    if (dir != nullptr && *dir != '\0') return dir;
    return "/dev/kelmo";
}

Result<std::filesystem::path> serial_device_path(std::string_view port_name,
                                                 const std::filesystem::path& device_dir) {
    if (port_name.empty()) return fail("empty serial port name");
    if (port_name.front() == '/') return std::filesystem::path(port_name);
    // With "/" not among the allowed characters, a name cannot step out of the directory: "COM5"
    // gives /dev/kelmo/COM5 by default, while "../tty" and "COM 5" are refused.
    const bool plain =
        port_name != "." && port_name != ".." &&
        port_name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-.") ==
            std::string_view::npos;
    if (!plain) return fail(fmt::format("invalid serial port name {}", debug_text(port_name)));
    return device_dir / std::string(port_name);
}

Result<std::unique_ptr<SerialPort>> open_serial_port(std::string_view port_name, std::uint32_t baud,
                                                     Clock& clock) {
    const auto speed = speed_of(baud);
    if (!speed) return fail(fmt::format("unsupported baud rate {}", baud));
    const auto path = TRY(serial_device_path(port_name, serial_device_dir()));
    const std::string name = line_text(port_name);

    // O_NONBLOCK keeps open from waiting for a carrier, and it stays set because write_all needs
    // EAGAIN instead of a blocked write.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return fail(fmt::format("opening {} failed: {}", line_text(path.native()), os_error(errno)));
    // The message is built before this runs, so the close cannot change the errno that the message
    // reports.
    auto close_with = [fd](std::string message) {
        ::close(fd);
        return fail(std::move(message));
    };

    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode) || ::isatty(fd) != 1)
        return close_with(fmt::format("{} is not a serial port", line_text(path.native())));
    // flock holds against every other opener, root included (TIOCEXCL does not stop root).
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // LOCK_NB turns a held lock into EWOULDBLOCK at once. Locking comes before the settings
        // are changed, so a refused opener leaves the holder's baud rate alone.
        if (errno == EWOULDBLOCK) return close_with(fmt::format("{} is in use", name));
        return close_with(fmt::format("locking {} failed: {}", name, os_error(errno)));
    }

    termios tio{};
    if (::tcgetattr(fd, &tio) != 0)
        return close_with(fmt::format("reading the settings of {} failed: {}", name, os_error(errno)));
    ::cfmakeraw(&tio);
    // CSIZE is a mask of several bits, so the old character size must be cleared before CS8 is
    // set.
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 1;  // reads return after 100 ms
    ::cfsetispeed(&tio, *speed);
    ::cfsetospeed(&tio, *speed);
    if (::tcsetattr(fd, TCSANOW, &tio) != 0)
        return close_with(fmt::format("configuring {} failed: {}", name, os_error(errno)));
    return std::unique_ptr<SerialPort>(std::make_unique<TermiosPort>(fd, name, clock));
}

}  // namespace kelmo::hw
