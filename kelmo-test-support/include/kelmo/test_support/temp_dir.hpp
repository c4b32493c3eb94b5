#pragma once
// A private temporary folder for one test: created empty (mode 0700) under `parent`, removed with the object.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace kelmo::test_support {

class TempDir {
  public:
    explicit TempDir(std::filesystem::path parent = std::filesystem::temp_directory_path()) {
        std::string pattern = (parent / "kelmo-test-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

}  // namespace kelmo::test_support
