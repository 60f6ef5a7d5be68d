#include "storage/durable_tree.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "storage/durable_write.h"
#include "storage/file.h"

namespace kestrin::storage {
namespace {

namespace fs = std::filesystem;

// The most files one batch holds open at once.
constexpr std::size_t MAX_BATCH = 64;

using TreeFlush = std::expected<void, TreeFlushFailure>;

std::unexpected<TreeFlushFailure> failed(fs::path path, std::error_code error) {
    return std::unexpected(TreeFlushFailure{std::move(path), error});
}

struct Tree {
    std::vector<fs::path> files;
    std::vector<fs::path> folders;  // parents before their children
};

std::expected<Tree, TreeFlushFailure> list_tree(const fs::path& root) {
    Tree tree;
    tree.folders.push_back(root);
    std::error_code ec;
    auto it = fs::recursive_directory_iterator(root, ec);
    if (ec) return failed(root, ec);
    for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) return failed(it->path(), ec);
        const auto status = it->symlink_status(ec);
        if (ec) return failed(it->path(), ec);
        if (fs::is_directory(status)) {
            tree.folders.push_back(it->path());
        } else if (fs::is_regular_file(status)) {
            tree.files.push_back(it->path());
        }
    }
    if (ec) return failed(root, ec);
    return tree;
}

// The write-back of every file of the batch is started before the first
// flush waits, so the later flushes find their data on its way.
TreeFlush flush_batch(std::span<const fs::path> batch) {
    std::vector<File> files;
    files.reserve(batch.size());
    for (const fs::path& path : batch) {
        auto file = File::open_append(path);
        if (!file) return failed(path, file.error());
        file->start_write_back();
        files.push_back(std::move(*file));
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
        IoStatus done = files[i].flush_to_disk();
        if (auto closed = files[i].close(); done && !closed) done = closed;
        if (!done) return failed(batch[i], done.error());
    }
    return {};
}

}  // namespace

TreeFlush flush_tree(const fs::path& root) {
    auto tree = list_tree(root);
    if (!tree) return std::unexpected(tree.error());
    const std::span<const fs::path> files(tree->files);
    for (std::size_t start = 0; start < files.size(); start += MAX_BATCH) {
        const auto batch = files.subspan(start, std::min(MAX_BATCH, files.size() - start));
        if (auto flushed = flush_batch(batch); !flushed) return flushed;
    }
    // Deepest first: a folder's entry in its parent is flushed after its own entries.
    std::ranges::reverse(tree->folders);
    for (const fs::path& folder : tree->folders) sync_folder(folder);
    return {};
}

}  // namespace kestrin::storage
