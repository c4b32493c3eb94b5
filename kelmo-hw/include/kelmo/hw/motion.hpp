#pragma once
// The motion stage: the two interfaces through which the system reaches a stage, and the stage over a serial
// port that speaks the one-line protocol "setpos <mm>\n" (no reply is ever read).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "kelmo/core/clock.hpp"
#include "kelmo/core/error.hpp"

namespace kelmo::hw {

class BluetoothPortCache;
class SerialPort;

// The stage's serial speed, for every connection the program opens to it.
inline constexpr std::uint32_t kStageBaud = 9600;

// A connected stage. Destroying it closes its port.
class MotionController {
  public:
    virtual ~MotionController() = default;
    // Sends one move to `target_mm` millimetres.
    virtual Status set_pos(double target_mm) = 0;
    // The port the stage is open on ("COM5", or a device path).
    virtual std::string_view port_name() const = 0;
};

// A factory of connected stages.
class MotionConnector {
  public:
    virtual ~MotionConnector() = default;
    virtual Result<std::unique_ptr<MotionController>> connect(std::string_view device_name,
                                                              std::uint32_t baud) = 0;
};

// Finds a stage's port from its Bluetooth name (the uncached discovery).
using PortDiscovery = std::function<Result<std::string>(std::string_view device_name)>;

// What connecting needs: the port cache, the discovery and the clock for the pauses.
struct StageEnvironment {
    BluetoothPortCache* cache = nullptr;
    PortDiscovery discover;
    Clock* clock = nullptr;
};

// The wire line for a target: "setpos " + trim_float(target) + "\n".
std::string setpos_line(double target_mm);

// The stage over an open serial port.
class KelmoMotion final : public MotionController {
  public:
    // Opens the stage's port: the cached port first, else discovery; 200 ms settle, then a best-effort flush.
    static Result<std::unique_ptr<KelmoMotion>> connect(std::string_view device_name, std::uint32_t baud,
                                                        const StageEnvironment& environment);

    KelmoMotion(std::string device_name, std::string port_name, std::unique_ptr<SerialPort> port,
                const StageEnvironment& environment);
    ~KelmoMotion() override;

    // Up to three attempts of write + flush, 50 ms apart; after three failures the device leaves the port
    // cache. A target that is not a finite number is refused before anything is written.
    Status set_pos(double target_mm) override;
    std::string_view port_name() const override { return port_name_; }
    const std::string& device_name() const { return device_name_; }

  private:
    std::string device_name_;
    std::string port_name_;
    std::unique_ptr<SerialPort> port_;
    BluetoothPortCache* cache_;
    Clock* clock_;
};

// The connector the application uses: `KelmoMotion::connect` in the given environment (the rig's:
// `stage_environment`, rig.hpp).
class KelmoMotionConnector final : public MotionConnector {
  public:
    explicit KelmoMotionConnector(StageEnvironment environment);
    Result<std::unique_ptr<MotionController>> connect(std::string_view device_name,
                                                      std::uint32_t baud) override;

  private:
    StageEnvironment environment_;
};

}  // namespace kelmo::hw
