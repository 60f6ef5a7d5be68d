/*
 * Fixes the text format of the verified-packs record and the rule for when a full check is due.
 * Records are encoded, decoded and compared whole, then written to a folder and read back. The
 * decoder is held to one exact spelling, so a damaged or edited record is refused entirely instead
 * of being read in part. The due rule is tested with made-up times, never the real clock.
 */
#include "sync/verified_packs.h"

#include <gtest/gtest.h>

#include <chrono>

#include "storage/blake3.h"
#include "test_support.h"

namespace kestrin::sync {
namespace {

const std::string kDigest = storage::blake3_hex("pack");

TEST(VerifiedPacks, RoundTripsThroughItsText) {
    VerifiedPacks record;
    record.full_check = 1700000000;
    // The name ends its line, so it may contain blanks; the second number may be negative.
    record.packs["maps one.pak"] = {kDigest, {12, -5, 1700000000123456789, 2049, 0, 131}};
    // The limits of each number's type must survive the text unchanged, as must a name outside
    // ASCII.
    record.packs["Ñandú.pak"] = {kDigest,
                                 {UINT64_MAX, INT64_MIN, INT64_MAX, UINT64_MAX, UINT64_MAX, 0}};
    const std::string text = encode_verified_packs(record);
    // The inner find stops at the first line end and the outer one at the second, so this compares
    // exactly the first two lines.
    EXPECT_EQ(text.substr(0, text.find('\n', text.find('\n') + 1) + 1),
              "kestrin verified packs 1\nfull-check 1700000000\n");
    EXPECT_EQ(decode_verified_packs(text), record);
    EXPECT_EQ(decode_verified_packs(encode_verified_packs({})), VerifiedPacks{});

    // The rotation's place comes after the full check's time; a record
    // without it (written before there was a rotation) still reads.
    VerifiedPacks rotating = record;
    rotating.rotation = "maps one.pak";
    const std::string rotating_text = encode_verified_packs(rotating);
    EXPECT_NE(rotating_text.find("full-check 1700000000\nrotation maps one.pak\n"),
              std::string::npos);
    EXPECT_EQ(decode_verified_packs(rotating_text), rotating);
    // The time and the rotation are optional independently: a rotation alone must also read back.
    rotating.full_check.reset();
    EXPECT_EQ(decode_verified_packs(encode_verified_packs(rotating)), rotating);

    testing::TempDir data;
    ASSERT_TRUE(write_verified_packs(data.path(), record));
    EXPECT_EQ(read_verified_packs(data.path()), record);
    EXPECT_EQ(testing::read_text(data / "verified-packs.txt"), text);
}

TEST(VerifiedPacks, AnythingUnexpectedMakesTheWholeRecordUnreadable) {
    const std::string header = "kestrin verified packs 1\n";
    const std::string line = "12 5 6 7 0 8 " + kDigest + " a.pak\n";
    // The control: if this good text did not decode, every broken row below would pass for the
    // wrong reason.
    ASSERT_TRUE(decode_verified_packs(header + line));
    // Most rows spoil one detail of the good text. "-0" and "012" are second spellings of valid
    // numbers, 18446744073709551616 is one more than 64 unsigned bits hold, substr(1) leaves 63
    // digits of a digest, and the row of 'A' has the right length but capital letters.
    const std::string broken[] = {
        "",
        "kestrin verified packs 2\n" + line,
        header.substr(0, header.size() - 1),
        header + line.substr(0, line.size() - 1),          // no final line end
        header + line + line,                              // a name twice
        header + "012 5 6 7 0 8 " + kDigest + " a.pak\n",  // leading zero
        header + "+12 5 6 7 0 8 " + kDigest + " a.pak\n",
        header + "-12 5 6 7 0 8 " + kDigest + " a.pak\n",  // a negative size
        header + "12 -0 6 7 0 8 " + kDigest + " a.pak\n",
        header + "12 5 6 7 0 18446744073709551616 " + kDigest + " a.pak\n",
        header + "12  5 6 7 0 8 " + kDigest + " a.pak\n",  // two blanks
        header + "12 5 6 7 0 8 " + storage::blake3_hex("x").substr(1) + " a.pak\n",
        header + "12 5 6 7 0 8 " + std::string(64, 'A') + " a.pak\n",
        header + "12 5 6 7 0 8 " + kDigest + " ../a.pak\n",  // not a plain name
        header + "12 5 6 7 0 8 " + kDigest + " \n",
        header + "12 5 6 7 0 8 " + kDigest + "\n",
        header + line + "full-check 1\n",  // the time comes first
        header + "full-check\n",
        header + "full-check 01\n",
        header + "\n",
        header + line + "\r\n",
        header + "rotation a.pak\nfull-check 1\n",  // the time comes first
        header + line + "rotation a.pak\n",
        header + "rotation a.pak\nrotation b.pak\n",
        header + "rotation ../a.pak\n",
        header + "rotation \n",
    };
    for (const std::string& text : broken) {
        EXPECT_FALSE(decode_verified_packs(text)) << text;
    }
}

TEST(VerifiedPacks, AFullCheckIsDueAfterTheIntervalOrWhenTheClockWentBack) {
    using std::chrono::system_clock;
    const auto at = [](std::int64_t seconds) {
        return system_clock::time_point(std::chrono::seconds(seconds));
    };
    VerifiedPacks record;
    // A record with no full check yet is due at once.
    EXPECT_TRUE(full_check_due(record, at(1700000000)));
    record.full_check = 1700000000;
    const std::int64_t interval = std::chrono::seconds(FULL_CHECK_INTERVAL).count();
    EXPECT_FALSE(full_check_due(record, at(1700000000)));
    // The bound is inclusive: one second short of the interval is not due, the interval itself is.
    EXPECT_FALSE(full_check_due(record, at(1700000000 + interval - 1)));
    EXPECT_TRUE(full_check_due(record, at(1700000000 + interval)));
    // A clock one hour behind the recorded time is tolerated, but two days behind makes the check
    // due; otherwise a time recorded far in the future would put it off until then.
    EXPECT_FALSE(full_check_due(record, at(1700000000 - 3600)));
    EXPECT_TRUE(full_check_due(record, at(1700000000 - 2 * 86400)));
}

}  // namespace
}  // namespace kestrin::sync
