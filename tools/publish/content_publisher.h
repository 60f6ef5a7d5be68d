#pragma once
// Publishing game content into a site (see site_layout.h): a new generation
// is written complete beside the one being served and switched in with one
// rename of the content/ link, so the web server only ever serves a whole tree.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.h"
#include "site_layout.h"
#include "site_signing.h"
#include "sync/proto/manifest.h"

namespace kestrin::tools {

struct ClientInput {
    std::string platform;           // "windows_x86_64", "linux_x86_64", ...
    std::filesystem::path archive;  // .tar.zst, .tar.gz, .tgz or .zip
    std::string executable;         // relative to the unpacked client, '/'-separated
    std::string version;            // empty: derived from the archive's content
};

struct ContentOptions {
    std::filesystem::path site;
    std::filesystem::path packs;                       // a folder whose files are the packs
    std::string version;                               // the content version
    std::map<std::string, std::string> pack_versions;  // labels given by name
    std::vector<ClientInput> clients;
    unsigned keep_generations = 3;  // the current one included
    // Sign the manifest (SITE/content/manifest.sig); unsigned when not set.
    std::optional<SigningOptions> signing;
};

// What the publisher is doing, for the terminal.
struct PublishProgress {
    enum class Stage { Hashing, Checking, Copying, Indexing, Reused, Switching, Pruning };
    Stage stage;
    std::string item;        // a pack or archive name, or the generation
    std::uint64_t done = 0;  // bytes
    std::uint64_t total = 0;
};
using PublishObserver = std::function<void(const PublishProgress&)>;

struct PublishReport {
    std::string generation;
    sync::proto::Manifest manifest;
    unsigned packs_copied = 0;
    unsigned packs_reused = 0;
    unsigned generations_removed = 0;
    std::uint64_t signature_sequence = 0;  // 0: not signed
    // What the operator should know (a client archive published without an index, and why).
    std::vector<std::string> notes;
};

// Every reason the options cannot be published (all of them, not the first).
std::vector<std::string> check_content_options(const ContentOptions& options);

Expected<PublishReport> publish_content(const ContentOptions& options,
                                        const PublishObserver& observer = {});

// Points SITE/content at generations/{generation} with one rename, so every
// request sees one whole tree.
Status switch_served_generation(const SiteLayout& site, const std::string& generation);

// A pack's label when none is given: unchanged content, unchanged label.
std::string derived_label(const std::string& blake3_hex);

// Where a client archive goes below the release root.
std::string client_archive_path(const std::string& platform, const std::string& blake3_hex,
                                const std::string& file_name);

// ".tar.zst", ".tar.gz", ".tgz" or ".zip" (case matters, as in the launcher).
bool has_supported_archive_suffix(const std::string& file_name);

// Why `path` cannot be a relative, '/'-separated path inside a folder, or nothing.
std::optional<std::string> relative_path_problem(const std::string& path);

}  // namespace kestrin::tools
