#pragma once
// The job event streams that are open. Each stream belongs to one user; a change to a job reaches the streams
// of its owner only, as one "job.updated" block. The number of streams is bounded because each one holds a
// server thread for as long as it is open; a user who opens more than their share ends their oldest stream
// (a page that was reloaded leaves its old stream behind until a write to it fails).

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "kelmo/core/clock.hpp"
#include "kelmo/core/error.hpp"

namespace kelmo::service {

class JobEvents;

class JobStream {
  public:
    enum class Wait { Block, Idle, Ended };

    // Waits until a block is queued (given in `block`), `deadline` passes (Idle) or the stream was ended.
    Wait next(std::string& block, Clock::SteadyTime deadline);
    std::int64_t user_id() const { return user_id_; }

  private:
    friend class JobEvents;
    JobStream(JobEvents& hub, std::int64_t user_id) : hub_(hub), user_id_(user_id) {}
    JobEvents& hub_;
    std::int64_t user_id_;
    std::condition_variable wake_;
    std::deque<std::string> pending_;
    bool ended_ = false;
};

class JobEvents {
  public:
    struct Limits {
        std::size_t streams = 6;           // open at once, over all users
        std::size_t per_user = 2;          // a third stream of one user ends their oldest
        std::size_t pending_blocks = 256;  // a stream that falls this far behind is ended
    };

    JobEvents(Clock& clock, Limits limits);
    ~JobEvents();
    JobEvents(const JobEvents&) = delete;
    JobEvents& operator=(const JobEvents&) = delete;

    // A new stream for the user; fails when the bound is reached or the service is stopping.
    Result<std::shared_ptr<JobStream>> open(std::int64_t user_id);
    // Forgets a stream (its connection closed); it ends if it had not yet.
    void release(const std::shared_ptr<JobStream>& stream);
    // Queues one event block for every open stream of the user.
    void publish(std::int64_t user_id, std::string_view event, std::string_view data);
    // Ends every stream and refuses new ones (service shutdown).
    void close();
    std::size_t open_count() const;

  private:
    friend class JobStream;
    void end_locked(JobStream& stream);

    Clock& clock_;
    Limits limits_;
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<JobStream>> streams_;  // oldest first
    bool closed_ = false;
};

// One server-sent event block: "event: NAME", one "data:" line per line of the data, a blank line.
std::string event_block(std::string_view event, std::string_view data);

}  // namespace kelmo::service
