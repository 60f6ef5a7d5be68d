/*
 * Creates and loads Ed25519 keys, and writes numbered, expiring signature files for a site.
 * SiteSigner::open loads the key and checks the validity; sign then reads the file, takes the next
 * sequence number, builds the envelope and replaces the signature file. The number comes from a
 * counter in the site folder that is read, raised and written back with no lock of its own, so the
 * caller's site lock is what keeps two signers from taking the same one.
 */
#include "site_signing.h"

#include <charconv>
#include <ctime>

#include "file_ops.h"
#include "platform/paths.h"
#include "platform/unicode.h"
#include "signing/trust.h"
#include "storage/durable_write.h"
#include "storage/file.h"
#include "storage/reading.h"

namespace kestrin::tools {
namespace fs = std::filesystem;
namespace {

std::string display(const fs::path& path) {
    return platform::path_display(path);
}

// Creates the file only if it does not exist yet, with its access from the
// start: a private key is never readable by others, not even for a moment.
Status create_new_file(const fs::path& path, std::string_view bytes, storage::Access access) {
    auto file = storage::File::create_new(path, access);
    if (!file) return fail("creating " + display(path) + ": " + system_error_text(file.error()));
    storage::IoStatus done = file->write({bytes.data(), bytes.size()});
    if (done) done = file->flush_to_disk();
    // The file is closed whatever happened before, but a close error is kept only if the writes
    // succeeded, so the first failure is the one reported.
    if (auto closed = file->close(); done && !closed) done = closed;
    if (!done) {
        std::error_code ignored;
        // A half-written key left behind would make the next attempt stop at the existing file.
        fs::remove(path, ignored);
        return fail("writing " + display(path) + ": " + system_error_text(done.error()));
    }
    return {};
}

// Reads the number in the served signature. A missing or unreadable one gives 0, which can never
// raise the counter.
Expected<std::uint64_t> served_manifest_sequence(const SiteLayout& site) {
    auto text = storage::read_file(site.content() / "manifest.sig");
    if (!text) return 0;
    auto parsed = signing::parse_signature_file(*text);
    return parsed ? parsed->envelope.sequence : 0;
}

// Replaces `target` so that a crash leaves the old bytes or the new ones.
Status replace_durably(const fs::path& target, std::string_view bytes) {
    if (auto written = storage::write_file_atomically(target, bytes); !written) {
        return fail("writing " + display(target) + ": " + system_error_text(written.error()));
    }
    return {};
}

}  // namespace

fs::path feed_signature_path(const fs::path& feed_file) {
    fs::path signature = feed_file;
    // Appended as text: replace_extension would turn "releases.stable.json" into
    // "releases.stable.sig".
    signature += ".sig";
    return signature;
}

Expected<GeneratedKey> generate_key_pair(const fs::path& folder) {
    GeneratedKey generated{folder / PRIVATE_KEY_FILE, folder / PUBLIC_KEY_FILE, {}};
    std::error_code ec;
    // Both names are tested before either file is written, so a leftover public key stops the run
    // without creating a private one. create_new_file still guards against a file that appears in
    // between.
    for (const auto& path : {generated.private_file, generated.public_file}) {
        if (fs::exists(path, ec)) {
            return fail(display(path) + " already exists; a key is never overwritten");
        }
    }
    fs::create_directories(folder, ec);
    if (ec) return fail("creating " + display(folder) + ": " + system_error_text(ec));
    auto key = signing::PrivateKey::generate();
    if (!key) return fail(key.error());
    auto pem = key->to_pem();
    if (!pem) return fail(pem.error());
    generated.public_key = signing::format_public_key(key->public_key());
    if (auto written = create_new_file(generated.private_file, *pem, storage::Access::owner_only);
        !written) {
        return fail(written.error());
    }
    if (auto written = create_new_file(generated.public_file, generated.public_key + "\n",
                                       storage::Access::shared);
        !written) {
        return fail(written.error());
    }
    // On POSIX systems new directory entries need their own flush besides that of the files'
    // contents.
    storage::sync_folder(folder);
    return generated;
}

Expected<signing::PrivateKey> load_private_key(const fs::path& file) {
    auto pem = storage::read_file(file);
    if (!pem) return fail("reading the signing key " + display(file) + ": " + pem.error());
    auto key = signing::PrivateKey::from_pem(*pem);
    if (!key) return fail(display(file) + ": " + key.error());
    return key;
}

Expected<signing::PublicKey> read_public_key_argument(const std::string& text_or_file) {
    // Text with the key prefix is parsed as a key and never looked up as a file name.
    if (text_or_file.starts_with(signing::PUBLIC_KEY_PREFIX)) {
        return signing::parse_public_key(text_or_file);
    }
    auto text = storage::read_file(platform::path_from_utf8(text_or_file));
    if (!text) return fail("reading the public key " + text_or_file + ": " + text.error());
    // generate_key_pair ends the file with a newline, which has to go before parsing.
    auto key = signing::parse_public_key(platform::trim_whitespace(*text));
    if (!key) return fail(text_or_file + ": " + key.error());
    return key;
}

Expected<SiteSigner> SiteSigner::open(const SiteLayout& site, const SigningOptions& options) {
    auto key = load_private_key(options.key_file);
    if (!key) return fail(key.error());
    if (options.valid_for.count() <= 0) return fail("the validity must be positive");
    return SiteSigner(site, std::move(*key), options.valid_for);
}

Expected<std::uint64_t> SiteSigner::next_sequence() {
    const fs::path counter = site_.root / SEQUENCE_FILE;
    std::uint64_t last = 0;
    if (auto text = storage::read_file(counter)) {
        const std::string digits = platform::trim_whitespace(*text);
        const auto [end, error] =
            std::from_chars(digits.data(), digits.data() + digits.size(), last);
        // The whole text must be the number: for "12x" parsing succeeds but stops at the x, so end
        // shows the rest.
        if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size()) {
            return fail(display(counter) + " does not hold a sequence number");
        }
    }
    // A counter lost with a restore must not restart below what launchers saw.
    if (auto served = served_manifest_sequence(site_); served && *served > last) last = *served;
    // With 5 in the counter and 9 in the served signature the next number is 10; with neither
    // present it is 1.
    const std::uint64_t next = last + 1;
    if (auto saved = replace_durably(counter, std::to_string(next) + "\n"); !saved) {
        return fail(saved.error());
    }
    return next;
}

Expected<signing::Envelope> SiteSigner::sign(const fs::path& file, const fs::path& signature_file,
                                             signing::SignedKind kind, const std::string& channel) {
    // Read before a number is taken, so a missing file does not use one up. Failures further down
    // leave a gap in the numbering.
    auto bytes = storage::read_file(file);
    if (!bytes) return fail("reading " + display(file) + ": " + bytes.error());
    auto sequence = next_sequence();
    if (!sequence) return fail(sequence.error());
    const std::int64_t expires = static_cast<std::int64_t>(std::time(nullptr)) + valid_for_.count();
    const auto envelope = signing::describe_file(*bytes, kind, channel, *sequence, expires);
    auto signature = signing::make_signature_file(envelope, key_);
    if (!signature) return fail("signing " + display(file) + ": " + signature.error());
    if (auto written = replace_durably(signature_file, *signature); !written) {
        return fail(written.error());
    }
    return envelope;
}

}  // namespace kestrin::tools
