/*
 * Fans job events out to waiting readers: publishing formats a block once and queues a copy on
 * each of the user's streams, from which the reader takes them in order. One hub mutex guards the
 * stream list, the queues and the ended flags, while each stream has its own condition variable. A
 * stream holds a plain reference to its hub, so the hub must outlive every wait on it.
 */
#include "job_events.hpp"

#include <algorithm>

namespace kelmo::service {

std::string event_block(std::string_view event, std::string_view data) {
    std::string block = "event: ";
    block += event;
    block += '\n';
    // Data "a\nb" gives two data lines, and empty data still gives one.
    for (;;) {
        const auto cut = data.find('\n');
        block += "data: ";
        block += data.substr(0, cut);
        block += '\n';
        if (cut == std::string_view::npos) break;
        data.remove_prefix(cut + 1);
    }
    block += '\n';
    return block;
}

JobStream::Wait JobStream::next(std::string& block, Clock::SteadyTime deadline) {
    std::unique_lock lock(hub_.mutex_);
    hub_.clock_.wait_until(wake_, lock, deadline, [&] { return ended_ || !pending_.empty(); });
    // Queued blocks come before the ended flag, so an ended stream still hands over what it holds,
    // one block per call.
    if (!pending_.empty()) {
        block = std::move(pending_.front());
        pending_.pop_front();
        return Wait::Block;
    }
    return ended_ ? Wait::Ended : Wait::Idle;
}

JobEvents::JobEvents(Clock& clock, Limits limits) : clock_(clock), limits_(limits) {}

JobEvents::~JobEvents() {
    close();
}

Result<std::shared_ptr<JobStream>> JobEvents::open(std::int64_t user_id) {
    std::lock_guard lock(mutex_);
    if (closed_) return fail("The service is stopping");
    const auto own = std::count_if(streams_.begin(), streams_.end(),
                                   [&](const auto& s) { return s->user_id_ == user_id; });
    // Runs before the overall bound is checked: with 6 streams open, 2 of them this user's, the
    // oldest goes and the new one fits.
    if (static_cast<std::size_t>(own) >= limits_.per_user) {
        auto oldest = std::find_if(streams_.begin(), streams_.end(),
                                   [&](const auto& s) { return s->user_id_ == user_id; });
        end_locked(**oldest);
        streams_.erase(oldest);
    }
    if (streams_.size() >= limits_.streams) return fail("Too many job event streams are open");
    auto stream = std::shared_ptr<JobStream>(new JobStream(*this, user_id));
    streams_.push_back(stream);
    return stream;
}

void JobEvents::release(const std::shared_ptr<JobStream>& stream) {
    std::lock_guard lock(mutex_);
    end_locked(*stream);
    // Erases nothing if the stream was already dropped from the list.
    std::erase(streams_, stream);
}

void JobEvents::publish(std::int64_t user_id, std::string_view event, std::string_view data) {
    const auto block = event_block(event, data);
    std::lock_guard lock(mutex_);
    for (auto it = streams_.begin(); it != streams_.end();) {
        auto& stream = **it;
        if (stream.user_id_ != user_id) {
            ++it;
            continue;
        }
        // Checked before queuing, so at a bound of 256 the 257th unread block ends the stream and
        // is itself not queued.
        if (stream.pending_.size() >= limits_.pending_blocks) {
            // A reader this far behind has gone or stalled: it reconnects and reads the list afresh.
            end_locked(stream);
            it = streams_.erase(it);
            continue;
        }
        stream.pending_.push_back(block);
        stream.wake_.notify_all();
        ++it;
    }
}

void JobEvents::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    for (auto& stream : streams_) end_locked(*stream);
    streams_.clear();
}

std::size_t JobEvents::open_count() const {
    std::lock_guard lock(mutex_);
    return streams_.size();
}

// The caller holds the mutex, so a waiter cannot miss the flag between its check and its sleep;
// taking the stream off the list is left to the caller.
void JobEvents::end_locked(JobStream& stream) {
    stream.ended_ = true;
    stream.wake_.notify_all();
}

}  // namespace kelmo::service
