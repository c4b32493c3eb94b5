#pragma once
// Names for the process's own threads, as `ps -L` and debuggers show them. Linux keeps at most 15 bytes of
// a thread's name and refuses a longer one outright, leaving the thread with its creator's name; a name is
// therefore checked when the program is compiled, and a refusal at run time is reported, not ignored.

#include <cstddef>
#include <string_view>

#include "kelmo/core/error.hpp"

namespace kelmo::hw {

inline constexpr std::size_t kMaxThreadNameBytes = 15;

class ThreadName {
  public:
    // Fails to compile for a name the system would refuse.
    consteval ThreadName(const char* text) : text_(text) {  // NOLINT: implicit from a literal on purpose
        const std::string_view view(text);
        if (view.empty() || view.size() > kMaxThreadNameBytes) throw "a thread name has 1 to 15 bytes";
    }
    const char* c_str() const { return text_; }
    std::string_view view() const { return text_; }

  private:
    const char* text_;
};

// Names the calling thread.
Status name_this_thread(ThreadName name);
// The same, with a refusal written as one line on standard error: for thread bodies, which go on unnamed.
void name_this_thread_or_report(ThreadName name);

}  // namespace kelmo::hw
