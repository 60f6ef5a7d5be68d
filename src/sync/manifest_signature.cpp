/*
 * Fetches the detached signature and has the signing code judge it against the manifest bytes the
 * caller already holds. Each failure on the way comes back as a signing::Refusal, whose kind
 * separates a bad answer or signature from trouble with the local record. For the record kinds,
 * the caller gets the player's text from signature_record_message.
 */
#include "sync/manifest_signature.h"

#include <array>

#include "config/download_root.h"
#include "platform/paths.h"
#include "signing/acceptance.h"

namespace kestrin::sync {
namespace {

// A signature file is a few hundred bytes; a server sending more is not sending one.
constexpr std::size_t kMaxSignatureBytes = 64 * 1024;

}  // namespace

Expected<std::string> fetch_small_file(net::HttpClient& client, const std::string& url,
                                       const std::string& what) {
    auto response = client.get(url);
    if (!response) return fail("GET " + what + " failed: " + response.error().message);
    if (response->status() < 200 || response->status() > 299) {
        return fail("GET " + what + " failed: " + net::status_text(response->status()));
    }
    std::string body;
    std::array<char, 16384> buffer;
    for (;;) {
        auto n = response->read(buffer);
        if (!n) return fail("reading " + what + " body: " + n.error());
        // A read of zero bytes marks the end of the body, so an empty body is returned as an empty
        // string, not as an error.
        if (*n == 0) return body;
        body.append(buffer.data(), *n);
        // Checked after the append, so memory stays bounded at the limit plus one buffer: 65536 +
        // 16384 = 81920 bytes at most. A body of exactly 65536 bytes still passes.
        if (body.size() > kMaxSignatureBytes) return fail("reading " + what + " body: too large");
    }
}

std::expected<void, signing::Refusal> accept_manifest(net::HttpClient& client,
                                                      const std::string& sync_url,
                                                      std::string_view manifest,
                                                      const signing::Trust& trust,
                                                      const std::filesystem::path& download_root) {
    auto signature = fetch_small_file(client, sync_url + "/manifest.sig", "/manifest.sig");
    if (!signature) {
        // A failed fetch counts as a Rule refusal, so it is not mistaken for a fault in this
        // computer's record.
        return std::unexpected(signing::Refusal{signing::Refusal::Kind::Rule, signature.error()});
    }
    if (auto accepted = signing::accept_signed_file(
            trust, config::DownloadRoot{download_root}.signature_records(), manifest, *signature,
            signing::SignedKind::manifest, signing::CONTENT_CHANNEL);
        !accepted) {
        // Only the message gains a prefix; the kind and the record path must survive, because
        // signature_record_message chooses its text by the one and names the other.
        signing::Refusal refusal = std::move(accepted.error());
        refusal.message = "manifest signature: " + refusal.message;
        return std::unexpected(std::move(refusal));
    }
    return {};
}

std::string signature_record_message(const signing::Refusal& refusal) {
    const std::string file = platform::path_display(refusal.record);
    // Either way the manifest stays refused: without the record an older,
    // replayed signature would pass.
    if (refusal.kind == signing::Refusal::Kind::RecordDamaged) {
        return "El registro de firmas está dañado: contacta con soporte. Por seguridad no se "
               "acepta contenido nuevo del servidor mientras lo esté. (" +
               file + ": " + refusal.message + ")";
    }
    // Reached for every kind other than RecordDamaged, so callers must sort out Rule refusals
    // before asking for this text.
    return "No se puede leer o escribir el registro de firmas: comprueba los permisos y el "
           "espacio libre de su carpeta, o contacta con soporte. Por seguridad no se acepta "
           "contenido nuevo del servidor sin él. (" +
           file + ": " + refusal.message + ")";
}

}  // namespace kestrin::sync
