// A small coverage-guided mutation driver for a libFuzzer-style entry (LLVMFuzzerTestOneInput), for compilers
// without libFuzzer. The code under test is compiled with -fsanitize-coverage=trace-pc; every input that
// reaches a new edge joins the corpus. The run is bounded by a count of executions and seeded, so it is
// repeatable.
//
//     fuzz_driver CORPUS_DIR [RUNS] [SEED]
//
// A failure of the entry (abort, sanitizer report) ends the process; the input is written to ./crash-input
// first.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

constexpr std::size_t kMapSize = 1 << 16;
std::array<std::uint8_t, kMapSize> g_hits{};
std::uintptr_t g_previous = 0;

const std::string* g_current = nullptr;

void save_current() {
    if (!g_current) return;
    if (std::FILE* f = std::fopen("crash-input", "wb")) {
        std::fwrite(g_current->data(), 1, g_current->size(), f);
        std::fclose(f);
    }
}

const char* const kTokens[] = {
    "{",
    "}",
    "[",
    "]",
    ",",
    ":",
    "\"",
    "\\",
    "null",
    "true",
    "false",
    "0",
    "-0",
    "1.5e300",
    "1e-400",
    "1e400",
    "-",
    ".",
    "e",
    "E+",
    "\\u",
    "\\ud83d",
    "\\ude00",
    "\\u0000",
    "\xC3\xA9",
    "\xFF",
    "\xEF\xBB\xBF",
    "\n",
    " ",
    "\"name\"",
    "\"count\"",
    "\"level\"",
    "\"rows\"",
    "\"items\"",
    "\"kind\"",
    "\"map\"",
    "\"extra\"",
    "\"tag\"",
    "\"plain\"",
    "\"fancy\"",
    "18446744073709551616",
    "-9223372036854775809",
    "4294967296",
    "[[[[[[[[[[[[[[[[",
    "]]]]]]]]]]]]]]]]",
};

class Mutator {
  public:
    explicit Mutator(std::uint64_t seed) : rng_(seed) {}

    std::size_t below(std::size_t n) {
        return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_);
    }

    std::string mutate(const std::string& base, const std::vector<std::string>& corpus) {
        std::string s = base;
        const std::size_t rounds = 1 + below(4);
        for (std::size_t r = 0; r < rounds; ++r) {
            switch (below(8)) {
                case 0:  // flip a bit
                    if (!s.empty()) s[below(s.size())] ^= static_cast<char>(1u << below(8));
                    break;
                case 1:  // set a random byte
                    if (!s.empty()) s[below(s.size())] = static_cast<char>(below(256));
                    break;
                case 2: {  // erase a range
                    if (s.empty()) break;
                    const std::size_t at = below(s.size());
                    s.erase(at, 1 + below(std::min<std::size_t>(16, s.size() - at)));
                    break;
                }
                case 3:
                case 4: {  // insert a token
                    const char* token = kTokens[below(std::size(kTokens))];
                    s.insert(below(s.size() + 1), token);
                    break;
                }
                case 5: {  // duplicate a range
                    if (s.empty()) break;
                    const std::size_t at = below(s.size());
                    const std::size_t len = 1 + below(std::min<std::size_t>(64, s.size() - at));
                    s.insert(below(s.size() + 1), s.substr(at, len));
                    break;
                }
                case 6: {  // splice in a piece of another input
                    const std::string& other = corpus[below(corpus.size())];
                    if (other.empty()) break;
                    const std::size_t at = below(other.size());
                    s.insert(below(s.size() + 1), other.substr(at, 1 + below(other.size() - at)));
                    break;
                }
                default: {  // deep nesting around the limit
                    const std::size_t depth = 120 + below(16);
                    s.insert(below(s.size() + 1), std::string(depth, below(2) ? '[' : '{'));
                    break;
                }
            }
        }
        if (s.size() > 4096) s.resize(4096);
        return s;
    }

  private:
    std::mt19937_64 rng_;
};

// Runs one input and tells whether it reached an edge not seen before.
bool run(const std::string& input, std::array<std::uint8_t, kMapSize>& seen) {
    g_hits.fill(0);
    g_previous = 0;
    g_current = &input;
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
    g_current = nullptr;
    bool fresh = false;
    for (std::size_t i = 0; i < kMapSize; ++i) {
        if (g_hits[i] && !seen[i]) {
            seen[i] = 1;
            fresh = true;
        }
    }
    return fresh;
}

}  // namespace

extern "C" void __sanitizer_cov_trace_pc() {
    // Relative to a function of the same program, so that edges do not move with the load address.
    const auto pc = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0)) -
                    reinterpret_cast<std::uintptr_t>(&LLVMFuzzerTestOneInput);
    g_hits[(pc ^ g_previous) % kMapSize] = 1;
    g_previous = pc >> 1;
}

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s CORPUS_DIR [RUNS] [SEED]\n", argv[0]);
        return 2;
    }
    const std::size_t runs = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 100000;
    const std::uint64_t seed = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1;
    std::atexit(save_current);

    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(argv[1]))
        if (entry.is_regular_file()) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    std::vector<std::string> corpus;
    for (const auto& path : files) {
        std::ifstream in(path, std::ios::binary);
        corpus.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (corpus.empty()) corpus.emplace_back("{}");

    std::array<std::uint8_t, kMapSize> seen{};
    for (const auto& input : corpus) run(input, seen);
    const std::size_t seeds = corpus.size();

    Mutator mutator(seed);
    for (std::size_t i = 0; i < runs; ++i) {
        const std::string input = mutator.mutate(corpus[mutator.below(corpus.size())], corpus);
        if (run(input, seen)) corpus.push_back(input);
    }
    const auto edges = std::count(seen.begin(), seen.end(), std::uint8_t{1});
    std::printf("fuzz: %zu runs, %zu seeds, corpus grew to %zu, %ld edges\n", runs, seeds, corpus.size(),
                static_cast<long>(edges));
    return 0;
}
