#pragma once
// The simulated motion stage: the far end of a pseudo-terminal that reads the real wire protocol. Each
// "setpos <mm>" line with a finite number moves the simulated world's stage height; every line received is
// kept in order. The process's stage takes in what was sent before the simulated world is heard
// (`SimWorld::stage_height_now_mm`). The real serial layer and the real stage code open its port like any
// other.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kelmo/core/error.hpp"

namespace kelmo::hw {

class SimulatedStage {
  public:
    static Result<std::unique_ptr<SimulatedStage>> start();
    ~SimulatedStage();
    SimulatedStage(const SimulatedStage&) = delete;
    SimulatedStage& operator=(const SimulatedStage&) = delete;

    // The device path the stage's port is opened by (a /dev/pts entry).
    const std::string& port_path() const { return port_path_; }
    // Every line received so far, without its line feed.
    std::vector<std::string> received_lines() const;
    // Waits (in real time, at most `limit`) until at least `count` lines have arrived; true when they have.
    bool wait_for_lines(std::size_t count, std::chrono::milliseconds limit) const;
    // Takes in, on the caller's thread, every line already sent to the port; the reader thread does the same
    // whenever the port has something to read.
    void catch_up();

  private:
    SimulatedStage(int master, int slave, int stop_read, int stop_write, std::string port_path);
    void run();
    void take(std::string line);

    int master_;
    int slave_;  // kept open so the far end never sees the line hang up between connections
    int stop_read_;
    int stop_write_;
    std::string port_path_;
    std::mutex read_mutex_;  // one reader at a time, so lines keep their order
    std::string pending_;    // a line's start, until its line feed comes
    mutable std::mutex mutex_;
    mutable std::condition_variable arrived_;
    std::vector<std::string> lines_;
    std::thread reader_;
};

// The process's simulated stage, started on first use.
Result<SimulatedStage*> simulated_stage();

}  // namespace kelmo::hw
