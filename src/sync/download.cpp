#include "sync/download.h"

#include <span>
#include <vector>

#include "platform/paths.h"
#include "sync/blake3_hasher.h"
#include "sync/output_file.h"

namespace kestrin::sync {

std::expected<std::string, DownloadError> download_to_file(net::HttpClient& client,
                                                           const std::string& url,
                                                           const std::filesystem::path& file,
                                                           const std::string& name,
                                                           const StatusSink& sink) {
    using Stage = DownloadError::Stage;
    const auto error = [](Stage stage, std::string message) {
        return std::unexpected(DownloadError{stage, std::move(message)});
    };
    const std::string file_text = platform::path_display(file);

    auto response = client.get(url);
    if (!response) return error(Stage::Request, "GET " + url + " failed: " + response.error());
    const int status = response->status();
    if (status < 200 || status > 299) {
        return error(Stage::Status, "GET " + url + " returned " + net::status_text(status));
    }
    const std::optional<std::uint64_t> announced = response->content_length();

    auto output = OutputFile::create(file);
    if (!output) return error(Stage::Create, "creating " + file_text + ": " + output.error());

    Blake3Hasher hasher;
    std::vector<char> buffer(DOWNLOAD_BUFFER_SIZE);
    std::uint64_t done = 0;
    for (;;) {
        auto received = response->read(std::span<char>(buffer));
        if (!received) return error(Stage::Read, "reading " + url + ": " + received.error());
        const std::size_t n = *received;
        if (n == 0) break;
        hasher.update(buffer.data(), n);
        if (auto written = output->write_all(buffer.data(), n); !written) {
            return error(Stage::Write, "writing " + file_text + ": " + written.error());
        }
        done += n;
        // Without a length, or past a short one, the bar simply shows full.
        const std::uint64_t total = announced && *announced >= done ? *announced : done;
        sink(Downloading{name, done, total});
    }
    if (auto closed = output->close(); !closed) {
        return error(Stage::Write, "writing " + file_text + ": " + closed.error());
    }
    return hasher.finalize_hex();
}

}  // namespace kestrin::sync
