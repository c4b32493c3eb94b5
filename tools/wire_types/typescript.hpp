#pragma once
// TypeScript declarations of JSON records, built from the records' own field lists at compile time, so the
// interface's types cannot drift from what the native reader and writer do.
//
// A member type maps as its codec reads and writes it: bool -> boolean, numbers -> number, std::string ->
// string, json::Value -> JsonValue, std::vector<T> -> T[], std::array<T, N> -> an N-tuple,
// std::map<std::string, T> -> Record<string, T>, a record -> its declared name, an enumeration -> the union
// of its texts. A type with a codec of its own names its TypeScript form in a `TypeScriptName`
// specialization; without one the build fails, so a new kind of member cannot pass unnoticed.
//
// Member optionality follows the reader, which takes a record in both directions: an std::optional member
// may be absent or null (`key?: T | null`); a member that may be missing keeps `key?: T`.

#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <typeindex>
#include <vector>

#include "kelmo/core/json.hpp"

namespace kelmo::wire {

// The TypeScript form of a type with a codec of its own; specialize with `static constexpr std::string_view
// name`.
template <class T>
struct TypeScriptName;

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};

template <class T>
struct IsArray : std::false_type {};
template <class T, std::size_t N>
struct IsArray<std::array<T, N>> : std::true_type {};

template <class T>
struct IsTextMap : std::false_type {};
template <class T, class C, class A>
struct IsTextMap<std::map<std::string, T, C, A>> : std::true_type {};

// Collects the declarations of every record and enumeration met while naming types.
class Declarations {
  public:
    // Declares T (a record or an enumeration) and everything its members need.
    template <class T>
    void add() {
        (void)type<T>();
    }

    // The whole module: the declarations ordered by name, each exported. Fails when two C++ types declare
    // the same name, which would make one TypeScript type stand for two records.
    Result<std::string> module_text() const;

  private:
    struct Entry {
        std::type_index type;
        std::string text;
    };
    std::map<std::string, Entry, std::less<>> entries_;
    std::vector<std::string> clashes_;
    bool uses_json_value_ = false;

    // Reserves the name for T; false when T was declared already (or another type holds the name).
    bool claim(std::string_view name, std::type_index type);
    void store(std::string_view name, std::string text);

    template <class T>
    std::string type() {
        if constexpr (std::is_same_v<T, bool>) {
            return "boolean";
        } else if constexpr (std::is_arithmetic_v<T>) {
            return "number";
        } else if constexpr (std::is_same_v<T, std::string>) {
            return "string";
        } else if constexpr (std::is_same_v<T, json::Value>) {
            uses_json_value_ = true;
            return "JsonValue";
        } else if constexpr (IsOptional<T>::value) {
            return type<typename T::value_type>() + " | null";
        } else if constexpr (IsVector<T>::value) {
            return element(type<typename T::value_type>()) + "[]";
        } else if constexpr (IsArray<T>::value) {
            return tuple<typename T::value_type>(std::tuple_size_v<T>);
        } else if constexpr (IsTextMap<T>::value) {
            return "Record<string, " + type<typename T::mapped_type>() + ">";
        } else if constexpr (json::JsonRecord<T>) {
            return record<T>();
        } else if constexpr (json::JsonEnum<T>) {
            return enumeration<T>();
        } else {
            if (TypeScriptName<T>::name == "JsonValue") uses_json_value_ = true;
            return std::string(TypeScriptName<T>::name);
        }
    }

    // A union needs brackets before "[]".
    static std::string element(const std::string& type) {
        return type.find(" | ") == std::string::npos ? type : "(" + type + ")";
    }

    template <class T>
    std::string tuple(std::size_t size) {
        std::string item = type<T>(), text = "[";
        for (std::size_t i = 0; i < size; ++i) text += (i ? ", " : "") + item;
        return text + "]";
    }

    template <class R>
    std::string record() {
        const auto descriptor = kelmo_json_record(static_cast<const R*>(nullptr));
        if (!claim(descriptor.name, typeid(R))) return descriptor.name;
        std::string text = "export interface " + std::string(descriptor.name) + " {\n";
        std::apply([&](const auto&... fields) { (member(text, fields), ...); }, descriptor.fields);
        store(descriptor.name, text + "}\n");
        return descriptor.name;
    }

    template <class R, class M>
    void member(std::string& text, const json::Field<R, M>& field) {
        const bool may_be_missing = IsOptional<M>::value || (field.flags & json::kDefaultWhenShort) != 0;
        text += "  " + std::string(field.key) + (may_be_missing ? "?: " : ": ") + type<M>() + ";\n";
    }

    template <class E>
    std::string enumeration() {
        const auto [name, values] = kelmo_json_enum(static_cast<const E*>(nullptr));
        if (!claim(name, typeid(E))) return name;
        std::string text = "export type " + std::string(name) + " =";
        for (const auto& value : values) text += "\n  | " + json::quote(value.text);
        store(name, text + ";\n");
        return name;
    }
};

}  // namespace kelmo::wire
