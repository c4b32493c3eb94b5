#pragma once
// The loopback browser mode: the embedded interface, the command dispatcher and the events over HTTP on
// 127.0.0.1, guarded by a random per-run token and Host and Origin checks.
//
//   GET  /<asset>                     the embedded files, as in the window
//   POST /bridge/invoke/<command>     body: the argument object; header X-Kelmo-Bridge-Token
//                                     200 + result JSON, 422 + error text as a JSON string, 401 without token
//   GET  /bridge/events               token in the header or ?token=; server-sent events, one per emitted
//   event
//
// A repeated Host, Origin or token is refused (400), and so is a body anywhere but on a command call; the
// token is checked before a body is read, and every refusal closes its connection. At most 16 event streams
// are open at once (503 beyond). The connections are the loopback front's (kelmo/loopback/http_front.hpp):
// no thread before a whole request, an answer sent as the browser takes it, deadlines, at most 32 waiting.

#include <memory>
#include <string>

#include "kelmo/core/clock.hpp"
#include "kelmo/gui/assets.hpp"
#include "kelmo/gui/headless_shell.hpp"

namespace kelmo::gui {

// 32 hexadecimal digits from the system's random source.
Result<std::string> random_token();

class BridgeServer {
  public:
    // A connection's request head is due within 2 s on `clock`.
    BridgeServer(App& app, HeadlessShell& shell, AssetTable assets, std::string token,
                 Clock& clock = real_clock());
    ~BridgeServer();
    BridgeServer(const BridgeServer&) = delete;
    BridgeServer& operator=(const BridgeServer&) = delete;

    // Binds 127.0.0.1:port (0: any free port) and starts accepting on a thread of its own.
    Status start(int port);
    void stop();
    // After its clock has moved (a test's): the waiting connections' deadlines are looked at again.
    void recheck_deadlines();

    int port() const;
    const std::string& token() const;
    // "http://127.0.0.1:PORT/?token=TOKEN"
    std::string address() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kelmo::gui
