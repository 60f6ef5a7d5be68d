#pragma once
// One HTTP body streamed to a file: a fixed 64 KiB buffer, each chunk hashed
// and written before the next read, so the BLAKE3 digest is ready when the
// body ends. Used for the data packs and the game-client archive.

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

// The bound for a download whose manifest entry gives `announced_size` (0
// when it gives none).
std::uint64_t download_limit(std::uint64_t announced_size);

struct DownloadError {
    enum class Stage {
        Request,  // "GET {url} failed: …"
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

// GETs `url` and writes its body to `file` (created or truncated), sending a
// Downloading event named `name` after each chunk; returns the body's digest
// as lowercase hex, with the file flushed to the disk and closed. A body of
// more than `max_bytes` fails as a read failure. On any failure the partial
// file is removed, so a full disk gets its space back before the next try.
std::expected<std::string, DownloadError> download_to_file(
    net::HttpClient& client, const std::string& url, const std::filesystem::path& file,
    const std::string& name, const StatusSink& sink, std::uint64_t max_bytes);

// The player's text for a write that found the disk full: it says so, names
// the folder, and ends with the detail ("writing {file}: {system text}").
std::string disk_full_message(const std::filesystem::path& folder, const std::string& detail);

}  // namespace kestrin::sync
