#include "kelmo/service/db.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <cerrno>
#include <stdexcept>
#include <vector>

#include "kelmo/service/answer.hpp"

#include "schema.hpp"

namespace kelmo::service {
namespace {

// SQLite reports a full disk as SQLITE_FULL, and as an I/O error when a flush finds no room.
bool disk_is_full(sqlite3* db, int rc) {
    const int error = sqlite3_system_errno(db);
    return (rc & 0xff) == SQLITE_FULL ||
           ((rc & 0xff) == SQLITE_IOERR && (error == ENOSPC || error == EDQUOT));
}

// A refused change is told by its code, whatever words this SQLite version gives it.
ErrorKind kind_of(int rc) {
    return (rc & 0xff) == SQLITE_CONSTRAINT ? ErrorKind::Constraint : ErrorKind::Other;
}

std::unexpected<Error> sqlite_failure(sqlite3* db, std::string_view what) {
    const int rc = sqlite3_extended_errcode(db);
    if (disk_is_full(db, rc)) return fail(disk_full(std::string(what)));
    return fail(kind_of(rc), fmt::format("{}: {}", what, sqlite3_errmsg(db)));
}

Status checked(sqlite3* db, int rc, std::string_view what) {
    if (rc == SQLITE_OK) return {};
    return sqlite_failure(db, what);
}

}  // namespace

Statement::~Statement() {
    if (stmt_) sqlite3_finalize(stmt_);
}

Status Statement::bind(int index, std::int64_t value) {
    return checked(db_, sqlite3_bind_int64(stmt_, index, value), "binding a parameter");
}
Status Statement::bind(int index, double value) {
    return checked(db_, sqlite3_bind_double(stmt_, index, value), "binding a parameter");
}
Status Statement::bind(int index, std::string_view value) {
    return checked(
        db_, sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8),
        "binding a parameter");
}
Status Statement::bind(int index, Blob value) {
    return checked(
        db_, sqlite3_bind_blob64(stmt_, index, value.bytes.data(), value.bytes.size(), SQLITE_TRANSIENT),
        "binding a parameter");
}
Status Statement::bind(int index, std::nullopt_t) {
    return checked(db_, sqlite3_bind_null(stmt_, index), "binding a parameter");
}

Result<bool> Statement::next() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return sqlite_failure(db_, fmt::format("running \"{}\"", sqlite3_sql(stmt_)));
}

bool Statement::is_null(int column) const {
    return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}
std::int64_t Statement::integer(int column) const {
    return sqlite3_column_int64(stmt_, column);
}
double Statement::real(int column) const {
    return sqlite3_column_double(stmt_, column);
}
std::string Statement::text(int column) const {
    return std::string(text_view(column));
}
std::string_view Statement::text_view(int column) const {
    const auto* bytes = static_cast<const char*>(sqlite3_column_blob(stmt_, column));
    auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column));
    return bytes ? std::string_view(bytes, size) : std::string_view();
}
std::optional<std::string> Statement::optional_text(int column) const {
    if (is_null(column)) return std::nullopt;
    return text(column);
}
std::optional<std::int64_t> Statement::optional_integer(int column) const {
    if (is_null(column)) return std::nullopt;
    return integer(column);
}
std::optional<double> Statement::optional_real(int column) const {
    if (is_null(column)) return std::nullopt;
    return real(column);
}

int Statement::column(std::string_view name) const {
    const int count = sqlite3_column_count(stmt_);
    for (int i = 0; i < count; ++i)
        if (const char* found = sqlite3_column_name(stmt_, i); found && name == found) return i;
    throw std::logic_error(fmt::format("\"{}\" has no column {}", sqlite3_sql(stmt_), name));
}

Status Connection::execute(std::string_view sql) {
    std::string text(sql);
    char* message = nullptr;
    int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
    if (rc == SQLITE_OK) return {};
    std::string reason = message ? message : sqlite3_errstr(rc);
    sqlite3_free(message);
    if (disk_is_full(db_, rc)) return fail(disk_full(reason));
    return fail(kind_of(rc), reason);
}

Result<Statement> Connection::prepare(std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) return sqlite_failure(db_, fmt::format("preparing \"{}\"", sql));
    return Statement(db_, stmt);
}

std::int64_t Connection::last_insert_id() const {
    return sqlite3_last_insert_rowid(db_);
}

int Connection::changes() const {
    return sqlite3_changes(db_);
}

// The reading connections: opened when a read finds none idle, so there are as many as reads ever ran at
// once.
struct Db::Readers {
    std::filesystem::path file;
    std::mutex mutex;
    std::vector<sqlite3*> idle;
    ~Readers() {
        for (sqlite3* handle : idle) sqlite3_close_v2(handle);
    }
};

Db::ReaderLease::~ReaderLease() {
    if (!handle) return;
    std::lock_guard lock(readers->mutex);
    readers->idle.push_back(handle);
}

Db::Db(sqlite3* db, std::filesystem::path file) : db_(db), file_(std::move(file)) {}

namespace {

// No mutex of SQLite's own: a connection is used by one thread at a time (the writer under `mutex_`, a reader
// while it is leased), and SQLite's lock around every column read was a fifth of a long listing's time.
Result<sqlite3*> open_connection(const std::filesystem::path& file) {
    const std::string name = file.string();
    sqlite3* handle = nullptr;
    int rc = sqlite3_open_v2(name.c_str(), &handle,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_close_v2(handle);
        return fail(fmt::format("opening the service database {}: {}", name, sqlite3_errstr(rc)));
    }
    sqlite3_busy_timeout(handle, 5000);
    sqlite3_extended_result_codes(handle, 1);
    return handle;
}

}  // namespace

Result<std::unique_ptr<Db>> Db::open_as_it_is(const std::filesystem::path& file) {
    auto handle = TRY(open_connection(file));
    return std::unique_ptr<Db>(new Db(handle, file));
}

Status Db::allow_readers() {
    auto readers = std::make_unique<Readers>();
    readers->file = file_;
    readers_ = std::move(readers);
    // One reader up front, so that a file the service cannot open twice is refused at start, not at a read.
    auto first = TRY(lease_reader());
    return {};
}

Result<Db::ReaderLease> Db::lease_reader() {
    {
        std::lock_guard lock(readers_->mutex);
        if (!readers_->idle.empty()) {
            sqlite3* handle = readers_->idle.back();
            readers_->idle.pop_back();
            return ReaderLease(readers_.get(), handle);
        }
    }
    auto handle = TRY(open_connection(readers_->file));
    ReaderLease lease(readers_.get(), handle);
    // The same page cache as the writer's, for the same reason; query_only turns a change that slipped into a
    // read into an error instead of a write beside the writer.
    TRY(Connection(handle).execute("PRAGMA query_only=ON; PRAGMA cache_size=-16384;"));
    return lease;
}

Result<std::unique_ptr<Db>> Db::open(const std::filesystem::path& file,
                                     const std::function<Status()>& before_creating) {
    const std::string name = file.string();
    auto db = TRY(open_as_it_is(file));
    Connection sql(db->db_);
    auto damaged = [&](const Error& cause) {
        return fail(
            fmt::format("the service database {} is damaged: {}; it was left as it is (move it away to "
                        "start with an empty one)",
                        name, cause.message()));
    };
    auto foreign = [&](const Error& cause) {
        return fail(
            fmt::format("the service database {} is not this service's: {}; it was left as it is "
                        "(move it away to start with an empty one)",
                        name, cause.message()));
    };
    // Everything up to the migrations only reads, so that a file refused here is left byte for byte.
    // The first read of the file: a file that is not a database fails here ("file is not a database").
    if (auto read = sql.execute("SELECT count(*) FROM sqlite_schema"); !read) return damaged(read.error());
    {
        auto check = TRY(sql.prepare("PRAGMA quick_check"));
        auto row = check.next();
        if (!row) return damaged(row.error());
        // The pragma names its one column after itself.
        if (*row && check.text("quick_check") != "ok") return damaged(Error(check.text("quick_check")));
    }
    auto state = read_schema_state(sql);
    if (!state) return foreign(state.error());
    auto setup = [&](std::string_view pragmas) -> Status {
        if (auto set = sql.execute(pragmas); !set)
            return fail(fmt::format("setting up the service database {}: {}", name, set.error().message()));
        return {};
    };
    if (state->version != current_schema_version()) {
        if (state->empty && before_creating) TRY(before_creating());
        // Foreign keys stay off while tables are made again: SQLite ignores the switch inside a transaction.
        TRY(setup("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"));
        TRY_CONTEXT(db->transaction([&](Connection& work) -> Status {
            // Read again inside the transaction: another process may have migrated it meanwhile.
            auto now = TRY(read_schema_state(work));
            if (now.version == current_schema_version()) return {};
            return migrate(work, now.version);
        }),
                    fmt::format("migrating the service database {}", name));
    }
    // A page cache of 16 MiB holds the records a listing reads, instead of reading them from the file again
    // at every request.
    TRY(
        setup("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON; "
              "PRAGMA cache_size=-16384;"));
    TRY_CONTEXT(db->allow_readers(), fmt::format("setting up the service database {}", name));
    return db;
}

Result<std::int64_t> Db::data_version() {
    std::lock_guard lock(mutex_);
    auto row = TRY(Connection(db_).prepare("PRAGMA data_version"));
    if (!TRY(row.next())) return fail("PRAGMA data_version gave no row");
    return row.integer("data_version");
}

Db::~Db() {
    readers_.reset();
    if (db_) sqlite3_close_v2(db_);
}

}  // namespace kelmo::service
