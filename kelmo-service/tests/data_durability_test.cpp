#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "data_fixture.hpp"

namespace kelmo::service::testing {
namespace {

// What the workers have had answered, watched by the test's thread.
struct Answered {
    std::mutex mutex;
    std::condition_variable progress;
    std::map<std::string, std::string> synced;  // client id -> file bytes, for every answered upload
    std::int64_t last_note = -1;                // the last answered edit
    int answered = 0;
    int ended = 0;
    std::atomic<bool> stop{false};

    // A worker's request was refused or went unanswered: it stops.
    void finished() {
        std::lock_guard lock(mutex);
        ++ended;
        progress.notify_all();
    }
};

// Uploads new measurements, each a little longer than the last, until stopped or unanswered.
void upload_until_stopped(Answered& state, int port, const std::string& owner_token, int worker) {
    for (int n = 0; !state.stop; ++n) {
        const std::string client = fmt::format("w{}-{}", worker, n);
        const std::string bytes = fmt::format(R"({{"clientMeasurementId":"{}","pad":"{}"}})", client,
                                              std::string(static_cast<std::size_t>(20000 + n * 37), 'x'));
        const std::string meta =
            fmt::format(R"({{"clientMeasurementId":"{}","sourceSha256":"{}"}})", client, sha256_text(bytes));
        auto reply = send_request(port, "POST", "/api/v1/desktop/measurements/sync",
                                  upload_body({{"metadata", meta, "", ""},
                                               {"sourceJson", bytes, client + ".json", "application/json"}}),
                                  owner_token, {}, kFormType);
        if (reply.status != 200) return state.finished();
        std::lock_guard lock(state.mutex);
        state.synced[client] = bytes;
        ++state.answered;
        state.progress.notify_all();
    }
}

// Sets the measurement's notes to 0, 1, 2 and so on until stopped or unanswered.
void edit_notes_until_stopped(Answered& state, int port, const std::string& owner_token,
                              std::int64_t edited) {
    for (std::int64_t n = 0; !state.stop; ++n) {
        auto reply = send_request(port, "PATCH", fmt::format("/api/v1/measurements/{}/metadata", edited),
                                  fmt::format(R"({{"notes":"{}"}})", n), owner_token);
        if (reply.status != 200) return state.finished();
        std::lock_guard lock(state.mutex);
        state.last_note = n;
        ++state.answered;
        state.progress.notify_all();
    }
}

using Fetch = std::function<Reply(std::string_view path)>;

std::string stored_file_path(const std::string& client, const json::Value& record) {
    return fmt::format("files/content?path=measurements%2F{}%2F{}.json", number_of(record, "id"), client);
}

// Every answered upload is listed, with the bytes sent.
void expect_every_answered_upload_kept(const std::map<std::string, std::string>& synced,
                                       std::map<std::string, json::Value>& records, const Fetch& fetch) {
    for (const auto& [client, bytes] : synced) {
        ASSERT_TRUE(records.contains(client)) << client << " was answered but is gone";
        const auto& record = records[client];
        EXPECT_EQ(text_of(record, "receivedSha256"), sha256_text(bytes)) << client;
        EXPECT_EQ(fetch(stored_file_path(client, record)).body, bytes) << client;
    }
}

// Whatever was stored without its answer reaching the client is whole too.
void expect_every_stored_file_whole(const std::map<std::string, json::Value>& records, const Fetch& fetch) {
    for (const auto& [client, record] : records) {
        if (client.empty()) continue;
        auto content = fetch(stored_file_path(client, record));
        ASSERT_EQ(content.status, 200) << client;
        EXPECT_EQ(sha256_text(content.body), text_of(record, "receivedSha256")) << client;
    }
}

// Uploads and edits run on several connections while the service is killed with SIGKILL: after the restart
// every answered change is there, and every record's file is whole.
TEST_F(DataTest, EveryAnsweredUploadAndEditOutlivesAKill) {
    const auto edited = make_measurement("Edited");
    const std::string owner_token = token("operator");
    Answered state;
    std::vector<std::thread> workers;
    for (int w = 0; w < 3; ++w)
        workers.emplace_back(upload_until_stopped, std::ref(state), port(), owner_token, w);
    workers.emplace_back(edit_notes_until_stopped, std::ref(state), port(), owner_token, edited);
    bool failed_early = false;
    {
        std::unique_lock lock(state.mutex);
        state.progress.wait(
            lock, [&] { return (state.answered >= 40 && state.last_note >= 5) || state.ended > 0; });
        failed_early = state.ended > 0;
    }
    if (!failed_early) kill_and_restart();
    state.stop = true;
    for (auto& worker : workers) worker.join();
    ASSERT_FALSE(failed_early) << "a request failed before the kill";

    std::map<std::string, json::Value> records;
    for (const auto& m : elements(get("measurements", "operator").json()))
        records[text_of(m, "clientRef")] = m;
    const Fetch fetch = [&](std::string_view path) { return get(path, "operator"); };
    ASSERT_NO_FATAL_FAILURE(expect_every_answered_upload_kept(state.synced, records, fetch));
    ASSERT_NO_FATAL_FAILURE(expect_every_stored_file_whole(records, fetch));
    const auto note = std::stoll(text_of(listed(edited), "notes"));
    EXPECT_GE(note, state.last_note) << "an answered edit was lost";
    EXPECT_LE(note, state.last_note + 1) << "at most the one edit in flight may have landed unanswered";
}

}  // namespace
}  // namespace kelmo::service::testing
