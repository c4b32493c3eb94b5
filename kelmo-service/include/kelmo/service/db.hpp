#pragma once
// The service's one SQLite database: WAL journal, foreign keys on, synchronous=FULL (a change is on disk
// before its answer goes out), a busy time-out for the command-line tools that open it beside the running
// service. Every change runs inside one transaction on the one writing connection, one at a time:
//
//     auto id = TRY(ctx.db.transaction([&](Connection& sql) -> Result<std::int64_t> {
//         TRY(sql.run("INSERT INTO projects (name, owner_id) VALUES (?, ?)", name, caller.user_id));
//         return sql.last_insert_id();
//     }));
//
// Work that only reads goes through `read` instead, on a reading connection of its own, so that readers run
// beside each other and beside the writer (WAL lets each see the database as last committed when its read
// began). The work's failure (an `Error` or a `Refusal`) rolls the transaction back. A file that is not a
// sound SQLite database, or not this service's, is refused when opening, with a message naming it; it is
// never replaced or rewritten. Opening brings the tables to the current schema version (`src/schema.hpp`).
// SQLite itself stays inside db.cpp: its handles are only named here.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "kelmo/core/error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace kelmo::service {

class Connection;
class Db;

// Bytes bound as a BLOB (a plain text binds as TEXT).
struct Blob {
    std::string_view bytes;
};

class Statement {
  public:
    Statement(Statement&& other) noexcept : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr)) {}
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    // Parameters from 1, as SQLite counts them. An empty optional binds NULL.
    Status bind(int index, std::int64_t value);
    Status bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
    Status bind(int index, bool value) { return bind(index, static_cast<std::int64_t>(value ? 1 : 0)); }
    Status bind(int index, double value);
    Status bind(int index, std::string_view value);
    Status bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }
    Status bind(int index, const char* value) { return bind(index, std::string_view(value)); }
    Status bind(int index, Blob value);
    Status bind(int index, std::nullopt_t);
    template <class T>
    Status bind(int index, const std::optional<T>& value) {
        if (!value) return bind(index, std::nullopt);
        return bind(index, *value);
    }

    // Steps to the next row: true while there is one.
    Result<bool> next();

    // Columns from 0. NULL reads as 0 / "" / empty.
    bool is_null(int column) const;
    std::int64_t integer(int column) const;
    double real(int column) const;
    std::string text(int column) const;
    // The column's text as SQLite holds it, valid until the next step.
    std::string_view text_view(int column) const;
    std::optional<std::string> optional_text(int column) const;
    std::optional<std::int64_t> optional_integer(int column) const;
    std::optional<double> optional_real(int column) const;

    // The same by the column's name, as the query's AS gives it (SQLite promises no name without one). A
    // name the query has not is a fault of the code, thrown as std::logic_error.
    int column(std::string_view name) const;
    bool is_null(std::string_view name) const { return is_null(column(name)); }
    std::int64_t integer(std::string_view name) const { return integer(column(name)); }
    std::string text(std::string_view name) const { return text(column(name)); }
    std::optional<std::string> optional_text(std::string_view name) const {
        return optional_text(column(name));
    }
    std::optional<std::int64_t> optional_integer(std::string_view name) const {
        return optional_integer(column(name));
    }

  private:
    friend class Connection;
    Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
    sqlite3* db_;
    sqlite3_stmt* stmt_;
};

class Connection {
  public:
    // Runs one or more statements without parameters (schema, pragmas).
    Status execute(std::string_view sql);
    Result<Statement> prepare(std::string_view sql);

    // A statement with its parameters bound, ready for `next()`.
    template <class... Args>
    Result<Statement> query(std::string_view sql, const Args&... args) {
        auto statement = TRY(prepare(sql));
        int index = 0;
        Status bound;
        ((bound = bound ? statement.bind(++index, args) : bound), ...);
        if (!bound) return std::unexpected(std::move(bound).error());
        return statement;
    }
    // Runs a statement with parameters to its end; gives the count of rows it changed.
    template <class... Args>
    Result<int> run(std::string_view sql, const Args&... args) {
        auto statement = TRY(query(sql, args...));
        while (TRY(statement.next())) {
        }
        return changes();
    }

    std::int64_t last_insert_id() const;
    int changes() const;

  private:
    friend class Db;
    explicit Connection(sqlite3* db) : db_(db) {}
    sqlite3* db_;
};

class Db {
  public:
    // Opens (or creates) the database file, checks it and runs the schema migrations it lacks in one
    // transaction. A file that is not a database or fails SQLite's quick check is refused as "the service
    // database <file> is damaged: ..."; one that is another program's or of an unknown version or shape as
    // "the service database <file> is not this service's: ...". Neither is written to. `before_creating`
    // runs before the first table goes into a database that has none; its failure refuses the open too.
    static Result<std::unique_ptr<Db>> open(const std::filesystem::path& file,
                                            const std::function<Status()>& before_creating = {});
    // Opens the file as it is: no check, no migration, no settings. For a scratch database (":memory:")
    // and for reading a file `open` refused.
    static Result<std::unique_ptr<Db>> open_as_it_is(const std::filesystem::path& file);
    ~Db();
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;

    // Runs `work(Connection&)` inside one transaction (BEGIN IMMEDIATE) on the writing connection: committed
    // when it gives a value, rolled back when it gives an error. The work returns std::expected<T, E> where E
    // is `Error` or anything constructible from one (a `Refusal`).
    template <class Work>
    auto transaction(Work&& work) -> std::invoke_result_t<Work, Connection&> {
        std::lock_guard lock(mutex_);
        return in_transaction(db_, "BEGIN IMMEDIATE", std::forward<Work>(work));
    }

    // Runs work that only reads inside one read transaction on a reading connection, beside the writer and
    // the other readers. It sees every change committed before it began, so a caller reads what its own
    // acknowledged changes wrote. A reading connection refuses to change anything ("attempt to write a
    // readonly database"). A database opened as it is (a scratch one) has no readers: its reads take the
    // writing connection.
    template <class Work>
    auto read(Work&& work) -> std::invoke_result_t<Work, Connection&> {
        using E = typename std::invoke_result_t<Work, Connection&>::error_type;
        if (!readers_) return transaction(std::forward<Work>(work));
        auto lease = lease_reader();
        if (!lease) return std::unexpected(E(std::move(lease).error()));
        return in_transaction(lease->handle, "BEGIN", std::forward<Work>(work));
    }

    // SQLite's data_version of the connection: it changes whenever another connection, another process on
    // this folder included, has committed a change since the last reading, and never for this one's own.
    Result<std::int64_t> data_version();

    const std::filesystem::path& file() const { return file_; }

  private:
    struct Readers;
    // A reading connection taken from the idle ones (or opened) for one read, handed back when it ends.
    struct ReaderLease {
        Readers* readers;
        sqlite3* handle;
        ReaderLease(Readers* from, sqlite3* taken) : readers(from), handle(taken) {}
        ReaderLease(ReaderLease&& other) noexcept
            : readers(other.readers), handle(std::exchange(other.handle, nullptr)) {}
        ReaderLease(const ReaderLease&) = delete;
        ReaderLease& operator=(const ReaderLease&) = delete;
        ~ReaderLease();
    };

    Db(sqlite3* db, std::filesystem::path file);
    Status allow_readers();
    Result<ReaderLease> lease_reader();

    template <class Work>
    static auto in_transaction(sqlite3* handle, const char* begin, Work&& work)
        -> std::invoke_result_t<Work, Connection&> {
        using Out = std::invoke_result_t<Work, Connection&>;
        using E = typename Out::error_type;
        Connection sql(handle);
        if (auto begun = sql.execute(begin); !begun) return std::unexpected(E(begun.error()));
        Out out = std::forward<Work>(work)(sql);
        if (!out) {
            (void)sql.execute("ROLLBACK");
            return out;
        }
        if (auto committed = sql.execute("COMMIT"); !committed) {
            (void)sql.execute("ROLLBACK");
            return std::unexpected(E(committed.error()));
        }
        return out;
    }

    std::mutex mutex_;
    sqlite3* db_;
    std::filesystem::path file_;
    std::unique_ptr<Readers> readers_;
};

}  // namespace kelmo::service
