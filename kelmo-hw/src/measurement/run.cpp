// One measurement batch: settings checks, stimulus, audio route, output volume, calibration, then for every
// planned result file the stage moves, captures, checks, analysis and the result file.

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <utility>

#include "dropout.hpp"
#include "kelmo/core/acoustics.hpp"
#include "kelmo/core/alignment.hpp"
#include "kelmo/core/analysis_workspace.hpp"
#include "kelmo/core/ascii.hpp"
#include "kelmo/core/calibration.hpp"
#include "kelmo/core/debug_text.hpp"
#include "kelmo/core/numeric.hpp"
#include "kelmo/core/path_text.hpp"
#include "kelmo/core/pressure.hpp"
#include "kelmo/core/stimulus.hpp"
#include "kelmo/core/time.hpp"
#include "kelmo/core/worker_pool.hpp"
#include "kelmo/hw/audio.hpp"
#include "kelmo/hw/calibration_cache.hpp"
#include "kelmo/hw/file_text.hpp"
#include "kelmo/hw/hardware_log.hpp"
#include "kelmo/hw/measurement.hpp"
#include "kelmo/hw/output_volume.hpp"
#include "measurement/plan_analysis.hpp"
#include "measurement/preview_writer.hpp"
#include "measurement/rendered_preview.hpp"
#include "measurement/run_record.hpp"
#include "measurement/run_request.hpp"

namespace kelmo::hw {
namespace {

constexpr double kStageSpeedMmPerS = 5.0;
constexpr double kDefaultPositionMm = 45.0;
constexpr double kPrerollS = 0.5;
constexpr std::uint64_t kFrameLength = 1024;
constexpr double kGridStepHz = 10.0;
constexpr double kCoordinateOffsetM = -0.0000001;

// The producer every result file names. The result file's format fixes these three texts, so they stay as
// they are when the build's product name (KELMO_PRODUCT_NAME) or version changes.
const ProducerMetadata kResultFileProducer{"KELMO Dererirazev Ovazova", "0.1.0", "0.1.0"};

std::string trimmed(std::string_view text) {
    return std::string(trim_ascii_space(text));
}

// A number as a list element in log lines: always with a decimal point or an exponent ("20.0", "1e-7").
std::string list_number(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    return json::format_double(value);
}

std::string number_list(const std::vector<double>& values) {
    std::string out = "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i) out += ", ";
        out += list_number(values[i]);
    }
    return out + "]";
}

// The sensitivity rows as the analysis takes them.
std::vector<std::vector<Complex>> complex_rows(const std::vector<std::vector<ComplexValue>>& rows) {
    std::vector<std::vector<Complex>> out(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        out[i].reserve(rows[i].size());
        for (const auto& v : rows[i]) out[i].emplace_back(v.real, v.imag);
    }
    return out;
}

// A preview still being written while the batch goes on, and where what it gives belongs in the report.
struct PendingPreview {
    std::uint64_t plan_index = 0;
    // Its log lines go here, where writing it at once would have put them.
    std::size_t log_at = 0;
    // The entry of its plan, once that plan is saved: the preview's path is the entry's inspection file.
    std::optional<std::size_t> entry;
};

// Everything fixed for the whole batch once preparation is done, and the report it fills.
struct Batch {
    MeasurementRunRequest config;
    MeasurementProfile profile;
    Clock* clock = nullptr;
    const MeasurementRunEnvironment* environment = nullptr;
    CancelFlag cancel;
    double fs = 0.0;
    std::string stimulus_type;
    std::vector<double> targets;
    std::uint64_t positions = 0;
    std::uint64_t repeats = 0;
    std::uint64_t total = 0;
    std::vector<double> stimulus;
    double capture_s = 0.0;
    PreparedAudioBackend backend;
    LoadedCalibration calibration;
    std::vector<std::vector<Complex>> sensitivity;
    std::filesystem::path run_dir;
    std::filesystem::path last_position_file;
    double position_mm = kDefaultPositionMm;
    MotionController* motion = nullptr;
    MeasurementRunReport report;
    // Shares out each result's channels and captures; its threads end with the batch.
    WorkerPool analysis{analysis_worker_count()};
    // The results' buffers, kept from one planned file to the next and released with the batch.
    AnalysisWorkspace workspace;
    std::optional<PendingPreview> pending_preview;
    detail::RunRecord* record = nullptr;
    // Last, so that on every way out it waits for its preview before the rest goes.
    detail::PreviewWriter previews;
};

// Puts the preview being written into the report once it is done: its log lines in their place, its path
// into its plan's entry and, for the first saved plan that has one, into the report. Previews are collected
// in plan order, before the next one starts and before the batch's last event.
void collect_preview(Batch& batch) {
    if (!batch.pending_preview) return;
    const PendingPreview pending = *std::exchange(batch.pending_preview, std::nullopt);
    auto written = batch.previews.finish();
    auto& log = batch.report.log;
    log.insert(log.begin() + static_cast<std::ptrdiff_t>(pending.log_at),
               std::make_move_iterator(written.log.begin()), std::make_move_iterator(written.log.end()));
    batch.record->inserted(log, pending.log_at, written.log.size());
    if (!pending.entry || !written.path) return;
    batch.report.entries.at(*pending.entry).inspection_file = written.path;
    if (!batch.report.inspection_file) batch.report.inspection_file = written.path;
}

struct PlanOutcome {
    std::string path;
};

ExportPayload assemble_payload(const Batch& batch, std::vector<double> frequencies,
                               const std::vector<std::vector<Complex>>& pressure, ReferenceQuality quality,
                               RoomAcoustics room) {
    const auto& config = batch.config;
    ExportPayload payload;
    payload.schema_version = "1.0";
    payload.client_measurement_id = uuid_v4_string();
    MeasurementMetadata metadata;
    metadata.producer = kResultFileProducer;
    metadata.measurement = {format_rfc3339_local(to_local(from_system_time(batch.clock->system_now()))),
                            batch.profile.name,
                            config.serial_suffix,
                            config.frequency_min_hz,
                            config.frequency_max_hz,
                            batch.stimulus_type,
                            config.stimulus_duration_s,
                            kFrameLength,
                            config.measurement_z_mm,
                            batch.targets,
                            batch.repeats};
    // A file from the simulated rig says so, so its figures are never mistaken for a real measurement's.
    metadata.hardware = {batch.backend.plan.input_name,
                         batch.backend.plan.output_name,
                         batch.profile.array_id,
                         std::nullopt,
                         std::nullopt,
                         std::nullopt,
                         std::nullopt,
                         batch.environment->rig_id};
    metadata.calibration = {std::nullopt,
                            std::nullopt,
                            std::nullopt,
                            batch.calibration.source_file,
                            batch.calibration.source_kind,
                            batch.calibration.asset_name,
                            batch.calibration.source_path};
    payload.metadata = std::move(metadata);
    payload.impedance.real.assign(frequencies.size(), 1.0);
    payload.impedance.imag.assign(frequencies.size(), 0.0);
    payload.frequencies = std::move(frequencies);
    payload.temperature = 290.75;
    payload.coordinates = coordinates(batch.profile, config.measurement_z_mm, kCoordinateOffsetM);
    payload.pressures = pressure_payload(pressure);
    payload.reference_quality = std::move(quality);
    payload.room_acoustics = std::move(room);
    payload.surface_vertices = surface_vertices(payload.coordinates);
    return payload;
}

// The plan's captures aligned: the analysis's, else aligned here from the captures it hands back.
ChannelAlignment aligned_captures(Batch& batch, detail::PlanAnalysis& analysis) {
    if (auto aligned = analysis.aligned()) return *aligned;
    const std::vector<Capture> flat = analysis.take_captures();
    return align_by_channel(flat, batch.profile.ref_channel, batch.analysis, batch.workspace);
}

Status check_repeats(Batch& batch, const ChannelAlignment& aligned, detail::PlanAnalysis& analysis) {
    auto& log = batch.report.log;
    const auto lags = analysis.residual_lags();
    if (!lags)
        return validate_repeat_alignment(aligned, batch.positions, batch.repeats, batch.profile.ref_channel,
                                         log);
    if (batch.repeats <= 1) return {};
    for (std::size_t p = 0; p < lags->size(); ++p) TRY(check_repeat_lags(p, (*lags)[p], log));
    return {};
}

// Starts writing the plan's preview, once the previous plan's is collected.
void start_preview(Batch& batch, const MeasurementOutputPlan& plan, const ChannelAlignment& aligned,
                   detail::PlanAnalysis& analysis) {
    collect_preview(batch);
    batch.pending_preview = PendingPreview{plan.index, batch.report.log.size(), std::nullopt};
    auto preview = analysis.take_preview();
    if (!preview) {
        preview = detail::preview_shape(batch.profile, aligned, batch.fs, batch.positions);
        for (std::size_t k = 0; k < preview->channels.size(); ++k)
            detail::render_preview_run(*preview, k, aligned, batch.analysis);
    }
    preview->head.alignment_lags_samples = aligned.lags();
    batch.previews.start(std::move(*preview), plan.display_name, batch.environment->temp_dir,
                         batch.clock->system_now());
}

// The settings of both sweep steps.
SweepSettings sweep_settings(const Batch& batch) {
    return {.sample_rate_hz = batch.fs,
            .fmin_hz = batch.config.frequency_min_hz,
            .fmax_hz = batch.config.frequency_max_hz,
            .stimulus_type = batch.stimulus_type};
}

// What a plan's analysis reads from the batch.
detail::PlanAnalysisInputs analysis_inputs(Batch& batch) {
    return {.profile = batch.profile,
            .stimulus = batch.stimulus,
            .layout = {.positions = batch.positions,
                       .repeats = batch.repeats,
                       .channels = batch.profile.num_array_channels},
            .sweep = sweep_settings(batch),
            .grid = {.fmin_hz = batch.config.frequency_min_hz,
                     .fmax_hz = batch.config.frequency_max_hz,
                     .step_hz = kGridStepHz},
            .calibration_frequencies = batch.calibration.frequencies,
            .sensitivity = batch.sensitivity,
            .pool = batch.analysis,
            .workspace = batch.workspace};
}

// The sweep steps of the plan that its analysis did not give: made here, both from one stimulus transform.
struct SweepSteps {
    Batch& batch;
    const ChannelAlignment& aligned;
    std::optional<SweepAnalysis> own;

    SweepAnalysis& sweep() {
        if (!own) own.emplace(batch.stimulus, sweep_settings(batch), &batch.workspace);
        return *own;
    }
    CaptureLayout layout() const {
        return {.positions = batch.positions,
                .repeats = batch.repeats,
                .channels = batch.profile.num_array_channels};
    }
    ReferenceQuality reference_quality(std::optional<ReferenceQuality> made) {
        if (made) return std::move(*made);
        return sweep().reference_quality(aligned, batch.profile.ref_channel,
                                         one_third_octave_centers(sweep_settings(batch)), layout(),
                                         batch.analysis);
    }
    RoomAcousticsAnalysis room_acoustics(std::optional<RoomAcousticsAnalysis> made) {
        if (made) return std::move(*made);
        return sweep().room_acoustics(aligned, layout(), batch.analysis);
    }
};

// Checks, analyses and writes one planned file once its captures are all in the analysis.
Result<PlanOutcome> process_plan(Batch& batch, const MeasurementOutputPlan& plan,
                                 detail::PlanAnalysis& analysis, const MeasurementProgressSink& sink) {
    auto& log = batch.report.log;
    const std::uint64_t P = batch.positions;
    const std::uint64_t R = batch.repeats;
    const std::uint64_t C = batch.profile.num_array_channels;

    emit_progress(sink, phase::kProcessing, "Aligning captured signals", 0.78);
    TRY(check_cancel(batch.cancel));
    // Laid out by channel once, in the batch's workspace, for every step that follows.
    const ChannelAlignment aligned = aligned_captures(batch, analysis);
    log.push_back(
        fmt::format("{} alignment lags samples: {}", plan.display_name, number_list(aligned.lags())));
    TRY(check_repeats(batch, aligned, analysis));

    // The preview is written beside the rest of the analysis, the result file and the next plan's moves and
    // captures; the previous plan's is done first, so previews are written one at a time in plan order.
    start_preview(batch, plan, aligned, analysis);

    if (aligned.captures() == 0) return fail("no captures to analyse");
    auto grid = analysis.grid();
    if (!grid) grid = detail::pressure_grid(aligned.frames(0), analysis_inputs(batch));
    auto [axis, sensitivity] = TRY(std::move(*grid));

    emit_progress(sink, phase::kProcessing, "Computing spectra and acoustic metrics", 0.89);
    TRY(check_cancel(batch.cancel));
    const CaptureLayout layout{.positions = P, .repeats = R, .channels = C};
    auto made_pressure = analysis.pressure();
    auto pressure = TRY(made_pressure ? std::move(*made_pressure)
                                      : compute_pressure_spectrum(aligned, layout, axis.bins, sensitivity,
                                                                  batch.analysis, batch.workspace));

    emit_progress(sink, phase::kProcessing, "Checking reference signal quality", 0.91);
    // Both steps deconvolve the same stimulus: where they are made here, its transform and inverse filter are
    // made once.
    SweepSteps steps{batch, aligned, std::nullopt};
    auto quality = steps.reference_quality(analysis.reference_quality());

    emit_progress(sink, phase::kProcessing, "Computing room response summary", 0.93);
    TRY(check_cancel(batch.cancel));
    auto room = steps.room_acoustics(analysis.room_acoustics());
    log.push_back(fmt::format("{} room acoustics: {}", plan.display_name, room_acoustics_summary(room)));

    const auto payload = assemble_payload(batch, std::move(axis.frequencies_hz), pressure, std::move(quality),
                                          std::move(room.room));
    emit_progress(sink, phase::kSaving, "Saving " + plan.display_name, 0.95);
    TRY(check_cancel(batch.cancel));
    const auto path = batch.run_dir / (plan.file_stem + ".json");
    const auto& write = batch.environment->write_result;
    const std::string text = json::write_pretty(payload);
    TRY_CONTEXT(write ? write(path, text) : write_file_text(path, text),
                "writing " + line_text(path.native()));
    return PlanOutcome{path.string()};
}

// Moves through every height, captures every repeat and processes the plan. Each height's captures go to the
// plan's analysis as soon as they are in, so that it works on them while the stage moves on.
Result<PlanOutcome> run_plan(Batch& batch, const MeasurementOutputPlan& plan,
                             const MeasurementProgressSink& sink) {
    auto& log = batch.report.log;
    const std::uint64_t P = batch.positions;
    const std::uint64_t R = batch.repeats;
    detail::PlanAnalysis analysis(analysis_inputs(batch));
    std::uint64_t captured = 0;
    for (std::uint64_t p = 1; p <= P; ++p) {
        TRY(check_cancel(batch.cancel));
        const double target = batch.targets[p - 1];
        const double wait_s = std::abs(target - batch.position_mm) / kStageSpeedMmPerS;
        // Waits that a nanosecond count cannot hold (or that are not numbers) are refused before the move.
        if (!(wait_s * 1e9 < 9.0e18)) {
            return fail(fmt::format("travel wait of {} s from {} mm to {} mm is too long",
                                    shortest_decimal(wait_s), shortest_decimal(batch.position_mm),
                                    shortest_decimal(target)));
        }
        log.push_back(fmt::format("setpos {} then wait {:.1f} s", trim_float(target), wait_s));
        const double share = static_cast<double>(captured) / static_cast<double>(batch.total);
        emit_progress(sink, phase::kMotion, fmt::format("Moving to position {} of {}", p, P),
                      0.14 + 0.58 * share, ProgressPosition{p, P, 0, R});
        TRY(batch.motion->set_pos(target));
        TRY(sleep_with_cancel(*batch.clock, batch.cancel,
                              std::chrono::nanoseconds(saturating_cast<std::int64_t>(wait_s * 1e9))));
        batch.position_mm = target;
        save_last_position(batch.last_position_file, batch.profile.array_id, target, log);

        std::vector<AudioCapture> repeats;
        for (std::uint64_t r = 1; r <= R; ++r) {
            TRY(check_cancel(batch.cancel));
            log.push_back(fmt::format("Capture position {} repeat {} for {}", p, r, plan.display_name));
            const ProgressPosition where{p, P, r, R};
            emit_progress(sink, phase::kCapture,
                          fmt::format("Capturing position {} of {}, repeat {} of {}", p, P, r, R),
                          0.18 + 0.54 * static_cast<double>(captured) / static_cast<double>(batch.total),
                          where);
            auto capture = TRY(play_and_record_with_backend(batch.backend, batch.profile, batch.stimulus,
                                                            batch.capture_s, kPrerollS));
            TRY(check_cancel(batch.cancel));
            TRY(validate_capture(capture, batch.stimulus, kFrameLength, batch.profile.num_array_channels,
                                 batch.profile.ref_channel));
            repeats.push_back(std::move(capture));
            ++captured;
            emit_progress(
                sink, phase::kCapture, fmt::format("Captured {} of {} capture(s)", captured, batch.total),
                0.18 + 0.54 * static_cast<double>(captured) / static_cast<double>(batch.total), where);
        }
        analysis.add_position(p - 1, std::move(repeats));
    }
    TRY(check_cancel(batch.cancel));
    return process_plan(batch, plan, analysis, sink);
}

// The batch's last event, once every preview is written.
MeasurementRunReport end_batch(Batch& batch, const MeasurementProgressSink& sink, std::string_view phase,
                               std::string message, bool success) {
    collect_preview(batch);
    emit_progress(sink, phase, std::move(message), 1.0);
    batch.report.success = success;
    return std::move(batch.report);
}

// Runs every planned file in turn, each failure the entry of its file, until the last or a cancel.
MeasurementRunReport run_plans(Batch& batch, const MeasurementOutputPlans& plans,
                               const MeasurementProgressSink& sink) {
    auto& log = batch.report.log;
    const std::uint64_t count = plans.size();
    for (std::uint64_t k = 0; k < count; ++k) {
        if (cancel_requested(batch.cancel)) {
            log.push_back("Measurement cancelled before the next physical measurement.");
            return end_batch(batch, sink, phase::kCancelled, "Measurement stopped", false);
        }
        const auto plan = plans.at(k);
        log.push_back(
            fmt::format("Starting physical measurement {} of {}: {}", k + 1, count, plan.display_name));
        const MeasurementProgressSink plan_sink = BatchProgressSink(k, count, sink);
        auto outcome = run_plan(batch, plan, plan_sink);
        if (outcome) {
            batch.report.saved_files.push_back(outcome->path);
            batch.report.entries.push_back(
                {plan.index, true, outcome->path, plan.display_name, std::nullopt, std::nullopt});
            batch.record->entry(batch.report.entries.back());
            if (batch.pending_preview && batch.pending_preview->plan_index == plan.index) {
                batch.pending_preview->entry = batch.report.entries.size() - 1;
            }
            continue;
        }
        const std::string error = outcome.error().message();
        log.push_back(fmt::format("{} failed: {}", plan.display_name, error));
        batch.report.entries.push_back(
            {plan.index, false, std::nullopt, plan.display_name, std::nullopt, error});
        batch.record->entry(batch.report.entries.back());
        if (cancel_requested(batch.cancel)) {
            return end_batch(batch, sink, phase::kCancelled, "Measurement stopped", false);
        }
    }

    const bool all_saved =
        !batch.report.entries.empty() && std::all_of(batch.report.entries.begin(), batch.report.entries.end(),
                                                     [](const MeasurementRunEntry& e) { return e.success; });
    if (all_saved)
        return end_batch(batch, sink, phase::kComplete, "Measurement saved and ready to assign", true);
    return end_batch(
        batch, sink, phase::kFailed,
        batch.report.saved_files.empty() ? "Measurement failed" : "Measurement finished with failed item(s)",
        false);
}

// The borrowed stage for the batch, its port in the log; without one the batch fails before the first move.
Result<MotionController*> borrow_stage(MotionController* motion, const MeasurementProfile& profile,
                                       std::vector<std::string>& log) {
    if (!motion) return fail("motion controller is not connected");
    log.push_back(fmt::format("Reusing connected {} on {}", profile.array_id, motion->port_name()));
    return motion;
}

// The run's settings into its log, and the run folder's path (named now, made later).
void log_settings_and_name_run_dir(Batch& batch, const MeasurementRunRequest& config,
                                   const MeasurementOutputPlans& plans,
                                   const std::filesystem::path& output_root) {
    auto& log = batch.report.log;
    const double silence = std::max(config.post_recording_silence_s, 0.0);
    log.push_back("Profile: " + batch.profile.name);
    log.push_back("Serial suffix: " + config.serial_suffix);
    log.push_back(fmt::format("Stimulus: {}, {}-{} Hz, duration {:.2f} s, post-recording silence {:.2f} s",
                              batch.stimulus_type, shortest_decimal(config.frequency_min_hz),
                              shortest_decimal(config.frequency_max_hz), config.stimulus_duration_s,
                              silence));
    log.push_back("Measurement Z mm: " + number_list(config.measurement_z_mm));
    log.push_back("Command setpos targets mm: " + number_list(batch.targets));

    log.push_back("Output root: " + output_root.string());
    batch.run_dir = measurement_run_output_dir(config.archive_dir, config.file_prefix, output_root,
                                               batch.clock->system_now());
    log.push_back(fmt::format("Measurement count: {}", plans.size()));
    log.push_back("Run output dir: " + batch.run_dir.string());
}

// The signal to play and how long each capture records: the signal, then the silence after it.
Status generate_stimulus(Batch& batch, const MeasurementRunRequest& config) {
    batch.stimulus =
        TRY(generate_measurement_stimulus(batch.stimulus_type, {.duration_s = config.stimulus_duration_s,
                                                                .sample_rate_hz = batch.fs,
                                                                .fmin_hz = config.frequency_min_hz,
                                                                .fmax_hz = config.frequency_max_hz}));
    const double silence = std::max(config.post_recording_silence_s, 0.0);
    batch.capture_s = static_cast<double>(batch.stimulus.size()) / batch.fs + silence;
    return {};
}

// The input and playback devices, checked before anything moves, and the playback volume set on them.
Status prepare_audio(Batch& batch, const MeasurementRunRequest& config) {
    auto& log = batch.report.log;
    batch.backend = TRY_CONTEXT(prepare_profile_audio_backend(batch.profile, config.output_device_name),
                                "checking audio backend before moving hardware");
    log.push_back("Input device: " + batch.backend.plan.input_name);
    log.push_back("Output device: " + batch.backend.plan.output_name);
    log.push_back("Audio backend: " + batch.backend.plan.backend);
    log.push_back("Audio route: " + batch.backend.plan.detail());

    std::string pattern = config.output_device_name ? trimmed(*config.output_device_name) : std::string();
    if (pattern.empty()) pattern = batch.backend.plan.output_name;
    if (batch.environment->set_volume) {
        batch.environment->set_volume(config.system_volume_percent, pattern, log);
    } else {
        set_system_volume(config.system_volume_percent, pattern, log);
    }
    return {};
}

// The array's calibration, logged and recorded with where it came from.
Status load_batch_calibration(Batch& batch, const MeasurementRunRequest& config) {
    // The profile's own name: the lookup of the profile accepts any letter case, the calibration does not.
    batch.calibration =
        TRY(load_calibration_cache(config.calibration_cache_dir, batch.profile.name, config.serial_suffix));
    batch.report.log.push_back(
        fmt::format("Calibration: {} ({})", batch.calibration.source_file, batch.calibration.source_kind));
    batch.report.calibration =
        calibration_cache_status(config.calibration_cache_dir, batch.profile.name, config.serial_suffix);
    batch.sensitivity = complex_rows(batch.calibration.sensitivity);
    batch.record->calibration(batch.report.calibration);
    return {};
}

// Where the stage starts: where this array was last left, else the batch's last target.
void find_start_position(Batch& batch, const std::filesystem::path& output_root) {
    batch.last_position_file = output_root / kLastPositionFileName;
    if (auto stored = load_last_position(batch.last_position_file, batch.profile.array_id)) {
        batch.position_mm = *stored;
    } else {
        batch.position_mm = batch.targets.back();
    }
}

Result<MeasurementRunReport> run_recorded_batch(MeasurementRunRequest config,
                                                const MeasurementProgressSink& outer_sink,
                                                MotionController* motion, CancelFlag cancel,
                                                const MeasurementRunEnvironment& environment,
                                                detail::RunRecord& record) {
    Batch batch;
    batch.clock = environment.clock ? environment.clock : &process_clock();
    batch.environment = &environment;
    batch.cancel = std::move(cancel);
    batch.record = &record;
    auto& log = batch.report.log;
    const MeasurementProgressSink sink = [&](MeasurementProgressEvent event) {
        record.progress(log, event);
        if (outer_sink) outer_sink(std::move(event));
    };

    // Preparation: every failure here is the run's error, and nothing has been written yet.
    emit_progress(sink, phase::kSetup, "Preparing measurement settings", 0.02);
    batch.profile = TRY(measurement_profile(config.profile));
    batch.fs = batch.profile.sample_rate_hz;
    batch.stimulus_type = trimmed(config.stimulus_type);
    auto checked = TRY(detail::check_run_request(config, batch.fs));
    batch.targets = std::move(checked.targets);
    batch.positions = batch.targets.size();
    batch.repeats = checked.repeats;
    batch.total = checked.total;
    const MeasurementOutputPlans& plans = checked.plans;
    const auto output_root = resolve_output_root(config.output_root);
    log_settings_and_name_run_dir(batch, config, plans, output_root);

    emit_progress(sink, phase::kStimulus, "Generating playback signal", 0.06);
    TRY(generate_stimulus(batch, config));

    emit_progress(sink, phase::kHardware, "Resolving input and playback devices", 0.09);
    TRY(prepare_audio(batch, config));

    emit_progress(sink, phase::kMotion, "Motion controller ready", 0.12);
    batch.motion = TRY(borrow_stage(motion, batch.profile, log));

    emit_progress(sink, phase::kCalibration, "Loading calibration cache", 0.13);
    TRY(load_batch_calibration(batch, config));

    TRY(record.create_folder(batch.run_dir));
    find_start_position(batch, output_root);
    batch.config = std::move(config);

    // The batch: from here on every outcome is a report.
    return run_plans(batch, plans, sink);
}

// The batch with its run log, its hardware-log line and, when it saved nothing, no run folder left behind.
Result<MeasurementRunReport> run_batch(MeasurementRunRequest config, const MeasurementProgressSink& sink,
                                       MotionController* motion, CancelFlag cancel,
                                       const MeasurementRunEnvironment& environment) {
    detail::RunRecord record(environment.clock ? *environment.clock : process_clock(),
                             environment.hardware_log ? environment.hardware_log : append_hardware_log);
    record.request(config);
    auto outcome =
        run_recorded_batch(std::move(config), sink, motion, std::move(cancel), environment, record);
    record.finish(outcome);
    return outcome;
}

}  // namespace

Result<MeasurementRunReport> run_measurement(MeasurementRunRequest config, MeasurementProgressSink progress,
                                             MotionController* motion, CancelFlag cancel,
                                             const MeasurementRunEnvironment& environment) {
    return run_batch(std::move(config), progress, motion, std::move(cancel), environment);
}

}  // namespace kelmo::hw
