#pragma once
// One HTTP body streamed to a file: a fixed 64 KiB buffer, each chunk hashed
// and written before the next read, so the BLAKE3 digest is ready when the
// body ends. Used for the data packs and the game-client archive.

#include <expected>
#include <filesystem>
#include <string>

#include "net/http_client.h"
#include "sync/events.h"

namespace kestrin::sync {

inline constexpr std::size_t DOWNLOAD_BUFFER_SIZE = 65536;

struct DownloadError {
    enum class Stage {
        Request,  // "GET {url} failed: …"
        Status,   // "GET {url} returned 404 Not Found"
        Create,   // "creating {file}: …"
        Read,     // "reading {url}: …"
        Write,    // "writing {file}: …"
    };
    Stage stage;
    std::string message;

    // The request, the status or the body failed, rather than our own disk.
    bool server_side() const {
        return stage == Stage::Request || stage == Stage::Status || stage == Stage::Read;
    }
};

// GETs `url` and writes its body to `file` (created or truncated), sending a
// Downloading event named `name` after each chunk; returns the body's digest as
// lowercase hex. The file is closed on return and left in place either way.
std::expected<std::string, DownloadError> download_to_file(net::HttpClient& client,
                                                           const std::string& url,
                                                           const std::filesystem::path& file,
                                                           const std::string& name,
                                                           const StatusSink& sink);

}  // namespace kestrin::sync
