/*
 * Runs a synthetic case and renders its payload as JSON before opening the file, so a failed run
 * leaves an existing file untouched.
 */
#include "export.hpp"

#include <cerrno>
#include <cstdio>
#include <memory>

#include "analysis_helpers.hpp"
#include "kelmo/core/debug_text.hpp"
#include "kelmo/core/synthetic.hpp"

namespace kelmo {

Status write_export(const std::filesystem::path& path, const SyntheticCase& golden_case) {
    const ExportPayload payload = TRY(run_synthetic_pipeline(golden_case));
    const std::string text = json::write_pretty(payload);
    auto failure = [&] {
        return fail(Error(analysis_detail::errno_text(errno)).context("writing " + line_text(path.native())));
    };
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "wb"), &std::fclose);
    if (!file) return failure();
    if (std::fwrite(text.data(), 1, text.size(), file.get()) != text.size()) return failure();
    // Buffered data may fail to reach the disk only at closing, so the result is checked;
    // release() keeps the unique_ptr from closing twice.
    if (std::fclose(file.release()) != 0) return failure();
    return {};
}

}  // namespace kelmo
