// The envelope's bytes are a contract with other publishers: these tests pin
// the exact text and refuse every other spelling of the same values.

#include "signing/envelope.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "regex_matchers.h"

namespace kestrin::signing {
namespace {

using ::testing::HasSubstr;

const std::string kDigest = "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262";

// The envelope of the empty file (BLAKE3 of nothing is kDigest).
Envelope sample() {
    return Envelope{SignedKind::manifest, "live", 0, kDigest, 7, 1767225600};
}

const std::string kSampleText =
    "kestrin-envelope 1\n"
    "kind manifest\n"
    "channel live\n"
    "size 0\n"
    "blake3 " +
    kDigest +
    "\n"
    "sequence 7\n"
    "expires 1767225600\n";

TEST(Envelope, HasOneExactTextThatDecodesBack) {
    EXPECT_EQ(describe_file("", SignedKind::manifest, "live", 7, 1767225600), sample());
    ASSERT_EQ(encode_envelope(sample()), kSampleText);
    EXPECT_EQ(decode_envelope(kSampleText), sample());

    Envelope feed = sample();
    feed.kind = SignedKind::feed;
    feed.channel = "win-beta_2.x";
    auto text = encode_envelope(feed);
    ASSERT_TRUE(text);
    EXPECT_THAT(*text, HasSubstr("\nkind feed\nchannel win-beta_2.x\n"));
    EXPECT_EQ(decode_envelope(*text), feed);
}

TEST(Envelope, RefusesEveryOtherSpelling) {
    auto replaced = [](const std::string& from, const std::string& to) {
        std::string text = kSampleText;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    const std::string cases[] = {
        replaced("kestrin-envelope 1", "kestrin-envelope 2"),
        replaced("\n", "\r\n"),
        replaced("kind manifest", "kind  manifest"),
        replaced("kind manifest", "kind Manifest"),
        replaced("kind manifest", "kind package"),
        replaced("channel live", "channel li ve"),
        replaced("channel live", "channel .."),
        replaced("channel live", "channel "),
        replaced("size 0", "size 00"),
        replaced("size 0", "size +0"),
        replaced("sequence 7", "sequence 07"),
        replaced("sequence 7", "sequence 0"),
        replaced("sequence 7", "sequence 9223372036854775808"),
        replaced("expires 1767225600", "expires -1"),
        replaced("blake3 af", "blake3 AF"),
        replaced("blake3 af", "blake3 a"),
        replaced("channel live\nsize 0", "size 0\nchannel live"),
        kSampleText + "extra 1\n",
        kSampleText.substr(0, kSampleText.size() - 1),
        "",
    };
    for (const auto& text : cases) {
        EXPECT_FALSE(decode_envelope(text)) << text;
    }
}

TEST(SignatureFile, SignsTheEnvelopeBytesAndParsesBack) {
    auto key = PrivateKey::generate();
    ASSERT_TRUE(key);
    auto file = make_signature_file(sample(), *key);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->starts_with(kSampleText));
    EXPECT_THAT(file->substr(kSampleText.size()),
                testing::MatchesPattern("signature ed25519:[A-Za-z0-9+/]{43}= "
                                        "[A-Za-z0-9+/]{86}==\n"));

    auto parsed = parse_signature_file(*file);
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed->envelope_bytes, kSampleText);
    EXPECT_EQ(parsed->envelope, sample());
    EXPECT_EQ(parsed->key, key->public_key());
    EXPECT_TRUE(verify_signature(parsed->key, parsed->envelope_bytes, parsed->signature));
    EXPECT_FALSE(verify_signature(parsed->key, kSampleText + " ", parsed->signature));

    for (const std::string& broken : std::vector<std::string>{
             file->substr(0, file->size() - 1), *file + "\n", kSampleText, "signature x y\n"}) {
        EXPECT_FALSE(parse_signature_file(broken)) << broken;
    }
}

TEST(Keys, TravelAsOneLineAndThePrivateKeyAsPem) {
    auto key = PrivateKey::generate();
    ASSERT_TRUE(key);
    const std::string line = format_public_key(key->public_key());
    EXPECT_EQ(parse_public_key(line), key->public_key());
    for (const std::string& bad :
         std::vector<std::string>{line.substr(8), " " + line, line + "\n", line.substr(0, 50),
                                  "ed25519:" + std::string(43, 'A') + "B"}) {
        EXPECT_FALSE(parse_public_key(bad)) << bad;
    }

    auto pem = key->to_pem();
    ASSERT_TRUE(pem);
    EXPECT_THAT(*pem, HasSubstr("-----BEGIN PRIVATE KEY-----"));
    auto again = PrivateKey::from_pem(*pem);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->public_key(), key->public_key());
    EXPECT_FALSE(
        PrivateKey::from_pem("-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n"));
}

// RFC 8032's first test vector, its key as `openssl genpkey` writes it: each
// crypto library behind the keys must read it, derive the same public key and
// make the same signature, so keys move between platforms and tools.
TEST(Keys, ReadOtherToolsPemAndSignAsTheStandardSays) {
    const std::string pem =
        "-----BEGIN PRIVATE KEY-----\r\n"
        "MC4CAQAwBQYDK2VwBCIEIJ1hsZ3v/VpguoRK9JLsLMREScVpezJpGXA7rAMcrn9g\r\n"
        "-----END PRIVATE KEY-----\r\n";
    auto key = PrivateKey::from_pem(pem);
    ASSERT_TRUE(key) << key.error();
    EXPECT_EQ(format_public_key(key->public_key()),
              "ed25519:11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=");
    auto signature = key->sign("");
    ASSERT_TRUE(signature) << signature.error();
    EXPECT_EQ(
        base64_encode(signature->data(), signature->size()),
        "5VZDAMNgrHKQhuLMgG6CioSHfx645dl02HPgZSJJAVVfuIIVkKM7rMYeOXAc+bRr0lv18FlbviRlUUFDjnoQCw==");
    EXPECT_TRUE(verify_signature(key->public_key(), "", *signature));
    EXPECT_FALSE(verify_signature(key->public_key(), "x", *signature));

    auto written = key->to_pem();
    ASSERT_TRUE(written);
    EXPECT_EQ(*written,
              "-----BEGIN PRIVATE KEY-----\n"
              "MC4CAQAwBQYDK2VwBCIEIJ1hsZ3v/VpguoRK9JLsLMREScVpezJpGXA7rAMcrn9g\n"
              "-----END PRIVATE KEY-----\n");
    // Another key type (an X25519 key) is refused, not misread.
    EXPECT_FALSE(
        PrivateKey::from_pem("-----BEGIN PRIVATE KEY-----\n"
                             "MC4CAQAwBQYDK2VuBCIEIJ1hsZ3v/VpguoRK9JLsLMREScVpezJpGXA7rAMcrn9g\n"
                             "-----END PRIVATE KEY-----\n"));
}

}  // namespace
}  // namespace kestrin::signing
