/*
 * Holds the one write fault drill the process can have in force, behind a single mutex.
 * Constructing a WriteFaultDrill installs it and destroying one clears it, and in between the
 * functions in detail consult it for paths under its folder. They hand out a file's fault, record
 * steps or give the error for a folder flush. The drill's callback runs only after the mutex is
 * released.
 */
#include "storage/write_faults.h"

#include <limits>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace kestrin::storage {
namespace {

namespace fs = std::filesystem;

struct Drill {
    fs::path folder;
    File::Fault fault;
    int files_reached = 0;
    std::vector<WriteFaultDrill::Step> steps;
    std::function<void()> at_step;
};

// Must be held for as long as the reference from current_drill is in use.
std::mutex& drill_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::optional<Drill>& current_drill() {
    static std::optional<Drill> drill;
    return drill;
}

// Works on the text of the path and the current directory, so the file need not exist yet and
// links are not resolved. If no absolute form can be had, the path is normalised as given.
fs::path normalised(const fs::path& path) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(path, ec);
    return (ec ? path : absolute).lexically_normal();
}

// Compares whole components rather than characters: "/a/b" holds "/a/b/c" but not "/a/bc", where
// "bc" differs from "b". Both paths must be normalised first, or a ".." would be taken as a plain
// name.
bool lies_under(const fs::path& path, const fs::path& folder) {
    auto inside = path.begin();
    for (auto part = folder.begin(); part != folder.end(); ++part, ++inside) {
        if (part->empty()) continue;  // the trailing separator of "/a/b/"
        if (inside == path.end() || *inside != *part) return false;
    }
    return true;
}

}  // namespace

WriteFaultDrill::WriteFaultDrill(fs::path folder, std::uint64_t limit, std::error_code error)
    : WriteFaultDrill(std::move(folder), [&] {
          File::Fault fault;
          fault.limit = limit;
          fault.error = error;
          return fault;
      }()) {}

WriteFaultDrill WriteFaultDrill::failing_flushes(fs::path folder, std::error_code error) {
    File::Fault fault;
    fault.limit = std::numeric_limits<std::uint64_t>::max();
    fault.error = error;
    fault.flushes_fail = true;
    return WriteFaultDrill(std::move(folder), std::move(fault));
}

WriteFaultDrill WriteFaultDrill::failing_folder_flushes(fs::path folder, std::error_code error) {
    File::Fault fault;
    fault.limit = std::numeric_limits<std::uint64_t>::max();
    fault.error = error;
    fault.folder_flushes_fail = true;
    return WriteFaultDrill(std::move(folder), std::move(fault));
}

WriteFaultDrill WriteFaultDrill::recording(fs::path folder) {
    File::Fault fault;
    fault.limit = std::numeric_limits<std::uint64_t>::max();
    fault.records = true;
    return WriteFaultDrill(std::move(folder), std::move(fault));
}

WriteFaultDrill WriteFaultDrill::calling_back(fs::path folder, std::function<void()> at_step) {
    File::Fault fault;
    fault.limit = std::numeric_limits<std::uint64_t>::max();
    // Needed for the callback as well as for the list: record_step returns before reaching at_step
    // when records is off.
    fault.records = true;
    return WriteFaultDrill(std::move(folder), std::move(fault), std::move(at_step));
}

WriteFaultDrill::WriteFaultDrill(fs::path folder, File::Fault fault,
                                 std::function<void()> at_step) {
    const std::lock_guard lock(drill_mutex());
    // Replaces whatever drill was in force, and the destructor clears whichever is there, so the
    // lifetimes of two drills must not overlap. The folder is normalised here once, to match the
    // paths compared with it later.
    current_drill() = Drill{normalised(folder), std::move(fault), 0, {}, std::move(at_step)};
}

WriteFaultDrill::~WriteFaultDrill() {
    const std::lock_guard lock(drill_mutex());
    current_drill().reset();
}

int WriteFaultDrill::files_reached() const {
    const std::lock_guard lock(drill_mutex());
    return current_drill() ? current_drill()->files_reached : 0;
}

std::vector<WriteFaultDrill::Step> WriteFaultDrill::steps() const {
    const std::lock_guard lock(drill_mutex());
    // The copy is made while the lock is still held, so a step recorded meanwhile cannot disturb
    // it.
    return current_drill() ? current_drill()->steps : std::vector<Step>{};
}

namespace detail {

std::shared_ptr<File::Fault> drill_fault_for(const fs::path& path) {
    std::function<void()> at_step;
    std::shared_ptr<File::Fault> fault;
    {
        const std::lock_guard lock(drill_mutex());
        auto& drill = current_drill();
        const fs::path file = normalised(path);
        if (!drill || !lies_under(file, drill->folder)) return nullptr;
        // Counts calls rather than distinct files: the same path asked for twice adds 2.
        ++drill->files_reached;
        // Each call gets its own copy of the fault, so that setting the path here leaves the drill
        // and other files' faults alone.
        fault = std::make_shared<File::Fault>(drill->fault);
        fault->path = file;
        at_step = drill->at_step;
    }
    // Called outside the lock because the callback may itself open files or record steps, which
    // lock the same mutex and would deadlock. It is a copy, since the drill may be gone by now.
    if (at_step) at_step();
    return fault;
}

void record_step(WriteFaultDrill::Step step) {
    std::function<void()> at_step;
    {
        const std::lock_guard lock(drill_mutex());
        auto& drill = current_drill();
        if (!drill || !drill->fault.records) return;
        step.path = normalised(step.path);
        if (!step.to.empty()) step.to = normalised(step.to);
        // A step with a destination is judged by that alone. For a drill on "/d", a step from
        // "/tmp/x" to "/d/x" is recorded and one from "/d/x" to "/tmp/x" is not.
        const fs::path& place = step.to.empty() ? step.path : step.to;
        if (!lies_under(place, drill->folder)) return;
        // Stored before the callback runs, so steps() called from the callback already includes
        // this one.
        drill->steps.push_back(std::move(step));
        at_step = drill->at_step;
    }
    if (at_step) at_step();
}

// An empty result means that no drill asks for this folder's flush to fail; otherwise it holds the
// error to report.
std::optional<std::error_code> folder_flush_fault(const fs::path& folder) {
    const std::lock_guard lock(drill_mutex());
    const auto& drill = current_drill();
    if (!drill || !drill->fault.folder_flushes_fail) return std::nullopt;
    if (!lies_under(normalised(folder), drill->folder)) return std::nullopt;
    return drill->fault.error;
}

}  // namespace detail
}  // namespace kestrin::storage
