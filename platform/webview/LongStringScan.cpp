/*
 * Finds quoted runs in a text and names each run's content by a SHA-256 id. Quotes are located
 * with memchr, and a candidate closing quote is accepted only when an even number of backslashes
 * stands before it. Every run is then cut into blocks of contentIdBlockSize, and the blocks of all
 * runs are hashed together by forEachIndex. Each block's digest goes into its own slot, so the
 * threads share no written state. A last pass walks the blocks in the order they were pushed (run
 * by run) and combines each run's digests into its id.
 */
#include "platform/webview/LongStringScan.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <cxxabi.h>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace
{
using Digest = std::array<unsigned char, 32>;

struct ContextDeleter
{
    void operator() (EVP_MD_CTX* context) const { EVP_MD_CTX_free (context); }
};

using Context = std::unique_ptr<EVP_MD_CTX, ContextDeleter>;

// The one-byte prefix keeps block hashes (0x00) apart from hashes of digest lists (0x01). Any
// OpenSSL failure throws, which ends findLongStrings.
Digest sha256 (unsigned char prefix, const void* data, std::size_t size)
{
    Context context (EVP_MD_CTX_new());
    Digest digest {};
    unsigned int written = 0;

    if (context == nullptr
        || EVP_DigestInit_ex (context.get(), EVP_sha256(), nullptr) != 1
        || EVP_DigestUpdate (context.get(), &prefix, 1) != 1
        || EVP_DigestUpdate (context.get(), data, size) != 1
        || EVP_DigestFinal_ex (context.get(), digest.data(), &written) != 1
        || written != digest.size())
        throw std::runtime_error ("SHA-256 is not available");

    return digest;
}

// Each byte becomes two lowercase digits, high nibble first: 0xa5 gives "a5", so the 32 bytes give
// 64 characters.
std::string hex (const Digest& digest)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string text (digest.size() * 2, '0');

    for (std::size_t i = 0; i < digest.size(); ++i)
    {
        text[2 * i] = digits[digest[i] >> 4];
        text[2 * i + 1] = digits[digest[i] & 15];
    }

    return text;
}

// Runs task (i) for every i below count, spread over a few threads when the
// work is large enough to be worth them (as many as can be had). A task that
// throws ends the work; its exception goes to the caller once every thread
// has ended.
template <typename Task>
void forEachIndex (std::size_t count, std::size_t totalBytes, Task&& task)
{
    const auto cores = std::max (1u, std::thread::hardware_concurrency());
    // Under 4 MiB in all, one thread does the work; otherwise the least of count, cores and 8. For
    // example, 3 blocks on 16 cores give 3 threads.
    const auto threads = totalBytes < (std::size_t { 4 } << 20) ? std::size_t { 1 }
                                                                : std::min<std::size_t> ({ count, cores, 8 });
    std::atomic<std::size_t> next { 0 };
    std::mutex failureLock;
    std::exception_ptr failure;
    const auto work = [&]
    {
        try
        {
            // Each index is taken from the atomic counter by exactly one thread.
            for (auto i = next++; i < count; i = next++)
                task (i);
        }
        catch (const abi::__forced_unwind&)
        {
            // The forced unwind of a cancelled thread has to continue; it must not be kept as a
            // failure.
            throw;
        }
        catch (...)
        {
            // Pushing next to count stops other threads after their current task; only the first
            // exception is kept.
            next = count;
            const std::lock_guard<std::mutex> guard (failureLock);
            if (failure == nullptr)
                failure = std::current_exception();
        }
    };

    std::vector<std::thread> helpers;
    helpers.reserve (threads);

    for (std::size_t i = 1; i < threads; ++i)
    {
        try
        {
            helpers.emplace_back (work);
        }
        catch (const std::system_error&)
        {
            break;   // no further thread to be had: fewer do the work
        }
    }

    // The calling thread works as well, so a single thread needs no helper.
    work();

    // Every helper is joined before rethrowing, because work refers to this function's locals.
    for (auto& helper : helpers)
        helper.join();

    if (failure != nullptr)
        std::rethrow_exception (failure);
}
} // namespace

std::vector<LongString> findLongStrings (std::string_view text, std::size_t minimumLength)
{
    std::vector<LongString> found;
    const auto* data = text.data();
    const auto size = text.size();

    for (std::size_t at = 0; at < size;)
    {
        const auto* open = static_cast<const char*> (std::memchr (data + at, '"', size - at));

        if (open == nullptr)
            break;

        const auto begin = static_cast<std::size_t> (open - data) + 1;
        auto end = begin;

        // The closing quote: one not escaped by an odd number of backslashes.
        for (;;)
        {
            const auto* close = end < size ? static_cast<const char*> (std::memchr (data + end, '"', size - end)) : nullptr;

            if (close == nullptr)
            {
                end = size;
                break;
            }

            end = static_cast<std::size_t> (close - data);
            std::size_t backslashes = 0;

            // Backslashes are counted back no further than begin: before the quote, "\\" (two)
            // closes the string, while "\" (one) escapes it and the search goes on past it.
            while (end - backslashes > begin && data[end - backslashes - 1] == '\\')
                ++backslashes;

            if (backslashes % 2 == 0)
                break;

            ++end;
        }

        // A string with no closing quote ends the scan, and it is not reported.
        if (end >= size)
            break;

        // A minimumLength of 0 acts as 1, so empty strings are never reported.
        if (end - begin >= std::max<std::size_t> (minimumLength, 1))
            found.push_back ({ begin, end - begin, {} });

        // Resuming after the closing quote keeps it from being read as an opening one.
        at = end + 1;
    }

    // Every block of every run, hashed in parallel; runs then combine theirs.
    struct Block
    {
        std::size_t run, offset, length;
        Digest digest {};
    };

    std::vector<Block> blocks;
    std::size_t totalBytes = 0;

    for (std::size_t r = 0; r < found.size(); ++r)
    {
        // A 2.5 MiB run gives blocks of 1 MiB, 1 MiB and 0.5 MiB.
        for (std::size_t offset = 0; offset < found[r].length; offset += contentIdBlockSize)
            blocks.push_back ({ r, found[r].offset + offset, std::min (contentIdBlockSize, found[r].length - offset) });

        totalBytes += found[r].length;
    }

    forEachIndex (blocks.size(), totalBytes, [&] (std::size_t i)
    {
        blocks[i].digest = sha256 (0x00, data + blocks[i].offset, blocks[i].length);
    });

    for (std::size_t b = 0; b < blocks.size();)
    {
        auto& run = found[blocks[b].run];

        // A run no longer than one block has exactly one block, and its id is that block's digest.
        if (run.length <= contentIdBlockSize)
        {
            run.id = hex (blocks[b].digest);
            ++b;
            continue;
        }

        std::string digests;

        // A run's blocks sit next to each other, so this loop stops at the first block of the next
        // run.
        for (; b < blocks.size() && &found[blocks[b].run] == &run; ++b)
            digests.append (reinterpret_cast<const char*> (blocks[b].digest.data()), blocks[b].digest.size());

        run.id = hex (sha256 (0x01, digests.data(), digests.size()));
    }

    return found;
}
