#pragma once
// One whole request as cpp-httplib reads it, and its answer as the library writes it. The request is the
// bytes the front already took off the connection (its head, then its body); the answer is gathered into an
// `OutgoingAnswer` that the front sends as the client takes it, so that the server thread is free as soon as
// the handler is done. An answer too large to gather (a streamed file of a hundred megabytes), and one that
// never ends (an event stream), is written straight to the socket instead, from the moment its handler says
// so (`write_through`): the first at the front's own answer deadlines, the second with every wait bounded.

#include <httplib.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kelmo/core/clock.hpp"
#include "kelmo/loopback/connection_limits.hpp"
#include "kelmo/loopback/outgoing_answer.hpp"

namespace kelmo::loopback {

class RequestStream final : public httplib::Stream {
  public:
    // `body` is the request's body when the front read it apart from the head (one with a length); the
    // handler may take it whole (`take_body`) instead of reading it through the library.
    RequestStream(int fd, std::string_view request, std::string& body, const ConnectionLimits& limits,
                  Clock& clock);
    ~RequestStream() override;
    RequestStream(const RequestStream&) = delete;
    RequestStream& operator=(const RequestStream&) = delete;

    // The stream of the request this thread is serving, if any.
    static RequestStream* current();

    // The body the front read, moved out once: none for a chunked body (the library decodes it) or once
    // taken.
    std::optional<std::string> take_body();
    // How an answer written by its server thread keeps to time: one that ends must go out at the answer's
    // deadlines (`answer_stall`, `answer_rate_floor`), as the front would send it; for one that never ends,
    // each wait for the client is bounded (`write_timeout`).
    enum class Pace { AnswerDeadlines, EachWait };
    // From now on the answer goes straight to the socket (what was gathered first).
    void write_through(Pace pace);
    bool through() const { return through_; }
    // The next `length` bytes written through this stream are the file's from `offset` on, and are sent
    // from the file itself (`write_file_part`).
    void file_follows(std::shared_ptr<const FileSource> file, std::uint64_t offset);
    // What was gathered and is still to be sent.
    OutgoingAnswer take_answer() { return std::move(answer_); }

    // The client has closed or reset the connection (an event stream's reader has gone).
    bool peer_closed() const;

    bool is_readable() const override;
    bool is_writable() const override;
    ssize_t read(char* ptr, size_t size) override;
    ssize_t write(const char* ptr, size_t size) override;
    void get_remote_ip_and_port(std::string& ip, int& port) const override;
    void get_local_ip_and_port(std::string& ip, int& port) const override;
    socket_t socket() const override { return fd_; }

  private:
    bool send_now(const char* ptr, std::size_t size);
    bool wait_writable();

    int fd_;
    std::string_view request_;
    std::string& body_;
    bool body_taken_ = false;
    std::size_t at_ = 0;  // read so far, head and body
    const ConnectionLimits& limits_;
    Clock& clock_;
    bool answering_ = false;
    bool through_ = false;
    Pace pace_ = Pace::EachWait;
    Clock::SteadyTime through_since_;
    Clock::SteadyTime last_sent_;
    std::uint64_t through_sent_ = 0;
    OutgoingAnswer answer_;
    std::shared_ptr<const FileSource> file_;
    std::uint64_t file_offset_ = 0;
};

// Writes `length` bytes of the file from `offset` on to a content provider's sink (at most a step of them:
// the library asks again for the rest). On a front's stream they are sent from the file as the client takes
// them, and never read into memory.
bool write_file_part(httplib::DataSink& sink, const std::shared_ptr<const FileSource>& file,
                     std::uint64_t offset, std::uint64_t length);

}  // namespace kelmo::loopback
