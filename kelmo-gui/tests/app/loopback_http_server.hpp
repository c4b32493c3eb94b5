#pragma once
// A raw HTTP server on 127.0.0.1 for the cloud command tests: it records every request byte for byte and
// answers each connection with the next scripted reply, written as given (so replies can be malformed, cut
// short or never sent).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kelmo::gui::testing {

struct ScriptedReply {
    std::string bytes;   // written as is; "{port}" is replaced by the server's port
    bool stall = false;  // after writing, keep the connection open until the server stops
};

class LoopbackHttpServer {
  public:
    explicit LoopbackHttpServer(std::vector<ScriptedReply> replies)
        : replies_(replies.begin(), replies.end()) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(fd_, 16);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~LoopbackHttpServer() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        cv_.notify_all();
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }

    int port() const { return port_; }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

    std::vector<std::string> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

  private:
    static std::string read_request(int client) {
        std::string data;
        char buf[4096];
        std::size_t body_needed = std::string::npos;
        for (;;) {
            auto end = data.find("\r\n\r\n");
            if (end != std::string::npos && body_needed == std::string::npos) {
                body_needed = 0;
                std::string head = data.substr(0, end);
                for (auto& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                auto cl = head.find("\r\ncontent-length:");
                if (cl != std::string::npos) body_needed = std::stoul(head.substr(cl + 17));
                body_needed += end + 4;
            }
            if (body_needed != std::string::npos && data.size() >= body_needed) return data;
            ssize_t n = ::recv(client, buf, sizeof buf, 0);
            if (n <= 0) return data;
            data.append(buf, static_cast<std::size_t>(n));
        }
    }

    void serve() {
        for (;;) {
            int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) return;
            std::string request = read_request(client);
            ScriptedReply reply;
            {
                std::lock_guard lock(mutex_);
                requests_.push_back(request);
                if (!replies_.empty()) {
                    reply = replies_.front();
                    replies_.pop_front();
                }
            }
            for (auto at = reply.bytes.find("{port}"); at != std::string::npos;
                 at = reply.bytes.find("{port}"))
                reply.bytes.replace(at, 6, std::to_string(port_));
            ::send(client, reply.bytes.data(), reply.bytes.size(), MSG_NOSIGNAL);
            if (reply.stall) {
                std::unique_lock lock(mutex_);
                cv_.wait(lock, [this] { return stopping_; });
            }
            ::close(client);
        }
    }

    int fd_ = -1;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool stopping_ = false;
    std::deque<ScriptedReply> replies_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

}  // namespace kelmo::gui::testing
