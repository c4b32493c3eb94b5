#pragma once
// A client of the job event stream for the tests: it reads the stream on a thread of its own and lets the
// test wait for the block it expects, or for the stream's end. The waits' limit only guards against a hung
// test.

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kelmo/core/json.hpp"

namespace kelmo::service::testing {

class JobEventsClient {
  public:
    JobEventsClient(int port, std::string token) : client_("127.0.0.1", port) {
        client_.set_read_timeout(120, 0);
        thread_ = std::thread([this, token = std::move(token)] { read(token); });
    }
    ~JobEventsClient() {
        client_.stop();
        thread_.join();
    }
    JobEventsClient(const JobEventsClient&) = delete;
    JobEventsClient& operator=(const JobEventsClient&) = delete;

    // Waits until a "job.updated" block's job satisfies `want`; gives that job (null when the stream ended).
    json::Value wait_for_job(const std::function<bool(const json::Value&)>& want) {
        std::unique_lock lock(mutex_);
        json::Value found;
        changed_.wait_for(lock, std::chrono::seconds(120), [&] {
            for (; looked_ < blocks_.size(); ++looked_) {
                auto job = job_of(blocks_[looked_]);
                if (job && want(*job)) {
                    found = *job;
                    ++looked_;
                    return true;
                }
            }
            return ended_;
        });
        return found;
    }
    // Waits until the service has answered: the status (0 when the connection failed).
    int wait_for_status() {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(120), [&] { return status_ != -1 || ended_; });
        return status_;
    }
    // Waits for the "connected" block.
    bool wait_connected() {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(120), [&] {
            return ended_ || (!blocks_.empty() && blocks_.front().starts_with("event: connected\n"));
        });
        return !blocks_.empty() && blocks_.front().starts_with("event: connected\n");
    }
    // Waits for the service to end the stream.
    bool wait_ended() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(120), [&] { return ended_; });
    }
    std::vector<std::string> blocks() {
        std::lock_guard lock(mutex_);
        return blocks_;
    }
    std::string body() {
        std::lock_guard lock(mutex_);
        return buffer_;
    }

  private:
    static std::optional<json::Value> job_of(const std::string& block) {
        constexpr std::string_view kHead = "event: job.updated\ndata: ";
        if (!block.starts_with(kHead)) return std::nullopt;
        auto job = json::parse(std::string_view(block).substr(kHead.size()));
        return job ? std::optional<json::Value>(*job) : std::nullopt;
    }

    void read(const std::string& token) {
        httplib::Headers headers{{"Authorization", "Bearer " + token}, {"Accept", "text/event-stream"}};
        client_.Get(
            "/api/v1/jobs/events", headers,
            [&](const httplib::Response& response) {
                std::lock_guard lock(mutex_);
                status_ = response.status;
                changed_.notify_all();
                return true;
            },
            [&](const char* data, std::size_t size) {
                std::lock_guard lock(mutex_);
                buffer_.append(data, size);
                for (auto cut = buffer_.find("\n\n"); cut != std::string::npos; cut = buffer_.find("\n\n")) {
                    blocks_.push_back(buffer_.substr(0, cut + 1));
                    buffer_.erase(0, cut + 2);
                }
                changed_.notify_all();
                return true;
            });
        std::lock_guard lock(mutex_);
        if (status_ == -1) status_ = 0;
        ended_ = true;
        changed_.notify_all();
    }

    httplib::Client client_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string buffer_;
    std::vector<std::string> blocks_;
    std::size_t looked_ = 0;
    int status_ = -1;
    bool ended_ = false;
};

}  // namespace kelmo::service::testing
