#include "job_body.hpp"

#include <cmath>
#include <string_view>

namespace kelmo::service {
namespace {

bool is_finite_number(const json::Value& v) {
    const auto* n = v.as_number();
    return n != nullptr && std::isfinite(n->as_double());
}

// A list of finite numbers, of exactly `length` elements when one is given.
bool numbers(const json::Value* list, std::optional<std::size_t> length = std::nullopt) {
    const auto* items = list != nullptr ? list->as_array() : nullptr;
    if (items == nullptr || (length && items->size() != *length)) return false;
    for (const auto& item : *items)
        if (!is_finite_number(item)) return false;
    return true;
}

// A list of `count` lists, each holding one number per frequency.
bool lists_per_position(const json::Value& entry, std::size_t count, std::size_t frequencies) {
    const auto* lists = entry.as_array();
    if (lists == nullptr || lists->size() != count) return false;
    for (const auto& list : *lists)
        if (!numbers(&list, frequencies)) return false;
    return true;
}

const json::Value* present(const json::Value& body, std::string_view key) {
    const auto* v = body.find(key);
    return v != nullptr && !v->is_null() ? v : nullptr;
}

}  // namespace

std::optional<std::string> job_body_refusal(const json::Value& body) {
    if (!body.is_object()) return "A job body is required.";
    const auto* frequencies = present(body, "frequencies");
    if (frequencies == nullptr) return std::nullopt;
    if (!numbers(frequencies) || frequencies->as_array()->empty())
        return "frequencies must be a non-empty list of numbers.";
    const std::size_t n = frequencies->as_array()->size();

    std::size_t positions = 0;
    if (const auto* coordinates = present(body, "coordinates")) {
        const auto* list = coordinates->as_array();
        bool fine = list != nullptr;
        for (std::size_t i = 0; fine && i < list->size(); ++i) fine = lists_per_position((*list)[i], 3, n);
        if (!fine) return "coordinates must hold three lists per position, one number per frequency.";
        positions = list->size();
    }
    if (const auto* pressures = present(body, "pressures")) {
        const auto* list = pressures->as_array();
        bool fine = list != nullptr && list->size() == positions;
        for (std::size_t i = 0; fine && i < list->size(); ++i) fine = lists_per_position((*list)[i], 2, n);
        if (!fine)
            return "pressures must hold a real and an imaginary list per position, one number per frequency.";
    }
    if (const auto* vertices = present(body, "surfaceVertices")) {
        const auto* list = vertices->as_array();
        bool fine = list != nullptr;
        for (std::size_t i = 0; fine && i < list->size(); ++i) fine = numbers(&(*list)[i], 3);
        if (!fine) return "surfaceVertices must hold three numbers each.";
    }
    for (const char* key : {"referenceImpedanceReal", "referenceImpedanceImag"}) {
        const auto* list = present(body, key);
        if (list != nullptr && !numbers(list, n))
            return std::string(key) + " must hold one number per frequency.";
    }
    return std::nullopt;
}

}  // namespace kelmo::service
