#include "sync/download.h"

#include <span>
#include <vector>

#include "platform/paths.h"
#include "storage/blake3.h"
#include "storage/file.h"

namespace kestrin::sync {
namespace {

namespace fs = std::filesystem;

// Removes the partial file unless the download got to its end.
class PartialFile {
  public:
    explicit PartialFile(fs::path path) : path_(std::move(path)) {}
    ~PartialFile() {
        if (complete_) return;
        std::error_code ignored;
        fs::remove(path_, ignored);
    }
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;
    void complete() { complete_ = true; }

  private:
    fs::path path_;
    bool complete_ = false;
};

}  // namespace

std::uint64_t download_limit(std::uint64_t announced_size) {
    return announced_size > 0 ? announced_size : MAX_UNSIZED_DOWNLOAD_BYTES;
}

std::string disk_full_message(const fs::path& folder, const std::string& detail) {
    return "Disco lleno: no queda espacio en " + platform::path_display(folder) +
           ". Libera espacio y vuelve a intentarlo. (" + detail + ")";
}

std::expected<std::string, DownloadError> download_to_file(
    net::HttpClient& client, const std::string& url, const fs::path& file, const std::string& name,
    const StatusSink& sink, std::uint64_t max_bytes) {
    using Stage = DownloadError::Stage;
    const auto error = [](Stage stage, std::string message) {
        return std::unexpected(DownloadError{stage, std::move(message)});
    };
    const std::string file_text = platform::path_display(file);
    const auto disk_error = [&](Stage stage, const std::string& action, std::error_code code) {
        const std::string detail = action + " " + file_text + ": " + system_error_text(code);
        if (storage::is_disk_full(code)) {
            return error(stage, disk_full_message(file.parent_path(), detail));
        }
        return error(stage, detail);
    };
    const auto too_large = [&] {
        return error(Stage::Read, "reading " + url + ": the body is larger than the " +
                                      std::to_string(max_bytes) + " bytes expected");
    };

    auto response = client.get(url);
    if (!response) return error(Stage::Request, "GET " + url + " failed: " + response.error());
    const int status = response->status();
    if (status < 200 || status > 299) {
        return error(Stage::Status, "GET " + url + " returned " + net::status_text(status));
    }
    const std::optional<std::uint64_t> announced = response->content_length();
    if (announced && *announced > max_bytes) return too_large();

    PartialFile partial(file);
    auto output = storage::File::create(file);
    if (!output) return disk_error(Stage::Create, "creating", output.error());

    storage::Blake3Hasher hasher;
    std::vector<char> buffer(DOWNLOAD_BUFFER_SIZE);
    std::uint64_t done = 0;
    for (;;) {
        auto received = response->read(std::span<char>(buffer));
        if (!received) return error(Stage::Read, "reading " + url + ": " + received.error());
        const std::size_t n = *received;
        if (n == 0) break;
        if (n > max_bytes - done) return too_large();
        hasher.update(buffer.data(), n);
        if (auto written = output->write(std::span<const char>(buffer.data(), n)); !written) {
            return disk_error(Stage::Write, "writing", written.error());
        }
        done += n;
        // Without a length, or past a short one, the bar simply shows full.
        const std::uint64_t total = announced && *announced >= done ? *announced : done;
        sink(Downloading{name, done, total});
    }
    if (auto flushed = output->flush_to_disk(); !flushed) {
        return disk_error(Stage::Write, "writing", flushed.error());
    }
    if (auto closed = output->close(); !closed) {
        return disk_error(Stage::Write, "writing", closed.error());
    }
    partial.complete();
    return hasher.finalize_hex();
}

}  // namespace kestrin::sync
