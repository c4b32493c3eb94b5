#pragma once
// Reading a text file the user names.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelmo/core/error.hpp"
#include "kelmo/core/json.hpp"
#include "kelmo/hw/file_text.hpp"

namespace kelmo::gui {

// The whole file as text: "reading {path} failed: " and the cause otherwise (invalid UTF-8 included). Like
// every file these commands read, it must be a regular file of at most `hw::kMaxFileTextBytes`.
Result<std::string> read_text_file(const std::string& path);

// The command's answer: the same text as its JSON string literal, exactly json::quote(*read_text_file(path)),
// or the same failure. The file is escaped piece by piece as it is read.
Result<std::string> read_text_file_literal(const std::string& path);

// The same answer made while it is sent: the file is read and checked whole first, so that the literal's
// length is known before its first byte goes out, then read, checked and escaped again piece by piece, a few
// pieces ahead of the sink that takes them.
class TextFileLiteral {
  public:
    // Threads that may check parts of a long file while its opener checks the rest: `run` starts a task on
    // one (the blocking pool, say), `count` tasks are started at a time. The opener never waits for one: it
    // checks every part no task has taken, then every part a task has not finished yet, and the first result
    // of a part counts.
    struct Helpers {
        std::function<void(std::function<void()>)> run;
        std::size_t count = 0;
        // How much of the file one task takes at a time; at least 4 bytes.
        std::uint64_t part_bytes = std::uint64_t{1} << 20;
    };

    // read_text_file_literal's failures; none when the file grew while it was checked (its answer is then
    // read_text_file_literal's).
    static Result<std::optional<TextFileLiteral>> open(const std::string& path);
    // The same, the check shared with `helpers`: the same literal, failure or none as `open(path)` for a file
    // that does not change meanwhile.
    static Result<std::optional<TextFileLiteral>> open(const std::string& path, const Helpers& helpers);

    // The literal's length, quotes included.
    std::uint64_t size() const { return size_; }
    // Hands the literal to `sink`, on the calling thread, in pieces of at most a few hundred KiB; the pieces
    // of a longer text are read on a thread of its own meanwhile, which has ended when this returns (a sink
    // that refuses a piece stops it too). Fails, having handed over fewer than size() bytes, when `sink`
    // refuses a piece or the file changed since it was checked so that its literal is no longer as long or
    // its text no longer UTF-8; a file grown since then is read up to its size at the check.
    Status write_to(const std::function<bool(std::string_view)>& sink) const;

  private:
    TextFileLiteral(std::shared_ptr<const hw::ReadOnlyFile> file, std::uint64_t size, std::string shown)
        : file_(std::move(file)), size_(size), shown_(std::move(shown)) {}
    // Shared with the tasks that help check it, which may end after the check has.
    std::shared_ptr<const hw::ReadOnlyFile> file_;
    std::uint64_t size_;
    std::string shown_;
};

// Helpers from the command runtime's blocking pool, a few where the processor has the cores: the first byte
// of a long answer goes out sooner, and a busy pool only leaves more of the check to its caller.
TextFileLiteral::Helpers pool_check_helpers();

}  // namespace kelmo::gui
