/*
 * Makes the service's random tokens and passwords, hashes both kinds, and limits how much argon2
 * work goes on at a time. One process-wide gate counts two things under one mutex: places, taken
 * by `Argon2Place::take` and given back by the destructor, and running computations, which
 * `in_turn` limits while other holders wait. A caller therefore takes a place first, then hashes
 * or verifies through it.
 */
#include "secrets.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "kelmo/service/answer.hpp"

namespace kelmo::service {
namespace {

std::string hex(const unsigned char* bytes, std::size_t size) {
    // `sodium_bin2hex` also writes a closing NUL, so 32 bytes need room for 65 characters; the NUL
    // is dropped again below.
    std::string out(size * 2 + 1, '\0');
    sodium_bin2hex(out.data(), out.size(), bytes, size);
    out.pop_back();
    return out;
}

struct Argon2Gate {
    std::mutex mutex;
    std::condition_variable turn;
    std::size_t places = 0;
    std::size_t running = 0;
    std::size_t most = 0;
};

Argon2Gate& gate() {
    static Argon2Gate gate;
    return gate;
}

// Runs `work` once fewer than `kArgon2Running` others run.
template <class Work>
auto in_turn(Work&& work) {
    auto& g = gate();
    {
        std::unique_lock lock(g.mutex);
        // A place only admits a caller; this wait limits who computes. With two at work a third
        // sleeps until one finishes and notifies.
        g.turn.wait(lock, [&] { return g.running < kArgon2Running; });
        g.most = std::max(g.most, ++g.running);
    }
    // Run without the mutex, so that others can take or give back places meanwhile.
    auto result = std::forward<Work>(work)();
    {
        std::lock_guard lock(g.mutex);
        --g.running;
    }
    g.turn.notify_one();
    return result;
}

}  // namespace

Status init_secrets() {
    if (sodium_init() < 0) return fail("libsodium could not be initialised");
    return {};
}

std::string new_token() {
    std::array<unsigned char, 32> bytes{};
    randombytes_buf(bytes.data(), bytes.size());
    return hex(bytes.data(), bytes.size());
}

std::string token_hash(std::string_view token) {
    std::array<unsigned char, 32> digest{};
    crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(token.data()),
                       token.size(), nullptr, 0);
    return hex(digest.data(), digest.size());
}

std::string new_password() {
    constexpr std::string_view kAlphabet = "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    std::string out;
    // `randombytes_uniform` draws each of the 56 characters equally often; the remainder of a
    // random byte would favour the first 32.
    for (int i = 0; i < 20; ++i)
        out += kAlphabet[randombytes_uniform(static_cast<std::uint32_t>(kAlphabet.size()))];
    return out;
}

Result<Argon2Place> Argon2Place::take() {
    auto& g = gate();
    std::lock_guard lock(g.mutex);
    // 2 + 8 makes ten places, so an eleventh caller is refused without waiting.
    if (g.places >= kArgon2Running + kArgon2Waiting)
        return fail(service_busy("too many password checks at once"));
    ++g.places;
    Argon2Place place;
    place.held_ = true;
    return place;
}

// The moved-from place gives up its claim, so its destructor does not lower `places` a second
// time.
Argon2Place::Argon2Place(Argon2Place&& other) noexcept : held_(std::exchange(other.held_, false)) {}

Argon2Place::~Argon2Place() {
    if (!held_) return;
    auto& g = gate();
    std::lock_guard lock(g.mutex);
    --g.places;
}

Result<std::string> Argon2Place::hash(std::string_view password) {
    return in_turn([&]() -> Result<std::string> {
        std::array<char, crypto_pwhash_STRBYTES> out{};
        if (crypto_pwhash_str_alg(out.data(), password.data(), password.size(),
                                  crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE,
                                  crypto_pwhash_ALG_ARGON2ID13) != 0)
            return fail("hashing a password ran out of memory");
        return std::string(out.data());
    });
}

bool Argon2Place::matches(std::string_view stored_hash, std::string_view password) {
    // libsodium reads a NUL-terminated string, which a view does not promise.
    std::string stored(stored_hash);
    return in_turn(
        [&] { return crypto_pwhash_str_verify(stored.c_str(), password.data(), password.size()) == 0; });
}

Result<std::string> hash_password(std::string_view password) {
    auto place = TRY(Argon2Place::take());
    return place.hash(password);
}

std::size_t most_argon2_at_once() {
    auto& g = gate();
    std::lock_guard lock(g.mutex);
    return g.most;
}

}  // namespace kelmo::service
