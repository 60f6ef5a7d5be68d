// The sweep of crash points over the launcher's jobs (scripts/power-cut): a
// power cut after any operation of a job leaves a disk from which the next
// start finishes the job, or keeps the old version whole; never a recorded
// version whose files are not byte-exact, never a lost session.toml or
// record that blocks a start.

#include "sweep.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "archive_maker.h"
#include "config/client_record.h"
#include "config/session_file.h"
#include "delta/pack_index.h"
#include "loopback_server.h"
#include "powercut_mount.h"
#include "signing/sequence_record.h"
#include "storage/blake3.h"
#include "storage/file_facts.h"
#include "sync/run.h"
#include "sync/verified_packs.h"
#include "sync_test_support.h"
#include "test_support.h"

namespace kestrin::testing {
namespace {

namespace fs = std::filesystem;
namespace proto = sync::proto;
using ::testing::AnyOf;
using ::testing::Eq;

const std::string PLATFORM(sync::PLATFORM_KEY);

class PowerCutSweep : public ::testing::Test {
  protected:
    void SetUp() override {
        if (auto why = power_cut_unavailable()) GTEST_SKIP() << *why;
    }

    void expect_all_recovered(const PowerCutJob& job) {
        const SweepCounts counts = sweep(job);
        EXPECT_GT(counts.operations, 0u) << job.name << " did nothing on the mount";
        EXPECT_EQ(counts.recovered, counts.tried);
    }
};

// --- session.toml ----------------------------------------------------------------

TEST_F(PowerCutSweep, SessionSave) {
    LauncherEnv env;
    auto saved_as = [&env](const fs::path& root, const std::string& name) {
        env.set("KESTRIN_CONFIG", (root / "config" / "session.toml").string());
        config::write_session(name, true);
    };
    std::string old_text;
    std::string new_text;
    {
        TempDir scratch;
        saved_as(scratch.path(), "ana");
        old_text = read_text(scratch / "config/session.toml");
        saved_as(scratch.path(), "berta");
        new_text = read_text(scratch / "config/session.toml");
    }
    expect_all_recovered({
        "session.toml save",
        [&](const fs::path& backing) { saved_as(backing, "ana"); },
        [&](const fs::path& root) { saved_as(root, "berta"); },
        [&](const fs::path& root) {
            const fs::path file = root / "config" / "session.toml";
            EXPECT_THAT(try_read_text(file), AnyOf(Eq(old_text), Eq(new_text)));
            env.set("KESTRIN_CONFIG", file.string());
            config::ensure_config_exists();
            EXPECT_THAT(config::read_session(), AnyOf(Eq("ana"), Eq("berta")));
            EXPECT_FALSE(fs::exists(root / "config" / "session.toml.bak"));
        },
    });
}

// --- records ----------------------------------------------------------------------

TEST_F(PowerCutSweep, VerifiedPacksRecord) {
    sync::VerifiedPacks old_record;
    old_record.full_check = 1700000000;
    old_record.packs["a.pak"] = {storage::blake3_hex("a"), {}};
    sync::VerifiedPacks new_record = old_record;
    new_record.rotation = "a.pak";
    new_record.packs["b.pak"] = {storage::blake3_hex("b"), {}};
    expect_all_recovered({
        "verified-packs record",
        [&](const fs::path& backing) {
            fs::create_directories(backing / "data");
            ASSERT_TRUE(sync::write_verified_packs(backing / "data", old_record));
        },
        [&](const fs::path& root) { (void)sync::write_verified_packs(root / "data", new_record); },
        [&](const fs::path& root) {
            EXPECT_THAT(sync::read_verified_packs(root / "data"),
                        AnyOf(Eq(old_record), Eq(new_record)));
        },
    });
}

TEST_F(PowerCutSweep, SequenceRecord) {
    auto record = [](const fs::path& root) { return root / "signatures" / "manifest.live.0"; };
    expect_all_recovered({
        "sequence record",
        [&](const fs::path& backing) {
            fs::create_directories(backing / "signatures");
            ASSERT_TRUE(signing::record_accepted_sequence(record(backing), 5));
        },
        [&](const fs::path& root) { (void)signing::record_accepted_sequence(record(root), 6); },
        [&](const fs::path& root) {
            auto sequence = signing::read_accepted_sequence(record(root));
            ASSERT_TRUE(sequence) << sequence.error().message;
            EXPECT_THAT(*sequence, AnyOf(Eq(5u), Eq(6u)));
        },
    });
}

// --- sync runs --------------------------------------------------------------------

// The content server and the release host in one: each path answers with
// its body, and with the parts asked for when the request has ranges (the
// server library cuts them), as a delta update needs.
class SweepServer {
  public:
    SweepServer() {
        server_.server().Get(".*",
                             [this](const httplib::Request& request, httplib::Response& response) {
                                 std::lock_guard lock(mutex_);
                                 const auto found = bodies_.find(request.path);
                                 if (found == bodies_.end()) {
                                     response.status = 404;
                                     return;
                                 }
                                 response.set_content(found->second, "application/octet-stream");
                             });
        server_.start();
    }

    void set(const std::string& path, std::string body) {
        std::lock_guard lock(mutex_);
        bodies_[path] = std::move(body);
    }
    std::string url() const { return server_.url(); }
    // Whether `path` was ever asked for by ranges.
    bool asked_by_ranges(const std::string& path) const {
        return std::ranges::any_of(server_.requests(), [&](const RecordedRequest& request) {
            return request.path == path && request.headers.contains("Range");
        });
    }

  private:
    std::mutex mutex_;
    std::map<std::string, std::string> bodies_;
    LoopbackServer server_;  // last: it stops before the bodies go
};

// Each job publishes the version before and the version after.
class SyncSweep : public PowerCutSweep {
  protected:
    // A published version: its manifest and the bodies of its packs, set on
    // the server when it is published (versions share the packs' paths).
    struct Version {
        proto::Manifest manifest;
        std::map<std::string, std::string> packs;

        void add_pack(const std::string& name, const std::string& label,
                      const std::string& content) {
            std::erase_if(manifest.packs, [&](const auto& pack) { return pack.name == name; });
            manifest.packs.push_back(pack_of(name, label, content));
            packs[name] = content;
        }

        // The pack with its index beside it, for a delta update.
        void add_indexed_pack(const std::string& name, const std::string& label,
                              const std::string& content) {
            add_pack(name, label, content);
            TempDir scratch;
            write_text(scratch / "pack", content);
            packs[name + std::string(delta::INDEX_SUFFIX)] =
                delta::encode_index(delta::index_file(scratch / "pack").value());
        }
    };

    // Bytes no chunk of which repeats, so that a delta update has chunks to
    // keep and chunks to fetch.
    static std::string noise(std::size_t size, std::uint64_t seed) {
        std::mt19937_64 random(seed);
        std::string bytes(size, '\0');
        for (auto& byte : bytes) byte = static_cast<char>(random());
        return bytes;
    }

    proto::GameRelease serve_client(const std::string& version) {
        const std::string archive =
            archive_bytes(ArchiveFormat::TarGz, {file_entry("bin/game", game_bytes(version)),
                                                 file_entry("readme.txt", "client " + version)});
        const std::string path = "builds/" + version + "/client.tar.gz";
        server.set("/releases/" + path, archive);
        return {PLATFORM,       version,    path, storage::blake3_hex(archive),
                archive.size(), "bin/game", 0};
    }

    static std::string game_bytes(const std::string& version) {
        return "game " + version + std::string(20000, 'g');
    }

    void publish(const Version& version) {
        for (const auto& [name, content] : version.packs) server.set("/data/" + name, content);
        server.set("/manifest", *proto::encode_manifest(version.manifest));
    }

    Status sync(const fs::path& root, sync::VerifyOptions verify = {}) {
        return sync::run(
            {server.url(), server.url() + "/releases", root / "root", root / "root" / "client"},
            [](sync::SyncEvent) {}, signing::built_in_trust(), quick_retries(), verify);
    }

    // What must hold on the disk a cut left, before any start: a pack the
    // record vouches for by facts that still hold is the pack it recorded,
    // and a recorded client version has its files.
    static void expect_records_true(const fs::path& root) {
        const fs::path data = root / "root" / "data";
        for (const auto& [name, pack] : sync::read_verified_packs(data).packs) {
            auto facts = storage::file_facts(data / name);
            if (!facts || *facts != pack.facts) continue;
            EXPECT_EQ(storage::blake3_hex(read_text(data / name)), pack.blake3_hex)
                << name << " is trusted by its facts but is not the pack recorded";
        }
        const fs::path client = root / "root" / "client";
        if (auto version = config::read_client_version(client)) {
            EXPECT_EQ(try_read_text(client / "bin/game"), game_bytes(*version))
                << "client " << *version << " is recorded but its files are not it";
        }
    }

    // After the next start: the version published, whole.
    static void expect_installed(const fs::path& root, const proto::Manifest& manifest) {
        const fs::path data = root / "root" / "data";
        EXPECT_EQ(try_read_text(data / "version.txt"), manifest.version);
        for (const auto& pack : manifest.packs) {
            auto bytes = try_read_text(data / pack.name);
            ASSERT_TRUE(bytes) << pack.name << " is missing";
            EXPECT_EQ(storage::blake3_hex(*bytes), pack.checksum_blake3) << pack.name;
        }
        const fs::path client = root / "root" / "client";
        EXPECT_EQ(config::read_client_version(client), manifest.releases.at(0).version);
        EXPECT_EQ(try_read_text(client / "bin/game"), game_bytes(manifest.releases.at(0).version));
    }

    // The job that takes `before` (nothing when empty) to `after` by a sync
    // run with `verify`; the next start is an ordinary run (a repair again
    // when the job was one).
    PowerCutJob sync_job(const std::string& name, std::optional<Version> before, Version after,
                         sync::VerifyOptions verify = {},
                         std::function<void(const fs::path&)> damage = {}) {
        return {
            name,
            [this, before, after, damage](const fs::path& backing) {
                if (before) {
                    publish(*before);
                    ASSERT_THAT(sync(backing), Succeeds());
                    if (damage) damage(backing);
                }
                publish(after);
            },
            [this, verify](const fs::path& root) { (void)sync(root, verify); },
            [this, after, verify](const fs::path& root) {
                expect_records_true(root);
                EXPECT_THAT(sync(root, verify), Succeeds());
                expect_installed(root, after.manifest);
            },
        };
    }

    Version first_version() {
        Version version;
        version.manifest.version = "1";
        version.manifest.generated_at = 1700000000;
        version.add_pack("a.pak", "1", std::string(30000, 'a'));
        version.add_pack("b.pak", "1", std::string(10000, 'b'));
        version.manifest.releases = {serve_client("1.0")};
        return version;
    }

    SweepServer server;
};

TEST_F(SyncSweep, FirstInstall) {
    expect_all_recovered(sync_job("first install", std::nullopt, first_version()));
}

TEST_F(SyncSweep, PackUpdate) {
    const Version before = first_version();
    Version after = before;
    after.manifest.version = "2";
    after.add_pack("a.pak", "2", std::string(30000, 'A'));
    after.add_pack("c.pak", "1", std::string(5000, 'c'));
    expect_all_recovered(sync_job("pack update", before, after));
}

TEST_F(SyncSweep, PackDeltaUpdate) {
    Version before = first_version();
    const std::string old_pack = noise(400 * 1024, 1);
    before.add_indexed_pack("d.pak", "1", old_pack);
    Version after = before;
    after.manifest.version = "2";
    std::string new_pack = old_pack;
    new_pack.replace(200 * 1024, 4096, noise(4096, 2));
    after.add_indexed_pack("d.pak", "2", new_pack);
    expect_all_recovered(sync_job("pack delta update", before, after));
    EXPECT_TRUE(server.asked_by_ranges("/data/d.pak")) << "the update was not a delta update";
}

TEST_F(SyncSweep, ClientInstall) {
    const Version before = first_version();
    Version after = before;
    after.manifest.version = "2";
    after.manifest.releases = {serve_client("2.0")};
    expect_all_recovered(sync_job("client install", before, after));
}

TEST_F(SyncSweep, VerifyRepair) {
    const Version version = first_version();
    // Damage the record does not see: the same size and times, the record
    // made to vouch for it. Only a repair finds it.
    auto damage = [](const fs::path& backing) {
        const fs::path data = backing / "root" / "data";
        const auto mtime = fs::last_write_time(data / "a.pak");
        std::string bytes = read_text(data / "a.pak");
        bytes[0] ^= 0x20;
        write_text(data / "a.pak", bytes);
        fs::last_write_time(data / "a.pak", mtime);
        sync::VerifiedPacks record = sync::read_verified_packs(data);
        record.packs.at("a.pak").facts = *storage::file_facts(data / "a.pak");
        ASSERT_TRUE(sync::write_verified_packs(data, record));
    };
    PowerCutJob job = sync_job("verify repair", version, version, {.repair = true}, damage);
    // The prepared disk holds a pack its record vouches for wrongly on
    // purpose: only what the cut made is checked before the repair.
    job.recover = [this, version](const fs::path& root) {
        EXPECT_THAT(sync(root, {.repair = true}), Succeeds());
        expect_installed(root, version.manifest);
        expect_records_true(root);
    };
    expect_all_recovered(job);
}

}  // namespace
}  // namespace kestrin::testing
