/*
 * Takes a launcher from asking the feed for a newer release to handing the unpacked release to the
 * update helper. The order of calls is create, check_for_updates, download, apply_and_restart: the
 * check yields a ReleaseAsset, download turns it into a DownloadedRelease that owns a verified
 * file, and apply_and_restart consumes that, leaves a staging folder and a helper copy in the
 * packages folder and ends the process. The requests share one HTTP client, made on first use.
 * Failures travel as error text, and what a failed step had put on the disk is cleared away.
 */
#include "update/manager.h"

#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <utility>

#include "net/http_client.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "signing/acceptance.h"
#include "storage/byte_sink.h"
#include "storage/file.h"
#include "update/digest.h"
#include "update/finish.h"
#include "update/package.h"

namespace kestrin::update {
namespace {

namespace fs = std::filesystem;

// A feed is a short list; anything far larger is not one.
constexpr std::size_t MAX_FEED_BYTES = 16 * 1024 * 1024;
constexpr std::size_t MAX_SIGNATURE_BYTES = 64 * 1024;

// Process-wide, so it outlasts a manager that is dropped and created anew. Nothing here sets it
// back, so once set it fails the checks until the process ends.
std::atomic<bool> failed_update_in_this_start{false};

bool is_success(int status) {
    return status >= 200 && status <= 299;
}

Expected<net::HttpResponse> get(net::HttpClient& client, const std::string& url) {
    auto response = client.get(url);
    if (!response) return fail("GET " + url + " failed: " + response.error().message);
    if (!is_success(response->status())) {
        return fail("GET " + url + " failed: " + net::status_text(response->status()));
    }
    return std::move(*response);
}

std::string lower(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool is_hex(std::string_view text) {
    for (const char c : text) {
        if (std::isxdigit(static_cast<unsigned char>(c)) == 0) return false;
    }
    return true;
}

// Copies the program into `folder` with the libraries the system loads with
// it from its own folder (on Windows: Qt's DLLs and the C++ runtime's), which
// a lone copy could not start without. Returns the copy's path.
Expected<fs::path> copy_program_with_libraries(const fs::path& program, const fs::path& folder) {
    std::error_code ec;
    fs::create_directory(folder, ec);
    if (ec) return fail("making " + platform::path_display(folder) + ": " + system_error_text(ec));
    const auto copy = [&](const fs::path& file) -> Status {
        fs::copy_file(file, folder / file.filename(), ec);
        if (ec) {
            return fail("copying " + platform::path_display(file) + ": " + system_error_text(ec));
        }
        return {};
    };
    if (auto copied = copy(program); !copied) return fail(copied.error());
    // Takes the DLLs that lie directly beside the program and leaves out subfolders. Where
    // libraries are not named .dll, as on Linux, the copy is the program alone.
    for (auto it = fs::directory_iterator(program.parent_path(), ec);
         !ec && it != fs::directory_iterator(); it.increment(ec)) {
        if (lower(platform::path_display(it->path().extension())) != ".dll") continue;
        // An entry whose type cannot be read is passed over too; the increment then sets `ec`
        // anew, so this error does not end the loop.
        if (!it->is_regular_file(ec) || ec) continue;
        if (auto copied = copy(it->path()); !copied) return fail(copied.error());
    }
    if (ec) {
        return fail("listing " + platform::path_display(program.parent_path()) + ": " +
                    system_error_text(ec));
    }
    return folder / program.filename();
}

}  // namespace

void note_failed_update_in_this_start() {
    failed_update_in_this_start = true;
}

DownloadedRelease::DownloadedRelease(ReleaseAsset asset, fs::path file)
    : asset_(std::move(asset)), file_(std::move(file)) {}

// The path is exchanged for an empty one since a moved-from path has no promised value: if it
// still named the file, the destructor of `other` would delete the package that now belongs here.
DownloadedRelease::DownloadedRelease(DownloadedRelease&& other) noexcept
    : asset_(std::move(other.asset_)), file_(std::exchange(other.file_, {})) {}

DownloadedRelease& DownloadedRelease::operator=(DownloadedRelease&& other) noexcept {
    if (this != &other) {
        // The file held so far is removed first, or nothing would own it any more. The
        // self-assignment test above keeps this from deleting the very file being kept.
        discard();
        asset_ = std::move(other.asset_);
        file_ = std::exchange(other.file_, {});
    }
    return *this;
}

DownloadedRelease::~DownloadedRelease() {
    discard();
}

// An empty path means there is nothing to remove, so a second call, or the destructor after one,
// does nothing. asset_ stays, and apply_and_restart reads it after discarding the file.
void DownloadedRelease::discard() {
    if (file_.empty()) return;
    std::error_code ignored;
    fs::remove(file_, ignored);
    file_.clear();
}

UpdateManager::UpdateManager(std::string feed_location, fs::path program, Installation installation)
    : feed_location_(std::move(feed_location)),
      program_(std::move(program)),
      installation_(std::move(installation)) {}

// Defined here because client_ needs the complete HttpClient, which the header merely declares.
UpdateManager::UpdateManager(UpdateManager&&) noexcept = default;
UpdateManager& UpdateManager::operator=(UpdateManager&&) noexcept = default;
UpdateManager::~UpdateManager() = default;

Expected<UpdateManager> UpdateManager::create(std::string feed_location, const fs::path& program,
                                              FeedSignatureCheck signature_check) {
    auto installation = find_installation(program);
    if (!installation) return fail(installation.error());
    UpdateManager manager(std::move(feed_location), program, std::move(*installation));
    manager.signature_check_ = std::move(signature_check);
    // The staging id is read or made once, so the checks of one manager ask the feed under the
    // same id. Leftovers of earlier updates are cleared before this manager adds files of its own.
    manager.staging_id_ = staging_id(manager.installation_.root);
    (void)remove_update_leftovers(manager.installation_.packages_folder());
    return manager;
}

net::HttpClient& UpdateManager::client() {
    if (!client_) client_ = std::make_unique<net::HttpClient>();
    return *client_;
}

Expected<std::optional<ReleaseAsset>> UpdateManager::check_for_updates() {
    if (failed_update_in_this_start) {
        return fail("the last update could not be applied; it is tried again at the next start");
    }
    // The limit holds for every request of the check and is lifted after it.
    struct TimeLimit {
        net::HttpClient& client;
        // Runs on whichever return ends the check. The client is kept for download, whose large
        // transfer would otherwise fall under the check's limit.
        ~TimeLimit() { client.set_total_time_limit(std::nullopt); }
    } limited{client()};
    limited.client.set_total_time_limit(check_time_limit_);

    const auto url = feed_url(feed_location_, installation_, staging_id_);
    auto response = get(client(), url);
    if (!response) return fail(response.error());
    std::string body;
    std::array<char, 65536> buffer;
    for (;;) {
        auto n = response->read(buffer);
        if (!n) return fail("GET " + url + " failed: " + n.error());
        if (*n == 0) break;
        body.append(buffer.data(), *n);
        if (body.size() > MAX_FEED_BYTES) {
            return fail("GET " + url + " failed: the feed is too large");
        }
    }
    // The signature is checked on the body as received, before parse_feed sees a feed that may be
    // refused. Without keys to check against, this step is skipped.
    if (signature_check_.trust.checks_signatures()) {
        if (auto accepted = accept_feed(body); !accepted) return fail(accepted.error());
    }
    auto assets = parse_feed(body);
    if (!assets) return fail(assets.error());
    return select_update(*assets, installation_.package.id, installation_.package.version);
}

// Fetches the signature that lies beside the feed, for channel "win" releases.win.json.sig, and
// has it accepted for that channel. It runs inside the check's time limit, on the same client.
Status UpdateManager::accept_feed(std::string_view feed) {
    const std::string name = "releases." + installation_.channel() + ".json.sig";
    const std::string url = feed_location_ + "/" + name;
    auto response = get(client(), url);
    if (!response) return fail(response.error());
    std::string signature;
    std::array<char, 16384> buffer;
    for (;;) {
        auto n = response->read(buffer);
        if (!n) return fail("GET " + url + " failed: " + n.error());
        if (*n == 0) break;
        signature.append(buffer.data(), *n);
        if (signature.size() > MAX_SIGNATURE_BYTES) {
            return fail("GET " + url + " failed: too large for a signature");
        }
    }
    if (signature_check_.record_folder.empty()) {
        return fail("feed signature: no download folder to keep accepted signatures in");
    }
    if (auto accepted = signing::accept_signed_file(
            signature_check_.trust, signature_check_.record_folder, feed, signature,
            signing::SignedKind::feed, installation_.channel());
        !accepted) {
        return fail("feed signature: " + accepted.error().message);
    }
    return {};
}

Expected<DownloadedRelease> UpdateManager::download(const ReleaseAsset& release) {
    const auto url = asset_url(feed_location_, release);
    if (!url) return fail(url.error());
    // A SHA256 takes precedence, and there is no falling back: when it is present but malformed
    // the release is refused, even with a good SHA1 beside it.
    const bool use_sha256 = !release.sha256.empty();
    const auto algorithm = use_sha256 ? Digest::Algorithm::sha256 : Digest::Algorithm::sha1;
    const std::string digest_name = use_sha256 ? "SHA256" : "SHA1";
    const std::string expected = lower(use_sha256 ? release.sha256 : release.sha1);
    if (expected.empty()) {
        return fail("the feed gives no SHA256 or SHA1 for " + release.file_name);
    }
    if (expected.size() != hex_length(algorithm) || !is_hex(expected)) {
        return fail("the feed's " + digest_name + " for " + release.file_name + " is not a digest");
    }
    auto digest = Digest::create(algorithm);
    if (!digest) return fail(digest.error());

    const auto packages = installation_.packages_folder();
    std::error_code ec;
    fs::create_directories(packages, ec);
    if (ec) {
        return fail("creating " + platform::path_display(packages) + ": " + system_error_text(ec));
    }
    // Owns the path before the file exists, so each failing return below removes what was written.
    // `out` is declared later and therefore destroyed first, ahead of that removal.
    DownloadedRelease downloaded(release, packages / ("download-" + random_token() + ".part"));

    auto response = get(client(), *url);
    if (!response) return fail(response.error());
    // The feed's size bounds what is written: a body announced or arriving
    // larger stops the download, and the partial file goes with `downloaded`.
    const auto too_large = [&] {
        return fail(release.file_name + " is larger than the " + std::to_string(release.size) +
                    " bytes the feed gives");
    };
    if (const auto announced = response->content_length(); announced && *announced > release.size) {
        return too_large();
    }
    const auto disk_failure = [&](const std::string& action, const std::error_code& code) {
        const std::string file = platform::path_display(downloaded.file());
        if (storage::is_disk_full(code)) {
            return fail(action + " " + file + ": the disk is full; free some space in " +
                        platform::path_display(packages) + " (" + system_error_text(code) + ")");
        }
        return fail(action + " " + file + ": " + system_error_text(code));
    };
    auto out = storage::File::create(downloaded.file());
    if (!out) return disk_failure("creating", out.error());
    std::array<char, 65536> buffer;
    std::uint64_t total = 0;
    for (;;) {
        auto n = response->read(buffer);
        if (!n) return fail("GET " + *url + " failed: " + n.error());
        if (*n == 0) break;
        total += *n;
        // Tested before the write, so excess bytes do not reach the disk. With a size of 100000, a
        // read of 65536 passes and a further 40000 makes 105536, so that second chunk is not
        // written.
        if (total > release.size) return too_large();
        digest->update({buffer.data(), *n});
        if (auto written = out->write(std::span<const char>(buffer.data(), *n)); !written) {
            return disk_failure("writing", written.error());
        }
    }
    if (auto closed = out->close(); !closed) return disk_failure("writing", closed.error());
    if (total != release.size) {
        return fail(release.file_name + " has " + std::to_string(total) +
                    " bytes, the feed gives " + std::to_string(release.size));
    }
    const auto actual = digest->finish_hex();
    if (actual != expected) {
        return fail(release.file_name + " has the " + digest_name + " " + actual +
                    ", the feed gives " + expected);
    }
    return downloaded;
}

// The package is unpacked and checked before the helper is copied, and the helper is started last,
// so a failure at an earlier step needs no more than the new folders removed. The current folder
// is not written to here; the swap is left to the helper.
std::string UpdateManager::apply_and_restart(DownloadedRelease release) {
    const auto packages = installation_.packages_folder();
    const auto staging_name = "staging-" + random_token();
    const auto staging = packages / staging_name;
    const auto remove_staging = [&] {
        std::error_code ignored;
        fs::remove_all(staging, ignored);
    };

    // No cleanup here: extract_package removes the folder itself when unpacking fails.
    if (auto extracted = extract_package(release.file(), staging); !extracted) {
        return extracted.error();
    }
    // Once unpacked the package is not needed, and the process ends below without relying on a
    // destructor to delete it.
    release.discard();
    auto descriptor = read_descriptor(staging);
    if (!descriptor) {
        remove_staging();
        return "the package is not an update of this launcher: " + descriptor.error();
    }
    const auto& announced = release.asset();
    // Compared as exact text: the id with the installed package, the version with the feed's
    // entry, so a package published under the wrong entry is not installed.
    if (descriptor->id != installation_.package.id || descriptor->version != announced.version) {
        remove_staging();
        return "the package holds " + descriptor->id + " " + descriptor->version +
               ", the feed announced " + announced.package_id + " " + announced.version;
    }
    const auto program_name = program_.filename();
    std::error_code ec;
    if (!fs::is_regular_file(staging / program_name, ec)) {
        remove_staging();
        return "the package has no " + platform::path_display(program_name);
    }

    // The helper runs from a copy of this program, so that nothing in the
    // current folder is in use while it is swapped.
    const auto helper_folder = packages / (std::string(HELPER_PREFIX) + random_token());
    auto helper = copy_program_with_libraries(program_, helper_folder);
    if (!helper) {
        std::error_code ignored;
        fs::remove_all(helper_folder, ignored);
        remove_staging();
        return helper.error();
    }
    // This process's own id goes along so that the helper can wait for the launcher to end before
    // it swaps the folders.
    const FinishRequest request{installation_.root, staging_name,
                                platform::path_display(program_name),
                                platform::current_process_id()};
    if (auto started = platform::spawn_detached(*helper, finish_arguments(request)); !started) {
        std::error_code ignored;
        fs::remove_all(helper_folder, ignored);
        remove_staging();
        return "starting the update helper: " + started.error();
    }
    platform::end_current_process(0);
}

}  // namespace kestrin::update
