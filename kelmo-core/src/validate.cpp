/*
 * Checks a synthetic case by recomputing its results and comparing them with the expected values
 * stored in it. The checks write PASS or FAIL lines to one shared report through push, and a
 * failed check does not stop those after it. An error that prevents the computation is different:
 * it is returned through TRY, and the caller then gets no report. Differences are reduced to a
 * single worst error, where infinity stands for mismatched shapes and NaN for nothing comparable,
 * and each check decides for itself what NaN means.
 */
#include "kelmo/core/validate.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "kelmo/core/alignment.hpp"
#include "kelmo/core/debug_text.hpp"
#include "kelmo/core/profiles.hpp"
#include "kelmo/core/synthetic.hpp"

namespace kelmo {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// An error value with six decimals; "inf" and "NaN" for the others.
std::string error_text(double e) {
    if (std::isnan(e)) return "NaN";
    if (std::isinf(e)) return e > 0 ? "inf" : "-inf";
    return fmt::format("{:.6f}", e);
}

// Largest absolute difference over the pairs where both values are finite; +inf for unequal lengths, NaN
// when no pair is finite on both sides.
double max_abs_error(const std::vector<double>& expected, const std::vector<double>& computed) {
    if (expected.size() != computed.size()) return kInf;
    // NaN marks that no pair has been compared yet, so the first finite pair replaces it whatever
    // its size. Expected {1, NaN, 3} against {1.5, 2, 3.25} gives 0.5, with the middle pair left
    // out.
    double worst = kNaN;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (!std::isfinite(expected[i]) || !std::isfinite(computed[i])) continue;
        const double e = std::fabs(expected[i] - computed[i]);
        if (std::isnan(worst) || e > worst) worst = e;
    }
    return worst;
}

// Largest difference relative to the expected value, or +inf as soon as the row counts or the
// lengths of two rows differ. Expected 2.0 against 2.01 gives 0.005.
double relative_part_error(const Matrix& expected, const Matrix& computed) {
    if (expected.size() != computed.size()) return kInf;
    double worst = 0.0;
    for (std::size_t r = 0; r < expected.size(); ++r) {
        if (expected[r].size() != computed[r].size()) return kInf;
        for (std::size_t j = 0; j < expected[r].size(); ++j) {
            const double e = expected[r][j];
            // The floor of 1e-12 avoids dividing by zero where the expected value is 0: a computed
            // 1e-15 there counts as an error of 0.001.
            const double rel = std::fabs(e - computed[r][j]) / std::fmax(std::fabs(e), 1e-12);
            // A NaN on either side or an infinite expected value makes the ratio NaN and adds
            // nothing. An infinite computed value against a finite expected one gives inf and is
            // kept.
            if (std::isnan(rel)) continue;
            worst = std::fmax(worst, rel);
        }
    }
    return worst;
}

}  // namespace

void push(ValidationReport& report, bool ok, const std::string& message) {
    report.details.push_back((ok ? "PASS " : "FAIL ") + message);
    // The flag is cleared here and not set again by a later success, so one failure decides the
    // report whatever the order of the checks.
    if (!ok) report.passed = false;
}

// Turns a failed report into an error for callers that need just the verdict; the individual lines
// stay in report.details.
Status ensure_passed(const ValidationReport& report) {
    if (report.passed) return {};
    return fail("validation failed for " + line_text(report.name));
}

void validate_stimulus(const SyntheticCase& golden_case, ValidationReport& report) {
    const std::uint64_t expected = sample_count(golden_case.config.duration, golden_case.config.fs);
    const std::uint64_t actual = golden_case.stimulus.size();
    push(report, actual == expected, fmt::format("stimulus sample count: {} vs {}", actual, expected));
}

// For a single check: the workspace lives for this call, so its buffers are not reused afterwards.
Status validate_alignment(const SyntheticCase& golden_case, ValidationReport& report, WorkerPool& pool) {
    AnalysisWorkspace workspace;
    return validate_alignment(golden_case, report, pool, workspace);
}

Status validate_alignment(const SyntheticCase& golden_case, ValidationReport& report, WorkerPool& pool,
                          AnalysisWorkspace& workspace) {
    const MeasurementProfile profile = TRY(measurement_profile(golden_case.config.profile));
    // The captures are checked against the profile before signal_align receives them and the
    // reference channel.
    TRY(check_case_captures(golden_case, profile));
    const AlignedCaptures aligned = signal_align(golden_case.raw, profile.ref_channel, pool, workspace);
    const double error = max_abs_error(golden_case.expected.alignment.lags, aligned.lags);
    // A NaN error fails here, because NaN < 0.1 is false: a case without one finite pair of lags
    // does not pass.
    push(report, error < 0.1, "alignment max lag error: " + error_text(error) + " samples");
    return {};
}

void validate_export_shape(const ExportPayload& expected, const ExportPayload& computed,
                           ValidationReport& report) {
    push(report, expected.frequencies.size() == computed.frequencies.size(), "frequency count exact");
    push(report, expected.coordinates.size() == computed.coordinates.size(), "coordinate row count exact");
    const auto& e = expected.pressures.real;
    const auto& c = computed.pressures.real;
    // Looks at the row count and the first row of the real part; the empty test protects e[0].
    // Differences in later rows or in the imaginary part show up in validate_pressure, whose error
    // becomes infinite.
    const bool pressure_shape = e.size() == c.size() && (e.empty() || e[0].size() == c[0].size());
    push(report, pressure_shape, "pressure matrix shape exact");
    const bool quality_shape =
        expected.reference_quality.frequencies_hz.size() ==
            computed.reference_quality.frequencies_hz.size() &&
        expected.reference_quality.snr_db.size() == computed.reference_quality.snr_db.size();
    push(report, quality_shape, "referenceQuality shape exact");
}

void validate_pressure(const ExportPayload& expected, const ExportPayload& computed,
                       ValidationReport& report) {
    // Neither operand can be NaN, as relative_part_error starts from 0 and skips NaN ratios, so
    // the larger of the two is the true worst error.
    const double error = std::fmax(relative_part_error(expected.pressures.real, computed.pressures.real),
                                   relative_part_error(expected.pressures.imag, computed.pressures.imag));
    push(report, error < 0.01, "pressure component relative error: " + error_text(error));
}

void validate_acoustics(const ExportPayload& expected, const ExportPayload& computed,
                        ValidationReport& report) {
    const double drr = max_abs_error(expected.room_acoustics.drr_db, computed.room_acoustics.drr_db);
    // NaN passes here, unlike in the alignment check: a stimulus other than a sweep has no finite
    // ratios to compare. Lists of different length give inf and still fail.
    push(report, drr < 0.5 || std::isnan(drr), "DRR max error: " + error_text(drr) + " dB");

    const auto& e = expected.reference_quality.snr_db;
    const auto& c = computed.reference_quality.snr_db;
    // Starts at 0, so rows without a comparable pair are skipped and a table made up of such rows
    // passes with an error of 0.
    double snr = 0.0;
    if (e.size() != c.size()) {
        snr = kInf;
    } else {
        for (std::size_t r = 0; r < e.size(); ++r) {
            const double row = max_abs_error(e[r], c[r]);
            if (!std::isnan(row)) snr = std::fmax(snr, row);
        }
    }
    push(report, snr < 1.0 || std::isnan(snr), "SNR max error: " + error_text(snr) + " dB");
}

Result<ValidationReport> validate_case(const std::filesystem::path& case_path) {
    return validate_case(TRY(read_case(case_path)));
}

Result<ValidationReport> validate_case(const SyntheticCase& golden_case) {
    ValidationReport report;
    report.name = golden_case.case_name;
    validate_stimulus(golden_case, report);
    // The alignment check and the pipeline run one after the other on the same captures: the second reuses
    // the first's buffers.
    WorkerPool serial(1);
    AnalysisWorkspace workspace;
    TRY(validate_alignment(golden_case, report, serial, workspace));
    // The whole pipeline is run once and its payload serves the three checks below.
    const ExportPayload computed = TRY(run_synthetic_pipeline(golden_case, serial, workspace));
    const ExportPayload& expected = golden_case.expected.export_payload;
    validate_export_shape(expected, computed, report);
    validate_pressure(expected, computed, report);
    validate_acoustics(expected, computed, report);
    return report;
}

}  // namespace kelmo
