#pragma once
// The users' stored files: a record per owner and path in the database (name, folder, type, size, times, the
// digest of the bytes) and the bytes once per content in the service folder's `files/`.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "file_blobs.hpp"
#include "kelmo/core/json.hpp"
#include "kelmo/service/answer.hpp"
#include "kelmo/service/context.hpp"
#include "kelmo/service/db.hpp"

namespace kelmo::service {

struct FileView {
    std::string name;
    std::optional<std::string> folder;
    std::string path;
    std::int64_t size = 0;
    std::optional<std::string> content_type;
    std::string kind;
    std::string owner_username;
    std::string created_at;
    std::string modified_at;
};
KELMO_JSON_RECORD(FileView, "FileView", field("name", &FileView::name), field("folder", &FileView::folder),
                  field("path", &FileView::path), field("size", &FileView::size),
                  field("contentType", &FileView::content_type), field("kind", &FileView::kind),
                  field("ownerUsername", &FileView::owner_username),
                  field("createdAt", &FileView::created_at), field("modifiedAt", &FileView::modified_at));

// The blobs of the service whose folder the context names.
Result<FileBlobs> blobs_of(const Context& ctx);

struct NewFile {
    std::string path;
    std::string name;
    std::optional<std::string> folder;
    std::optional<std::string> content_type;
    std::string_view bytes;
};

// The record of a file stored by `store_file`, and the digest of the bytes it replaced (if any), for
// `collect_blob` once the transaction is over.
struct StoredFile {
    FileView view;
    std::optional<std::string> replaced;
};

// Inside a transaction: the record of `owner_id`'s file at `file.path`, made or replaced. The bytes were
// put with `FileBlobs::put` before (`hex`); they are put again when a deletion removed them meanwhile.
Checked<StoredFile> store_file(Connection& sql, const FileBlobs& blobs, std::int64_t owner_id,
                               const NewFile& file, const std::string& hex, std::string_view now);

// Removes the bytes of `hex` when no record names them any more (a transaction of its own, so that no
// upload of the same bytes is between its check and its removal).
Status collect_blob(Db& db, const FileBlobs& blobs, const std::string& hex);

// Who may read a stored file: its owner, and whoever sees a measurement that names its path (as source, BLE
// payload or photo) with the grant of that file's owner, which a record gets only when its writer could read
// the file as they named it (`file_grant`). No other file of anybody's is given.
struct ReadableFile {
    std::int64_t owner_id = 0;
    std::string sha256;
    std::optional<std::string> content_type;
};
// The file at `path` the caller may read (their own first), if any.
Result<std::optional<ReadableFile>> readable_file(Connection& sql, const Caller& caller,
                                                  std::string_view path);

// The grant a record's path member gets from its writer: the owner of the file at `path` the writer may
// read, none for no path (or an empty one), 400 naming the member when the writer may read no stored file
// there.
Checked<std::optional<std::int64_t>> file_grant(Connection& sql, const Caller& writer,
                                                std::string_view member,
                                                const std::optional<std::string>& path);

// The outcome of the transaction that was to name the bytes of `hex` put just before it: when it failed (a
// full disk, a refusal), bytes that no record names are not kept either.
template <class T>
Checked<T> forget_unnamed_blob(Db& db, const FileBlobs& blobs, const std::string& hex, Checked<T> outcome) {
    if (!outcome) (void)collect_blob(db, blobs, hex);
    return outcome;
}

// The bytes and type of the file at `path` the caller may read, else 404 "File not found".
struct FileBytes {
    std::string bytes;
    std::optional<std::string> content_type;
};
Checked<FileBytes> read_file(Db& db, const FileBlobs& blobs, const Caller& caller, std::string_view path);

// The same file open for sending from disk: a large one is never held whole.
struct FileToSend {
    std::shared_ptr<const loopback::FileSource> source;
    std::optional<std::string> content_type;
};
Checked<FileToSend> open_file(Db& db, const FileBlobs& blobs, const Caller& caller, std::string_view path);

}  // namespace kelmo::service
