// kestrin-powercut-fs: a FUSE file system for tests that forgets, on
// command, everything a power cut may take away (docs/power-cut.md).
//
//   kestrin-powercut-fs BACKING MOUNTPOINT [--freeze-after N] [--ready-fd FD]
//
// The tree under BACKING is read once at the start and taken as already on
// the disk; BACKING itself is never changed. Every change made through the
// mount is kept in memory twice over: the state every reader sees (the page
// cache) and the state the disk would hold, which only an fsync or fdatasync
// moves forward:
//   - of a file: its content, size, mode and times;
//   - of a folder: its names (created, removed, renamed in or out, linked).
// Nothing else is ever durable: a file's fsync does not make its own new name
// durable, a folder's fsync does not make its files' content durable.
//
// The file `/.powercut` (not listed) is the control: reading it gives
// "operations N\nfrozen 0|1\n"; writing "cut" drops whatever is not durable
// and goes on serving the durable state with the count back at zero;
// "cut-keeping-names" does the same after making every folder's names
// durable as they are (names kept, unflushed content lost);
// writing "freeze-after N" stops after N more operations. An operation is
// every request that changes something or flushes it (write, truncate and
// other attribute changes, create, mkdir, unlink, rmdir, rename, link,
// symlink, fsync, fsyncdir). After the freeze point every such request fails
// with EIO and changes nothing: the power is off for the process that made
// it, and a "cut" then leaves what the disk held at that point.
//
// Single-threaded (-s) so that the numbering of operations follows their
// arrival. The ready descriptor gets one byte once the mount is in place.

#define FUSE_USE_VERSION 31

#include <fuse.h>
#include <fuse_lowlevel.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr std::string_view CONTROL_PATH = "/.powercut";
constexpr fuse_ino_t ROOT_ID = 1;

enum class Type { File, Folder, Link };

struct Node {
    Type type = Type::File;
    mode_t mode = 0644;
    std::string data;                           // a file's content, a link's target
    std::map<std::string, fuse_ino_t> entries;  // a folder's names
    timespec mtime{};
    timespec ctime{};
};

using Image = std::map<fuse_ino_t, Node>;

struct State {
    Image live;     // what every reader sees
    Image durable;  // what the disk holds
    fuse_ino_t next_id = ROOT_ID + 1;
    std::uint64_t operations = 0;
    std::optional<std::uint64_t> freeze_after;
    bool frozen = false;
    std::string control_reply;
};

State& state() {
    static State s;
    return s;
}

timespec now() {
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return t;
}

// --- Loading the backing folder ---------------------------------------------

fuse_ino_t load(const fs::path& path, Image& image, fuse_ino_t& next_id) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return 0;
    fuse_ino_t id = next_id++;
    Node node;
    node.mode = st.st_mode & 07777;
    node.mtime = st.st_mtim;
    node.ctime = st.st_ctim;
    if (S_ISDIR(st.st_mode)) {
        node.type = Type::Folder;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(path, ec)) {
            if (fuse_ino_t child = load(entry.path(), image, next_id)) {
                node.entries[entry.path().filename().string()] = child;
            }
        }
    } else if (S_ISLNK(st.st_mode)) {
        node.type = Type::Link;
        std::error_code ec;
        node.data = fs::read_symlink(path, ec).string();
    } else if (S_ISREG(st.st_mode)) {
        std::ifstream in(path, std::ios::binary);
        node.data.assign(std::istreambuf_iterator<char>(in), {});
    } else {
        return 0;
    }
    image[id] = std::move(node);
    return id;
}

// --- Paths ----------------------------------------------------------------------

struct Found {
    fuse_ino_t parent = 0;
    std::string name;
    fuse_ino_t id = 0;  // 0 when the last name does not exist
};

// Resolves `path` in the live image. -errno when a folder on the way is missing.
int resolve(const char* path, Found& found) {
    Image& live = state().live;
    fuse_ino_t current = ROOT_ID;
    std::string_view rest(path);
    found = {0, "", ROOT_ID};
    while (!rest.empty()) {
        while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
        if (rest.empty()) break;
        auto slash = rest.find('/');
        std::string name(rest.substr(0, slash));
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
        if (current == 0) return -ENOENT;
        Node& folder = live.at(current);
        if (folder.type != Type::Folder) return -ENOTDIR;
        auto it = folder.entries.find(name);
        found.parent = current;
        found.name = name;
        found.id = it == folder.entries.end() ? 0 : it->second;
        current = found.id;
    }
    return 0;
}

Node* live_node(const char* path, int& error) {
    Found found;
    error = resolve(path, found);
    if (error == 0 && found.id == 0) error = -ENOENT;
    return error == 0 ? &state().live.at(found.id) : nullptr;
}

bool is_control(const char* path) {
    return path == CONTROL_PATH;
}

// Counts one operation; false when the power is already off for it.
bool operation() {
    State& s = state();
    if (s.frozen) return false;
    ++s.operations;
    if (s.freeze_after && s.operations >= *s.freeze_after) s.frozen = true;
    return true;
}

#define OPERATION()                    \
    do {                               \
        if (!operation()) return -EIO; \
    } while (false)

std::uint64_t links_to(fuse_ino_t id) {
    std::uint64_t count = 0;
    for (const auto& [_, node] : state().live) {
        if (node.type != Type::Folder) continue;
        for (const auto& [name, child] : node.entries) count += child == id ? 1 : 0;
    }
    return count;
}

void fill_stat(fuse_ino_t id, const Node& node, struct stat* st) {
    std::memset(st, 0, sizeof(*st));
    st->st_ino = id;
    switch (node.type) {
        case Type::File:
            st->st_mode = S_IFREG | node.mode;
            break;
        case Type::Folder:
            st->st_mode = S_IFDIR | node.mode;
            break;
        case Type::Link:
            st->st_mode = S_IFLNK | 0777;
            break;
    }
    st->st_nlink = node.type == Type::Folder ? 2 : links_to(id);
    st->st_size = static_cast<off_t>(node.data.size());
    st->st_blksize = 4096;
    st->st_blocks = (st->st_size + 511) / 512;
    st->st_uid = ::getuid();
    st->st_gid = ::getgid();
    st->st_atim = node.mtime;
    st->st_mtim = node.mtime;
    st->st_ctim = node.ctime;
}

void touch(Node& node) {
    node.mtime = node.ctime = now();
}

// --- Flushing and the cut ---------------------------------------------------------

// The node as the disk holds it, made when the disk has never seen it: an
// empty file or folder, the state of a name whose content was never flushed.
Node& durable_node(fuse_ino_t id) {
    State& s = state();
    auto it = s.durable.find(id);
    if (it != s.durable.end()) return it->second;
    const Node& live = s.live.at(id);
    Node empty;
    empty.type = live.type;
    empty.mode = live.mode;
    empty.mtime = empty.ctime = live.ctime;
    if (live.type == Type::Link) empty.data = live.data;  // a link is written with its name
    return s.durable[id] = std::move(empty);
}

void flush_file(fuse_ino_t id) {
    Node& disk = durable_node(id);
    const Node& live = state().live.at(id);
    disk.data = live.data;
    disk.mode = live.mode;
    disk.mtime = live.mtime;
    disk.ctime = live.ctime;
}

void flush_folder(fuse_ino_t id) {
    Node& disk = durable_node(id);
    const Node& live = state().live.at(id);
    disk.entries = live.entries;
    disk.mode = live.mode;
    disk.mtime = live.mtime;
    disk.ctime = live.ctime;
    for (const auto& [name, child] : live.entries) durable_node(child);
}

// The live state becomes what the disk holds: everything reachable from the
// root in the durable image, nothing else.
void cut() {
    State& s = state();
    Image kept;
    std::vector<fuse_ino_t> pending{ROOT_ID};
    while (!pending.empty()) {
        fuse_ino_t id = pending.back();
        pending.pop_back();
        if (kept.contains(id)) continue;
        kept[id] = s.durable.at(id);
        for (const auto& [name, child] : kept[id].entries) pending.push_back(child);
    }
    s.durable = kept;
    s.live = std::move(kept);
    s.operations = 0;
    s.freeze_after.reset();
    s.frozen = false;
}

void refresh_control_reply() {
    State& s = state();
    s.control_reply =
        "operations " + std::to_string(s.operations) + "\nfrozen " + (s.frozen ? "1" : "0") + "\n";
}

int control_command(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
    State& s = state();
    if (text == "cut") {
        cut();
        return 0;
    }
    if (text == "cut-keeping-names") {
        // The other end of what a disk may keep: every name as it was last
        // seen (a metadata journal that committed them all), the content only
        // as far as it was flushed.
        for (const auto& [id, node] : s.live) {
            if (node.type == Type::Folder) flush_folder(id);
        }
        cut();
        return 0;
    }
    constexpr std::string_view freeze = "freeze-after ";
    if (text.starts_with(freeze)) {
        std::uint64_t n = 0;
        text.remove_prefix(freeze.size());
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
        if (ec != std::errc{} || end != text.data() + text.size()) return -EINVAL;
        s.freeze_after = s.operations + n;
        s.frozen = n == 0;
        return 0;
    }
    return -EINVAL;
}

// --- Operations ------------------------------------------------------------------

int op_getattr(const char* path, struct stat* st, fuse_file_info*) {
    if (is_control(path)) {
        std::memset(st, 0, sizeof(*st));
        st->st_mode = S_IFREG | 0600;
        st->st_nlink = 1;
        st->st_size = 0;
        return 0;
    }
    Found found;
    if (int error = resolve(path, found)) return error;
    if (found.id == 0) return -ENOENT;
    fill_stat(found.id, state().live.at(found.id), st);
    return 0;
}

int op_readlink(const char* path, char* buffer, size_t size) {
    int error = 0;
    Node* node = live_node(path, error);
    if (!node) return error;
    if (node->type != Type::Link) return -EINVAL;
    std::snprintf(buffer, size, "%s", node->data.c_str());
    return 0;
}

// Adds a new node named by `path`; its id in `id`.
int add_node(const char* path, Node node, fuse_ino_t& id) {
    Found found;
    if (int error = resolve(path, found)) return error;
    if (found.id != 0) return -EEXIST;
    if (found.parent == 0) return -EEXIST;  // the root
    OPERATION();
    State& s = state();
    id = s.next_id++;
    touch(node);
    s.live[id] = std::move(node);
    Node& parent = s.live.at(found.parent);
    parent.entries[found.name] = id;
    touch(parent);
    return 0;
}

int op_mkdir(const char* path, mode_t mode) {
    Node node;
    node.type = Type::Folder;
    node.mode = mode & 07777;
    fuse_ino_t id = 0;
    return add_node(path, std::move(node), id);
}

int op_symlink(const char* target, const char* path) {
    Node node;
    node.type = Type::Link;
    node.mode = 0777;
    node.data = target;
    fuse_ino_t id = 0;
    return add_node(path, std::move(node), id);
}

int op_create(const char* path, mode_t mode, fuse_file_info* fi) {
    if (is_control(path)) return -EEXIST;
    Node node;
    node.mode = mode & 07777;
    fuse_ino_t id = 0;
    if (int error = add_node(path, std::move(node), id)) return error;
    fi->fh = id;
    fi->direct_io = 1;
    return 0;
}

int remove_name(const char* path, bool folder) {
    if (is_control(path)) return -EPERM;
    Found found;
    if (int error = resolve(path, found)) return error;
    if (found.id == 0) return -ENOENT;
    if (found.parent == 0) return -EBUSY;
    State& s = state();
    Node& node = s.live.at(found.id);
    if (folder && node.type != Type::Folder) return -ENOTDIR;
    if (!folder && node.type == Type::Folder) return -EISDIR;
    if (folder && !node.entries.empty()) return -ENOTEMPTY;
    OPERATION();
    Node& parent = s.live.at(found.parent);
    parent.entries.erase(found.name);
    touch(parent);
    node.ctime = now();
    return 0;
}

int op_unlink(const char* path) {
    return remove_name(path, false);
}
int op_rmdir(const char* path) {
    return remove_name(path, true);
}

int op_rename(const char* from, const char* to, unsigned int flags) {
    if (is_control(from) || is_control(to)) return -EPERM;
    if (flags & ~static_cast<unsigned>(RENAME_NOREPLACE)) return -EINVAL;
    Found source;
    Found target;
    if (int error = resolve(from, source)) return error;
    if (source.id == 0) return -ENOENT;
    if (int error = resolve(to, target)) return error;
    if (source.parent == 0 || target.parent == 0) return -EBUSY;
    State& s = state();
    const Node& moving = s.live.at(source.id);
    if (target.id == source.id) return 0;
    if (target.id != 0) {
        if (flags & RENAME_NOREPLACE) return -EEXIST;
        const Node& replaced = s.live.at(target.id);
        if (moving.type == Type::Folder && replaced.type != Type::Folder) return -ENOTDIR;
        if (moving.type != Type::Folder && replaced.type == Type::Folder) return -EISDIR;
        if (replaced.type == Type::Folder && !replaced.entries.empty()) return -ENOTEMPTY;
    }
    if (moving.type == Type::Folder) {
        std::string source_path(from);
        std::string target_path(to);
        if (target_path.starts_with(source_path + "/")) return -EINVAL;
    }
    OPERATION();
    Node& old_parent = s.live.at(source.parent);
    old_parent.entries.erase(source.name);
    touch(old_parent);
    Node& new_parent = s.live.at(target.parent);
    new_parent.entries[target.name] = source.id;
    touch(new_parent);
    s.live.at(source.id).ctime = now();
    return 0;
}

int op_link(const char* from, const char* to) {
    if (is_control(from) || is_control(to)) return -EPERM;
    Found source;
    Found target;
    if (int error = resolve(from, source)) return error;
    if (source.id == 0) return -ENOENT;
    if (int error = resolve(to, target)) return error;
    if (target.id != 0) return -EEXIST;
    State& s = state();
    if (s.live.at(source.id).type == Type::Folder) return -EPERM;
    OPERATION();
    Node& parent = s.live.at(target.parent);
    parent.entries[target.name] = source.id;
    touch(parent);
    s.live.at(source.id).ctime = now();
    return 0;
}

// The node behind an open file, or the one `path` names.
Node* node_of(const char* path, fuse_file_info* fi, fuse_ino_t& id, int& error) {
    State& s = state();
    if (fi && fi->fh != 0) {
        auto it = s.live.find(fi->fh);
        if (it == s.live.end()) {
            error = -EIO;  // cut away under an open handle
            return nullptr;
        }
        id = fi->fh;
        return &it->second;
    }
    Found found;
    error = resolve(path, found);
    if (error == 0 && found.id == 0) error = -ENOENT;
    if (error != 0) return nullptr;
    id = found.id;
    return &s.live.at(id);
}

int op_chmod(const char* path, mode_t mode, fuse_file_info* fi) {
    fuse_ino_t id = 0;
    int error = 0;
    Node* node = node_of(path, fi, id, error);
    if (!node) return error;
    OPERATION();
    node->mode = mode & 07777;
    node->ctime = now();
    return 0;
}

int op_chown(const char* path, uid_t, gid_t, fuse_file_info* fi) {
    fuse_ino_t id = 0;
    int error = 0;
    return node_of(path, fi, id, error) ? 0 : error;
}

int op_truncate(const char* path, off_t size, fuse_file_info* fi) {
    if (is_control(path)) return 0;
    fuse_ino_t id = 0;
    int error = 0;
    Node* node = node_of(path, fi, id, error);
    if (!node) return error;
    if (node->type != Type::File) return -EISDIR;
    OPERATION();
    node->data.resize(static_cast<size_t>(size), '\0');
    touch(*node);
    return 0;
}

int op_utimens(const char* path, const timespec tv[2], fuse_file_info* fi) {
    fuse_ino_t id = 0;
    int error = 0;
    Node* node = node_of(path, fi, id, error);
    if (!node) return error;
    OPERATION();
    timespec t = now();
    if (tv == nullptr || tv[1].tv_nsec == UTIME_NOW) {
        node->mtime = t;
    } else if (tv[1].tv_nsec != UTIME_OMIT) {
        node->mtime = tv[1];
    }
    node->ctime = t;
    return 0;
}

int op_open(const char* path, fuse_file_info* fi) {
    fi->direct_io = 1;
    if (is_control(path)) {
        fi->fh = 0;
        refresh_control_reply();
        return 0;
    }
    Found found;
    if (int error = resolve(path, found)) return error;
    if (found.id == 0) return -ENOENT;
    if (state().live.at(found.id).type == Type::Folder) return -EISDIR;
    fi->fh = found.id;
    return 0;
}

int op_read(const char* path, char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
    const std::string* data = nullptr;
    if (is_control(path)) {
        data = &state().control_reply;
    } else {
        fuse_ino_t id = 0;
        int error = 0;
        Node* node = node_of(path, fi, id, error);
        if (!node) return error;
        data = &node->data;
    }
    if (offset < 0 || static_cast<size_t>(offset) >= data->size()) return 0;
    size_t n = std::min(size, data->size() - static_cast<size_t>(offset));
    std::memcpy(buffer, data->data() + offset, n);
    return static_cast<int>(n);
}

int op_write(const char* path, const char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
    if (is_control(path)) {
        int error = control_command(std::string_view(buffer, size));
        refresh_control_reply();
        return error != 0 ? error : static_cast<int>(size);
    }
    fuse_ino_t id = 0;
    int error = 0;
    Node* node = node_of(path, fi, id, error);
    if (!node) return error;
    OPERATION();
    size_t end = static_cast<size_t>(offset) + size;
    if (node->data.size() < end) node->data.resize(end, '\0');
    std::memcpy(node->data.data() + offset, buffer, size);
    touch(*node);
    return static_cast<int>(size);
}

int op_statfs(const char*, struct statvfs* st) {
    std::memset(st, 0, sizeof(*st));
    st->f_bsize = 4096;
    st->f_frsize = 4096;
    st->f_blocks = std::uint64_t{1} << 24;  // 64 GiB, nearly all free
    st->f_bfree = st->f_blocks - 1024;
    st->f_bavail = st->f_bfree;
    st->f_files = 1 << 20;
    st->f_ffree = st->f_files - state().live.size();
    st->f_favail = st->f_ffree;
    st->f_namemax = 255;
    return 0;
}

int op_fsync(const char* path, int, fuse_file_info* fi) {
    if (is_control(path)) return 0;
    fuse_ino_t id = 0;
    int error = 0;
    Node* node = node_of(path, fi, id, error);
    if (!node) return error;
    OPERATION();
    if (node->type == Type::Folder) {
        flush_folder(id);
    } else {
        flush_file(id);
    }
    return 0;
}

int op_opendir(const char* path, fuse_file_info* fi) {
    Found found;
    if (int error = resolve(path, found)) return error;
    if (found.id == 0) return -ENOENT;
    if (state().live.at(found.id).type != Type::Folder) return -ENOTDIR;
    fi->fh = found.id;
    return 0;
}

int op_readdir(const char*, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info* fi,
               fuse_readdir_flags) {
    auto it = state().live.find(fi->fh);
    if (it == state().live.end()) return -EIO;
    fill(buffer, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    fill(buffer, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    for (const auto& [name, child] : it->second.entries) {
        fill(buffer, name.c_str(), nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    }
    return 0;
}

int op_fsyncdir(const char*, int, fuse_file_info* fi) {
    if (!state().live.contains(fi->fh)) return -EIO;
    OPERATION();
    flush_folder(fi->fh);
    return 0;
}

int op_access(const char* path, int) {
    if (is_control(path)) return 0;
    Found found;
    if (int error = resolve(path, found)) return error;
    return found.id == 0 ? -ENOENT : 0;
}

void* op_init(fuse_conn_info* conn, fuse_config* config) {
    // Every read and every attribute comes from here: after a cut the kernel
    // must not show what it cached of the state before it.
    config->use_ino = 1;
    config->entry_timeout = 0;
    config->attr_timeout = 0;
    config->negative_timeout = 0;
    config->direct_io = 1;
    config->kernel_cache = 0;
    conn->want &= ~static_cast<unsigned>(FUSE_CAP_WRITEBACK_CACHE);
    return nullptr;
}

fuse_operations operations() {
    fuse_operations ops{};
    ops.getattr = op_getattr;
    ops.readlink = op_readlink;
    ops.mkdir = op_mkdir;
    ops.unlink = op_unlink;
    ops.rmdir = op_rmdir;
    ops.symlink = op_symlink;
    ops.rename = op_rename;
    ops.link = op_link;
    ops.chmod = op_chmod;
    ops.chown = op_chown;
    ops.truncate = op_truncate;
    ops.open = op_open;
    ops.read = op_read;
    ops.write = op_write;
    ops.statfs = op_statfs;
    ops.fsync = op_fsync;
    ops.opendir = op_opendir;
    ops.readdir = op_readdir;
    ops.fsyncdir = op_fsyncdir;
    ops.init = op_init;
    ops.access = op_access;
    ops.create = op_create;
    ops.utimens = op_utimens;
    return ops;
}

int usage() {
    std::fprintf(stderr,
                 "usage: kestrin-powercut-fs BACKING MOUNTPOINT [--freeze-after N] "
                 "[--ready-fd FD]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> positional;
    int ready_fd = -1;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if ((arg == "--freeze-after" || arg == "--ready-fd") && i + 1 < argc) {
            long long value = std::atoll(argv[++i]);
            if (arg == "--ready-fd") {
                ready_fd = static_cast<int>(value);
            } else {
                state().freeze_after = static_cast<std::uint64_t>(value);
                state().frozen = value == 0;
            }
        } else if (arg.starts_with("-")) {
            return usage();
        } else {
            positional.emplace_back(arg);
        }
    }
    if (positional.size() != 2) return usage();

    State& s = state();
    fuse_ino_t next_id = ROOT_ID;
    if (load(positional[0], s.live, next_id) != ROOT_ID ||
        s.live.at(ROOT_ID).type != Type::Folder) {
        std::fprintf(stderr, "kestrin-powercut-fs: %s is not a readable folder\n",
                     positional[0].c_str());
        return 1;
    }
    s.next_id = next_id;
    s.durable = s.live;

    const fuse_operations ops = operations();
    std::vector<std::string> fuse_args_text = {argv[0], "-o", "default_permissions"};
    std::vector<char*> fuse_argv;
    for (auto& text : fuse_args_text) fuse_argv.push_back(text.data());
    fuse_args args = FUSE_ARGS_INIT(static_cast<int>(fuse_argv.size()), fuse_argv.data());
    fuse* f = fuse_new(&args, &ops, sizeof(ops), nullptr);
    if (!f) return 1;
    if (fuse_mount(f, positional[1].c_str()) != 0) {
        fuse_destroy(f);
        return 1;
    }
    fuse_session* session = fuse_get_session(f);
    fuse_set_signal_handlers(session);
    if (ready_fd >= 0) {
        const char ready = '1';
        (void)::write(ready_fd, &ready, 1);
        ::close(ready_fd);
    }
    int result = fuse_loop(f);
    fuse_remove_signal_handlers(session);
    fuse_unmount(f);
    fuse_destroy(f);
    return result == 0 ? 0 : 1;
}
