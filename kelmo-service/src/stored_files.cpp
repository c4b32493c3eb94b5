/*
 * Keeps file records in SQL and their bytes in blobs addressed by digest, and decides who may read
 * them. Storing replaces the record at an owner's path and reports the digest it displaced, which
 * is collected in a later transaction if no record names it. Opening, reading and granting all go
 * through one access query, so they agree on which file a path means for a caller.
 */
#include "stored_files.hpp"

#include <fmt/format.h>

#include "project_access.hpp"

namespace kelmo::service {

Result<FileBlobs> blobs_of(const Context& ctx) {
    return FileBlobs::open(ctx.folder() / "files");
}

Checked<StoredFile> store_file(Connection& sql, const FileBlobs& blobs, std::int64_t owner_id,
                               const NewFile& file, const std::string& hex, std::string_view now) {
    // A deletion of the last record of these bytes may have removed them since they were put.
    if (!blobs.has(hex)) TRY(blobs.put(file.bytes));
    StoredFile stored;
    auto old = TRY(
        sql.query("SELECT sha256 AS sha256 FROM files WHERE owner_id = ? AND path = ?", owner_id, file.path));
    // The old digest must be read before the DELETE below. Storing the same content again leaves
    // `replaced` empty, because the new record still names that digest.
    if (TRY(old.next()) && old.text("sha256") != hex) stored.replaced = old.text("sha256");
    // A file without a content type is a "file"; "image/png" gives "image". The prefix is compared
    // case-sensitively.
    const std::string kind = file.content_type && file.content_type->starts_with("image/") ? "image" : "file";
    // Removes nothing on a first store. On a replacement the old row goes entirely, so its
    // creation time is not carried over.
    TRY(sql.run("DELETE FROM files WHERE owner_id = ? AND path = ?", owner_id, file.path));
    TRY(sql.run(
        "INSERT INTO files (owner_id, path, name, folder, kind, content_type, size, sha256, created_at, "
        "modified_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        owner_id, file.path, file.name, file.folder, kind, file.content_type,
        static_cast<std::int64_t>(file.bytes.size()), hex, now, now));
    auto owner = TRY(sql.query("SELECT username AS username FROM users WHERE id = ?", owner_id));
    TRY(owner.next());
    // Built from the values just inserted instead of reading the row back; both times are `now`.
    stored.view = FileView{file.name,
                           file.folder,
                           file.path,
                           static_cast<std::int64_t>(file.bytes.size()),
                           file.content_type,
                           kind,
                           owner.text("username"),
                           std::string(now),
                           std::string(now)};
    return stored;
}

Status collect_blob(Db& db, const FileBlobs& blobs, const std::string& hex) {
    return db.transaction([&](Connection& sql) -> Status {
        // One row is enough to keep the bytes: if two owners stored the same content and one
        // record goes, the other still names the digest.
        auto named = TRY(sql.query("SELECT 1 FROM files WHERE sha256 = ? LIMIT 1", hex));
        if (!TRY(named.next())) blobs.remove(hex);
        return {};
    });
}

Result<std::optional<ReadableFile>> readable_file(Connection& sql, const Caller& caller,
                                                  std::string_view path) {
    // ?1 is the caller, ?2 is 1 for an admin and 0 otherwise, and ?3 is the path; the numbers let
    // the condition inserted at {0} reuse them. Each EXISTS matches the owner as well as the path,
    // so a measurement granted owner 3's "a.csv" does not open owner 5's file of that name. The
    // LEFT JOINs keep measurements without a project. In the ordering, the caller's own row
    // compares as 1 and comes before the others' 0.
    auto row = TRY(sql.query(
        fmt::format(
            "SELECT f.owner_id AS owner_id, f.sha256 AS sha256, f.content_type AS content_type FROM files f "
            "WHERE f.path = ?3 AND (f.owner_id = ?1 "
            "OR EXISTS (SELECT 1 FROM measurements m LEFT JOIN projects p ON p.id = m.project_id "
            "WHERE m.source_data_path = f.path AND m.source_file_owner_id = f.owner_id AND {0}) "
            "OR EXISTS (SELECT 1 FROM measurements m LEFT JOIN projects p ON p.id = m.project_id "
            "WHERE m.ble_payload_path = f.path AND m.ble_payload_file_owner_id = f.owner_id AND {0}) "
            "OR EXISTS (SELECT 1 FROM measurement_photos ph JOIN measurements m ON m.id = ph.measurement_id "
            "LEFT JOIN projects p ON p.id = m.project_id "
            "WHERE ph.file_path = f.path AND ph.file_owner_id = f.owner_id AND {0})) "
            "ORDER BY f.owner_id = ?1 DESC LIMIT 1",
            kSeesMeasurement),
        caller.user_id, caller.role == Role::Admin ? 1 : 0, path));
    // A path that does not exist and one the caller may not read give the same empty result, so
    // the 404 does not reveal which it was.
    if (!TRY(row.next())) return std::nullopt;
    return ReadableFile{row.integer("owner_id"), row.text("sha256"), row.optional_text("content_type")};
}

Checked<std::optional<std::int64_t>> file_grant(Connection& sql, const Caller& writer,
                                                std::string_view member,
                                                const std::optional<std::string>& path) {
    if (!path || path->empty()) return std::nullopt;
    // The check runs with the writer's rights, so a record cannot pass on a file its writer could
    // not read. If the writer has a file of their own at the path, that one is granted.
    auto file = TRY(readable_file(sql, writer, *path));
    if (!file)
        return refuse(400, "Bad request", fmt::format("{} names no stored file you may read.", member));
    return file->owner_id;
}

// Opened inside the transaction: a blob that is collected after it stays readable through its descriptor.
Checked<FileToSend> open_file(Db& db, const FileBlobs& blobs, const Caller& caller, std::string_view path) {
    return db.transaction([&](Connection& sql) -> Checked<FileToSend> {
        auto file = TRY(readable_file(sql, caller, path));
        if (!file) return refuse(404, "File not found");
        return FileToSend{TRY(blobs.source(file->sha256)), std::move(file->content_type)};
    });
}

Checked<FileBytes> read_file(Db& db, const FileBlobs& blobs, const Caller& caller, std::string_view path) {
    return db.transaction([&](Connection& sql) -> Checked<FileBytes> {
        auto file = TRY(readable_file(sql, caller, path));
        if (!file) return refuse(404, "File not found");
        // The bytes are read in full before the transaction ends, as no open descriptor would keep
        // them available afterwards.
        return FileBytes{TRY(blobs.read(file->sha256)), std::move(file->content_type)};
    });
}

}  // namespace kelmo::service
