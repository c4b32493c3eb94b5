#include "store/path_resolver.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "kelmo/gui/path_identity.hpp"

namespace kelmo::gui {
namespace {

// A folder's listing is kept only when the folder's entries last changed longer ago than the coarsest time
// stamps a file system keeps (FAT's two seconds) plus the tick of the clock that stamps them: a change of an
// entry made later, in the same tick as the listing, could leave the folder's modification time as it was,
// while any change after that gives it a newer one. (A change of the folder's own metadata changes its
// change time, which the stamp compares too.)
constexpr std::int64_t kSettledAfterNs = 3'000'000'000;

// The clock the file system stamps its changes with, not the program's time: the two are compared here.
std::int64_t file_system_now_ns() {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

std::optional<std::string> real_path(const std::string& text) {
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(text.c_str(), nullptr), &std::free);
    if (!resolved) return std::nullopt;
    return std::string(resolved.get());
}

// Folders no record has named for this many commands are forgotten.
constexpr std::uint64_t kForgetAfterCommands = 100;

}  // namespace

void PathResolver::start_command() {
    ++command_;
    last_ = nullptr;
    std::erase_if(folders_, [&](const auto& folder) {
        return command_ - folder.second.checked_in > kForgetAfterCommands;
    });
}

bool PathResolver::list_entries(const std::string& folder, Folder& into) {
    if (::faccessat(AT_FDCWD, folder.c_str(), X_OK, AT_EACCESS) != 0) return false;
    struct Close {
        void operator()(DIR* dir) const { ::closedir(dir); }
    };
    std::unique_ptr<DIR, Close> dir(::opendir(folder.c_str()));
    if (!dir) return false;
    into.names.clear();
    into.entries.clear();
    into.has_links = false;
    errno = 0;
    while (const auto* entry = ::readdir(dir.get())) {
        const std::string_view name = entry->d_name;
        into.entries.push_back({static_cast<std::uint32_t>(into.names.size()),
                                static_cast<std::uint32_t>(name.size()),
                                entry->d_type,
                                {}});
        into.names += name;
        if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) into.has_links = true;
    }
    if (errno != 0) return false;
    // Offsets of 32 bits: a listing of more than 4 GiB of names goes the way of a folder that can't be read.
    if (into.names.size() > UINT32_MAX || into.entries.size() >= UINT32_MAX) return false;
    into.index_entries();
    return true;
}

void PathResolver::Folder::index_entries() {
    std::size_t size = 16;
    while (size < 2 * entries.size()) size *= 2;
    slots.assign(size, 0);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        std::size_t at = std::hash<std::string_view>{}(name_of(entries[i])) & (size - 1);
        while (slots[at] != 0) at = (at + 1) & (size - 1);
        slots[at] = static_cast<std::uint32_t>(i + 1);
    }
}

PathResolver::Entry* PathResolver::Folder::find(std::string_view name) {
    if (slots.empty()) return nullptr;
    const std::size_t mask = slots.size() - 1;
    for (std::size_t at = std::hash<std::string_view>{}(name)&mask; slots[at] != 0; at = (at + 1) & mask) {
        Entry& entry = entries[slots[at] - 1];
        if (name_of(entry) == name) return &entry;
    }
    return nullptr;
}

PathResolver::Folder& PathResolver::checked_folder(std::string_view text) {
    if (last_ && last_text_ == text) return *last_;
    auto found = folders_.find(text);
    if (found == folders_.end()) found = folders_.emplace(std::string(text), Folder{}).first;
    Folder& folder = found->second;
    last_text_ = text;
    last_ = &folder;
    if (folder.checked_in == command_) return folder;
    folder.checked_in = command_;

    auto resolved = real_path(std::string(text));
    auto stamp = resolved ? file_stamp(*resolved) : std::nullopt;
    if (!stamp) {
        folder.usable = false;
        return folder;
    }
    if (folder.usable && folder.settled && folder.resolved == *resolved && folder.stamp == *stamp)
        return folder;
    // The stamp is taken before the listing: a change in between makes the next look list it again.
    folder.usable = list_entries(*resolved, folder);
    folder.resolved = std::move(*resolved);
    folder.stamp = *stamp;
    folder.settled = file_system_now_ns() - stamp->modified_ns > kSettledAfterNs;
    return folder;
}

std::pair<std::string_view, PathResolver::Folder*> PathResolver::split(std::string_view text) {
    const auto slash = text.rfind('/');
    const auto name = slash == std::string_view::npos ? text : text.substr(slash + 1);
    // Only a plain last name is looked up in its folder's listing; "a/..", "a/." and "a/" resolve otherwise.
    if (name.empty() || name == "." || name == ".." || text.find('\0') != std::string_view::npos)
        return {name, nullptr};
    const auto parent = slash == std::string_view::npos ? std::string_view(".")
                        : slash == 0                    ? text.substr(0, 1)
                                                        : text.substr(0, slash);
    Folder& folder = checked_folder(parent);
    return {name, folder.usable ? &folder : nullptr};
}

std::string_view PathResolver::resolved(std::string_view text) {
    const auto [name, folder] = split(text);
    if (folder) {
        auto* found = folder->find(name);
        // A missing file does not resolve, and the path stays as it is.
        if (!found) return resolved_alone_ = lossy_utf8(text);
        // A link is followed, and an entry of unknown type may be one.
        auto& entry = *found;
        if (entry.type != DT_LNK && entry.type != DT_UNKNOWN) {
            if (entry.resolved.empty()) {
                std::string path = folder->resolved;
                if (path.back() != '/') path += '/';
                path += name;
                entry.resolved = lossy_utf8(path);
            }
            return entry.resolved;
        }
    }
    return resolved_alone_ = store_path_text(normalize_path(text));
}

bool PathResolver::resolves_to(std::string_view text, std::string_view wanted, PathCaseRule rule) {
    const auto [name, folder] = split(text);
    // Without links the text resolves to its folder's path and its own last name, or stays as it is: either
    // way its last name is the resolved path's (a '/' is never part of a character, whole or broken).
    if (folder && !folder->has_links) {
        const auto slash = wanted.rfind('/');
        const auto wanted_name = slash == std::string_view::npos ? wanted : wanted.substr(slash + 1);
        if (!same_path_text(name, wanted_name, rule) && is_valid_utf8(name)) return false;
    }
    return same_path_text(resolved(text), wanted, rule);
}

}  // namespace kelmo::gui
