#pragma once
// An answer on its way to a client that takes it as fast as it reads: bytes held in memory, and parts of
// files sent from disk by the kernel, so that a large stored file is never held whole. The front's waiting
// room sends it whenever the socket has room; no server thread waits for it.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace kelmo::loopback {

// A file open for reading for as long as an answer still sends some of it: one removed meanwhile (a stored
// file deleted while a client downloads it) is still sent whole.
class FileSource {
  public:
    // None when the file cannot be opened; `errno` then says why.
    static std::shared_ptr<const FileSource> open(const std::filesystem::path& path);
    // The file behind a descriptor opened (and checked) elsewhere, which stays its owner's.
    static std::shared_ptr<const FileSource> share(int fd);
    ~FileSource();
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    int fd() const { return fd_; }
    std::uint64_t size() const { return size_; }

  private:
    static std::shared_ptr<const FileSource> own(int fd);
    FileSource(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
    int fd_;
    std::uint64_t size_;
};

class OutgoingAnswer {
  public:
    enum class Progress { Done, More, Failed };

    void append(std::string_view bytes);
    void append_file(std::shared_ptr<const FileSource> file, std::uint64_t offset, std::uint64_t length);

    // Sends what the socket takes now without waiting: Done once all of it has gone, More while the
    // socket is full, Failed when the client has gone.
    Progress send_some(int fd);

    bool empty() const { return parts_.empty(); }
    // Bytes sent so far.
    std::uint64_t sent() const { return sent_; }

  private:
    struct Part {
        std::string bytes;  // when no file
        std::shared_ptr<const FileSource> file;
        std::uint64_t offset = 0;  // into `bytes`, or into the file
        std::uint64_t end = 0;     // for a file: where its part ends
    };
    std::deque<Part> parts_;
    std::uint64_t sent_ = 0;
};

}  // namespace kelmo::loopback
