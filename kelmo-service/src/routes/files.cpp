// The users' stored files: upload (multipart, the part "file" and an optional "folder"), list, text, bytes
// and deletion. A file's path is its owner's name, the folder and the file name.

#include <fmt/format.h>

#include "kelmo/core/ascii.hpp"
#include "multipart.hpp"
#include "routes/routes.hpp"
#include "stored_files.hpp"

namespace kelmo::service {
namespace {

// Keeps each stored file as a row in the files table plus a blob that is found by the digest in
// that row. Upload writes the blob first and the row second, while deletion removes the row first
// and offers the blob for collection second, so a row is not left pointing at bytes that were
// never stored or are already gone. Listing and deletion are limited to the caller's own rows, and
// reading hands the caller to open_file together with the path.
Checked<Answer> list_files(Context& ctx) {
    auto caller = TRY(require_session(ctx));
    // An absent kind is bound as NULL, which switches that condition of the query off.
    const auto kind = ctx.request.query_value("kind");
    auto list = TRY(ctx.db().read([&](Connection& sql) -> Checked<std::vector<FileView>> {
        auto rows =
            TRY(sql.query("SELECT f.name AS name, f.folder AS folder, f.path AS path, f.size AS size, "
                          "f.content_type AS content_type, f.kind AS kind, u.username AS owner_username, "
                          "f.created_at AS created_at, f.modified_at AS modified_at FROM files f JOIN users "
                          "u ON u.id = f.owner_id "
                          "WHERE f.owner_id = ?1 AND (?2 IS NULL OR f.kind = ?2) ORDER BY f.id",
                          caller.user_id, kind));
        std::vector<FileView> out;
        while (TRY(rows.next()))
            out.push_back({rows.text("name"), rows.optional_text("folder"), rows.text("path"),
                           rows.integer("size"), rows.optional_text("content_type"), rows.text("kind"),
                           rows.text("owner_username"), rows.text("created_at"), rows.text("modified_at")});
        return out;
    }));
    return record_answer(200, list);
}

Checked<Answer> upload_file(Context& ctx) {
    auto caller = TRY(require_session(ctx));
    TRY(require_form(ctx.request));
    const auto* part = ctx.request.part("file");
    if (!part) return refuse(400, "Bad request", "The part file is required.");
    const auto* folder_part = ctx.request.part("folder");
    // A folder of spaces only counts as none, so it adds no segment to the path and is stored as
    // NULL.
    const std::string folder(folder_part ? trim_ascii_space(folder_part->bytes) : std::string_view{});
    const std::string name = part->file_name.empty() ? "upload.bin" : part->file_name;
    // User "anna" sending "a.wav" with the folder "scans" gets the path "anna/scans/a.wav", and
    // without a folder "anna/a.wav".
    NewFile file{fmt::format("{}/{}{}", caller.username, folder.empty() ? "" : folder + "/", name), name,
                 folder.empty() ? std::nullopt : std::optional(folder),
                 part->content_type.empty() ? std::nullopt : std::optional(part->content_type), part->bytes};
    auto blobs = TRY(blobs_of(ctx));
    // The bytes go in before the transaction because the row needs their digest.
    const auto hex = TRY(blobs.put(part->bytes));
    const auto now = ctx.now_text();
    auto outcome = ctx.db().transaction(
        [&](Connection& sql) { return store_file(sql, blobs, caller.user_id, file, hex, now); });
    // The outcome is deliberately not unwrapped with TRY above: a failed transaction must still
    // reach this call, which knows the digest of the blob that no row may have come to name.
    auto stored = TRY(forget_unnamed_blob(ctx.db(), blobs, hex, std::move(outcome)));
    // When the upload took the place of an earlier file, the old digest is handed over only now,
    // after the new row is in place.
    if (stored.replaced) TRY(collect_blob(ctx.db(), blobs, *stored.replaced));
    return record_answer(200, stored.view);
}

// Both variants find and open the file the same way and differ only in the content type they
// announce. The flag is captured by value because the handler outlives this call.
Handler read_route(bool as_text) {
    return [as_text](Context& ctx) -> Checked<Answer> {
        auto caller = TRY(require_session(ctx));
        auto blobs = TRY(blobs_of(ctx));
        auto file = TRY(open_file(ctx.db(), blobs, caller, ctx.request.query_value("path").value_or("")));
        Answer answer;
        answer.file = std::move(file.source);
        answer.content_type =
            as_text ? "text/plain; charset=utf-8" : file.content_type.value_or("application/octet-stream");
        return answer;
    };
}

Checked<Answer> delete_file(Context& ctx) {
    auto caller = TRY(require_session(ctx));
    const auto path = ctx.request.query_value("path").value_or("");
    // The digest has to be read before the row goes, since it is needed afterwards to find the
    // blob. Both statements name the owner, so another user's path gives 404.
    auto hex = TRY(ctx.db().transaction([&](Connection& sql) -> Checked<std::string> {
        auto row = TRY(sql.query("SELECT sha256 AS sha256 FROM files WHERE owner_id = ? AND path = ?",
                                 caller.user_id, path));
        if (!TRY(row.next())) return refuse(404, "File not found");
        auto digest = row.text("sha256");
        TRY(sql.run("DELETE FROM files WHERE owner_id = ? AND path = ?", caller.user_id, path));
        return digest;
    }));
    auto blobs = TRY(blobs_of(ctx));
    // Runs after the transaction, when this row no longer counts as a use of the blob.
    TRY(collect_blob(ctx.db(), blobs, hex));
    return no_content();
}

}  // namespace

void register_files_routes(Routes& routes) {
    routes.add("GET", "files", list_files);
    routes.add("DELETE", "files", delete_file);
    routes.add("POST", "files/upload", upload_file);
    routes.add("GET", "files/content", read_route(true));
    routes.add("GET", "files/raw", read_route(false));
}

}  // namespace kelmo::service
