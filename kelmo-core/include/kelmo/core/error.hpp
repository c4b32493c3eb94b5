#pragma once
// Errors as values: one error type that carries a chain of context texts, outermost first.

#include <expected>
#include <string>
#include <utility>
#include <vector>

namespace kelmo {

// What kind of failure an error is, for the callers that answer some failures otherwise than others. It is
// set where the failure is made and kept through every context around it, so a reworded text never turns
// a full disk into an internal error or a stop into a failure.
enum class ErrorKind {
    Other,
    Busy,        // too much of one kind of work is waiting already; another attempt later may pass
    DiskFull,    // no room is left on the disk that was written
    Cancelled,   // the caller asked the work to stop
    Constraint,  // the database refused a change that breaks one of its constraints
};

class Error {
  public:
    Error() = default;
    explicit Error(std::string message) { chain_.push_back(std::move(message)); }
    Error(ErrorKind kind, std::string message) : kind_(kind) { chain_.push_back(std::move(message)); }

    // Wraps this error in an outer context: "reading x: <this error>".
    Error&& context(std::string outer) && {
        chain_.insert(chain_.begin(), std::move(outer));
        return std::move(*this);
    }
    Error& context(std::string outer) & {
        chain_.insert(chain_.begin(), std::move(outer));
        return *this;
    }

    // The whole chain joined by ": ", outermost first.
    std::string message() const {
        std::string text;
        for (const auto& part : chain_) {
            if (!text.empty()) text += ": ";
            text += part;
        }
        return text;
    }
    // Only the outermost context (what hardware-log lines and some status records carry).
    const std::string& outermost() const { return chain_.front(); }
    // The innermost cause (the original failure).
    const std::string& root_cause() const { return chain_.back(); }
    const std::vector<std::string>& chain() const { return chain_; }
    // The root cause's kind: contexts wrapped around it leave it as it is.
    ErrorKind kind() const { return kind_; }

    bool operator==(const Error&) const = default;

  private:
    ErrorKind kind_ = ErrorKind::Other;
    std::vector<std::string> chain_;
};

template <class T>
using Result = std::expected<T, Error>;

using Status = Result<void>;

inline std::unexpected<Error> fail(std::string message) {
    return std::unexpected(Error(std::move(message)));
}
inline std::unexpected<Error> fail(ErrorKind kind, std::string message) {
    return std::unexpected(Error(kind, std::move(message)));
}
inline std::unexpected<Error> fail(Error error) {
    return std::unexpected(std::move(error));
}
// The failure of work stopped because its caller asked it to.
inline std::unexpected<Error> fail_cancelled() {
    return fail(ErrorKind::Cancelled, "cancelled");
}

namespace detail {
template <class T, class E>
decltype(auto) take_value(std::expected<T, E>&& r) {
    if constexpr (std::is_void_v<T>) {
        return;
    } else {
        return std::move(r).value();
    }
}
}  // namespace detail

}  // namespace kelmo

// TRY(expr): evaluates a Result; on failure returns the error from the enclosing function, else yields the
// value.
#define TRY(expr)                                                                             \
    ({                                                                                        \
        auto kelmo_try_result_ = (expr);                                                      \
        if (!kelmo_try_result_) return std::unexpected(std::move(kelmo_try_result_).error()); \
        ::kelmo::detail::take_value(std::move(kelmo_try_result_));                            \
    })

// TRY_CONTEXT(expr, text): like TRY, but wraps a failure in the context text first.
#define TRY_CONTEXT(expr, text)                                                                      \
    ({                                                                                               \
        auto kelmo_try_result_ = (expr);                                                             \
        if (!kelmo_try_result_)                                                                      \
            return std::unexpected(std::move(kelmo_try_result_).error().context(std::string(text))); \
        ::kelmo::detail::take_value(std::move(kelmo_try_result_));                                   \
    })
