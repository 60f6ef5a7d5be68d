/*
 * Hashes a list of files on several threads that draw from one shared queue. blake3_files sorts
 * the indices by size hint, starts the helpers and runs the same loop on the calling thread. Each
 * worker takes the next position from an atomic counter and stores what hash_one returns at the
 * file's own index, so the results need no lock and keep the caller's order.
 */
#include "storage/parallel_hashing.h"

#include <algorithm>
#include <atomic>
#include <numeric>
#include <system_error>
#include <thread>

#include "platform/paths.h"
#include "storage/blake3.h"
#include "storage/file.h"
#include "storage/reading.h"

namespace kestrin::storage {
namespace {

Expected<HashedFile> hash_one(const FileToHash& job, std::span<char> buffer) {
    const std::filesystem::path& path = job.path;
    auto file = File::open_read(path, Entry::own_file);
    if (!file) {
        return fail("reading " + platform::path_display(path) + ": " +
                    system_error_text(file.error()));
    }
    auto facts = file->facts();
    if (!facts) {
        return fail("reading " + platform::path_display(path) + ": " +
                    system_error_text(facts.error()));
    }
    Blake3Hasher hasher;
    std::uint64_t read_so_far = 0;
    auto read = read_chunks(*file, path, buffer, [&](std::span<const char> chunk) -> Status {
        // Subtracting avoids a sum that could overflow, and read_so_far cannot pass max_bytes
        // because the check comes before the addition. With a limit of 10 and 8 bytes read, a
        // chunk of 2 passes and one of 3 fails.
        if (chunk.size() > job.max_bytes - read_so_far) {
            return fail("reading " + platform::path_display(path) + ": larger than " +
                        std::to_string(job.max_bytes) + " bytes");
        }
        read_so_far += chunk.size();
        hasher.update(chunk.data(), chunk.size());
        return {};
    });
    if (!read) return fail(read.error());
    return HashedFile{hasher.finalize_hex(), *facts};
}

unsigned worker_count(unsigned requested, std::size_t files) {
    // hardware_concurrency may return 0 when the count is unknown; the clamp makes that 1. On 32
    // cores with 5 files the count goes from 32 to 16 to 5.
    unsigned count = requested != 0 ? requested : std::thread::hardware_concurrency();
    count = std::clamp(count, 1u, MAX_HASH_THREADS);
    return static_cast<unsigned>(std::min<std::size_t>(count, std::max<std::size_t>(files, 1)));
}

}  // namespace

std::vector<Expected<HashedFile>> blake3_files(std::span<const FileToHash> files,
                                               unsigned threads) {
    // Sized before any thread starts and not resized afterwards, so workers can write to different
    // elements at once.
    std::vector<Expected<HashedFile>> results(files.size(), fail("not hashed"));
    // Largest first: the long files start at once and the short ones fill
    // the gaps at the end. Equal sizes keep their order.
    std::vector<std::size_t> order(files.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // The index breaks ties, so a plain sort keeps equal sizes in order.
    std::ranges::sort(order, [&](std::size_t a, std::size_t b) {
        if (files[a].size_hint != files[b].size_hint) {
            return files[a].size_hint > files[b].size_hint;
        }
        return a < b;
    });

    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        std::vector<char> buffer(READ_CHUNK_SIZE);
        // Each increment hands a position to exactly one worker. The counter runs past the end,
        // once for each worker that finds nothing left.
        for (std::size_t taken = next++; taken < order.size(); taken = next++) {
            const std::size_t index = order[taken];
            results[index] = hash_one(files[index], buffer);
        }
    };

    // Declared after everything the workers refer to, so that if an exception leaves the function
    // the threads are joined before those objects are destroyed.
    std::vector<std::jthread> helpers;
    const unsigned workers = worker_count(threads, files.size());
    // Starts at 1 because the calling thread is the first worker.
    for (unsigned i = 1; i < workers; ++i) {
        try {
            helpers.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // fewer workers: the ones running take the rest
        }
    }
    work();
    helpers.clear();  // joins them: every result is written before it is returned
    return results;
}

}  // namespace kestrin::storage
