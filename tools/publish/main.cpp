// kestrin-publish: builds and checks the static trees the launcher downloads from.

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "command_line.h"
#include "content_publisher.h"
#include "launcher_publisher.h"
#include "platform/paths.h"
#include "site_maintenance.h"
#include "site_signing.h"
#include "terminal_progress.h"
#include "tree_verifier.h"

namespace kestrin::tools {
namespace {

// Exit statuses, shared by every command. kSound also covers a printed help text, kFailed means
// the command line was understood but the work failed or a tree has problems, and kUsage means the
// command line itself was wrong. The verify help states these numbers as 0, 1 and 2, so scripts
// may depend on them.
constexpr int kSound = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;

// Goes to stdout when help is asked for and to stderr when no command is given. The command list
// is kept by hand, so a command added to the dispatch in run() needs a line here as well.
constexpr const char* kMainHelp = R"(Usage: kestrin-publish COMMAND [OPTIONS]

Builds the static trees that Kestrin launchers download from, for any web
server or CDN to serve.

Commands:
  content    publish game content (packs and client archives) into a site
  verify     re-hash a published tree and report every problem
  launcher   add a launcher build to the launcher's update feed
  keygen     make a signing key pair
  resign     sign what a site serves again, with a fresh expiry
  rollback   serve the previous content generation again

Run 'kestrin-publish COMMAND --help' for a command's options.
)";

// The default of 3 for --keep repeats ContentOptions::keep_generations, and the archive suffixes
// repeat the list beside has_supported_archive_suffix, so they have to change together.
constexpr const char* kContentHelp =
    R"(Usage: kestrin-publish content SITE --packs DIR --version TEXT [OPTIONS]

Publishes the files of DIR as the game's data packs, with content version
TEXT, into the site folder SITE (created when missing):

  SITE/content/     the content host's web root (a link to the current tree)
  SITE/releases/    the release host's web root (client archives, launcher feed)

The new tree is written complete beside the one being served and switched in
with one rename, so the web server never serves half a publish. Packs whose
content did not change keep their version label and are not copied again.

Options:
  --packs DIR                  folder whose files are the packs (plain, portable
                               file names; no sub-folders)
  --version TEXT               the content version players will see
  --client PLATFORM=ARCHIVE    the game client for PLATFORM (windows_x86_64,
                               linux_x86_64, ...): a .tar.zst, .tar.gz, .tgz
                               or .zip archive; repeat for each platform
  --executable PLATFORM=PATH   the game executable inside that archive,
                               relative, with '/' (required with --client)
  --client-version PLATFORM=TEXT
                               the client build's version (default: derived
                               from the archive's content)
  --pack-version NAME=LABEL    the version label of pack NAME (default:
                               derived from the pack's content)
  --keep N                     content trees to keep, the current one
                               included (default 3)
  --sign-key FILE              sign the manifest with this private key (from
                               'kestrin-publish keygen'); launchers built with
                               its public key refuse unsigned content
  --expires-in DAYS            how long the signature is valid (default 28)
  --help                       show this help
)";

// The default id repeats the initializer of LauncherOptions::id. The default channel is filled in
// by publish_launcher, not by the argument handling here.
constexpr const char* kLauncherHelp =
    R"(Usage: kestrin-publish launcher SITE --app DIR --version SEMVER --platform win|linux [OPTIONS]

Packs the launcher build in DIR (the folder as it is installed, with the
launcher program at its top) as version SEMVER and adds it to the update feed
that launchers on PLATFORM read: SITE/releases/launcher/PLATFORM/, served as
{releases_host}/launcher/PLATFORM. Launchers installed from an earlier
package of the same id and channel update to it on their next start.
A version that is already in the feed is not overwritten.

Options:
  --app DIR          the launcher's folder
  --version SEMVER   its version (semantic versioning, e.g. 1.4.0)
  --platform NAME    'win' or 'linux'
  --id ID            the application id (default kestrin-launcher)
  --channel NAME     the release channel (default: the platform's name,
                     which is what installed launchers read unless their
                     package names another)
  --sign-key FILE    sign the feed with this private key
  --expires-in DAYS  how long the signature is valid (default 28)
  --help             show this help
)";

// The exit statuses named in this text are the values of kSound, kFailed and kUsage.
constexpr const char* kVerifyHelp = R"(Usage: kestrin-publish verify TREE [--releases DIR]

Re-hashes every pack and client archive that the manifest of TREE names, and
every launcher package that the update feeds list, and reports each one that
is missing or differs from what names it. A client index the manifest names
must be that index, describe the archive, and its chunk file must hold every
chunk it lists, each unpacking to its digest, so that every file it lists is
rebuilt exactly. TREE is a site folder made by
'kestrin-publish content', or a content web root holding a 'manifest' file
(then client archives and feeds are checked only with --releases).

Exit status: 0 when the tree is sound, 1 when a problem was found, 2 when
the command line is wrong.

Signature files beside the manifest and the feeds are checked too: valid,
for the file as it is, not expired.

Options:
  --releases DIR       the release host's web root, for a content root TREE
  --trusted-key KEY    the signer must be this public key ("ed25519:..." or a
                       file holding it), and every signature must be there;
                       repeat for several keys
  --help               show this help
)";

constexpr const char* kKeygenHelp = R"(Usage: kestrin-publish keygen --out DIR

Makes an Ed25519 key pair for signing content and launcher feeds:
DIR/kestrin-signing.key (the private key, readable by its owner only; keep
it off the web server) and DIR/kestrin-signing.pub. Prints the public key,
one line, for building launchers with -DKESTRIN_TRUSTED_KEYS=... .
An existing key is never overwritten.

Options:
  --out DIR   the folder for the two files (created when missing)
  --help      show this help
)";

constexpr const char* kResignHelp =
    R"(Usage: kestrin-publish resign SITE --sign-key FILE [--expires-in DAYS]

Signs the content manifest and every launcher feed that SITE serves again,
with new sequence numbers and a new expiry, without publishing anything.
Run it well before signatures expire (for instance from a weekly timer).

Options:
  --sign-key FILE      the private key
  --expires-in DAYS    how long the new signatures are valid (default 28)
  --help               show this help
)";

// Whether a key is needed depends on the site, which the command line cannot show, so run_rollback
// does not demand --sign-key itself and hands the optional options on to rollback_content.
constexpr const char* kRollbackHelp =
    R"(Usage: kestrin-publish rollback SITE [--sign-key FILE] [--expires-in DAYS]

Serves the newest kept content generation older than the current one again,
switched in with one rename. On a signed site its manifest is signed anew
with a higher sequence number (launchers refuse the number it first had),
so --sign-key is required there. Client archives stay where they are.

Options:
  --sign-key FILE      the private key
  --expires-in DAYS    how long the new signature is valid (default 28)
  --help               show this help
)";

// Keeps failure messages on stderr, apart from the results that commands print on stdout.
void print_error(const std::string& message) {
    std::fprintf(stderr, "kestrin-publish: %s\n", message.c_str());
}

// `command` has to bring its own trailing space: "content " gives 'kestrin-publish content
// --help', while "" gives 'kestrin-publish --help'. The status is returned so that a caller can
// report the mistake and leave in one statement.
int usage_error(const std::string& message, const char* command) {
    print_error(message);
    std::fprintf(stderr, "Run 'kestrin-publish %s--help' for usage.\n", command);
    return kUsage;
}

// The switch has no default, so a compiler that warns about unhandled enum values can point here
// when a stage is added. The longest verb, "switching", has 9 letters, which is the column width
// run_content prints these in.
const char* stage_verb(PublishProgress::Stage stage) {
    switch (stage) {
        case PublishProgress::Stage::Hashing:
            return "hashing";
        case PublishProgress::Stage::Checking:
            return "checking";
        case PublishProgress::Stage::Copying:
            return "copying";
        case PublishProgress::Stage::Indexing:
            return "indexing";
        case PublishProgress::Stage::Reused:
            return "reused";
        case PublishProgress::Stage::Switching:
            return "switching";
        case PublishProgress::Stage::Pruning:
            return "pruning";
    }
    // Reached only for a value outside the enum; it gives callers a printable string instead of
    // running off the end of the function.
    return "";
}

// --sign-key and --expires-in; nothing when no key is given.
Expected<std::optional<SigningOptions>> signing_options(const ParsedArgs& parsed) {
    // The result has two layers that callers must keep apart: the outer one fails when the
    // arguments are wrong, and the inner optional is empty when signing was not requested. An
    // unsigned run is therefore a success here.
    const auto key = parsed.value("sign-key");
    const auto days = parsed.value("expires-in");
    if (!key) {
        // Without this check an expiry given without a key would be dropped silently, and the
        // operator could believe the output was signed.
        if (days) return fail("--expires-in needs --sign-key");
        return std::optional<SigningOptions>{};
    }
    SigningOptions options;
    options.key_file = platform::path_from_utf8(*key);
    if (days) {
        auto count = parse_count("expires-in", *days, 3660);
        if (!count) return fail(count.error());
        // Zero gets its own refusal because a signature valid for 0 days would expire the moment
        // it was made. Without --expires-in this block is skipped and valid_for keeps the default
        // from SigningOptions.
        if (*count == 0) return fail("--expires-in must be at least 1 day");
        options.valid_for = std::chrono::days(*count);
    }
    return std::optional<SigningOptions>(options);
}

// Turns the arguments into ContentOptions, runs publish_content and prints its progress and
// report. Mistakes found while reading the arguments return kUsage before anything is published;
// whatever publish_content refuses comes back as kFailed.
int run_content(const std::vector<std::string>& args) {
    // The entries with the two extra flags are the ones read with values() below, since they may
    // be given once per platform or pack. --help is queried below without being listed, so
    // parse_args has to know it by itself.
    auto parsed = parse_args(args, {{"packs"},
                                    {"version"},
                                    {"client", true, true},
                                    {"executable", true, true},
                                    {"client-version", true, true},
                                    {"pack-version", true, true},
                                    {"keep"},
                                    {"sign-key"},
                                    {"expires-in"}});
    if (!parsed) return usage_error(parsed.error(), "content ");
    // Answered before the required options are checked, so 'content --help' works without a SITE
    // or --packs.
    if (parsed->has("help")) {
        std::fputs(kContentHelp, stdout);
        return kSound;
    }
    if (parsed->positionals().size() != 1)
        return usage_error("give exactly one SITE folder", "content ");
    // These two checks are what allow the values to be dereferenced further down without another
    // test.
    if (!parsed->value("packs")) return usage_error("--packs is required", "content ");
    if (!parsed->value("version")) return usage_error("--version is required", "content ");

    ContentOptions options;
    auto signing = signing_options(*parsed);
    if (!signing) return usage_error(signing.error(), "content ");
    options.signing = *signing;
    options.site = platform::path_from_utf8(parsed->positionals()[0]);
    options.packs = platform::path_from_utf8(*parsed->value("packs"));
    options.version = *parsed->value("version");
    // When --keep is absent, the default in ContentOptions stays. The limit of 1000 passed to
    // parse_count fits easily in an unsigned, so the cast loses nothing.
    if (auto keep = parsed->value("keep")) {
        auto count = parse_count("keep", *keep, 1000);
        if (!count) return usage_error(count.error(), "content ");
        options.keep_generations = static_cast<unsigned>(*count);
    }
    for (const auto& text : parsed->values("pack-version")) {
        auto pair = split_assignment("pack-version", text);
        if (!pair) return usage_error(pair.error(), "content ");
        // emplace leaves an existing entry alone and reports false, so "a.pak=1" followed by
        // "a.pak=2" is refused instead of one label quietly winning.
        if (!options.pack_versions.emplace(pair->first, pair->second).second) {
            return usage_error("--pack-version for '" + pair->first + "' is given twice",
                               "content ");
        }
    }
    // Both maps are keyed by platform and filled before any --client is looked at, so the order of
    // the options on the command line does not matter. Each client then takes its entries out, and
    // what is left over at the end belongs to no client.
    std::map<std::string, std::string> executables;
    std::map<std::string, std::string> versions;
    // One loop serves both options because they share the PLATFORM=VALUE form and differ only in
    // the map they fill.
    for (const auto& [option, target] :
         {std::pair{"executable", &executables}, std::pair{"client-version", &versions}}) {
        for (const auto& text : parsed->values(option)) {
            auto pair = split_assignment(option, text);
            if (!pair) return usage_error(pair.error(), "content ");
            (*target)[pair->first] = pair->second;
        }
    }
    for (const auto& text : parsed->values("client")) {
        auto pair = split_assignment("client", text);
        if (!pair) return usage_error(pair.error(), "content ");
        ClientInput client;
        client.platform = pair->first;
        client.archive = platform::path_from_utf8(pair->second);
        const auto executable = executables.find(client.platform);
        // The executable's path cannot be worked out from the archive here, so a client without
        // one is refused as a usage error.
        if (executable == executables.end()) {
            return usage_error(
                "--client " + client.platform + " needs --executable " + client.platform + "=PATH",
                "content ");
        }
        client.executable = executable->second;
        // Removing the entry marks it as claimed for the leftover check below. It also means a
        // second --client for the same platform finds no executable and is refused, even though
        // the first one was accepted.
        executables.erase(executable);
        // extract gives an empty node when the platform has no --client-version. The version then
        // stays empty, which asks the publisher to derive it from the archive's content.
        if (auto version = versions.extract(client.platform)) client.version = version.mapped();
        options.clients.push_back(std::move(client));
    }
    // Anything still in the maps names a platform without a client, most likely a misspelt one.
    // With --executable linux_x86_64=bin/game and no --client, the message names 'linux_x86_64'.
    // The maps are copied into the list, which is harmless as they are only read from here on.
    for (const auto& map : {executables, versions}) {
        if (!map.empty()) {
            return usage_error("'" + map.begin()->first + "' has no --client archive", "content ");
        }
    }

    std::printf("Publishing content version %s into %s\n", options.version.c_str(),
                platform::path_display(options.site).c_str());
    // stdout is usually fully buffered when it goes to a pipe or a file, so without the flush this
    // line might only appear once a long publish has finished.
    std::fflush(stdout);
    TerminalProgress progress;
    // The observer holds references to local objects, which is fine because publish_content is
    // finished with it before they go out of scope.
    auto report = publish_content(options, [&](const PublishProgress& step) {
        using Stage = PublishProgress::Stage;
        // Stages that work through bytes redraw one passing progress line, while the others are
        // single events that leave a permanent line behind. A new stage has to be put in one of
        // the two groups, or it shows nothing.
        switch (step.stage) {
            case Stage::Hashing:
            case Stage::Checking:
            case Stage::Copying:
            case Stage::Indexing:
                progress.update(std::string(stage_verb(step.stage)) + " " + step.item, step.done,
                                step.total);
                return;
            case Stage::Reused:
            case Stage::Switching:
            case Stage::Pruning:
                // The progress line is removed first so that the permanent line does not get mixed
                // up with it.
                progress.clear();
                // The verb is padded to 9 characters, so "reused" gets three extra spaces. The
                // "client" and "note" lines below carry fixed spaces that end at the same column.
                std::printf("  %-9s %s\n", stage_verb(step.stage), step.item.c_str());
                std::fflush(stdout);
                return;
        }
    });
    // The last step may have left a progress line on the terminal, and it has to go before either
    // the error or the summary is printed.
    progress.clear();
    if (!report) {
        print_error(report.error());
        return kFailed;
    }
    for (const auto& release : report->manifest.releases) {
        std::printf("  client    %s %s: %s (%s)\n", release.platform.c_str(),
                    release.version.c_str(), release.archive_path.c_str(),
                    human_size(release.compressed_size).c_str());
    }
    for (const auto& note : report->notes) std::printf("  note      %s\n", note.c_str());
    // Ends without a newline because the number of removed generations may still be added to the
    // same sentence; the separate newline below closes it in both cases.
    std::printf("Published generation %s: %zu packs (%u copied, %u reused), %zu client archives",
                report->generation.c_str(), report->manifest.packs.size(), report->packs_copied,
                report->packs_reused, report->manifest.releases.size());
    if (report->generations_removed > 0) {
        std::printf("; removed %u old generations", report->generations_removed);
    }
    std::printf("\n");
    // Sequence 0 stands for an unsigned publish. The cast matches %llu, because std::uint64_t is
    // unsigned long on 64-bit Linux.
    if (report->signature_sequence > 0) {
        std::printf("Signed the manifest (sequence %llu)\n",
                    static_cast<unsigned long long>(report->signature_sequence));
    }
    return kSound;
}

// Checks only that the required options are present and leaves their values to publish_launcher.
// So a missing --platform gives status 2, while '--platform mac' is refused by publish_launcher
// and gives status 1.
int run_launcher(const std::vector<std::string>& args) {
    auto parsed = parse_args(
        args,
        {{"app"}, {"version"}, {"platform"}, {"id"}, {"channel"}, {"sign-key"}, {"expires-in"}});
    if (!parsed) return usage_error(parsed.error(), "launcher ");
    if (parsed->has("help")) {
        std::fputs(kLauncherHelp, stdout);
        return kSound;
    }
    if (parsed->positionals().size() != 1)
        return usage_error("give exactly one SITE folder", "launcher ");
    // Stops at the first option that is missing, in this order, and guarantees that the three
    // dereferences below have a value.
    for (const char* required : {"app", "version", "platform"}) {
        if (!parsed->value(required)) {
            return usage_error(std::string("--") + required + " is required", "launcher ");
        }
    }
    LauncherOptions options;
    options.site = platform::path_from_utf8(parsed->positionals()[0]);
    options.app = platform::path_from_utf8(*parsed->value("app"));
    options.version = *parsed->value("version");
    options.platform = *parsed->value("platform");
    // An absent --id keeps the default from LauncherOptions, and an absent --channel leaves the
    // field empty, which publish_launcher replaces with the platform's name.
    if (auto id = parsed->value("id")) options.id = *id;
    if (auto channel = parsed->value("channel")) options.channel = *channel;
    auto signing = signing_options(*parsed);
    if (!signing) return usage_error(signing.error(), "launcher ");
    options.signing = *signing;

    auto report = publish_launcher(options);
    if (!report) {
        print_error(report.error());
        return kFailed;
    }
    std::printf("Added %s %s to %s\n  package %s (%s)\n", options.id.c_str(),
                options.version.c_str(), platform::path_display(report->feed).c_str(),
                platform::path_display(report->package).c_str(), human_size(report->size).c_str());
    if (report->signature_sequence > 0) {
        std::printf("  signed the feed (sequence %llu)\n",
                    static_cast<unsigned long long>(report->signature_sequence));
    }
    return kSound;
}

// Prints what verify_tree found on stdout, problems included, because they are the result of this
// command and not a failure to run it. Only the exit status tells a script whether the tree
// passed.
int run_verify(const std::vector<std::string>& args) {
    auto parsed = parse_args(args, {{"releases"}, {"trusted-key", true, true}});
    if (!parsed) return usage_error(parsed.error(), "verify ");
    if (parsed->has("help")) {
        std::fputs(kVerifyHelp, stdout);
        return kSound;
    }
    if (parsed->positionals().size() != 1) return usage_error("give exactly one TREE", "verify ");
    // Stays empty without --releases, so that verify_tree can tell "not given" from a folder.
    std::optional<std::filesystem::path> releases;
    if (auto dir = parsed->value("releases")) releases = platform::path_from_utf8(*dir);
    std::vector<signing::PublicKey> trusted_keys;
    // Every key is read before any hashing starts, so a mistyped key or an unreadable key file is
    // reported at once as a usage error. With no --trusted-key the list stays empty and no
    // particular signer is demanded.
    for (const auto& text : parsed->values("trusted-key")) {
        auto key = read_public_key_argument(text);
        if (!key) return usage_error("--trusted-key: " + key.error(), "verify ");
        trusted_keys.push_back(*key);
    }

    TerminalProgress progress;
    // verify_tree returns a plain report and not an Expected, so there is no error branch here:
    // whatever goes wrong has to arrive as an entry in problems.
    const auto report = verify_tree(
        platform::path_from_utf8(parsed->positionals()[0]), releases,
        [&](const std::string& item, std::uint64_t done, std::uint64_t total) {
            progress.update("verifying " + item, done, total);
        },
        trusted_keys);
    progress.clear();
    for (const auto& problem : report.problems) std::printf("PROBLEM %s\n", problem.c_str());
    // These three counts are printed only when something of the kind was checked, while the
    // closing line always appears and shows its zeros.
    if (report.signatures_checked > 0) {
        std::printf("%u signatures checked\n", report.signatures_checked);
    }
    if (report.indexes_checked > 0) {
        std::printf("%u pack indexes checked\n", report.indexes_checked);
    }
    if (report.client_indexes_checked > 0) {
        std::printf("%u client indexes and their chunk files checked\n",
                    report.client_indexes_checked);
    }
    std::printf("%s: %u packs, %u client archives and %u launcher packages checked, %zu problems\n",
                report.sound() ? "Sound" : "NOT SOUND", report.packs_checked,
                report.archives_checked, report.launcher_packages_checked, report.problems.size());
    // The same sound() decides the word in the summary and the exit status, so the two cannot
    // disagree.
    return report.sound() ? kSound : kFailed;
}

// Splits its output between the streams: the public key alone goes to stdout and the file
// locations go to stderr.
int run_keygen(const std::vector<std::string>& args) {
    auto parsed = parse_args(args, {{"out"}});
    if (!parsed) return usage_error(parsed.error(), "keygen ");
    if (parsed->has("help")) {
        std::fputs(kKeygenHelp, stdout);
        return kSound;
    }
    // The other commands take one positional argument, so a SITE given here out of habit is
    // refused instead of ignored.
    if (!parsed->positionals().empty()) return usage_error("keygen takes no SITE", "keygen ");
    const auto out = parsed->value("out");
    if (!out) return usage_error("--out is required", "keygen ");
    auto generated = generate_key_pair(platform::path_from_utf8(*out));
    if (!generated) {
        print_error(generated.error());
        return kFailed;
    }
    // Only the public key goes to the terminal; the private one stays in its file.
    std::printf("%s\n", generated->public_key.c_str());
    // Written to stderr so that 'kestrin-publish keygen --out keys > key.txt' captures only the
    // public key line, ready to be passed to a build.
    std::fprintf(stderr, "Private key: %s (keep it secret)\nPublic key:  %s\n",
                 platform::path_display(generated->private_file).c_str(),
                 platform::path_display(generated->public_file).c_str());
    return kSound;
}

// Needs a key every time, unlike content and rollback, since signing is all that it does.
int run_resign(const std::vector<std::string>& args) {
    auto parsed = parse_args(args, {{"sign-key"}, {"expires-in"}});
    if (!parsed) return usage_error(parsed.error(), "resign ");
    if (parsed->has("help")) {
        std::fputs(kResignHelp, stdout);
        return kSound;
    }
    if (parsed->positionals().size() != 1)
        return usage_error("give exactly one SITE folder", "resign ");
    auto signing = signing_options(*parsed);
    if (!signing) return usage_error(signing.error(), "resign ");
    // signing_options accepts a missing key, so it is demanded here. `*signing` is the optional
    // and `**signing` the options inside it, which makes this test necessary before the call
    // below. Given only '--expires-in 7', the check inside signing_options answers first.
    if (!*signing) return usage_error("--sign-key is required", "resign ");
    auto report = resign_site(platform::path_from_utf8(parsed->positionals()[0]), **signing);
    if (!report) {
        print_error(report.error());
        return kFailed;
    }
    for (const auto& file : report->signed_files) std::printf("Signed %s\n", file.c_str());
    return kSound;
}

// Passes the site and the optional signing options to rollback_content, then reports which
// generation is served now and which one was served before.
int run_rollback(const std::vector<std::string>& args) {
    auto parsed = parse_args(args, {{"sign-key"}, {"expires-in"}});
    if (!parsed) return usage_error(parsed.error(), "rollback ");
    if (parsed->has("help")) {
        std::fputs(kRollbackHelp, stdout);
        return kSound;
    }
    if (parsed->positionals().size() != 1)
        return usage_error("give exactly one SITE folder", "rollback ");
    auto signing = signing_options(*parsed);
    if (!signing) return usage_error(signing.error(), "rollback ");
    auto report = rollback_content(platform::path_from_utf8(parsed->positionals()[0]), *signing);
    if (!report) {
        print_error(report.error());
        return kFailed;
    }
    std::printf("Serving generation %s again (was %s)\n", report->to.c_str(), report->from.c_str());
    // Stays silent when the sequence is 0, so an unsigned rollback prints only the line above.
    if (report->signature_sequence > 0) {
        std::printf("Signed its manifest anew (sequence %llu)\n",
                    static_cast<unsigned long long>(report->signature_sequence));
    }
    return kSound;
}

// Picks the command from the first argument and gives the rest to its function, whose return value
// becomes the exit status of the program.
int run(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        // Running without a command is a mistake, so the help goes to stderr with status 2; asking
        // for it below uses stdout and status 0.
        std::fputs(kMainHelp, stderr);
        return kUsage;
    }
    // This has to be a copy: erasing the first element moves the others down, and a reference
    // would then name the next argument.
    const std::string command = args.front();
    // The commands expect only their own arguments, so that positionals()[0] is the SITE or TREE
    // and not the command's name.
    args.erase(args.begin());
    // Recognised only as the first argument. In 'content --help' the word reaches run_content,
    // which prints its own text.
    if (command == "--help" || command == "help" || command == "-h") {
        std::fputs(kMainHelp, stdout);
        return kSound;
    }
    if (command == "content") return run_content(args);
    if (command == "verify") return run_verify(args);
    if (command == "launcher") return run_launcher(args);
    if (command == "keygen") return run_keygen(args);
    if (command == "resign") return run_resign(args);
    if (command == "rollback") return run_rollback(args);
    // The empty command name makes the hint point to the general help, as there is no command
    // whose help could be shown.
    return usage_error("unknown command '" + command + "'", "");
}

}  // namespace
}  // namespace kestrin::tools

int main(int argc, char** argv) {
    return kestrin::tools::run(argc, argv);
}
