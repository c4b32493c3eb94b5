/*
 * Reads JSON into C++ values and writes them back by choosing a Codec from the static type. The
 * typed readers at the end start a Reader on the text and hand it to Codec<T>, whose container and
 * record forms call the codecs of their parts in turn. Progress is held in the Reader and in the
 * caller's `out`, which may be left partly filled when a read fails. A container or record codec
 * that has opened a bracket leaves through close_array or close_object even on failure, because
 * those give an unpositioned error its place. A value is returned only once finish() has accepted
 * the end of the text.
 */
#pragma once
// The built-in codecs and the entry points' templates. Included by json.hpp; include that instead.

#include <array>
#include <cstddef>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "kelmo/core/json.hpp"

namespace kelmo::json {

namespace detail {

// Lets the record codec tell optional members from the rest. It matches the bare type only:
// IsOptional<const std::optional<int>&> is false, so callers strip const and reference first.
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// "invalid length <n>, expected <what>"
ReadError invalid_length(std::size_t n, std::string_view expected);
// This error and the next carry no position of their own; Reader::close_object supplies it when
// the record's body has failed.
ReadError missing_field(std::string_view key);
ReadError duplicate_field(std::string_view key);
// The element count of a record's array form, e.g. "struct X with 2 elements".
std::string record_with_elements(std::string_view name, std::size_t count);
// Reading from a generic value, a sequence read as a fixed number of elements fails on extra elements with
// "invalid length <all>, expected fewer elements in array"; from text, the closing bracket reports them.
ReadStatus no_more_elements(Reader& reader, std::size_t read);
// Reads an enumeration's text (from a string or a one-member object whose value is null) and returns its
// index in `texts`; "unknown variant `x`, expected one of ..." otherwise.
ReadResult<std::size_t> read_variant(Reader& reader, const std::vector<const char*>& texts);

// Chosen by width and sign, not by exact type, so an 8-byte long and a long long both give "i64".
// The name appears only in error messages.
template <class I>
constexpr const char* integer_name() {
    constexpr bool u = std::is_unsigned_v<I>;
    switch (sizeof(I)) {
        case 1:
            return u ? "u8" : "i8";
        case 2:
            return u ? "u16" : "i16";
        case 4:
            return u ? "u32" : "i32";
        default:
            return u ? "u64" : "i64";
    }
}

template <class R>
const auto& descriptor() {
    // The null pointer only selects the overload by its type. The field list is built on the first
    // call and shared by every later read and write of R, so the returned reference can be kept.
    static const auto d = kelmo_json_record(static_cast<const R*>(nullptr));
    return d;
}

}  // namespace detail

// Scalars ---------------------------------------------------------------------------------------------------

template <>
struct Codec<bool> {
    static ReadStatus read(Reader& r, bool& out) { return r.read_bool_as(out); }
    static void write(Writer& w, bool v) { w.boolean(v); }
};

template <>
struct Codec<double> {
    static ReadStatus read(Reader& r, double& out) { return r.read_f64(out); }
    static void write(Writer& w, double v) { w.number(v); }
};

template <>
struct Codec<float> {
    static ReadStatus read(Reader& r, float& out) {
        double d = 0.0;
        // The number is read at double width and narrowed afterwards; "f32" only changes the type
        // named in a message.
        auto s = r.read_f64(d, "f32");
        out = static_cast<float>(d);
        return s;
    }
    // The float is widened first, so the text is the shortest form of the double: 0.1f is written
    // as 0.10000000149011612, not 0.1.
    static void write(Writer& w, float v) { w.number(v); }
};

template <class I>
struct Codec<I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>>> {
    static ReadStatus read(Reader& r, I& out) {
        if constexpr (std::is_unsigned_v<I>) {
            std::uint64_t v = 0;
            // The reader is given the limit of I, 255 for an 8-bit count, and the cast below
            // relies on that limit having been enforced. On failure `out` keeps its old value.
            auto s = r.read_unsigned(v, std::numeric_limits<I>::max(), detail::integer_name<I>());
            if (s) out = static_cast<I>(v);
            return s;
        } else {
            std::int64_t v = 0;
            auto s = r.read_signed(v, std::numeric_limits<I>::min(), std::numeric_limits<I>::max(),
                                   detail::integer_name<I>());
            if (s) out = static_cast<I>(v);
            return s;
        }
    }
    static void write(Writer& w, I v) {
        if constexpr (std::is_unsigned_v<I>) {
            w.count(v);
        } else {
            w.integer(v);
        }
    }
};

template <>
struct Codec<std::string> {
    static ReadStatus read(Reader& r, std::string& out) { return r.read_string_as(out); }
    static void write(Writer& w, const std::string& v) { w.string(v); }
};

template <>
struct Codec<Value> {
    static ReadStatus read(Reader& r, Value& out) {
        auto v = r.read_value();
        if (!v) return std::unexpected(std::move(v).error());
        out = std::move(*v);
        return {};
    }
    static void write(Writer& w, const Value& v) { w.value(v); }
};

// Containers ------------------------------------------------------------------------------------------------

template <class T>
struct Codec<std::optional<T>> {
    static ReadStatus read(Reader& r, std::optional<T>& out) {
        // When the next value is not null nothing is consumed, so the inner codec still sees the
        // whole value.
        auto null = r.read_null_if_present();
        if (!null) return std::unexpected(std::move(null).error());
        if (*null) {
            out.reset();
            return {};
        }
        // A value already present is read over, not replaced, so a nested record's members that
        // may be missing keep what they held. If the inner read then fails, the optional stays
        // engaged.
        if (!out) out.emplace();
        return Codec<T>::read(r, *out);
    }
    static void write(Writer& w, const std::optional<T>& v) {
        if (v) {
            Codec<T>::write(w, *v);
        } else {
            w.null();
        }
    }
};

template <class T, class A>
struct Codec<std::vector<T, A>> {
    static ReadStatus read(Reader& r, std::vector<T, A>& out) {
        // A value that is not an array fails here with no bracket open, so close_array is not
        // called and `out` keeps its old elements.
        if (auto s = r.begin_array(); !s) return s;
        out.clear();
        return r.close_array(read_elements(r, out));
    }
    static void write(Writer& w, const std::vector<T, A>& v) {
        w.begin_array();
        for (const auto& e : v) Codec<T>::write(w, e);
        w.end_array();
    }

  private:
    static ReadStatus read_elements(Reader& r, std::vector<T, A>& out) {
        for (;;) {
            auto more = r.has_next_element();
            if (!more) return std::unexpected(std::move(more).error());
            if (!*more) return {};
            // std::vector<bool> hands out proxy objects instead of bool&, so an element can't be
            // read in place and goes through a local.
            if constexpr (std::is_same_v<T, bool>) {
                bool b = false;
                if (auto s = Codec<bool>::read(r, b); !s) return s;
                out.push_back(b);
            } else {
                // The element is appended first and read in place, which saves a move; a failed
                // read leaves it as the last element.
                if (auto s = Codec<T>::read(r, out.emplace_back()); !s) return s;
            }
        }
    }
};

// A fixed-size array reads as a sequence of exactly N elements.
template <class T, std::size_t N>
struct Codec<std::array<T, N>> {
    static ReadStatus read(Reader& r, std::array<T, N>& out) {
        if (auto s = r.begin_array(expected()); !s) return s;
        return r.close_array(read_elements(r, out));
    }
    static void write(Writer& w, const std::array<T, N>& v) {
        w.begin_array();
        for (const auto& e : v) Codec<T>::write(w, e);
        w.end_array();
    }

  private:
    static std::string expected() { return "an array of length " + std::to_string(N); }
    static ReadStatus read_elements(Reader& r, std::array<T, N>& out) {
        for (std::size_t i = 0; i < N; ++i) {
            auto more = r.has_next_element();
            if (!more) return std::unexpected(std::move(more).error());
            // `i` is the number of elements found: [1,2] read as an array of 3 stops at i = 2 with
            // "invalid length 2, expected an array of length 3".
            if (!*more) return std::unexpected(detail::invalid_length(i, expected()));
            if (auto s = Codec<T>::read(r, out[i]); !s) return s;
        }
        return detail::no_more_elements(r, N);
    }
};

// A map with text keys: an object; a key given twice keeps its last value; written in key order.
template <class T, class C, class A>
struct Codec<std::map<std::string, T, C, A>> {
    static ReadStatus read(Reader& r, std::map<std::string, T, C, A>& out) {
        if (auto s = r.begin_object(); !s) return s;
        out.clear();
        return r.close_object(read_members(r, out));
    }
    static void write(Writer& w, const std::map<std::string, T, C, A>& v) {
        w.begin_object();
        for (const auto& [k, e] : v) {
            w.key(k);
            Codec<T>::write(w, e);
        }
        w.end_object();
    }

  private:
    static ReadStatus read_members(Reader& r, std::map<std::string, T, C, A>& out) {
        for (;;) {
            // The key is taken as a copy, because a view would only last until the value is read,
            // and the key is needed after that.
            auto key = r.next_key();
            if (!key) return std::unexpected(std::move(key).error());
            if (!*key) return {};
            // A fresh value for each key keeps a repeated key from merging with its earlier value:
            // {"a":[1],"a":[2]} gives a = [2].
            T value{};
            if (auto s = Codec<T>::read(r, value); !s) return s;
            out.insert_or_assign(std::move(**key), std::move(value));
        }
    }
};

// Records ---------------------------------------------------------------------------------------------------

template <JsonRecord R>
struct Codec<R> {
    // The opening token decides the form: an array is matched to the fields by position, an object
    // by key. Each form must be closed by its own close call.
    static ReadStatus read(Reader& r, R& out) {
        const auto& d = detail::descriptor<R>();
        auto token = r.begin_record(d.name);
        if (!token) return std::unexpected(std::move(token).error());
        if (*token == Reader::Token::BeginArray) return r.close_array(read_positional(r, out));
        return r.close_object(read_members(r, out));
    }

    static void write(Writer& w, const R& v) {
        const auto& d = detail::descriptor<R>();
        w.begin_object();
        std::apply([&](const auto&... f) { (write_field(w, v, f), ...); }, d.fields);
        w.end_object();
    }

  private:
    // The descriptor is named only inside decltype and never evaluated, so the count is a
    // compile-time constant and can size the `seen` array.
    static constexpr std::size_t field_count() {
        return std::tuple_size_v<std::remove_cvref_t<decltype(detail::descriptor<R>().fields)>>;
    }

    template <class F>
    static void write_field(Writer& w, const R& v, const F& f) {
        const auto& m = v.*(f.member);
        if constexpr (detail::IsOptional<std::remove_cvref_t<decltype(m)>>::value) {
            // The flag has an effect on optional members only. Without it an empty optional is
            // still written, as null.
            if ((f.flags & kOmitWhenAbsent) && !m) return;
        }
        w.key(f.key);
        Codec<std::remove_cvref_t<decltype(m)>>::write(w, m);
    }

    static ReadStatus read_positional(Reader& r, R& out) {
        const auto& d = detail::descriptor<R>();
        ReadStatus status;
        std::size_t index = 0;
        // Runs once per field in declaration order. The fold over the fields can't be broken off,
        // so after a failure the remaining calls return at once and the first error is kept.
        auto one = [&](const auto& f) {
            if (!status) return;
            auto more = r.has_next_element();
            if (!more) {
                status = std::unexpected(std::move(more).error());
            } else if (!*more) {
                // With three fields of which only the last may be missing, [1,2] is accepted and
                // the last member keeps its value, while [1] fails at index 1 with "invalid length
                // 1".
                if (!(f.flags & kDefaultWhenShort))
                    status = std::unexpected(
                        detail::invalid_length(index, detail::record_with_elements(d.name, field_count())));
            } else {
                status = read_into(r, out.*(f.member));
            }
            ++index;
        };
        std::apply([&](const auto&... f) { (one(f), ...); }, d.fields);
        if (!status) return status;
        return detail::no_more_elements(r, field_count());
    }

    static ReadStatus read_members(Reader& r, R& out) {
        const auto& d = detail::descriptor<R>();
        // One flag per field, in declaration order. It serves twice: to catch a repeated key, and
        // after the closing brace to find the members that never came.
        std::array<bool, field_count()> seen{};
        for (;;) {
            auto key = r.next_key_view();
            if (!key) return std::unexpected(std::move(key).error());
            if (!*key) break;
            const std::string_view k = **key;
            ReadStatus status;
            bool matched = false;
            std::size_t index = 0;
            auto one = [&](const auto& f) {
                // `matched` is tested before `k` on purpose: `k` is a view that lasts only until
                // the next read, and read_into may end it. Once a field has matched, the remaining
                // fields no longer look at `k`.
                if (!matched && k == f.key) {
                    matched = true;
                    if (seen[index]) {
                        // A repeated key fails before its second value is read, so the member
                        // still holds the first one.
                        status = std::unexpected(detail::duplicate_field(k));
                    } else {
                        seen[index] = true;
                        status = read_into(r, out.*(f.member));
                    }
                }
                // Advances for every field, matched or not, so that `index` stays in step with
                // `seen`.
                ++index;
            };
            std::apply([&](const auto&... f) { (one(f), ...); }, d.fields);
            if (!status) return status;
            // An unknown key's value is skipped by the next next_key_view().
        }
        ReadStatus status;
        std::size_t index = 0;
        // Stops at the first missing required member. With required a, optional b and required c,
        // {"a":1} clears b and then reports c.
        auto absent = [&](const auto& f) {
            if (status && !seen[index]) {
                auto& m = out.*(f.member);
                if constexpr (detail::IsOptional<std::remove_cvref_t<decltype(m)>>::value) {
                    // Clearing is needed because `out` may have held a value before the read; an
                    // absent optional must not keep it.
                    m.reset();
                } else if (!(f.flags & kDefaultWhenShort)) {
                    status = std::unexpected(detail::missing_field(f.key));
                }
            }
            ++index;
        };
        std::apply([&](const auto&... f) { (absent(f), ...); }, d.fields);
        return status;
    }
};

// Enumerations ----------------------------------------------------------------------------------------------

template <JsonEnum E>
struct Codec<E> {
    static ReadStatus read(Reader& r, E& out) {
        const auto& t = table();
        // The index refers to `texts`, and is valid for `values` only because both lists are
        // filled in the same order.
        auto index = detail::read_variant(r, t.texts);
        if (!index) return std::unexpected(std::move(index).error());
        out = t.values[*index];
        return {};
    }
    static void write(Writer& w, E v) { w.string(text_of(v)); }

    // The JSON text of a value (empty for a value outside the declared list).
    static std::string_view text_of(E v) {
        const auto& t = table();
        // The first match wins. A value declared with two texts can be read from either, but is
        // written with the first.
        for (std::size_t i = 0; i < t.values.size(); ++i)
            if (t.values[i] == v) return t.texts[i];
        return {};
    }

  private:
    struct Table {
        std::vector<E> values;
        std::vector<const char*> texts;
    };
    static const Table& table() {
        // Built once per enumeration, since each kelmo_json_enum call makes a new vector.
        static const Table t = [] {
            Table made;
            for (const auto& n : kelmo_json_enum(static_cast<const E*>(nullptr)).second) {
                made.values.push_back(n.value);
                // Only the pointer is copied, so the declared texts must live as long as the
                // program, as string literals do.
                made.texts.push_back(n.text);
            }
            return made;
        }();
        return t;
    }
};

// Entry points ----------------------------------------------------------------------------------------------

template <class T>
Result<T> read(std::string_view text) {
    Reader reader(text);
    // Value-initialised, so members that may be missing start from the defaults in their
    // declarations.
    T out{};
    if (auto s = read_into(reader, out); !s) return fail(s.error().text());
    if (auto s = reader.finish(); !s) return fail(s.error().text());
    return out;
}

template <class T>
Result<T> read_as_written(std::string_view text) {
    Reader reader(text);
    // Must be set before the read starts. An optional double still reads null as absent, since its
    // codec consumes the null before a number is asked for.
    reader.set_null_reads_as_nan(true);
    T out{};
    if (auto s = read_into(reader, out); !s) return fail(s.error().text());
    if (auto s = reader.finish(); !s) return fail(s.error().text());
    return out;
}

template <class T>
Result<T> read_value_as(const Value& value) {
    // Kept in a named variable because the reader holds only a view of the text; a temporary would
    // be gone before the first read.
    const std::string text = write_compact(value);
    // A NaN or infinite number in `value` has become null in this text and, with the NaN rule left
    // off, fails where a double is due.
    Reader reader(text, Reader::Mode::Value);
    T out{};
    if (auto s = read_into(reader, out); !s) return fail(s.error().text());
    if (auto s = reader.finish(); !s) return fail(s.error().text());
    return out;
}

template <class T>
Value to_value(const T& value) {
    // Going through text gives the result the writer's rules: a NaN member arrives as null, and
    // members marked to be omitted when absent are not there.
    auto parsed = parse(write_compact(value));
    // A text that does not parse gives a null value, which the caller can't tell from a `value`
    // that is itself written as null.
    return parsed ? std::move(*parsed) : Value();
}

}  // namespace kelmo::json
