#include "sync/download.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "config/download_root.h"
#include "platform/diagnostics.h"
#include "platform/paths.h"
#include "storage/blake3.h"
#include "storage/durable_write.h"
#include "storage/file.h"
#include "storage/reading.h"

namespace kestrin::sync {
namespace {

namespace fs = std::filesystem;
using Stage = DownloadError::Stage;

void report(const std::string& line) {
    platform::write_diagnostic_line(line);
}

// The record is two lines, "blake3 {hex}" and "validator {value}"; the value
// is a header's, without control characters, so never spans lines.
struct ResumeRecord {
    std::string blake3;
    std::string validator;
};

std::string encode_record(const ResumeRecord& record) {
    return "blake3 " + record.blake3 + "\nvalidator " + record.validator + "\n";
}

std::optional<ResumeRecord> read_record(const fs::path& path) {
    const auto text = storage::read_file(path, 4096, storage::Entry::own_file);
    if (!text) return std::nullopt;
    constexpr std::string_view digest_key = "blake3 ";
    constexpr std::string_view validator_key = "\nvalidator ";
    if (!text->starts_with(digest_key) || !text->ends_with('\n')) return std::nullopt;
    const auto split = text->find(validator_key);
    if (split == std::string::npos) return std::nullopt;
    ResumeRecord record;
    record.blake3 = text->substr(digest_key.size(), split - digest_key.size());
    const auto value_start = split + validator_key.size();
    record.validator = text->substr(value_start, text->size() - 1 - value_start);
    // A record written before control characters were refused may hold one;
    // sent back, it would fail every request.
    if (net::has_control_character(record.validator)) return std::nullopt;
    return record;
}

// What went wrong in one attempt, and whether another may go better.
struct Failure {
    DownloadError error;
    bool transient = false;
    std::optional<std::chrono::milliseconds> retry_after;
};

// One download across its attempts: the bytes on disk and the hash of exactly
// those bytes move forward together.
class Transfer {
  public:
    Transfer(net::HttpClient& client, const DownloadTarget& target, const StatusSink& sink)
        : client_(client),
          target_(target),
          sink_(sink),
          limit_(download_limit(target.expected_size)),
          file_text_(platform::path_display(target.file)) {}

    std::expected<std::string, DownloadError> run();

  private:
    // Hashes the bytes a matching record vouches for; anything else starts over.
    void continue_from_disk();
    void start_over();
    void save_record();
    // The body from have_ on is in the file, flushed and closed.
    std::expected<void, Failure> attempt();
    std::expected<void, Failure> finish_existing();
    std::expected<void, Failure> receive(net::HttpResponse& response);

    Failure request_failure(const net::RequestError& error) const {
        const Stage stage =
            error.kind == net::RequestError::Kind::Preparation ? Stage::Prepare : Stage::Request;
        return {{stage, "GET " + target_.url + " failed: " + error.message}, error.transient(), {}};
    }
    Failure status_failure(const net::HttpResponse& response) const;
    // A read that failed; retried unless another try would fail alike.
    Failure read_failure(const net::HttpResponse& response, const std::string& error) const {
        return {{Stage::Read, "reading " + target_.url + ": " + error},
                !response.failure_is_final(),
                {}};
    }
    Failure disk_failure(Stage stage, const std::string& action, std::error_code code) const;
    Failure too_large() const {
        return {{Stage::Read, "reading " + target_.url + ": the body is larger than the " +
                                  std::to_string(limit_) + " bytes expected"},
                false,
                {}};
    }

    net::HttpClient& client_;
    const DownloadTarget& target_;
    const StatusSink& sink_;
    const std::uint64_t limit_;
    const std::string file_text_;

    std::unique_ptr<storage::Blake3Hasher> hasher_ = std::make_unique<storage::Blake3Hasher>();
    std::uint64_t have_ = 0;  // bytes in the file, all of them fed to hasher_
    std::string validator_;   // of the body the file holds the start of
    // Bytes from before this attempt's answer are part of the file: an
    // earlier start's, or an earlier attempt's of this run.
    bool continued_ = false;
};

Failure Transfer::status_failure(const net::HttpResponse& response) const {
    const int status = response.status();
    Failure failure{{Stage::Status, "GET " + target_.url + " returned " + net::status_text(status)},
                    net::is_transient_status(status),
                    {}};
    if (const auto asked = response.header("Retry-After")) {
        failure.retry_after = net::parse_retry_after(*asked, std::chrono::system_clock::now());
    }
    return failure;
}

Failure Transfer::disk_failure(Stage stage, const std::string& action, std::error_code code) const {
    const std::string detail = action + " " + file_text_ + ": " + system_error_text(code);
    if (storage::is_disk_full(code)) {
        return {{stage, disk_full_message(target_.file.parent_path(), detail)}, false, {}};
    }
    return {{stage, detail}, false, {}};
}

void Transfer::start_over() {
    hasher_ = std::make_unique<storage::Blake3Hasher>();
    have_ = 0;
    validator_.clear();
    continued_ = false;
}

void Transfer::continue_from_disk() {
    const auto record = read_record(config::resume_record(target_.file));
    if (!record || record->blake3 != target_.expected_blake3) return;
    auto input = storage::File::open_read(target_.file, storage::Entry::own_file);
    if (!input) return;
    std::vector<char> buffer(DOWNLOAD_BUFFER_SIZE);
    for (;;) {
        auto got = input->read(std::span<char>(buffer));
        if (!got || have_ + *got > limit_) {
            start_over();
            return;
        }
        if (*got == 0) break;
        hasher_->update(buffer.data(), *got);
        have_ += *got;
    }
    validator_ = record->validator;
    if (have_ > 0) {
        report("[sync] continuing " + target_.url + " from byte " + std::to_string(have_));
    }
}

void Transfer::save_record() {
    const fs::path path = config::resume_record(target_.file);
    const std::string text = encode_record({target_.expected_blake3, validator_});
    // Written in place and not flushed: the record only saves bytes, and a
    // flush for every pack costs more than it saves. A record a crash cut or
    // lost is refused when read and the download starts over; one whose
    // partial file lost data fails the checksum and is fetched whole again.
    auto file = storage::File::create(path, storage::Entry::own_file);
    const bool saved =
        file && file->write(std::span<const char>(text.data(), text.size())) && file->close();
    if (!saved) {
        // Without a record the download still works; only a later start cannot continue it.
        std::error_code ignored;
        fs::remove(path, ignored);
    }
}

std::expected<void, Failure> Transfer::finish_existing() {
    if (!target_.flush) return {};
    auto output = storage::File::open_append(target_.file, storage::Entry::own_file);
    if (!output) return std::unexpected(disk_failure(Stage::Create, "opening", output.error()));
    if (auto flushed = output->flush_to_disk(); !flushed) {
        return std::unexpected(disk_failure(Stage::Write, "writing", flushed.error()));
    }
    if (auto closed = output->close(); !closed) {
        return std::unexpected(disk_failure(Stage::Write, "writing", closed.error()));
    }
    return {};
}

std::expected<void, Failure> Transfer::attempt() {
    // Everything known to be there already: nothing to ask for.
    if (have_ > 0 && have_ == target_.expected_size) {
        continued_ = true;
        return finish_existing();
    }

    net::GetOptions options;
    if (have_ > 0) {
        options.ranges = {{have_, std::nullopt}};
        options.if_range = validator_;
    }
    auto response = client_.get(target_.url, options);
    if (!response) return std::unexpected(request_failure(response.error()));

    if (have_ > 0) {
        const int status = response->status();
        const auto range = response->content_range();
        const bool continues = status == 206 && range && range->satisfied && range->first == have_;
        if (status == 416 && range && !range->satisfied && range->complete_length == have_) {
            continued_ = true;
            return finish_existing();
        }
        if (!continues && status >= 200 && status <= 299 && status != 206) {
            // The server sent the whole body: it ignores ranges, or the validator changed.
            report("[sync] " + target_.url + " came whole (status " + std::to_string(status) +
                   "); starting it over");
            start_over();
        } else if (!continues && (status == 206 || status == 416)) {
            report("[sync] " + target_.url + " did not answer the range asked for (status " +
                   std::to_string(status) + "); starting it over");
            start_over();
            response = client_.get(target_.url);
            if (!response) return std::unexpected(request_failure(response.error()));
        }
        if (continues) {
            continued_ = true;
            return receive(*response);
        }
    }
    const int status = response->status();
    // A part of a file asked for whole would be taken for the file and end in
    // a checksum mismatch; it is the server's mistake, and named as one.
    if (status == 206) {
        return std::unexpected(Failure{{Stage::Status, "GET " + target_.url +
                                                           " answered 206 Partial Content to a "
                                                           "request for the whole file"},
                                       false,
                                       {}});
    }
    if (status < 200 || status > 299) return std::unexpected(status_failure(*response));
    return receive(*response);
}

std::expected<void, Failure> Transfer::receive(net::HttpResponse& response) {
    // The whole body as announced: what the file holds and what is to come;
    // 0 when the response gives no length.
    const std::optional<std::uint64_t> announced = response.content_length();
    if (announced && *announced > limit_ - have_) return std::unexpected(too_large());
    const std::uint64_t announced_total = announced ? have_ + *announced : 0;

    const bool fresh = have_ == 0;
    if (fresh) {
        validator_ = response.validator();
        save_record();
    }
    auto output = fresh ? storage::File::create(target_.file, storage::Entry::own_file)
                        : storage::File::open_append(target_.file, storage::Entry::own_file);
    if (!output) return std::unexpected(disk_failure(Stage::Create, "creating", output.error()));
    output->write_back_as_written();

    std::vector<char> buffer(DOWNLOAD_BUFFER_SIZE);
    for (;;) {
        auto received = response.read(std::span<char>(buffer));
        if (!received) return std::unexpected(read_failure(response, received.error()));
        const std::size_t n = *received;
        if (n == 0) break;
        if (n > limit_ - have_) return std::unexpected(too_large());
        hasher_->update(buffer.data(), n);
        if (auto written = output->write(std::span<const char>(buffer.data(), n)); !written) {
            return std::unexpected(disk_failure(Stage::Write, "writing", written.error()));
        }
        have_ += n;
        // Without a length, or past a short one, the bar simply shows full.
        sink_(Downloading{target_.name, have_, std::max(announced_total, have_)});
    }
    if (!target_.flush) {
        output->start_write_back();
    } else if (auto flushed = output->flush_to_disk(); !flushed) {
        return std::unexpected(disk_failure(Stage::Write, "writing", flushed.error()));
    }
    if (auto closed = output->close(); !closed) {
        return std::unexpected(disk_failure(Stage::Write, "writing", closed.error()));
    }
    return {};
}

std::expected<std::string, DownloadError> Transfer::run() {
    // Anything but a file of our own at the partial's name (a link, a FIFO, a
    // device, a file with other names) is neither read nor written through:
    // it goes, and the download starts afresh.
    if (storage::entry_kind(target_.file) == storage::EntryKind::other) {
        report("[sync] " + file_text_ + " is not a file of our own; starting it over");
        discard_partial(target_.file);
    }
    continue_from_disk();
    const net::RetryPolicy& retry = client_.options().retry;
    bool fetched_again = false;
    int failures = 0;
    std::uint64_t furthest = have_;
    // Bounded: every pass returns, or counts a failure that the attempts bound,
    // or reaches a mebibyte further into a body that the limit bounds, or is
    // the one fetch again.
    for (;;) {
        auto attempted = attempt();
        if (attempted) {
            std::string digest = hasher_->finalize_hex();
            if (digest != target_.expected_blake3 && continued_ && !fetched_again) {
                // The bytes from before may be what is wrong; the whole body decides.
                report("[sync] " + target_.url +
                       " did not match its checksum after continuing; fetching it again whole");
                fetched_again = true;
                start_over();
                continue;
            }
            std::error_code ignored;
            fs::remove(config::resume_record(target_.file), ignored);
            return digest;
        }
        Failure& failure = attempted.error();
        if (!failure.transient) {
            if (!failure.error.server_side() || failure.error.stage == Stage::Read) {
                discard_partial(target_.file);
            }
            return std::unexpected(std::move(failure.error));
        }
        // Only new ground counts: a server that sends the start again and
        // drops at the same place does not keep the attempts coming.
        if (have_ >= furthest + PROGRESS_THAT_RENEWS_ATTEMPTS) failures = 0;
        furthest = std::max(furthest, have_);
        ++failures;
        if (failures >= retry.attempts) return std::unexpected(std::move(failure.error));
        const auto delay = retry.delay_before(failures, failure.retry_after);
        report("[sync] " + failure.error.message + "; retrying in " + net::delay_text(delay) +
               " (attempt " + std::to_string(failures + 1) + " of " +
               std::to_string(retry.attempts) + ")");
        retry.wait(delay);
    }
}

}  // namespace

std::uint64_t download_limit(std::uint64_t announced_size) {
    return announced_size > 0 ? announced_size : MAX_UNSIZED_DOWNLOAD_BYTES;
}

std::string disk_full_message(const fs::path& folder, const std::string& detail) {
    return "Disco lleno: libera espacio o elige otra carpeta de descargas en Ajustes, y vuelve a "
           "intentarlo. (" +
           platform::path_display(folder) + ": " + detail + ")";
}

bool can_continue(const fs::path& partial, const std::string& expected_blake3) {
    const auto record = read_record(config::resume_record(partial));
    if (!record || record->blake3 != expected_blake3) return false;
    if (storage::entry_kind(partial) != storage::EntryKind::own_file) return false;
    std::error_code ec;
    return fs::file_size(partial, ec) > 0 && !ec;
}

void discard_partial(const fs::path& partial) {
    std::error_code ignored;
    fs::remove(partial, ignored);
    fs::remove(config::resume_record(partial), ignored);
}

std::expected<std::string, DownloadError> download_to_file(net::HttpClient& client,
                                                           const DownloadTarget& target,
                                                           const StatusSink& sink) {
    return Transfer(client, target, sink).run();
}

}  // namespace kestrin::sync
