#pragma once
// The service's HTTP side on 127.0.0.1: every request passes the Host check (only 127.0.0.1:PORT and
// localhost:PORT), gets CORS headers only for the desktop's own origins (the window's "kelmo://localhost"
// and loopback http origins on any port), a request id and the compatibility headers; bodies are bounded;
// unknown /api/v1/ paths answer 404, a known path with another method 405, errors {status, message,
// details?}.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>

#include "kelmo/core/clock.hpp"
#include "kelmo/core/error.hpp"
#include "kelmo/service/context.hpp"
#include "kelmo/service/db.hpp"

namespace kelmo::service {

// Every answer names the service in its "Server" header ("kelmo-service/0.0.3") and the running instance in
// "X-Kelmo-Service-Instance" (a random id it writes to `service.instance` in its folder when it starts): how
// `kelmo-service status` tells the service of one folder from another one's, or from another program.
inline constexpr const char* kServerName = "kelmo-service";
inline constexpr const char* kInstanceFile = "service.instance";

// What answers on 127.0.0.1:port: the service of `folder`, nothing, or another program (another folder's
// service included).
enum class PortHolder { ThisService, Nothing, Other };
PortHolder probe_port(int port, const std::filesystem::path& folder);

struct ServerLimits {
    // The largest request body (a multipart upload, as large as the upload routes take); a larger one answers
    // 413 as soon as it is seen, so no more of it is held.
    std::size_t max_body_bytes = 65ull * 1024 * 1024;
    // The largest body of any other request (JSON).
    std::size_t max_plain_body_bytes = 64ull * 1024 * 1024;
    // The longest wait for more of a request; a body that stops coming is dropped after it.
    std::chrono::seconds read_timeout{10};
    std::size_t threads = 32;
};

class Server {
  public:
    // Opens the database in `folder` (bringing its tables to the current schema) and creates the first
    // administrator when it has no users.
    static Result<std::unique_ptr<Server>> open(const std::filesystem::path& folder, Clock& clock,
                                                ServerLimits limits = {});
    ~Server();

    // Binds 127.0.0.1:port (0: a free port) and serves on a thread of its own until `stop`.
    Status start(int port);
    int port() const;
    void stop();
    // Blocks until the server has stopped.
    void wait();

    // The database, clock and folder the routes work with (the command-line tools use them too).
    ServiceState& state();

  private:
    struct Impl;
    explicit Server(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace kelmo::service
