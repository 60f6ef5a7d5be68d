// kestrin-publish's signing commands as an operator runs them: keygen, signed
// publishes, verify against a key, resign and rollback.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "child_process.h"
#include "signing/envelope.h"
#include "storage/reading.h"
#include "test_support.h"

namespace kestrin::tools {
namespace {

namespace fs = std::filesystem;
using kestrin::testing::read_text;
using kestrin::testing::write_text;
using ::testing::HasSubstr;
using ::testing::Not;

// Runs the real kestrin-publish binary as a child process, so the tests see just what an operator
// sees: the exit code and the printed output.
testing::RunResult publish(const std::vector<std::string>& args) {
    return testing::run_program(KESTRIN_PUBLISH_EXE, args);
}

// Reads the sequence number from the signature the site serves now. A file that does not parse
// gives 0, which matches none of the numbers expected below, so a broken signature fails the
// comparison instead of crashing the test.
std::uint64_t served_sequence(const fs::path& site) {
    auto parsed = signing::parse_signature_file(read_text(site / "content" / "manifest.sig"));
    return parsed ? parsed->envelope.sequence : 0;
}

TEST(SigningCommands, KeygenPrintsOnlyThePublicKeyAndNeverOverwrites) {
    testing::TempDir dir;
    auto made = publish({"keygen", "--out", (dir / "keys").string()});
    ASSERT_EQ(made.exit_code, 0) << made.output;
    const std::string public_key = read_text(dir / "keys" / "kestrin-signing.pub");
    // An Ed25519 public key is 32 bytes, which base64 writes as 43 characters and one "=".
    // MatchesRegex has to match the whole text, so the closing newline is part of the format and a
    // second line would fail.
    EXPECT_THAT(public_key, ::testing::MatchesRegex("ed25519:[A-Za-z0-9+/]{43}=\n"));
    EXPECT_THAT(made.output, HasSubstr(public_key));
    EXPECT_THAT(made.output, Not(HasSubstr("PRIVATE")));
    struct stat info {};
    ASSERT_EQ(::stat((dir / "keys" / "kestrin-signing.key").c_str(), &info), 0);
    // st_mode also holds the file type, so the mask keeps just the permission bits. 0600 lets the
    // owner read and write and gives nobody else access.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // The private key is kept for comparison, because a failing exit code alone would not show
    // that the file was left untouched.
    const std::string key_before = read_text(dir / "keys" / "kestrin-signing.key");
    auto again = publish({"keygen", "--out", (dir / "keys").string()});
    EXPECT_EQ(again.exit_code, 1);
    EXPECT_THAT(again.output, HasSubstr("already exists"));
    EXPECT_EQ(read_text(dir / "keys" / "kestrin-signing.key"), key_before);
}

TEST(SigningCommands, SignedSiteIsVerifiedResignedAndRolledBack) {
    testing::TempDir dir;
    const fs::path site = dir / "site";
    const std::string key = (dir / "keys" / "kestrin-signing.key").string();
    const std::string public_key = (dir / "keys" / "kestrin-signing.pub").string();
    ASSERT_EQ(publish({"keygen", "--out", (dir / "keys").string()}).exit_code, 0);
    // This second pair never signs the site. Its public key is well formed but foreign, which the
    // verify against a stranger's key needs.
    ASSERT_EQ(publish({"keygen", "--out", (dir / "other").string()}).exit_code, 0);
    // Each version writes its own number into the same pack, so the served file tells which
    // generation is live: "maps 1" or "maps 2". The result is returned unchecked, and each caller
    // asserts on the exit code.
    auto publish_version = [&](const std::string& version) {
        write_text(dir / "packs" / "maps.pak", "maps " + version);
        return publish({"content", site.string(), "--packs", (dir / "packs").string(), "--version",
                        version, "--sign-key", key, "--expires-in", "7"});
    };
    auto verify = [&](const std::string& trusted) {
        return publish({"verify", site.string(), "--trusted-key", trusted});
    };

    auto first = publish_version("1");
    ASSERT_EQ(first.exit_code, 0) << first.output;
    EXPECT_THAT(first.output, HasSubstr("Signed the manifest (sequence 1)"));
    ASSERT_EQ(publish_version("2").exit_code, 0);
    EXPECT_EQ(served_sequence(site), 2u);
    auto sound = verify(public_key);
    EXPECT_EQ(sound.exit_code, 0) << sound.output;
    EXPECT_THAT(sound.output, HasSubstr("1 signatures checked"));
    auto stranger = verify((dir / "other" / "kestrin-signing.pub").string());
    EXPECT_EQ(stranger.exit_code, 1);
    EXPECT_THAT(stranger.output, HasSubstr("a key that is not trusted"));

    // A signed site cannot be rolled back without signing the old manifest anew.
    auto unsigned_rollback = publish({"rollback", site.string()});
    EXPECT_EQ(unsigned_rollback.exit_code, 1);
    EXPECT_THAT(unsigned_rollback.output, HasSubstr("--sign-key"));
    // The refused command must not have swapped any content before it stopped.
    EXPECT_EQ(read_text(site / "content" / "data" / "maps.pak"), "maps 2");

    auto rollback = publish({"rollback", site.string(), "--sign-key", key});
    ASSERT_EQ(rollback.exit_code, 0) << rollback.output;
    EXPECT_EQ(read_text(site / "content" / "data" / "maps.pak"), "maps 1");
    // The old content comes back under a new number: sequence 2 is followed by 3, not by 1 again.
    EXPECT_EQ(served_sequence(site), 3u);
    EXPECT_EQ(verify(public_key).exit_code, 0);
    // Two versions were published and the first is live again, so there is no generation left to
    // go back to.
    auto nothing_older = publish({"rollback", site.string(), "--sign-key", key});
    EXPECT_EQ(nothing_older.exit_code, 1);
    EXPECT_THAT(nothing_older.output, HasSubstr("no generation older"));

    // Taken before resign replaces the file, since the checks below compare the two envelopes.
    const std::string before = read_text(site / "content" / "manifest.sig");
    auto resigned = publish({"resign", site.string(), "--sign-key", key, "--expires-in", "30"});
    ASSERT_EQ(resigned.exit_code, 0) << resigned.output;
    EXPECT_EQ(served_sequence(site), 4u);
    auto before_envelope = signing::parse_signature_file(before);
    auto after_envelope =
        signing::parse_signature_file(read_text(site / "content" / "manifest.sig"));
    ASSERT_TRUE(before_envelope && after_envelope);
    // The rollback was given no --expires-in, so the old envelope carries the tool's own choice of
    // expiry, and 30 has to reach beyond it.
    EXPECT_GT(after_envelope->envelope.expires, before_envelope->envelope.expires);
    // The same digest shows that resigning renews the sequence and the expiry but still covers the
    // same content.
    EXPECT_EQ(after_envelope->envelope.blake3_hex, before_envelope->envelope.blake3_hex);

    // A republish continues the numbers; a changed signature is found.
    ASSERT_EQ(publish_version("3").exit_code, 0);
    // Two publishes, one rollback and one resign used 1 to 4, so this publish gets 5.
    EXPECT_EQ(served_sequence(site), 5u);
    // The original lines stay intact and one extra line follows, so verify has to notice additions
    // as well as changed bytes.
    write_text(site / "content" / "manifest.sig",
               read_text(site / "content" / "manifest.sig") + "x\n");
    auto damaged = verify(public_key);
    EXPECT_EQ(damaged.exit_code, 1);
    EXPECT_THAT(damaged.output, HasSubstr("PROBLEM manifest signature: "));
}

}  // namespace
}  // namespace kestrin::tools
