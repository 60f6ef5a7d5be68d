// The launcher's rule for a signed file, case by case, and the record of
// accepted sequence numbers that stops replays.

#include "signing/acceptance.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "regex_matchers.h"
#include "signing/sequence_record.h"
#include "test_support.h"

namespace kestrin::signing {
namespace {

using ::testing::HasSubstr;

constexpr std::int64_t kNow = 1'800'000'000;
const std::string kFile = "the manifest bytes";

struct Fixture {
    PrivateKey key = *PrivateKey::generate();
    PrivateKey stranger = *PrivateKey::generate();
    Trust trust;
    Fixture() {
        trust.keys = {stranger.public_key(), key.public_key()};
        trust.clock = [] { return kNow; };
    }
    std::string sign(const Envelope& envelope, const PrivateKey& by) const {
        return *make_signature_file(envelope, by);
    }
    Envelope envelope(std::uint64_t sequence = 5, std::int64_t expires = kNow + 3600) const {
        return describe_file(kFile, SignedKind::manifest, "live", sequence, expires);
    }
};

TEST(SignedFile, AcceptedOnlyWhenEveryRuleHolds) {
    const Fixture f;
    const PrivateKey untrusted = *PrivateKey::generate();
    struct Case {
        std::string label;
        std::function<std::string()> signature;
        std::string file = kFile;
        std::uint64_t lowest_sequence = 5;
        std::string reason = {};  // empty: accepted
    };
    auto with = [&](const std::function<void(Envelope&)>& change) {
        Envelope e = f.envelope();
        change(e);
        return f.sign(e, f.key);
    };
    auto flipped_signature = [&] {
        std::string text = f.sign(f.envelope(), f.key);
        const auto at = text.rfind(' ') + 10;
        text[at] = text[at] == 'A' ? 'B' : 'A';
        return text;
    };
    auto edited_envelope = [&] {
        std::string text = f.sign(f.envelope(), f.key);
        text.replace(text.find("sequence 5"), 10, "sequence 9");
        return text;
    };
    const Case cases[] = {
        {"sound", [&] { return f.sign(f.envelope(), f.key); }},
        {"second trusted key", [&] { return f.sign(f.envelope(), f.stranger); }},
        {"same sequence again", [&] { return f.sign(f.envelope(5), f.key); }},
        {"expired within the skew", [&] { return f.sign(f.envelope(5, kNow - 3000), f.key); }},
        {"untrusted key", [&] { return f.sign(f.envelope(), untrusted); }, kFile, 5, "not trusted"},
        {"signature changed", flipped_signature, kFile, 5, "does not match"},
        {"envelope changed", edited_envelope, kFile, 5, "does not match"},
        {"file changed", [&] { return f.sign(f.envelope(), f.key); }, "the manifest byteZ", 5,
         "is not the signed one"},
        {"file longer", [&] { return f.sign(f.envelope(), f.key); }, kFile + "!", 5,
         "is not the signed one"},
        {"feed signature", [&] { return with([](Envelope& e) { e.kind = SignedKind::feed; }); },
         kFile, 5, "for a feed, not a manifest"},
        {"other channel", [&] { return with([](Envelope& e) { e.channel = "test"; }); }, kFile, 5,
         "channel 'test'"},
        {"expired", [&] { return f.sign(f.envelope(5, kNow - 3601), f.key); }, kFile, 5,
         "expired at"},
        {"older sequence", [&] { return f.sign(f.envelope(4), f.key); }, kFile, 5,
         "sequence 4 is older than the accepted 5"},
        {"empty signature file", [] { return std::string(); }, kFile, 5, "line end"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto result = check_signed_file(f.trust, c.file, c.signature(), SignedKind::manifest,
                                        "live", c.lowest_sequence);
        if (c.reason.empty()) {
            EXPECT_TRUE(result) << result.error();
        } else {
            ASSERT_FALSE(result);
            EXPECT_THAT(result.error(), HasSubstr(c.reason));
        }
    }
}

TEST(SignedFile, RecordKeepsTheHighestSequencePerKindAndChannel) {
    const Fixture f;
    testing::TempDir dir;
    const auto record = dir / "signatures";
    auto accept = [&](std::uint64_t sequence, std::string_view channel = "live") {
        auto envelope = f.envelope(sequence);
        envelope.channel = std::string(channel);
        return accept_signed_file(f.trust, record, kFile, f.sign(envelope, f.key),
                                  SignedKind::manifest, channel);
    };

    EXPECT_TRUE(accept(3));
    EXPECT_TRUE(accept(8));
    EXPECT_TRUE(accept(8));
    auto replay = accept(3);
    ASSERT_FALSE(replay);
    EXPECT_EQ(replay.error().kind, Refusal::Kind::Rule);
    EXPECT_THAT(replay.error().message, HasSubstr("older than the accepted 8"));
    const auto file = record_file(record, SignedKind::manifest, "live", f.trust.keys);
    EXPECT_THAT(file.filename().string(),
                testing::MatchesPattern("manifest\\.live\\.[0-9a-f]{16}"));
    EXPECT_EQ(testing::read_text(file), "8\n");
    // Another channel and the feeds keep their own numbers.
    EXPECT_TRUE(accept(2, "test"));
    EXPECT_EQ(read_accepted_sequence(record_file(record, SignedKind::feed, "live", f.trust.keys)),
              0u);
    // A launcher built with another key set (after a rotation) starts afresh.
    Trust rotated = f.trust;
    rotated.keys.pop_back();
    EXPECT_NE(record_file(record, SignedKind::manifest, "live", rotated.keys), file);
    EXPECT_EQ(record_file(record, SignedKind::manifest, "live", {f.trust.keys[1], f.trust.keys[0]}),
              file);

    // A damaged record refuses rather than forgetting what was accepted, and
    // says it is the record, and which.
    testing::write_text(file, "eight\n");
    auto damaged = accept(9);
    ASSERT_FALSE(damaged);
    EXPECT_EQ(damaged.error().kind, Refusal::Kind::RecordDamaged);
    EXPECT_EQ(damaged.error().record, file);
    EXPECT_THAT(damaged.error().message, HasSubstr("damaged"));
    // So does one that cannot be written.
    std::filesystem::remove(file);
    std::filesystem::remove_all(record);
    testing::write_text(record, "a file where the folder goes");
    auto unwritable = accept(10);
    ASSERT_FALSE(unwritable);
    EXPECT_EQ(unwritable.error().kind, Refusal::Kind::RecordInaccessible);
    EXPECT_EQ(unwritable.error().record, file);
}

}  // namespace
}  // namespace kestrin::signing
