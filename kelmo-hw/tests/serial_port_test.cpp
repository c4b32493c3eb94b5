/*
 * Drives the serial port over pseudo-terminals: the port opens the slave end, and the test reads
 * settings and bytes or closes the line from the master end. The port is declared after the pair
 * and the clock, so it is destroyed before them. Refusals are checked by their full text, except
 * where the system's own wording follows. Most tests pass a virtual clock; the timeout test needs
 * the real one.
 */
#include "serial/serial_port.hpp"

#include <gtest/gtest.h>
#include <termios.h>

#include "motion_test_support.hpp"

namespace kelmo::hw {
namespace {

using testing::PtyPair;
using testing::ScratchDir;

TEST(SerialPort, OpensRaw9600EightNoneOneWithoutFlowControl) {
    PtyPair pty;
    VirtualClock clock;
    auto port = open_serial_port(pty.slave_path, 9600, clock);
    ASSERT_TRUE(port.has_value()) << port.error().message();
    termios tio{};
    // On Linux the master end reports the settings of the slave, so this reads what opening the
    // port has set.
    ASSERT_EQ(::tcgetattr(pty.master, &tio), 0);
    EXPECT_EQ(::cfgetospeed(&tio), B9600);
    EXPECT_EQ(::cfgetispeed(&tio), B9600);
    // CSIZE is a field of several bits, so it is masked and compared with CS8 and not tested as a
    // flag.
    EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | ICRNL), 0u);
    // Output processing could turn the "\n" that ends a command into "\r\n", and input flags such
    // as ICRNL would alter replies.
    EXPECT_EQ(tio.c_oflag & OPOST, 0u);
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO), 0u);
}

TEST(SerialPort, WritesTheExactBytes) {
    PtyPair pty;
    VirtualClock clock;
    auto port = open_serial_port(pty.slave_path, 9600, clock);
    ASSERT_TRUE(port.has_value());
    ASSERT_TRUE((*port)->write_all("setpos 45\n").has_value());
    ASSERT_TRUE((*port)->flush().has_value());
    EXPECT_EQ(pty.read_available(), "setpos 45\n");
}

TEST(SerialPort, ASecondOpenerIsToldThePortIsInUse) {
    PtyPair pty;
    VirtualClock clock;
    auto first = open_serial_port(pty.slave_path, 9600, clock);
    ASSERT_TRUE(first.has_value());
    auto second = open_serial_port(pty.slave_path, 9600, clock);
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().message(), pty.slave_path + " is in use");
    // Destroys the port held in the result, which closes it; the open that follows succeeds only
    // if the claim on the line went with it.
    first->reset();
    EXPECT_TRUE(open_serial_port(pty.slave_path, 9600, clock).has_value()) << "closing releases the port";
}

TEST(SerialPort, RefusesWhatIsNotASerialLine) {
    ScratchDir dir;
    const auto file = dir.write("COM5", "not a device");
    VirtualClock clock;
    // A regular file, a character device that is no terminal and a missing path: the first two
    // share a message, the last carries the system's reason.
    const std::pair<std::string, std::string> cases[] = {
        {file.string(), file.string() + " is not a serial port"},
        {"/dev/null", "/dev/null is not a serial port"},
        {(dir.path() / "vanished").string(),
         "opening " + (dir.path() / "vanished").string() + " failed: No such file or directory"},
    };
    for (const auto& [name, message] : cases) {
        auto port = open_serial_port(name, 9600, clock);
        ASSERT_FALSE(port.has_value()) << name;
        EXPECT_EQ(port.error().message(), message);
    }
    // /dev/null would be refused as no serial port, so getting the baud message shows that the
    // rate is checked before the device.
    auto odd_baud = open_serial_port("/dev/null", 9601, clock);
    ASSERT_FALSE(odd_baud.has_value());
    EXPECT_EQ(odd_baud.error().message(), "unsupported baud rate 9601");
}

TEST(SerialPort, AWriteTheLineDoesNotTakeTimesOut) {
    PtyPair pty;
    // The line stays full however far a virtual clock is moved, so this test waits in real time.
    auto port = open_serial_port(pty.slave_path, 9600, real_clock());
    ASSERT_TRUE(port.has_value());
    // Nobody reads the far end: after some kilobytes the line stops taking bytes.
    const auto status = (*port)->write_all(std::string(256 * 1024, 'x'));
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error().message(), "writing to " + pty.slave_path + " timed out");
}

TEST(SerialPort, AClosedFarEndMakesWritesFail) {
    PtyPair pty;
    VirtualClock clock;
    auto port = open_serial_port(pty.slave_path, 9600, clock);
    ASSERT_TRUE(port.has_value());
    // With the master closed, writes to the slave end fail at once and do not wait for a timeout.
    pty.close_master();
    const auto status = (*port)->write_all("setpos 1\n");
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error().message().rfind("writing to " + pty.slave_path + " failed", 0), 0u)
        << status.error().message();
}

TEST(SerialPort, PortNamesMapIntoTheDeviceFolder) {
    const std::filesystem::path dir = "/dev/kelmo";
    // Bare names are placed in the given folder; an absolute device path stays as it is.
    const std::pair<std::string, std::string> good[] = {
        {"COM5", "/dev/kelmo/COM5"}, {"/dev/pts/3", "/dev/pts/3"}, {"rfcomm0", "/dev/kelmo/rfcomm0"}};
    for (const auto& [name, path] : good) {
        auto mapped = serial_device_path(name, dir);
        ASSERT_TRUE(mapped.has_value()) << name;
        EXPECT_EQ(mapped->string(), path);
    }
    // Names that are empty, climb out of the folder, contain a separator without being absolute or
    // hold a space are refused.
    for (const std::string bad : {"", "..", ".", "../etc/passwd", "a/b", "COM 5"})
        EXPECT_FALSE(serial_device_path(bad, dir).has_value()) << bad;
}

}  // namespace
}  // namespace kelmo::hw
