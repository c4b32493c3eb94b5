/*
 * Lists, validates and exports golden cases kept as JSON files. Each case is read and parsed by
 * one helper, whose errors carry the path, and then becomes a summary, a validation report or the
 * payload of a synthetic run. The calls that cover a whole root discover its files first and give
 * up at the first error. The only state kept between calls is a flag that limits a debug line.
 */
#include "kelmo/gui/golden_cases.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <thread>

#include "commands/command_args.hpp"
#include "kelmo/core/debug_text.hpp"
#include "kelmo/core/profiles.hpp"
#include "kelmo/core/synthetic.hpp"
#include "kelmo/core/utf8.hpp"
#include "kelmo/core/validate.hpp"
#include "kelmo/hw/child_reaper.hpp"
#include "kelmo/hw/file_text.hpp"
#include "kelmo/hw/platform_paths.hpp"

#include "commands/user_file_text.hpp"
#include "kelmo/gui/engine_status.hpp"

namespace kelmo::gui {

using detail::read_utf8_text;

namespace {

ValidationReportDto to_dto(ValidationReport report) {
    return {std::move(report.name), report.passed, std::move(report.details)};
}

// The analysis's `read_case`, with the same "reading <path>" / "parsing <path>" contexts, on that reader.
Result<SyntheticCase> read_case_file(const std::filesystem::path& case_path) {
    const std::string text =
        TRY_CONTEXT(read_utf8_text(case_path), "reading " + line_text(case_path.native()));
    return TRY_CONTEXT(json::read<SyntheticCase>(text), "parsing " + line_text(case_path.native()));
}

}  // namespace

Result<GoldenCaseSummary> summarize_case(const std::filesystem::path& case_path) {
    SyntheticCase golden = TRY(read_case_file(case_path));
    // The values are matched to fields by position, so their order must follow the struct's
    // declaration.
    return GoldenCaseSummary{path_text(case_path),
                             std::move(golden.case_name),
                             std::move(golden.config.profile),
                             golden.config.fs,
                             std::move(golden.config.measurement_z_mm),
                             golden.config.repeats_per_pos};
}

Result<std::vector<GoldenCaseSummary>> list_golden_cases(const std::filesystem::path& root,
                                                         const LineSink& debug) {
    // Most users have no golden cases at all: a root without the folder lists none.
    const std::filesystem::path folder = root / "golden_cases";
    std::error_code ec;
    // `exists` answers false for a missing folder and for a failed lookup alike; only the failure
    // sets `ec`, and it goes on to the discovery below instead of passing for an empty list.
    if (!std::filesystem::exists(folder, ec) && !ec) {
        if (debug) debug("no golden-case folder at " + folder.string() + "; the case list is empty");
        return std::vector<GoldenCaseSummary>{};
    }
    std::vector<GoldenCaseSummary> out;
    // One unreadable case fails the whole list.
    for (const auto& file : TRY(discover_case_files(root))) out.push_back(TRY(summarize_case(file)));
    return out;
}

Result<std::vector<GoldenCaseSummary>> list_golden_cases(const std::filesystem::path& root) {
    // The page asks at every start; the missing folder is worth one debug line per process.
    static std::atomic<bool> said{false};
    // `exchange` returns the old value, so even with concurrent calls just one prints. The view
    // need not end in a null, so its length is passed along.
    return list_golden_cases(root, [](std::string_view line) {
        if (!said.exchange(true))
            std::fprintf(stderr, "debug: %.*s\n", static_cast<int>(line.size()), line.data());
    });
}

// A report with `passed` false is still a successful result; errors come from reading the case or
// from a validation that could not give a report.
Result<ValidationReportDto> validate_case_command(const std::filesystem::path& case_path) {
    return to_dto(TRY(validate_case(TRY(read_case_file(case_path)))));
}

Result<std::vector<ValidationReportDto>> validate_all_command(const std::filesystem::path& root) {
    std::vector<ValidationReportDto> out;
    // Failed reports are collected like passed ones and do not stop the loop.
    for (const auto& file : TRY(discover_case_files(root))) out.push_back(TRY(validate_case_command(file)));
    return out;
}

Result<std::string> export_json_command(const std::string& case_path, const std::string& out_path) {
    SyntheticCase golden = TRY(read_case_file(case_path));
    const ExportPayload payload = TRY(run_synthetic_pipeline(golden));
    // Reached only once the case is read and the pipeline has succeeded, so an earlier failure
    // leaves the output path untouched.
    TRY_CONTEXT(hw::write_regular_file_text(out_path, json::write_pretty(payload)),
                "writing " + line_text(out_path));
    return out_path;
}

}  // namespace kelmo::gui
