/*
 * These tests cover the steps of an update check that need neither a server nor a disk: building
 * the feed's address, parsing its JSON, choosing a release and forming the address of its package.
 * The publishing side is covered as well, where a release is added to the text of an existing
 * feed. Each test stands alone and shares only the platform name and a helper that fills in a
 * plausible release.
 */
#include "update/feed.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace kestrin::update {
namespace {

// Expected addresses are built from this value, so they follow the platform of the build.
const std::string kPlatform(update::UPDATE_FEED_PLATFORM);

// The file name is put together from the members, because the parameters have been moved from by
// then: "app" and "1.0.0" give "app-1.0.0.zip". The type does not enter the name.
ReleaseAsset asset(std::string id, std::string version, std::string type = "Full") {
    ReleaseAsset a;
    a.package_id = std::move(id);
    a.version = std::move(version);
    a.type = std::move(type);
    a.file_name = a.package_id + "-" + a.version + ".zip";
    a.size = 1;
    return a;
}

TEST(FeedLocation, TrailingSlashesOfTheHostMakeNoDifference) {
    for (const char* host : {"http://releases.test:8086", "http://releases.test:8086/",
                             "http://releases.test:8086//"}) {
        EXPECT_EQ(feed_location(host), "http://releases.test:8086/launcher/" + kPlatform) << host;
    }
    EXPECT_EQ(feed_location("http://h/base/"), "http://h/base/launcher/" + kPlatform);
}

TEST(FeedUrl, NamesChannelAndQueryPercentEncoded) {
    // The channel goes into the file name and the rest into the query. The "+" of the version must
    // become %2B, since a bare "+" in a query is commonly read as a space.
    const Installation installation{"/opt/kestrin",
                                    {"kestrin-launcher", "1.2.0-rc.1+build.5", "beta"}};
    EXPECT_EQ(feed_url("http://h/launcher/x", installation, "id with space&="),
              "http://h/launcher/x/releases.beta.json?localVersion=1.2.0-rc.1%2Bbuild.5"
              "&id=kestrin-launcher&stagingId=id%20with%20space%26%3D");

    // A package without a channel reads the platform's own.
    const Installation unnamed{"/opt/kestrin", {"app", "1.0.0", ""}};
    EXPECT_EQ(feed_url("http://h/f", unnamed, "s"),
              "http://h/f/releases." + kPlatform + ".json?localVersion=1.0.0&id=app&stagingId=s");
}

TEST(AssetUrl, TakesOnlyAPlainFileName) {
    auto good = asset("app", "1.0.0");
    good.file_name = "app 1.0.0+b.zip";
    EXPECT_EQ(asset_url("http://h/f", good), "http://h/f/app%201.0.0%2Bb.zip");
    // The name comes from the feed, so anything that could address another folder is refused, with
    // either kind of slash.
    for (const char* bad : {"", ".", "..", "../secret", "dir/file.zip", "dir\\file.zip"}) {
        auto a = asset("app", "1.0.0");
        a.file_name = bad;
        EXPECT_FALSE(asset_url("http://h/f", a)) << bad;
    }
}

TEST(ParseFeed, ReadsEveryMemberOfAnAsset) {
    // The unknown member "Other" and the blank after the object are tolerated, and the hash keeps
    // its upper case.
    const auto assets = parse_feed(R"({"Assets":[{"PackageId":"app","Version":"1.2.3","Type":"Full",
        "FileName":"app-1.2.3-full.zip","SHA1":"aa","SHA256":"BB","Size":12345,
        "NotesMarkdown":"# n","NotesHtml":"<h1>n</h1>"}], "Other": 1} )");
    ASSERT_TRUE(assets) << assets.error();
    ASSERT_EQ(assets->size(), 1u);
    const auto& a = (*assets)[0];
    EXPECT_EQ(a.package_id, "app");
    EXPECT_EQ(a.version, "1.2.3");
    EXPECT_EQ(a.type, "Full");
    EXPECT_EQ(a.file_name, "app-1.2.3-full.zip");
    EXPECT_EQ(a.sha1, "aa");
    EXPECT_EQ(a.sha256, "BB");
    EXPECT_EQ(a.size, 12345u);
    EXPECT_EQ(a.notes_markdown, "# n");
    EXPECT_EQ(a.notes_html, "<h1>n</h1>");

    // An empty list is a valid feed, distinct from a failure to parse.
    const auto empty = parse_feed(R"({"Assets":[]})");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

TEST(ParseFeed, RefusesWhatIsNotAFeed) {
    // The base lacks only Size, so in the rows built on it a missing or wrong Size is the sole
    // reason for refusal.
    const std::string base = R"("PackageId":"app","Version":"1.0.0","Type":"Full","FileName":"f")";
    const std::vector<std::string> bad = {
        std::string("<html>not found</html>"),
        std::string(""),
        std::string("[]"),
        std::string(R"({"Assets":[]} trailing)"),
        std::string(R"({"assets":[]})"),
        std::string(R"({"Assets":{}})"),
        std::string(R"({"Assets":[1]})"),
        R"({"Assets":[{)" + base + "}]}",  // no Size
        R"({"Assets":[{)" + base + R"(,"Size":-1}]})",
        R"({"Assets":[{)" + base + R"(,"Size":1.5}]})",
        R"({"Assets":[{)" + base + R"(,"Size":"10"}]})",
        R"({"Assets":[{"PackageId":7,"Version":"1.0.0","Type":"Full","FileName":"f","Size":1}]})",
        R"({"Assets":[{"Version":"1.0.0","Type":"Full","FileName":"f","Size":1}]})",
    };
    for (const auto& text : bad) {
        EXPECT_FALSE(parse_feed(text)) << text;
    }
}

TEST(SelectUpdate, PicksTheHighestFullReleaseOfThisApplicationAboveTheInstalledOne) {
    const std::vector<ReleaseAsset> assets = {
        asset("app", "1.5.0"),         asset("app", "3.0.0", "Delta"),  // not a full release
        asset("other", "9.0.0"),                                        // another application
        asset("app", "2.0.0-rc.1"),    asset("app", "2.0.0"),          asset("app", "1.10.0"),
        asset("app", "2.0.0+rebuild"),  // same precedence: the first one stays
        asset("app", "0.9.0"),
    };
    // Only 2.0.0-rc.1, 2.0.0, 2.0.0+rebuild and 1.10.0 are candidates above 1.9.0. The last counts
    // because 10 is compared with 9 as a number, and 2.0.0 wins because a release ranks above its
    // own previews.
    const auto picked = select_update(assets, "app", "1.9.0");
    ASSERT_TRUE(picked) << picked.error();
    // There are two layers: the outer one says whether the versions could be compared, the inner
    // one whether an update was found.
    ASSERT_TRUE(*picked);
    EXPECT_EQ((*picked)->version, "2.0.0");

    EXPECT_EQ(select_update(assets, "app", "2.0.0").value(), std::nullopt);  // equal: not newer
    EXPECT_EQ(select_update(assets, "app", "2.0.0+other").value(), std::nullopt);
    EXPECT_EQ(select_update({}, "app", "1.0.0").value(), std::nullopt);
    const std::vector<ReleaseAsset> previews = {
        asset("app", "2.0.0-beta.2"), asset("app", "2.0.0-rc.1"), asset("app", "2.0.0-alpha")};
    // In order, alpha is below beta, beta below beta.2, and beta.2 below rc.1.
    EXPECT_EQ(select_update(previews, "app", "2.0.0-beta").value()->version, "2.0.0-rc.1");
}

TEST(SelectUpdate, FailsOnVersionsItCannotCompare) {
    // "2.0" lacks its third number, and one such version of this application fails the whole
    // selection instead of being passed over.
    EXPECT_FALSE(select_update({asset("app", "2.0")}, "app", "1.0.0"));
    EXPECT_FALSE(select_update({asset("app", "2.0.0")}, "app", "not-a-version"));
    // Another application's versions are none of our business.
    EXPECT_TRUE(select_update({asset("other", "latest")}, "app", "1.0.0"));
}

TEST(AddAssetToFeed, KeepsWhatIsThereAndReplacesTheSameRelease) {
    // An empty text starts a new feed.
    auto first = add_asset_to_feed("", asset("app", "1.0.0"));
    ASSERT_TRUE(first) << first.error();
    // The first asset has neither FileName nor Size, so entries already in the feed need not be
    // complete for an update to work.
    const std::string existing =
        R"({"Note":"kept","Assets":[{"PackageId":"app","Version":"1.0.0","Type":"Full","Extra":1},)"
        R"({"PackageId":"app","Version":"0.9.0","Type":"Full","FileName":"old.zip","Size":3}]})";
    auto replaced = asset("app", "1.0.0");
    replaced.size = 77;
    auto updated = add_asset_to_feed(existing, replaced);
    ASSERT_TRUE(updated) << updated.error();
    const auto json = nlohmann::json::parse(*updated);
    EXPECT_EQ(json["Note"], "kept");
    ASSERT_EQ(json["Assets"].size(), 2u);
    EXPECT_EQ(json["Assets"][0]["Size"], 77);
    // The matching release is replaced as a whole and in its place, not merged, so its old extra
    // member disappears.
    EXPECT_FALSE(json["Assets"][0].contains("Extra"));
    EXPECT_EQ(json["Assets"][1]["FileName"], "old.zip");

    auto added = parse_feed(*add_asset_to_feed(*updated, asset("app", "2.0.0")));
    ASSERT_TRUE(added) << added.error();
    EXPECT_EQ(added->size(), 3u);

    // Unreadable text is an error and is not treated as an empty feed, which would lose the
    // releases listed before.
    EXPECT_FALSE(add_asset_to_feed("{broken", asset("app", "1.0.0")));
    EXPECT_FALSE(add_asset_to_feed(R"({"Assets":{}})", asset("app", "1.0.0")));
}

}  // namespace
}  // namespace kestrin::update
