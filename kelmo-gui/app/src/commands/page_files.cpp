#include "kelmo/gui/page_files.hpp"

#include "kelmo/core/debug_text.hpp"
#include "kelmo/core/path_text.hpp"
#include "kelmo/gui/local_store.hpp"
#include "kelmo/gui/shell.hpp"
#include "kelmo/hw/measurement.hpp"

namespace kelmo::gui {

Result<hw::ReadOnlyFile> open_page_file(const App& app, std::string_view path) {
    TRY(check_path_has_no_nul("path", path));
    bool allowed = hw::written_inspection_preview(path);
    if (!allowed) {
        if (const LocalStore* store = app.try_state<LocalStore>()) allowed = TRY(store->lists_file(path));
    }
    if (!allowed) return fail(debug_text(path) + " is not an inspection preview or a pool file");
    auto file = hw::ReadOnlyFile::open(path);
    if (!file) return fail("reading " + line_text(path) + " failed: " + file.error().message());
    return std::move(*file);
}

}  // namespace kelmo::gui
