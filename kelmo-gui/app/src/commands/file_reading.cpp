#include "kelmo/gui/file_reading.hpp"

#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <filesystem>
#include <mutex>
#include <span>
#include <stop_token>
#include <system_error>
#include <thread>
#include <utility>

#include "commands/command_args.hpp"
#include "kelmo/core/debug_text.hpp"
#include "kelmo/core/profiles.hpp"
#include "kelmo/core/synthetic.hpp"
#include "kelmo/core/utf8.hpp"
#include "kelmo/core/validate.hpp"
#include "kelmo/gui/async_runtime.hpp"
#include "kelmo/hw/child_reaper.hpp"
#include "kelmo/hw/file_text.hpp"
#include "kelmo/hw/platform_paths.hpp"
#include "kelmo/hw/thread_name.hpp"

#include "commands/piece_relay.hpp"
#include "commands/user_file_text.hpp"

namespace kelmo::gui {

using detail::read_utf8_text;

namespace {

// The system's own files are nothing a user means, and some of them block their reader for good
// (/proc/kmsg) or never end: a path that leads there, through links too, is refused before it is opened.
bool is_system_file(const std::string& path) {
    std::error_code ec;
    auto resolved = std::filesystem::weakly_canonical(path, ec);
    if (ec) resolved = std::filesystem::absolute(path, ec).lexically_normal();
    const std::string& text = resolved.native();
    for (std::string_view root : {"/proc", "/sys"})
        if (text == root || (text.starts_with(root) && text[root.size()] == '/')) return true;
    return false;
}

// Pieces small enough to stay in the processor's cache between being read and being escaped.
constexpr std::size_t kPieceBytes = 1 << 18;

// Asks for the string's room in huge pages: a text of tens of MB written into 4 KiB pages spends about as
// long in their page faults as in being escaped. Only advice; where the system has none, nothing changes.
void advise_huge_pages(std::string& room) {
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto begin = (reinterpret_cast<std::uintptr_t>(room.data()) + page - 1) / page * page;
    const auto end = (reinterpret_cast<std::uintptr_t>(room.data()) + room.capacity()) / page * page;
    if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

constexpr const char* kNotUtf8 = "stream did not contain valid UTF-8";

// How many bytes at the end of a piece start a character that the next piece completes.
std::size_t unfinished_character(std::string_view piece) {
    for (std::size_t back = 1; back <= 3 && back <= piece.size(); ++back) {
        const auto byte = static_cast<unsigned char>(piece[piece.size() - back]);
        if (byte < 0x80) return 0;
        if (byte >= 0xC0) {
            const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
            return length > back ? back : 0;
        }
    }
    return 0;
}

// Where each piece is read: one buffer, used again for every piece.
class OneBuffer {
  public:
    std::span<char> operator()() { return {bytes_.get(), kPieceBytes}; }

  private:
    // Never cleared first: every byte taken is read into it.
    std::unique_ptr<char[]> bytes_ = std::make_unique_for_overwrite<char[]>(kPieceBytes);
};

// Reads the file from `from` (where a character starts) in pieces, each ending where a character ends (one
// split by a piece's end is carried into the next), and hands each to `take`, which answers false for one
// that is not UTF-8. Each piece is read into the room `rooms` gives for it, at most `kPieceBytes`. Up to
// `until` bytes when given, else to the file's end; false when the file has grown past its size at opening,
// or when `rooms` gives no more room.
template <class Take, class Rooms = OneBuffer>
Result<bool> for_each_piece(const hw::ReadOnlyFile& file, std::uint64_t from,
                            std::optional<std::uint64_t> until, Take take, Rooms rooms = {}) {
    const auto size = file.size();
    std::span<char> piece = rooms();
    std::size_t carried = 0;
    for (std::uint64_t offset = from; !piece.empty();) {
        std::span<char> room(piece.data() + carried, piece.size() - carried);
        if (until)
            room =
                room.first(static_cast<std::size_t>(std::min<std::uint64_t>(room.size(), *until - offset)));
        const auto got = room.empty() ? 0 : TRY(file.read_at(offset, room));
        offset += got;
        if (offset > size) return false;
        const std::string_view bytes(piece.data(), carried + got);
        carried = got == 0 ? 0 : unfinished_character(bytes);
        if (!take(bytes.substr(0, bytes.size() - carried))) return fail(kNotUtf8);
        if (got == 0) return true;
        piece = rooms();
        if (!piece.empty()) std::memmove(piece.data(), bytes.data() + bytes.size() - carried, carried);
    }
    return false;
}

// The piece as it goes out: itself where it needs no escape, as most do not, else escaped into `room`; none
// when it is not UTF-8.
std::optional<std::string_view> escaped_piece(std::string_view bytes, std::string& room) {
    const auto escaped = json::escaped_utf8_size(bytes);
    if (!escaped) return std::nullopt;
    if (*escaped == bytes.size()) return bytes;
    room.clear();
    json::append_escaped_utf8(room, bytes);
    return room;
}

// The length of the escaped text from `from` up to `until` (to the file's end when none); none when the file
// has grown past its size at opening.
Result<std::optional<std::uint64_t>> escaped_size(const hw::ReadOnlyFile& file, std::uint64_t from,
                                                  std::optional<std::uint64_t> until) {
    std::uint64_t size = 0;
    const bool whole = TRY(for_each_piece(file, from, until, [&](std::string_view bytes) {
        const auto escaped = json::escaped_utf8_size(bytes);
        if (escaped) size += *escaped;
        return escaped.has_value();
    }));
    if (!whole) return std::optional<std::uint64_t>{};
    return std::optional<std::uint64_t>(size);
}

bool continues_a_character(char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

// Parts of a file that start where characters start, so that each part is UTF-8 exactly when the whole text
// is, and the escapes of the parts joined are the whole text's. Part k starts at the first of the four bytes
// from k * part_bytes that continues no character (at most three follow a character's first byte). Where
// four in a row do, which no UTF-8 text holds, the part starts on the first of them, and its check refuses
// it.
std::size_t part_count(const hw::ReadOnlyFile& file, std::uint64_t part_bytes) {
    return static_cast<std::size_t>((file.size() + part_bytes - 1) / part_bytes);
}

Result<std::uint64_t> part_start(const hw::ReadOnlyFile& file, std::size_t part, std::uint64_t part_bytes) {
    const std::uint64_t nominal = part * part_bytes;
    if (part == 0) return nominal;
    char bytes[4];
    const auto got = TRY(file.read_at(nominal, bytes));
    for (std::size_t i = 0; i < got; ++i)
        if (!continues_a_character(bytes[i])) return nominal + i;
    return got < sizeof bytes ? nominal + got : nominal;
}

// Where the part starts and where the next one does (the file's size at opening after the last), beyond its
// start even in a file cut short meanwhile.
Result<std::pair<std::uint64_t, std::uint64_t>> part_range(const hw::ReadOnlyFile& file, std::size_t part,
                                                           std::uint64_t part_bytes) {
    const auto from = TRY(part_start(file, part, part_bytes));
    if (part + 1 == part_count(file, part_bytes)) return std::pair(from, std::max(from, file.size()));
    return std::pair(from, TRY(part_start(file, part + 1, part_bytes)));
}

// A file checked in parts, each by whoever takes it first; the escaped lengths of the parts add up to the
// whole one's. The last part reads to the file's end and so sees a file that has grown.
class PartedCheck {
  public:
    using PartSize = Result<std::optional<std::uint64_t>>;

    PartedCheck(std::shared_ptr<const hw::ReadOnlyFile> file, std::uint64_t part_bytes)
        : file_(std::move(file)), part_bytes_(part_bytes), sizes_(part_count(*file_, part_bytes_)) {}

    std::size_t parts() const { return sizes_.size(); }

    // Checks parts no one has taken yet, until none is left.
    void take_parts() {
        for (std::size_t part; (part = next_.fetch_add(1)) < parts();) check(part);
    }

    // After `take_parts`: the literal's length, each part's result taken in order, as a reading from the
    // start would meet them; every part not finished elsewhere is checked here first.
    PartSize literal_size() {
        std::uint64_t size = 2;
        for (std::size_t part = 0; part < parts(); ++part) {
            if (!finished(part)) check(part);
            std::lock_guard lock(mutex_);
            const auto& found = *sizes_[part];
            if (!found || !*found) return found;
            size += **found;
        }
        return std::optional<std::uint64_t>(size);
    }

  private:
    bool finished(std::size_t part) {
        std::lock_guard lock(mutex_);
        return sizes_[part].has_value();
    }

    void check(std::size_t part) {
        PartSize size = [&]() -> PartSize {
            const auto [from, until] = TRY(part_range(*file_, part, part_bytes_));
            return escaped_size(*file_, from, part + 1 == parts() ? std::nullopt : std::optional(until));
        }();
        std::lock_guard lock(mutex_);
        if (!sizes_[part]) sizes_[part] = std::move(size);
    }

    std::shared_ptr<const hw::ReadOnlyFile> file_;
    std::uint64_t part_bytes_;
    std::atomic<std::size_t> next_{0};
    std::mutex mutex_;
    std::vector<std::optional<PartSize>> sizes_;
};

// The file's text as its JSON string literal, escaped piece by piece as it is read; none when the file has
// grown since it was opened.
Result<std::optional<std::string>> read_as_literal(const std::string& path) {
    const auto file = TRY(hw::ReadOnlyFile::open(path));
    const auto size = file.size();
    std::string literal;
    // Room for the escapes of most texts as well: pages of it never written to are never touched.
    literal.reserve(static_cast<std::size_t>(size + size / 8 + 64));
    advise_huge_pages(literal);
    literal.push_back('"');
    const bool whole = TRY(for_each_piece(file, 0, std::nullopt, [&](std::string_view bytes) {
        return json::append_escaped_utf8(literal, bytes);
    }));
    if (!whole) return std::optional<std::string>{};
    literal.push_back('"');
    return std::optional<std::string>(std::move(literal));
}

Status refuse_system_file(const std::string& path, const std::string& shown) {
    if (is_system_file(path))
        return fail("reading " + shown + " failed: files under /proc and /sys are not read");
    return {};
}

}  // namespace

Result<std::string> read_text_file_literal(const std::string& path) {
    const std::string shown = line_text(path);
    TRY(refuse_system_file(path, shown));
    auto literal = read_as_literal(path);
    if (!literal) return fail("reading " + shown + " failed: " + literal.error().message());
    if (*literal) return std::move(**literal);
    // Grown since it was opened: read whole as it stands now, within the bound.
    auto text = TRY(read_text_file(path));
    return json::quote(text);
}

Result<std::optional<TextFileLiteral>> TextFileLiteral::open(const std::string& path) {
    return open(path, Helpers{});
}

Result<std::optional<TextFileLiteral>> TextFileLiteral::open(const std::string& path, const Helpers& asked) {
    Helpers helpers = asked;
    helpers.part_bytes = std::max<std::uint64_t>(helpers.part_bytes, 4);
    const std::string shown = line_text(path);
    TRY(refuse_system_file(path, shown));
    auto measured = [&]() -> Result<std::optional<TextFileLiteral>> {
        auto file = std::make_shared<const hw::ReadOnlyFile>(TRY(hw::ReadOnlyFile::open(path)));
        std::optional<std::uint64_t> size;
        if (helpers.count == 0 || file->size() <= helpers.part_bytes) {
            size = TRY(escaped_size(*file, 0, std::nullopt));
            if (size) *size += 2;
        } else {
            auto check = std::make_shared<PartedCheck>(file, helpers.part_bytes);
            for (std::size_t i = 0; i < helpers.count; ++i) helpers.run([check] { check->take_parts(); });
            check->take_parts();
            size = TRY(check->literal_size());
        }
        if (!size) return std::optional<TextFileLiteral>{};
        return std::optional<TextFileLiteral>(TextFileLiteral(std::move(file), *size, shown));
    }();
    if (!measured) return fail("reading " + shown + " failed: " + measured.error().message());
    return std::move(*measured);
}

TextFileLiteral::Helpers pool_check_helpers() {
    constexpr unsigned kMostHelpers = 3;
    static const unsigned helpers =
        std::min(kMostHelpers, std::max(std::thread::hardware_concurrency(), 1u) - 1);
    const auto run = [](std::function<void()> task) {
        command_runtime().spawn_blocking(
            "read_text_file check",
            [task = std::move(task)] {
                task();
                return true;
            },
            [](auto) {});
    };
    return {run, helpers};
}

namespace {

// Read and checked while the socket takes the pieces before: three slots, so that one is sent while the
// next waits and a third is read.
constexpr std::size_t kReadAheadSlots = 3;

// How the reading of the pieces ended, for the sender, which looks at it once it has taken every piece.
struct ReadingEnd {
    Result<bool> read = false;
    bool broken = false;  // a piece was not UTF-8
    std::exception_ptr thrown;
};

// Reads, checks and escapes the pieces of `file` up to `until` into the relay's slots, on a thread of its
// own that its owner joins: asked to stop (its owner gone out of scope, the sender stopped), it is let go
// from any wait for a slot.
std::jthread read_ahead(const hw::ReadOnlyFile& file, std::uint64_t until, PieceRelay& relay,
                        ReadingEnd& reading) {
    return std::jthread([&file, until, &relay, &reading](std::stop_token stop) {
        hw::name_this_thread_or_report("kelmo-readahead");
        const std::stop_callback let_go(stop, [&relay] { relay.stop(); });
        PieceRelay::Slot* slot = nullptr;
        const auto rooms = [&]() -> std::span<char> {
            slot = relay.free_slot();
            return slot ? slot->room() : std::span<char>();
        };
        const auto make = [&](std::string_view bytes) {
            const auto piece = escaped_piece(bytes, slot->made);
            if (piece) relay.put(*slot, *piece);
            reading.broken = !piece;
            return piece.has_value();
        };
        try {
            reading.read = for_each_piece(file, 0, until, make, rooms);
        } catch (...) {
            reading.thrown = std::current_exception();
        }
        relay.end();
    });
}

}  // namespace

Status TextFileLiteral::write_to(const std::function<bool(std::string_view)>& sink) const {
    std::uint64_t written = 0;
    enum class Stop { None, Broken, Longer, Refused } stop = Stop::None;
    // Up to the closing quote, which only the last byte may be: a text grown longer in place must never
    // fill the announced length without it.
    const auto give = [&](std::string_view bytes, std::uint64_t room) {
        if (written + bytes.size() > room)
            stop = Stop::Longer;
        else if (!sink(bytes))
            stop = Stop::Refused;
        else
            written += bytes.size();
        return stop == Stop::None;
    };
    const auto give_text = [&](std::string_view bytes) { return give(bytes, size_ - 1); };
    // Read and sent by this thread alone: a text of one piece, where there is nothing to overlap, and any
    // text where no thread can be started to read ahead (the process at its limit).
    const auto send_here = [&]() -> Result<bool> {
        std::string room;
        auto sent = for_each_piece(*file_, 0, file_->size(), [&](std::string_view bytes) {
            const auto piece = escaped_piece(bytes, room);
            if (!piece) stop = Stop::Broken;
            return piece && give_text(*piece);
        });
        return stop == Stop::None ? std::move(sent) : false;
    };
    const auto read = [&]() -> Result<bool> {
        if (!give_text("\"")) return false;
        if (file_->size() <= kPieceBytes) return send_here();
        // Sent by this thread while another reads the pieces after, through a few buffers that stay in the
        // processor's cache: parts escaped ahead into fresh memory for each answer were several times slower
        // than the socket that takes them, because of their page faults.
        PieceRelay relay(kReadAheadSlots, kPieceBytes);
        ReadingEnd reading;
        {
            // Gone out of scope, the reader is stopped and joined, wherever this loop ended.
            std::jthread reader;
            try {
                reader = read_ahead(*file_, file_->size(), relay, reading);
            } catch (const std::system_error&) {
                return send_here();
            }
            while (const auto piece = relay.next())
                if (!give_text(*piece)) break;
        }
        if (reading.thrown) std::rethrow_exception(reading.thrown);
        if (reading.broken) stop = Stop::Broken;
        return stop == Stop::None ? std::move(reading.read) : false;
    }();
    if (read && written + 1 == size_ && give("\"", size_)) return {};
    const std::string why = stop == Stop::Broken    ? kNotUtf8
                            : stop == Stop::Refused ? "the answer was not taken whole"
                            : !read                 ? read.error().message()
                                                    : "it changed while it was sent";
    return fail("reading " + shown_ + " failed: " + why);
}

Result<std::string> read_text_file(const std::string& path) {
    const std::string shown = line_text(path);
    TRY(refuse_system_file(path, shown));
    auto text = read_utf8_text(path);
    if (!text) return fail("reading " + shown + " failed: " + text.error().message());
    return std::move(*text);
}

}  // namespace kelmo::gui
