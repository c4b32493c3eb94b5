// The inspection preview: the first two aligned captures of a planned file, channel by channel, written as
// compact JSON into a private folder in the user's cache folder. The file holds every sample (tens of MB are
// normal), so it is written in pieces as it is produced rather than built whole in memory, and the folder
// keeps only the newest previews.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <mutex>
#include <system_error>
#include <tuple>

#include "kelmo/core/debug_text.hpp"
#include "kelmo/core/time.hpp"
#include "kelmo/hw/file_text.hpp"
#include "kelmo/hw/measurement.hpp"
#include "measurement/rendered_preview.hpp"

namespace kelmo::hw {
namespace {

constexpr std::size_t kFlushSize = 1 << 20;

std::string errno_text(int code) {
    return std::error_code(code, std::generic_category()).message();
}

// Channel `channel` (from 0) of a capture holding `samples`, without its samples.
InspectionChannelPreview channel_head(std::span<const double> samples, std::size_t channel,
                                      std::uint64_t ref_channel) {
    InspectionChannelPreview out;
    out.channel_index = channel + 1;
    out.label = fmt::format("{}{}", channel + 1 == ref_channel ? "Ref ch " : "Ch ", channel + 1);
    out.sample_stride = 1;
    double sum = 0.0;
    double squares = 0.0;
    double peak = 0.0;
    for (const double v : samples) {
        sum += v;
        squares += v * v;
        if (std::abs(v) > peak) peak = std::abs(v);  // NaN never compares greater
    }
    if (!samples.empty()) {
        const double n = static_cast<double>(samples.size());
        out.mean = sum / n;
        out.rms = std::sqrt(squares / n);
        out.peak = peak;
    }
    return out;
}

// The same with its samples, `samples` its values.
InspectionChannelPreview channel_preview(std::vector<double> samples, std::size_t channel,
                                         std::uint64_t ref_channel) {
    InspectionChannelPreview out = channel_head(samples, channel, ref_channel);
    out.samples = std::move(samples);
    return out;
}

// Writes compact JSON to a descriptor in pieces. The first write error is kept and ends all writing.
class StreamWriter {
  public:
    explicit StreamWriter(int fd) : fd_(fd) { buffer_.reserve(kFlushSize + 4096); }

    void raw(std::string_view text) {
        // A channel's text, megabytes long, goes to the file as it is rather than through the buffer.
        if (text.size() >= kFlushSize) {
            flush();
            write_out(text);
            return;
        }
        buffer_ += text;
        if (buffer_.size() >= kFlushSize) flush();
    }
    // Millions of samples: each goes straight into the buffer.
    void number(double v) {
        json::append_double(buffer_, v);
        if (buffer_.size() >= kFlushSize) flush();
    }
    void flush() {
        write_out(buffer_);
        buffer_.clear();
    }
    int error() const { return error_; }

  private:
    void write_out(std::string_view text) {
        std::size_t done = 0;
        while (error_ == 0 && done < text.size()) {
            const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
            if (n < 0) {
                if (errno == EINTR) continue;
                error_ = errno;
                break;
            }
            done += static_cast<std::size_t>(n);
        }
        // The device starts on what is written while the rest is still being written: the flush before the
        // rename then waits only for the last pieces, not for the whole preview (about 100 MB for a batch of
        // two heights, 80 ms of the device's time). A hint only: what it cannot start the flush still does.
        if (error_ == 0 && done >= kFlushSize)
            ::sync_file_range(fd_, written_, static_cast<off_t>(done), SYNC_FILE_RANGE_WRITE);
        written_ += static_cast<off_t>(done);
    }

    int fd_;
    off_t written_ = 0;
    std::string buffer_;
    int error_ = 0;
};

// Pieces of compact JSON on any output with `raw`.
template <class Out>
void put_value(Out& out, double v) {
    out.number(v);
}
template <class Out>
void put_value(Out& out, std::uint64_t v) {
    out.raw(fmt::format("{}", v));
}
template <class Out>
void put_value(Out& out, const std::string& v) {
    out.raw(json::quote(v));
}
// An array, each element written by `put_element`.
template <class Out, class T, class PutElement>
void put_array(Out& out, const std::vector<T>& values, PutElement put_element) {
    out.raw("[");
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i) out.raw(",");
        put_element(values[i]);
    }
    out.raw("]");
}
template <class Out>
void put_value(Out& out, std::span<const double> values) {
    out.raw("[");
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i) out.raw(",");
        put_value(out, values[i]);
    }
    out.raw("]");
}
template <class Out>
void put_value(Out& out, const std::vector<double>& values) {
    put_value(out, std::span<const double>(values));
}

// Writes the members of one object in the order they are given, with the commas between them.
template <class Out>
class ObjectOut {
  public:
    explicit ObjectOut(Out& out) : out_(out) { out_.raw("{"); }
    ~ObjectOut() { out_.raw("}"); }
    ObjectOut(const ObjectOut&) = delete;
    ObjectOut& operator=(const ObjectOut&) = delete;

    template <class T>
    void member(std::string_view key, const T& value) {
        open(key);
        put_value(out_, value);
    }
    template <class T, class PutElement>
    void array(std::string_view key, const std::vector<T>& values, PutElement put_element) {
        open(key);
        put_array(out_, values, put_element);
    }
    // A member whose value `put_value` writes.
    template <class PutValue>
    void member_by(std::string_view key, PutValue put_value) {
        open(key);
        put_value();
    }

  private:
    void open(std::string_view key) {
        if (members_++) out_.raw(",");
        out_.raw(json::quote(key));
        out_.raw(":");
    }

    Out& out_;
    std::size_t members_ = 0;
};

// The preview in the member order of its record, compact. A channel: its head's members, then `samples`.
template <class Out>
void write_channel(Out& out, const InspectionChannelPreview& head, std::span<const double> samples) {
    ObjectOut object(out);
    object.member("channelIndex", head.channel_index);
    object.member("label", head.label);
    object.member("sampleStride", head.sample_stride);
    object.member("mean", head.mean);
    object.member("rms", head.rms);
    object.member("peak", head.peak);
    object.member("samples", samples);
}
template <class Out>
void write_channel(Out& out, const InspectionChannelPreview& channel) {
    write_channel(out, channel, channel.samples);
}
// A run whose channels `put_channels` writes.
template <class Out, class PutChannels>
void write_run(Out& out, const InspectionRunPreview& run, PutChannels put_channels) {
    ObjectOut object(out);
    object.member("runIndex", run.run_index);
    object.member("positionIndex", run.position_index);
    object.member("repeatIndex", run.repeat_index);
    object.member_by("channels", put_channels);
}
// The preview whose run k's channels `put_channels(k)` writes.
template <class Out, class PutChannels>
void write_preview(Out& out, const MeasurementInspectionPreview& preview, PutChannels put_channels) {
    ObjectOut object(out);
    object.member("schemaVersion", preview.schema_version);
    object.member("profile", preview.profile);
    object.member("sampleRateHz", preview.sample_rate_hz);
    object.member("refChannel", preview.ref_channel);
    object.member("totalRuns", preview.total_runs);
    object.member("alignmentLagsSamples", preview.alignment_lags_samples);
    std::size_t k = 0;
    object.array("runs", preview.runs, [&](const InspectionRunPreview& r) {
        write_run(out, r, [&] { put_channels(k); });
        ++k;
    });
}
template <class Out>
void write_preview(Out& out, const MeasurementInspectionPreview& preview) {
    write_preview(out, preview, [&](std::size_t k) {
        put_array(out, preview.runs[k].channels,
                  [&](const InspectionChannelPreview& c) { write_channel(out, c); });
    });
}
template <class Out>
void write_preview(Out& out, const detail::RenderedPreview& preview) {
    write_preview(out, preview.head, [&](std::size_t k) {
        put_array(out, preview.channels.at(k), [&](const std::string& text) { out.raw(text); });
    });
}

// Collects the text in memory (for comparison with the record's own writer).
struct StringOut {
    std::string text;
    void raw(std::string_view t) { text += t; }
    void number(double v) { json::append_double(text, v); }
};

// Creates the preview folder (parents as needed) and checks that it is ours alone: a real folder, not a
// link, owned by this user, closed to everyone else.
Status ensure_inspection_folder(const std::filesystem::path& dir) {
    std::error_code ec;
    if (dir.has_parent_path()) std::filesystem::create_directories(dir.parent_path(), ec);
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(errno_text(errno));
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) return fail(errno_text(errno));
    if (S_ISLNK(st.st_mode)) return fail(fmt::format("{} is a symbolic link", line_text(dir.native())));
    if (!S_ISDIR(st.st_mode)) return fail(fmt::format("{} is not a folder", line_text(dir.native())));
    if (st.st_uid != ::geteuid())
        return fail(fmt::format("{} belongs to another user", line_text(dir.native())));
    if ((st.st_mode & 0077) != 0)
        return fail(fmt::format("{} is open to other users", line_text(dir.native())));
    return {};
}

template <class Preview>
Status write_preview_file(const std::filesystem::path& path, const Preview& preview) {
    auto written = write_file_atomically(
        path,
        [&](int fd) -> Status {
            StreamWriter out(fd);
            write_preview(out, preview);
            out.flush();
            if (out.error() != 0) return fail(errno_text(out.error()));
            return {};
        },
        0600);
    if (!written) return fail(std::move(written).error().context("writing " + path.string()));
    return {};
}

constexpr std::string_view kPreviewSuffix = ".inspection.json";

// Previews this process wrote: the interface may still show any of them, so pruning never takes one.
struct SessionPreviews {
    std::mutex mutex;
    std::set<std::filesystem::path> paths;
};

SessionPreviews& session_previews() {
    static SessionPreviews previews;
    return previews;
}

std::set<std::filesystem::path> remember_session_preview(const std::filesystem::path& path) {
    auto& session = session_previews();
    std::lock_guard lock(session.mutex);
    session.paths.insert(path);
    return session.paths;
}

}  // namespace

bool written_inspection_preview(const std::filesystem::path& path) {
    auto& session = session_previews();
    std::lock_guard lock(session.mutex);
    return session.paths.contains(path);
}

void prune_inspection_previews(const std::filesystem::path& folder, std::size_t keep,
                               const std::set<std::filesystem::path>& spared, std::vector<std::string>& log) {
    namespace fs = std::filesystem;
    std::vector<std::pair<fs::file_time_type, fs::path>> previews;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const auto& path = it->path();
        // Links and folders are never ours to delete, whatever their name.
        std::error_code status_ec;
        if (!it->is_regular_file(status_ec) || it->is_symlink(status_ec)) continue;
        if (!path.filename().string().ends_with(kPreviewSuffix)) continue;
        const auto written = it->last_write_time(status_ec);
        if (status_ec) continue;
        previews.emplace_back(written, path);
    }
    if (previews.size() <= keep) return;
    // Newest first; equal times fall back to the name, so the order is the same on every listing.
    std::sort(previews.begin(), previews.end(), [](const auto& a, const auto& b) { return a > b; });
    for (std::size_t i = keep; i < previews.size(); ++i) {
        const auto& path = previews[i].second;
        if (spared.contains(path)) continue;
        std::error_code remove_ec;
        fs::remove(path, remove_ec);
        if (remove_ec) {
            log.push_back(fmt::format("Could not remove old inspection preview {}: {}", path.string(),
                                      remove_ec.message()));
        }
    }
}

namespace {

// The preview of `total` captures, the first two of them channel by channel, `samples(k, c)` giving the
// values of channel c of capture k.
template <class Samples>
MeasurementInspectionPreview preview_of(const MeasurementProfile& profile, std::size_t total,
                                        std::size_t channels, const std::vector<double>& lags,
                                        double sample_rate_hz, std::uint64_t positions, Samples samples) {
    positions = std::max<std::uint64_t>(positions, 1);
    MeasurementInspectionPreview preview;
    preview.profile = profile.name;
    preview.sample_rate_hz = sample_rate_hz;
    preview.ref_channel = profile.ref_channel;
    preview.total_runs = total;
    preview.alignment_lags_samples = lags;
    const std::size_t runs = std::min<std::size_t>(2, total);
    for (std::size_t k = 0; k < runs; ++k) {
        InspectionRunPreview run;
        run.run_index = k + 1;
        run.position_index = k % positions + 1;
        run.repeat_index = k / positions + 1;
        run.channels.reserve(channels);
        for (std::size_t c = 0; c < channels; ++c) {
            run.channels.push_back(channel_preview(samples(k, c), c, profile.ref_channel));
        }
        preview.runs.push_back(std::move(run));
    }
    return preview;
}

}  // namespace

MeasurementInspectionPreview build_inspection_preview(const MeasurementProfile& profile,
                                                      const std::vector<Capture>& aligned,
                                                      const std::vector<double>& lags, double sample_rate_hz,
                                                      std::uint64_t positions) {
    std::size_t channels = profile.num_input_channels;
    if (!aligned.empty() && !aligned.front().empty()) {
        channels = std::min<std::size_t>(channels, aligned.front().front().size());
    }
    // Frames without the channel are passed over.
    const auto column = [&](std::size_t k, std::size_t c) {
        std::vector<double> values;
        values.reserve(aligned[k].size());
        for (const auto& frame : aligned[k])
            if (c < frame.size()) values.push_back(frame[c]);
        return values;
    };
    return preview_of(profile, aligned.size(), channels, lags, sample_rate_hz, positions, column);
}

MeasurementInspectionPreview build_inspection_preview(const MeasurementProfile& profile,
                                                      const ChannelAlignment& aligned, double sample_rate_hz,
                                                      std::uint64_t positions) {
    std::size_t channels = profile.num_input_channels;
    if (aligned.captures() > 0 && aligned.frames(0) > 0)
        channels = std::min<std::size_t>(channels, aligned.channels(0));
    // A capture without frames holds no channel: its previews are empty, as in frame form.
    const auto channel = [&](std::size_t k, std::size_t c) {
        if (c >= aligned.channels(k)) return std::vector<double>{};
        const auto values = aligned.channel(k, c);
        return std::vector<double>(values.begin(), values.end());
    };
    return preview_of(profile, aligned.captures(), channels, aligned.lags(), sample_rate_hz, positions,
                      channel);
}

std::string inspection_preview_json(const MeasurementInspectionPreview& preview) {
    StringOut out;
    write_preview(out, preview);
    return std::move(out.text);
}

namespace {

template <class Preview>
std::optional<std::string> write_preview_in(const Preview& preview, std::string_view display_name,
                                            std::vector<std::string>& log,
                                            const std::filesystem::path& temp_dir, Clock::SystemTime now) {
    const auto folder = temp_dir / kInspectionFolderName;
    if (auto ready = ensure_inspection_folder(folder); !ready) {
        log.push_back("Could not create inspection temp folder: " + ready.error().message());
        return std::nullopt;
    }
    const std::string name =
        fmt::format("{}_{}.inspection.json", safe_file_token(display_name).value_or("measurement"),
                    format_local(to_local(from_system_time(now)), "%Y-%m-%d_%H-%M-%S"));
    const auto path = folder / name;
    if (auto written = write_preview_file(path, preview); !written) {
        log.push_back("Could not save inspection preview: " + written.error().outermost());
        return std::nullopt;
    }
    log.push_back("Inspection preview: " + path.string());
    prune_inspection_previews(folder, kInspectionPreviewsKept, remember_session_preview(path), log);
    return path.string();
}

}  // namespace

std::optional<std::string> write_temp_inspection_file(const MeasurementInspectionPreview& preview,
                                                      std::string_view display_name,
                                                      std::vector<std::string>& log,
                                                      const std::filesystem::path& temp_dir,
                                                      Clock::SystemTime now) {
    return write_preview_in(preview, display_name, log, temp_dir, now);
}

namespace detail {

// The channels a preview shows of each capture: the profile's input channels, as many as capture 0 holds.
std::size_t preview_channels(const MeasurementProfile& profile, const ChannelAlignment& aligned) {
    std::size_t channels = profile.num_input_channels;
    if (aligned.captures() > 0 && aligned.frames(0) > 0)
        channels = std::min<std::size_t>(channels, aligned.channels(0));
    return channels;
}

RenderedPreview preview_shape(const MeasurementProfile& profile, const ChannelAlignment& aligned,
                              double sample_rate_hz, std::uint64_t positions) {
    RenderedPreview out;
    out.head = preview_of(profile, aligned.captures(), 0, aligned.lags(), sample_rate_hz, positions,
                          [](std::size_t, std::size_t) { return std::vector<double>{}; });
    out.channels.assign(out.head.runs.size(), std::vector<std::string>(preview_channels(profile, aligned)));
    return out;
}

void render_preview_run(RenderedPreview& preview, std::size_t run, const ChannelAlignment& aligned,
                        WorkerPool& pool) {
    std::vector<std::string>& texts = preview.channels.at(run);
    const std::uint64_t ref_channel = preview.head.ref_channel;
    pool.for_each(texts.size(), [&](std::size_t c, std::size_t) {
        // A capture without the channel (or without frames) shows it empty, as in frame form.
        const std::span<const double> samples =
            c < aligned.channels(run) ? aligned.channel(run, c) : std::span<const double>();
        render_preview_channel(texts[c], samples, c, ref_channel);
    });
}

std::size_t preview_channel_capacity(std::size_t samples) {
    // A number takes at most 24 characters and its comma, the channel's members a few dozen more.
    return samples * 25 + 256;
}

void render_preview_channel(std::string& text, std::span<const double> samples, std::size_t channel,
                            std::uint64_t ref_channel) {
    StringOut out{std::move(text)};
    out.text.clear();
    out.text.reserve(preview_channel_capacity(samples.size()));
    write_channel(out, channel_head(samples, channel, ref_channel), samples);
    text = std::move(out.text);
}

std::optional<std::string> write_temp_inspection_file(const RenderedPreview& preview,
                                                      std::string_view display_name,
                                                      std::vector<std::string>& log,
                                                      const std::filesystem::path& temp_dir,
                                                      Clock::SystemTime now) {
    return write_preview_in(preview, display_name, log, temp_dir, now);
}

std::string inspection_preview_json(const RenderedPreview& preview) {
    StringOut out;
    write_preview(out, preview);
    return std::move(out.text);
}

}  // namespace detail

}  // namespace kelmo::hw
