/*
 * Constructing a BenchService runs the whole setup in order: folder, server, then a login over
 * HTTP whose token auth() puts into request headers. client() makes a new client on each call,
 * aimed at the port the server reports. A failed folder, start or login aborts the process, so a
 * bench holding this object can send requests at once.
 */
#pragma once
// A local service in the bench's own process, on a fresh folder and a free port, with its administrator
// signed in; removed again with everything it wrote.

#include <httplib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "kelmo/core/clock.hpp"
#include "kelmo/service/server.hpp"

struct BenchService {
    std::filesystem::path folder;
    std::unique_ptr<kelmo::service::Server> server;
    std::string token;

    BenchService() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "kelmo-service-bench-XXXXXX").string();
        // mkdtemp replaces the X's in place, so pattern holds the real folder name only after this
        // call.
        if (!::mkdtemp(pattern.data())) std::abort();
        folder = pattern;
        auto opened = kelmo::service::Server::open(folder, kelmo::real_clock());
        if (!opened || !(*opened)->start(0)) std::abort();
        server = std::move(*opened);
        std::ifstream file(folder / "admin-password.txt");
        // The password is on the file's second line; the name is read only to get past the first.
        std::string name, password;
        std::getline(file, name);
        std::getline(file, password);
        auto login = client().Post("/api/v1/auth/login",
                                   fmt::format(R"({{"username":"admin","password":"{}"}})", password),
                                   "application/json");
        if (!login || login->status != 200) std::abort();
        const auto at = login->body.find("\"jwtToken\":\"");
        // The searched key is 12 characters long, so the token's 64 characters start at + 12.
        token = login->body.substr(at + 12, 64);
    }
    ~BenchService() {
        server->stop();
        server->wait();
        std::filesystem::remove_all(folder);
    }
    BenchService(const BenchService&) = delete;
    BenchService& operator=(const BenchService&) = delete;

    httplib::Client client() const {
        httplib::Client c("127.0.0.1", server->port());
        c.set_read_timeout(60, 0);
        return c;
    }
    httplib::Headers auth() const { return {{"Authorization", "Bearer " + token}}; }
};
