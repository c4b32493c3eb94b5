/*
 * Finds, reads and runs golden cases. A case file is read whole, checked to be UTF-8 and parsed
 * from JSON. The pipeline checks the captures and the frequency grid before it aligns anything,
 * then feeds the one set of aligned captures to the pressure spectrum, the reference rating and
 * the room figures, and gathers the results in an export payload. Failures in reading and checking
 * come back as results that say what went wrong.
 */
#include "kelmo/core/synthetic.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>

#include "analysis_helpers.hpp"
#include "analysis_internal.hpp"
#include "analysis_workspace.hpp"
#include "kelmo/core/acoustics.hpp"
#include "kelmo/core/alignment.hpp"
#include "kelmo/core/calibration.hpp"
#include "kelmo/core/debug_text.hpp"
#include "kelmo/core/pressure.hpp"

namespace kelmo {

using analysis_detail::errno_text;
using analysis_detail::system_error_text;

namespace {

constexpr double kGridStepHz = 10.0;
constexpr double kCoordinateOffsetM = -1e-7;
// Goes into the payload as it stands; a case cannot set it.
constexpr double kTemperature = 290.75;

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len = 0;
        std::uint32_t cp = 0;
        // The mask tests the length marker in the lead byte and the remaining bits start the code
        // point. For C3 A9 that is 3, then 3 << 6 | 0x29 = 0xE9.
        if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07;
        } else {
            // A continuation byte, or a byte from 0xF8 up, cannot start a character.
            return false;
        }
        // Must come before the loop below, which would otherwise read past the end when the text
        // stops in the middle of a character.
        if (i + len > s.size()) return false;
        for (std::size_t k = 1; k < len; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        static constexpr std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        // Indexed by length, the table holds the smallest code point that needs that many bytes:
        // C0 80 decodes to 0, below 0x80, and is refused as overlong. The upper limit is needed
        // because four bytes can encode values up to 0x1FFFFF.
        if (cp < smallest[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

// Keeps the shape as it is, rows of unequal length included; nothing here checks it against the
// channels or the frequencies.
std::vector<std::vector<Complex>> to_complex(const std::vector<std::vector<ComplexValue>>& rows) {
    std::vector<std::vector<Complex>> out;
    out.reserve(rows.size());
    for (const auto& row : rows) {
        std::vector<Complex> values;
        values.reserve(row.size());
        for (const auto& v : row) values.emplace_back(v.real, v.imag);
        out.push_back(std::move(values));
    }
    return out;
}

}  // namespace

Result<std::string> read_utf8_file(const std::filesystem::path& path) {
    // Built before the file is opened, so that making this text cannot overwrite the errno that a
    // failed open leaves behind.
    const std::string context = "reading " + line_text(path.native());
    // The handle closes the file on every return path. Binary mode keeps the bytes as they are on
    // disk.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) return fail(Error(errno_text(errno)).context(context));
    std::string text;
    char buffer[1 << 16];
    for (;;) {
        const std::size_t got = std::fread(buffer, 1, sizeof buffer, file.get());
        text.append(buffer, got);
        // A short read means the end or an error, and ferror below tells them apart. A file of
        // exactly 65536 bytes takes a second read, which returns 0.
        if (got < sizeof buffer) break;
    }
    if (std::ferror(file.get())) return fail(Error(errno_text(errno)).context(context));
    if (!is_utf8(text)) return fail(Error("stream did not contain valid UTF-8").context(context));
    return text;
}

// Fails when the folder cannot be opened. An entry without a regular case.json is skipped without
// an error, as is one whose status cannot be read, so the list may be empty.
Result<std::vector<std::filesystem::path>> discover_case_files(const std::filesystem::path& project_root) {
    const std::filesystem::path folder = project_root / "golden_cases";
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec) return fail(Error(system_error_text(ec)).context("reading " + line_text(folder.native())));
    std::vector<std::filesystem::path> files;
    for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return fail(system_error_text(ec));
        std::filesystem::path candidate = it->path() / "case.json";
        std::error_code status_ec;
        if (std::filesystem::is_regular_file(candidate, status_ec)) files.push_back(std::move(candidate));
    }
    // A failed increment turns the iterator into the end iterator and the loop simply stops.
    // Without this check a partial list would pass as complete.
    if (ec) return fail(system_error_text(ec));
    // Directory order is unspecified; sorting gives the same order on every run.
    std::sort(files.begin(), files.end());
    return files;
}

Result<SyntheticCase> read_case(const std::filesystem::path& path) {
    const std::string text = TRY(read_utf8_file(path));
    return TRY_CONTEXT(json::read<SyntheticCase>(text), "parsing " + line_text(path.native()));
}

// Surplus captures are allowed, but they are checked like the others. Widths may differ between
// captures, though not between the frames of one capture.
Status check_case_captures(const SyntheticCase& golden_case, const MeasurementProfile& profile) {
    const auto& raw = golden_case.raw;
    if (raw.empty()) return fail("golden case has no captures");
    const std::uint64_t positions = golden_case.config.measurement_z_mm.size();
    const std::uint64_t repeats = golden_case.config.repeats_per_pos;
    // The product is checked for overflow because a wrapped one could come out small and let too
    // few captures through.
    const auto needed = checked_mul(positions, repeats);
    if (!needed || raw.size() < *needed)
        return fail(fmt::format("golden case has {} captures for {} positions x {} repeats", raw.size(),
                                positions, repeats));
    // The reference channel counts from 1, so its number is also the width it needs: 8 array
    // channels with the reference on 9 need 9 channels per frame.
    const std::uint64_t channels_needed = std::max(profile.ref_channel, profile.num_array_channels);
    for (std::size_t c = 0; c < raw.size(); ++c) {
        const Capture& capture = raw[c];
        // Also guards the access to frame 0 on the next line.
        if (capture.empty()) return fail(fmt::format("capture {} has no frames", c));
        const std::size_t width = capture[0].size();
        if (width < channels_needed)
            return fail(fmt::format("capture {} has {} channels per frame; profile {} needs {}", c, width,
                                    profile.name, channels_needed));
        for (std::size_t k = 1; k < capture.size(); ++k)
            if (capture[k].size() != width)
                return fail(fmt::format("capture {} frame {} has {} channels, frame 0 has {}", c, k,
                                        capture[k].size(), width));
    }
    return {};
}

// The workspace lasts for this one call. A caller that runs many cases can keep its own and use
// the other overload, so that the buffers are reused.
Result<ExportPayload> run_synthetic_pipeline(const SyntheticCase& golden_case, WorkerPool& pool) {
    AnalysisWorkspace workspace;
    return run_synthetic_pipeline(golden_case, pool, workspace);
}

Result<ExportPayload> run_synthetic_pipeline(const SyntheticCase& golden_case, WorkerPool& pool,
                                             AnalysisWorkspace& workspace) {
    analysis_detail::Workspace& buffers = workspace.buffers();
    const MeasurementConfig& config = golden_case.config;
    const MeasurementProfile profile = TRY(measurement_profile(config.profile));
    // Has to pass before the alignment: it guarantees at least one capture, and frames wide enough
    // for the array and the reference.
    TRY(check_case_captures(golden_case, profile));
    const FrequencyGrid grid{.fmin_hz = config.f0, .fmax_hz = config.f1, .step_hz = kGridStepHz};
    TRY(check_frequency_grid(grid));
    const double fs = config.fs;
    const std::uint64_t positions = config.measurement_z_mm.size();
    const std::uint64_t repeats = config.repeats_per_pos;
    const std::uint64_t channels = profile.num_array_channels;

    // The aligned captures stay laid out by channel from the alignment to the last step, with the array's
    // channels and the reference: no step reads any other input.
    const std::size_t used_channels =
        static_cast<std::size_t>(std::max(profile.ref_channel, profile.num_array_channels));
    const analysis_detail::AlignedChannels& aligned =
        analysis_detail::align_channels(golden_case.raw, profile.ref_channel, used_channels, pool, buffers);
    const analysis_detail::CaptureChannels captures(aligned.captures);
    // The frame count of the first aligned capture sets the axis, and the same bins then serve
    // every capture in the pressure spectrum.
    const FrequencyAxis axis = TRY(target_frequency_axis(aligned.captures[0].frames, fs, grid));
    // The calibration has its own frequencies, so it is brought onto the axis first; the pressure
    // step then has a sensitivity for the frequencies it uses.
    const auto sensitivity =
        TRY_CONTEXT(interpolate_scomplex(golden_case.calibration_frequencies_hz,
                                         to_complex(golden_case.scomplex), axis.frequencies_hz, channels),
                    "interpolating synthetic Scomplex");
    const CaptureLayout layout{.positions = positions, .repeats = repeats, .channels = channels};
    const auto pressure =
        analysis_detail::pressure_spectrum(captures, layout, axis.bins, sensitivity, pool, buffers);
    // The case's f0 and f1 limit the sweep as well as the frequency grid above.
    const SweepSettings sweep{.sample_rate_hz = fs,
                              .fmin_hz = config.f0,
                              .fmax_hz = config.f1,
                              .stimulus_type = config.stimulus_type};
    const std::vector<double> centers = one_third_octave_centers(sweep);

    ExportPayload payload;
    // Both sweep steps deconvolve the same stimulus: its filters are made once.
    const auto deconvolver = analysis_detail::make_sweep_deconvolver(golden_case.stimulus, sweep);
    // The profile counts channels from 1 and the rating from 0, hence the subtraction.
    payload.reference_quality = analysis_detail::reference_quality(
        captures, static_cast<std::size_t>(profile.ref_channel - 1), golden_case.stimulus, sweep, centers,
        layout, pool, deconvolver.get(), &buffers);
    // The analysis returns more than is exported; just its room part is kept.
    payload.room_acoustics =
        analysis_detail::room_acoustics(captures, golden_case.stimulus, sweep, layout, pool,
                                        kRoomDecaySizeLimit, deconvolver.get(), &buffers)
            .room;
    payload.coordinates = coordinates(profile, config.measurement_z_mm, kCoordinateOffsetM);
    // Derived from the coordinates, so these must be filled in first.
    payload.surface_vertices = surface_vertices(payload.coordinates);
    payload.pressures = pressure_payload(pressure);
    payload.frequencies = axis.frequencies_hz;
    payload.temperature = kTemperature;
    // A placeholder impedance of 1 + 0i, with one entry per frequency so that its arrays match the
    // exported axis in length.
    payload.impedance.real.assign(axis.frequencies_hz.size(), 1.0);
    payload.impedance.imag.assign(axis.frequencies_hz.size(), 0.0);
    return payload;
}

}  // namespace kelmo
