#pragma once
// The serial-port seam: what the motion stage needs of a serial line. One backend (termios) sits behind it.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "kelmo/core/clock.hpp"
#include "kelmo/core/error.hpp"

namespace kelmo::hw {

// Time-out of one write, and the bound on waiting for the output to drain.
inline constexpr std::chrono::milliseconds kSerialTimeout{100};

class SerialPort {
  public:
    virtual ~SerialPort() = default;
    // Writes every byte, or fails once kSerialTimeout has passed without the line taking them all.
    virtual Status write_all(std::string_view bytes) = 0;
    // Waits (at most kSerialTimeout) until the bytes written have left the port.
    virtual Status flush() = 0;
};

// Where port names live: KELMO_SERIAL_DEVICE_DIR when set, else /dev/kelmo (links named like "COM5" that the
// administrator points at the Bluetooth serial devices).
std::filesystem::path serial_device_dir();

// The device path of a port name: a name starting with "/" is used as it is; any other name must be a plain
// file name (letters, digits, "_", "-", ".", not "." or "..") inside `device_dir`.
Result<std::filesystem::path> serial_device_path(std::string_view port_name,
                                                 const std::filesystem::path& device_dir);

// Opens a port by name for exclusive use: raw, `baud` baud, 8 data bits, no parity, 1 stop bit, no flow
// control, without becoming the controlling terminal. Fails with "{port} is in use" when another opener holds
// it, and refuses anything that is not a terminal.
Result<std::unique_ptr<SerialPort>> open_serial_port(std::string_view port_name, std::uint32_t baud,
                                                     Clock& clock);

}  // namespace kelmo::hw
