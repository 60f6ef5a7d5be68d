#pragma once
// One HTTP body streamed to a file that outlives interruptions: a fixed
// 64 KiB buffer, each chunk hashed and written before the next read, so the
// BLAKE3 digest is ready when the body ends. A partial file left by a dropped
// connection or an earlier start is continued with a Range request instead of
// being fetched again, and transient failures are retried on the client's
// retry policy. Used for the data packs and the game-client archive.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "net/http_client.h"
#include "sync/events.h"

namespace kestrin::sync {

inline constexpr std::size_t DOWNLOAD_BUFFER_SIZE = 65536;

// The most a pack or client archive body may hold when the manifest gives no
// size for it: far above any real pack, and still a bound on a body that never
// ends.
inline constexpr std::uint64_t MAX_UNSIZED_DOWNLOAD_BYTES = std::uint64_t{64} << 30;  // 64 GiB

// An attempt that stored this much before failing renews the count of
// attempts: a long download over a flaky line keeps going while it gains ground.
inline constexpr std::uint64_t PROGRESS_THAT_RENEWS_ATTEMPTS = std::uint64_t{1} << 20;  // 1 MiB

// The bound for a download whose manifest entry gives `announced_size` (0
// when it gives none).
std::uint64_t download_limit(std::uint64_t announced_size);

struct DownloadError {
    enum class Stage {
        Request,  // "GET {url} failed: …"
        Prepare,  // the same, for a request that could not be made at all
        Status,   // "GET {url} returned 404 Not Found"
        Create,   // "creating {file}: …"
        Read,     // "reading {url}: …", a body longer than its bound included
        Write,    // "writing {file}: …"; a full disk is said in Spanish, naming the folder
    };
    Stage stage;
    std::string message;

    // The request, the status or the body failed, rather than our own disk.
    bool server_side() const {
        return stage == Stage::Request || stage == Stage::Status || stage == Stage::Read;
    }
};

// Beside the partial file, its record (config::resume_record) says what it
// was started for: the expected digest and the server's validator (strong ETag
// or Last-Modified), for If-Range.
struct DownloadTarget {
    std::string url;
    // The partial file; the caller moves it into place once it checked the digest.
    std::filesystem::path file;
    // The name the Downloading events carry.
    std::string name;
    // The digest the finished body must have. A partial file is continued only
    // when it was started for this digest; the caller still compares.
    std::string expected_blake3;
    // The size the manifest gives, 0 when it gives none; bounds the body.
    std::uint64_t expected_size = 0;
    // Whether the file is flushed to the disk before download_to_file
    // returns. A caller that puts the flush off (storage::BackgroundFlusher)
    // gets the file closed with its write-back started.
    bool flush = true;
};

// A partial file is there with a record that it was started for this digest.
bool can_continue(const std::filesystem::path& partial, const std::string& expected_blake3);

// Removes a partial file and its record; failures are ignored.
void discard_partial(const std::filesystem::path& partial);

// GETs the target's URL into its file, continuing the bytes already there when
// their record matches, and returns the whole body's digest as lowercase hex,
// with the file closed, flushed to the disk as the target asks (and its
// record gone).
//
// A 200 answer to a Range request, a changed validator or a range other than
// the one asked for starts the file over; a continued file whose digest comes
// out wrong is fetched once more from the start. What may go better on
// another try is retried: a connection that failed, dropped or ran out of
// time, and the statuses net::is_transient_status names; each retry is
// written to standard error as one "[sync] …" line, and the error returned is
// the last attempt's. What would fail alike is not: a refused certificate,
// an answer that breaks HTTP, a request that could not be made (from what the
// record holds), any other status, a body over its bound. Failures of our own
// disk, a request that could not be made and a body over its bound remove the
// partial file and its record, so a full disk gets its space back and the
// next start begins afresh; after a failure of the server the partial file
// and its record stay for next time.
std::expected<std::string, DownloadError> download_to_file(net::HttpClient& client,
                                                           const DownloadTarget& target,
                                                           const StatusSink& sink);

// The player's text for a write that found the disk full: it says so and what
// to do, then names the folder and the detail ("writing {file}: {system text}").
std::string disk_full_message(const std::filesystem::path& folder, const std::string& detail);

}  // namespace kestrin::sync
