#pragma once
// Resolving the records' paths command after command. A change finds its records by the files they name, so
// it compares the resolved path of every record of the owner with the request's: resolving each one by
// itself looks up every folder on the way and asks each whether it is a link, tens of thousands of look-ups
// for a large pool. Here the records of one folder share one resolution of that folder per command and one
// listing of its entries, kept while the folder is unchanged.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kelmo/gui/path_identity.hpp"
#include "kelmo/gui/state_file.hpp"

namespace kelmo::gui {

class PathResolver {
  public:
    // A new command: every folder is resolved again at its first use, since a link on the way to it may
    // have changed since the last one.
    void start_command();

    // Exactly store_path_text(normalize_path(text)) as the files stand now; valid until the next call.
    std::string_view resolved(std::string_view text);

    // Exactly same_path_text(resolved(text), wanted, rule), for `wanted` a resolved path: in a folder without
    // links the last names must match first, and a path of another name is never resolved.
    bool resolves_to(std::string_view text, std::string_view wanted, PathCaseRule rule);

  private:
    struct StringHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    template <class Value>
    using TextMap = std::unordered_map<std::string, Value, StringHash, std::equal_to<>>;

    struct Entry {
        std::uint32_t name_at = 0;  // where its name starts in the folder's names
        std::uint32_t name_size = 0;
        unsigned char type = 0;  // its dirent type
        std::string resolved;    // the canonical path of the entry, once asked for
    };
    // One folder named by records, under the text they name it with. Its listing lies in a few flat arrays,
    // so that listing again a folder of thousands of files after a change allocates nothing.
    struct Folder {
        std::uint64_t checked_in = 0;  // the command that last resolved it
        bool usable = false;           // resolved and listed; else each record is resolved by itself
        std::string resolved;          // its canonical path
        FileStamp stamp;               // of the folder when listed
        bool settled = false;          // listed long enough after its last change to be kept
        bool has_links = false;        // an entry is a link, or may be one
        std::string names;             // every entry's name, one after the other
        std::vector<Entry> entries;    // in the order listed
        // Open addressing by the hash of the name, probed in turn: one more than an entry's index, 0 for
        // none.
        std::vector<std::uint32_t> slots;

        std::string_view name_of(const Entry& entry) const {
            return std::string_view(names).substr(entry.name_at, entry.name_size);
        }
        Entry* find(std::string_view name);
        void index_entries();
    };
    Folder& checked_folder(std::string_view text);
    // Fills the folder's listing with its names and types; false when it can't be read, or its entries can't
    // be looked up (resolving each would fail).
    static bool list_entries(const std::string& folder, Folder& into);
    // The last name of the text and, when that name is looked up in a listing, its folder.
    std::pair<std::string_view, Folder*> split(std::string_view text);

    std::uint64_t command_ = 1;
    TextMap<Folder> folders_;
    // The folder of the last call: a pool's records mostly follow each other folder by folder.
    std::string last_text_;
    Folder* last_ = nullptr;
    std::string resolved_alone_;  // the last path resolved by itself
};

}  // namespace kelmo::gui
