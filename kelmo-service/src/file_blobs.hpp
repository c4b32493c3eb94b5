#pragma once
// The bytes of uploaded files, kept once per content under the service folder's `files/` (0700): each blob
// is named by the SHA-256 of its bytes and gets that name only once it is whole and flushed, so a blob that
// is visible is whole. The records that name a blob live in the database.

#include <filesystem>
#include <string>
#include <string_view>

#include "kelmo/core/error.hpp"
#include "kelmo/loopback/outgoing_answer.hpp"

namespace kelmo::service {

class FileBlobs {
  public:
    // `root` is created (0700) when missing.
    static Result<FileBlobs> open(std::filesystem::path root);

    // Stores the bytes (once per content) and gives their hex digest; nothing is visible until it is whole
    // and flushed.
    Result<std::string> put(std::string_view bytes) const;
    Result<std::string> read(std::string_view hex) const;
    // The blob open for sending from disk: still whole if it is removed meanwhile.
    Result<std::shared_ptr<const loopback::FileSource>> source(std::string_view hex) const;
    bool has(std::string_view hex) const;
    // Removes the blob; a missing one is no failure.
    void remove(std::string_view hex) const;

    const std::filesystem::path& root() const { return root_; }

  private:
    explicit FileBlobs(std::filesystem::path root) : root_(std::move(root)) {}
    std::filesystem::path path_of(std::string_view hex) const;
    std::filesystem::path root_;
};

}  // namespace kelmo::service
