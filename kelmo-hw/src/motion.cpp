/*
 * Opens a serial link to a stage known by its device name and sends it target positions as text
 * lines. Connecting tries the remembered port first and falls back to discovery, remembering a
 * discovered port once it has opened. When sending finally fails, the remembered port is
 * forgotten, so the next connect runs discovery again. The cache and clock are used through the
 * pointers in StageEnvironment and must outlive the controller. KelmoMotionConnector offers the
 * same connect behind the general motion interface.
 */
#include "kelmo/hw/motion.hpp"

#include <fmt/format.h>
#include <cmath>

#include "bluetooth_port_cache.hpp"
#include "kelmo/core/debug_text.hpp"
#include "kelmo/core/numeric.hpp"
#include "serial/serial_port.hpp"

namespace kelmo::hw {
namespace {

// Counts all tries, not just the repeats: three tries have two pauses between them, so waiting
// adds at most 100 ms to the time the writes take.
constexpr int kSendAttempts = 3;
constexpr std::chrono::milliseconds kSendPause{50};
constexpr std::chrono::milliseconds kSettle{200};

// The line as an error text shows it: quoted, its line feed written as "\n".
std::string quoted_line(std::string_view line) {
    std::string out = "\"";
    for (char c : line) {
        if (c == '\n') {
            out += "\\n";
        } else if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(c);
        } else {
            out.push_back(c);
        }
    }
    return out + "\"";
}

}  // namespace

// The line feed belongs to the command, and error texts quote exactly this string.
std::string setpos_line(double target_mm) {
    return "setpos " + trim_float(target_mm) + "\n";
}

KelmoMotion::KelmoMotion(std::string device_name, std::string port_name, std::unique_ptr<SerialPort> port,
                         const StageEnvironment& environment)
    : device_name_(std::move(device_name)),
      port_name_(std::move(port_name)),
      port_(std::move(port)),
      cache_(environment.cache),
      clock_(environment.clock) {}

KelmoMotion::~KelmoMotion() = default;

Result<std::unique_ptr<KelmoMotion>> KelmoMotion::connect(std::string_view device_name, std::uint32_t baud,
                                                          const StageEnvironment& environment) {
    Clock& clock = *environment.clock;
    BluetoothPortCache& cache = *environment.cache;
    std::unique_ptr<SerialPort> port;
    std::string port_name;
    if (auto cached = cache.lookup(device_name)) {
        // The error of a failed cached port is dropped on purpose, because discovery still gets
        // its chance and its error is the one worth reporting.
        if (auto opened = open_serial_port(*cached, baud, clock)) {
            port = std::move(*opened);
            port_name = std::move(*cached);
        } else {
            // The stage may have been paired again under another port: discovery decides.
            cache.invalidate(device_name);
        }
    }
    if (!port) {
        port_name = TRY(environment.discover(device_name));
        auto opened = open_serial_port(port_name, baud, clock);
        if (!opened) {
            // Makes sure no entry for this device survives the failure, so the next connect starts
            // with discovery.
            cache.invalidate(device_name);
            return fail(std::move(opened).error().context(
                fmt::format("opening {} for {}", line_text(port_name), device_name)));
        }
        port = std::move(*opened);
        // Stored only once the port has opened, so a port that discovery named but that could not
        // be opened is not remembered.
        cache.store(device_name, port_name);
    }
    // Both paths, cached and discovered, pause here before the first flush and before the caller
    // can send anything.
    clock.sleep_for(kSettle);
    (void)port->flush();
    return std::make_unique<KelmoMotion>(std::string(device_name), std::move(port_name), std::move(port),
                                         environment);
}

Status KelmoMotion::set_pos(double target_mm) {
    // Rejects NaN and infinities before any line is built; such a call neither touches the port
    // nor costs the device its cache entry.
    if (!std::isfinite(target_mm))
        return fail(fmt::format("stage target must be a finite number of millimetres, got {}", target_mm));
    const std::string line = setpos_line(target_mm);
    Status attempt;
    for (int n = 1; n <= kSendAttempts; ++n) {
        if (n > 1) clock_->sleep_for(kSendPause);
        attempt = port_->write_all(line);
        // Write and flush count as one attempt. If only the flush fails, the whole line is written
        // again, so the stage may receive the same target more than once.
        if (attempt) attempt = port_->flush();
        if (attempt) return {};
    }
    // Reached only after the third failure. The port object is kept and not reopened; a new link
    // takes another connect.
    cache_->invalidate(device_name_);
    return fail(std::move(attempt).error().context(
        fmt::format("sending {} to {}", quoted_line(line), line_text(port_name_))));
}

KelmoMotionConnector::KelmoMotionConnector(StageEnvironment environment)
    : environment_(std::move(environment)) {}

Result<std::unique_ptr<MotionController>> KelmoMotionConnector::connect(std::string_view device_name,
                                                                        std::uint32_t baud) {
    auto stage = TRY(KelmoMotion::connect(device_name, baud, environment_));
    return std::unique_ptr<MotionController>(std::move(stage));
}

}  // namespace kelmo::hw
