#pragma once
// The measurement data model: the records of a measurement result file and of a golden-case file, with their
// JSON forms.
//
// Writing (json::write_pretty for result files): one object per record, members in declaration order, every
// optional member written as null when absent except the three leading optionals of ExportPayload, which are
// left out; non-finite numbers become null.
// Reading (json::read<T>): keys in any order, unknown keys skipped, a key given twice refused, the first
// missing required member named, optional members missing or null read as absent, and the array form (the
// members in declaration order) accepted in place of the object.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kelmo/core/json.hpp"

namespace kelmo {

using Row = std::vector<double>;
using Matrix = std::vector<Row>;

// ---------------------------------------------------------------------------------------------------------
// Complex values

// One complex number. Read as an element of a golden case's sensitivity matrix; never written.
struct ComplexValue {
    double real = 0.0;
    double imag = 0.0;
    bool operator==(const ComplexValue&) const = default;
};
KELMO_JSON_RECORD(ComplexValue, "ComplexValue", field("real", &ComplexValue::real),
                  field("imag", &ComplexValue::imag));

// A complex vector as two number arrays.
struct ImpedancePayload {
    Row real;
    Row imag;
    bool operator==(const ImpedancePayload&) const = default;
};
KELMO_JSON_RECORD(ImpedancePayload, "ImpedancePayload", field("real", &ImpedancePayload::real),
                  field("imag", &ImpedancePayload::imag));

// A complex matrix as two number matrices (rows need not have equal lengths).
struct PressureExpected {
    Matrix real;
    Matrix imag;
    bool operator==(const PressureExpected&) const = default;
};
KELMO_JSON_RECORD(PressureExpected, "PressureExpected", field("real", &PressureExpected::real),
                  field("imag", &PressureExpected::imag));

// ---------------------------------------------------------------------------------------------------------
// Analysis result blocks

// Signal-to-noise rating of the reference channel: one row per position and repeat (position-major).
struct ReferenceQuality {
    std::string method;
    Row frequencies_hz;
    std::vector<std::uint64_t> position_index;  // 1-based
    std::vector<std::uint64_t> repeat_index;    // 1-based
    Matrix snr_db;
    Row snr_min_db;
    Row snr_median_db;
    bool operator==(const ReferenceQuality&) const = default;
};
KELMO_JSON_RECORD(ReferenceQuality, "ReferenceQuality", field("method", &ReferenceQuality::method),
                  field("frequencies_Hz", &ReferenceQuality::frequencies_hz),
                  field("positionIndex", &ReferenceQuality::position_index),
                  field("repeatIndex", &ReferenceQuality::repeat_index),
                  field("snr_dB", &ReferenceQuality::snr_db),
                  field("snrMin_dB", &ReferenceQuality::snr_min_db),
                  field("snrMedian_dB", &ReferenceQuality::snr_median_db));

// One-third-octave decay times: one row per position and array channel (position-major), one column per band.
struct OneThirdOctaveRt {
    Row center_frequencies_hz;
    Matrix edt_s;
    Matrix t20_s;
    Matrix t30_s;
    Row mean_edt_s;
    Row mean_t20_s;
    Row mean_t30_s;
    bool operator==(const OneThirdOctaveRt&) const = default;
};
KELMO_JSON_RECORD(OneThirdOctaveRt, "OneThirdOctaveRt",
                  field("centerFrequencies_Hz", &OneThirdOctaveRt::center_frequencies_hz),
                  field("EDT_s", &OneThirdOctaveRt::edt_s), field("T20_s", &OneThirdOctaveRt::t20_s),
                  field("T30_s", &OneThirdOctaveRt::t30_s), field("meanEDT_s", &OneThirdOctaveRt::mean_edt_s),
                  field("meanT20_s", &OneThirdOctaveRt::mean_t20_s),
                  field("meanT30_s", &OneThirdOctaveRt::mean_t30_s));

// Direct-to-reverberant ratio, direct-sound timing and decay times per position and array channel.
struct RoomAcoustics {
    std::string method;
    std::string stimulus_type;
    double direct_half_window_ms = 0.0;
    double direct_total_window_ms = 0.0;
    Row drr_db;
    double drr_mean_db = 0.0;
    Row direct_peak_time_ms;
    OneThirdOctaveRt one_third_octave_rt;
    bool operator==(const RoomAcoustics&) const = default;
};
KELMO_JSON_RECORD(RoomAcoustics, "RoomAcoustics", field("method", &RoomAcoustics::method),
                  field("stimulusType", &RoomAcoustics::stimulus_type),
                  field("directHalfWindow_ms", &RoomAcoustics::direct_half_window_ms),
                  field("directTotalWindow_ms", &RoomAcoustics::direct_total_window_ms),
                  field("drr_dB", &RoomAcoustics::drr_db), field("drrMean_dB", &RoomAcoustics::drr_mean_db),
                  field("directPeakTime_ms", &RoomAcoustics::direct_peak_time_ms),
                  field("oneThirdOctaveRT", &RoomAcoustics::one_third_octave_rt));

// ---------------------------------------------------------------------------------------------------------
// Metadata of a result file

// The settings of the run.
struct MeasurementSettingsMetadata {
    std::string measured_at;  // local time, RFC 3339 with a numeric offset
    std::string profile;
    std::string serial_suffix;
    double frequency_min_hz = 0.0;
    double frequency_max_hz = 0.0;
    std::string stimulus_type;
    double stimulus_duration_s = 0.0;
    std::uint64_t frame_size = 0;
    Row measurement_z_mm;
    Row command_targets_mm;
    std::uint64_t repeats_per_position = 0;
    bool operator==(const MeasurementSettingsMetadata&) const = default;
};
KELMO_JSON_RECORD(MeasurementSettingsMetadata, "MeasurementSettingsMetadata",
                  field("measuredAt", &MeasurementSettingsMetadata::measured_at),
                  field("profile", &MeasurementSettingsMetadata::profile),
                  field("serialSuffix", &MeasurementSettingsMetadata::serial_suffix),
                  field("frequencyMinHz", &MeasurementSettingsMetadata::frequency_min_hz),
                  field("frequencyMaxHz", &MeasurementSettingsMetadata::frequency_max_hz),
                  field("stimulusType", &MeasurementSettingsMetadata::stimulus_type),
                  field("stimulusDurationS", &MeasurementSettingsMetadata::stimulus_duration_s),
                  field("frameSize", &MeasurementSettingsMetadata::frame_size),
                  field("measurementZMm", &MeasurementSettingsMetadata::measurement_z_mm),
                  field("commandTargetsMm", &MeasurementSettingsMetadata::command_targets_mm),
                  field("repeatsPerPosition", &MeasurementSettingsMetadata::repeats_per_position));

// The devices behind the measurement.
struct HardwareMetadata {
    std::string input_device_name;
    std::string output_device_name;
    std::string bluetooth_device_name;
    std::optional<std::string> array_id;
    std::optional<std::string> board_id;
    std::optional<std::string> firmware_version;
    std::optional<std::string> channel_map_version;
    std::optional<std::string> rig_id;
    bool operator==(const HardwareMetadata&) const = default;
};
KELMO_JSON_RECORD(HardwareMetadata, "HardwareMetadata",
                  field("inputDeviceName", &HardwareMetadata::input_device_name),
                  field("outputDeviceName", &HardwareMetadata::output_device_name),
                  field("bluetoothDeviceName", &HardwareMetadata::bluetooth_device_name),
                  field("arrayId", &HardwareMetadata::array_id),
                  field("boardId", &HardwareMetadata::board_id),
                  field("firmwareVersion", &HardwareMetadata::firmware_version),
                  field("channelMapVersion", &HardwareMetadata::channel_map_version),
                  field("rigId", &HardwareMetadata::rig_id));

// The calibration that corrected the spectra.
struct CalibrationMetadata {
    std::optional<std::string> calibration_id;
    std::optional<std::string> version;
    std::optional<std::string> sha256;
    std::string source_file;
    std::string source_kind;  // "external_cache" or "builtin_fallback"
    std::string asset_name;
    std::optional<std::string> source_path;
    bool operator==(const CalibrationMetadata&) const = default;
};
KELMO_JSON_RECORD(CalibrationMetadata, "CalibrationMetadata",
                  field("calibrationId", &CalibrationMetadata::calibration_id),
                  field("version", &CalibrationMetadata::version),
                  field("sha256", &CalibrationMetadata::sha256),
                  field("sourceFile", &CalibrationMetadata::source_file),
                  field("sourceKind", &CalibrationMetadata::source_kind),
                  field("assetName", &CalibrationMetadata::asset_name),
                  field("sourcePath", &CalibrationMetadata::source_path));

// Who produced the file.
struct ProducerMetadata {
    std::string app_name;
    std::string app_version;
    std::optional<std::string> nuvo_core_version;
    bool operator==(const ProducerMetadata&) const = default;
};
KELMO_JSON_RECORD(ProducerMetadata, "ProducerMetadata", field("appName", &ProducerMetadata::app_name),
                  field("appVersion", &ProducerMetadata::app_version),
                  field("nuvoCoreVersion", &ProducerMetadata::nuvo_core_version));

struct MeasurementMetadata {
    ProducerMetadata producer;
    MeasurementSettingsMetadata measurement;
    HardwareMetadata hardware;
    CalibrationMetadata calibration;
    bool operator==(const MeasurementMetadata&) const = default;
};
KELMO_JSON_RECORD(MeasurementMetadata, "MeasurementMetadata",
                  field("producer", &MeasurementMetadata::producer),
                  field("measurement", &MeasurementMetadata::measurement),
                  field("hardware", &MeasurementMetadata::hardware),
                  field("calibration", &MeasurementMetadata::calibration));

// ---------------------------------------------------------------------------------------------------------
// Result file

// The whole measurement result file.
struct ExportPayload {
    std::optional<std::string> schema_version;
    std::optional<std::string> client_measurement_id;
    std::optional<MeasurementMetadata> metadata;
    Row frequencies;
    double temperature = 0.0;
    Matrix coordinates;  // [x, y, z] in metres per position and array microphone, position-major
    PressureExpected pressures;
    ImpedancePayload impedance;
    ReferenceQuality reference_quality;
    RoomAcoustics room_acoustics;
    Matrix surface_vertices;  // four [x, y, 0.0] corners
    bool operator==(const ExportPayload&) const = default;
};
KELMO_JSON_RECORD(
    ExportPayload, "ExportPayload",
    field("schemaVersion", &ExportPayload::schema_version).omit_when_absent().default_when_short(),
    field("clientMeasurementId", &ExportPayload::client_measurement_id)
        .omit_when_absent()
        .default_when_short(),
    field("metadata", &ExportPayload::metadata).omit_when_absent().default_when_short(),
    field("frequencies", &ExportPayload::frequencies), field("temperature", &ExportPayload::temperature),
    field("coordinates", &ExportPayload::coordinates), field("pressures", &ExportPayload::pressures),
    field("impedance", &ExportPayload::impedance),
    field("referenceQuality", &ExportPayload::reference_quality),
    field("roomAcoustics", &ExportPayload::room_acoustics),
    field("surfaceVertices", &ExportPayload::surface_vertices));

// The rectangle bounding the x and y values of `coordinates`, at height 0.0: [minX, minY, 0], [maxX, minY,
// 0], [maxX, maxY, 0], [minX, maxY, 0]. A NaN coordinate never replaces a number; with no rows the corners
// hold the starting infinities (+inf for the minima, -inf for the maxima).
Matrix surface_vertices(const Matrix& coordinates);

// ---------------------------------------------------------------------------------------------------------
// Golden-case file (read only)

// The measurement configuration behind a golden case.
struct MeasurementConfig {
    std::string profile;
    std::string calibration_serial_last4;
    double fs = 0.0;
    double f0 = 0.0;
    double f1 = 0.0;
    double duration = 0.0;
    Row measurement_z_mm;
    double command_offset_mm = 0.0;
    std::string stimulus_type;
    std::uint64_t repeats_per_pos = 0;
    bool operator==(const MeasurementConfig&) const = default;
};
KELMO_JSON_RECORD(MeasurementConfig, "MeasurementConfig", field("profile", &MeasurementConfig::profile),
                  field("calibration_serial_last4", &MeasurementConfig::calibration_serial_last4),
                  field("fs", &MeasurementConfig::fs), field("f0", &MeasurementConfig::f0),
                  field("f1", &MeasurementConfig::f1), field("duration", &MeasurementConfig::duration),
                  field("measurement_z_mm", &MeasurementConfig::measurement_z_mm),
                  field("command_offset_mm", &MeasurementConfig::command_offset_mm),
                  field("stimulus_type", &MeasurementConfig::stimulus_type),
                  field("repeats_per_pos", &MeasurementConfig::repeats_per_pos));

// The expected alignment lag of each capture, in the order of the captures.
struct AlignmentExpected {
    Row lags;
    bool operator==(const AlignmentExpected&) const = default;
};
KELMO_JSON_RECORD(AlignmentExpected, "AlignmentExpected", field("lags", &AlignmentExpected::lags));

// The results a golden case must reproduce.
struct SyntheticExpected {
    AlignmentExpected alignment;
    PressureExpected pressures;
    ReferenceQuality reference_quality;
    RoomAcoustics room_acoustics;
    ExportPayload export_payload;
    bool operator==(const SyntheticExpected&) const = default;
};
KELMO_JSON_RECORD(SyntheticExpected, "SyntheticExpected", field("alignment", &SyntheticExpected::alignment),
                  field("pressures", &SyntheticExpected::pressures),
                  field("reference_quality", &SyntheticExpected::reference_quality),
                  field("room_acoustics", &SyntheticExpected::room_acoustics),
                  field("export_payload", &SyntheticExpected::export_payload));

// A capture: frames in time order, each frame one value per input channel.
using Capture = std::vector<Row>;

// A synthetic measurement with the results the analysis must reproduce ("case.json").
struct SyntheticCase {
    std::string case_name;
    MeasurementConfig config;
    Row stimulus;
    std::vector<Capture> raw;  // raw[capture][frame][channel], captures repeat-major
    Row target_frequencies_hz;
    Row calibration_frequencies_hz;
    std::vector<std::vector<ComplexValue>>
        scomplex;  // one row per calibration frequency, one value per channel
    SyntheticExpected expected;
    bool operator==(const SyntheticCase&) const = default;
};
KELMO_JSON_RECORD(SyntheticCase, "SyntheticCase", field("case_name", &SyntheticCase::case_name),
                  field("config", &SyntheticCase::config), field("stimulus", &SyntheticCase::stimulus),
                  field("raw", &SyntheticCase::raw),
                  field("target_frequencies_hz", &SyntheticCase::target_frequencies_hz),
                  field("calibration_frequencies_hz", &SyntheticCase::calibration_frequencies_hz),
                  field("scomplex", &SyntheticCase::scomplex), field("expected", &SyntheticCase::expected));

}  // namespace kelmo
