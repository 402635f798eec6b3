// The tree walk: depth first on one thread, or directories shared out
// between several, on the bounded-descriptor directory stack.

#include <tavik/filesystem/walk.hpp>

#include <tavik/throw_exception.hpp>

#include "directory_stack.hpp"
#include "posix_handles.hpp"
#include "status_record.hpp"
#include "system_error.hpp"
#include "work_pool.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>
#include <utility>
#include <vector>

namespace tavik {
namespace filesystem {

namespace {

// The name the walk's errors carry.
const char walk_name[] = "walk";

// Directories deeper than this are walked by the thread that finds them:
// each directory handed to another thread keeps a copy of its path and of
// its ancestors' until it is done, which must not grow with the depth.
constexpr std::size_t max_shared_depth = 64;

// What follows each directory's path while its entries are read: each
// entry's name replaces it.
const std::string placeholder_leaf = "dummy";

// Opening a directory found in a read failed, but not because of an
// error: it has vanished, or it is not (or no longer) a directory.
bool not_a_directory_any_more(int err, bool through_link)
{
    return err == ENOENT || err == ENOTDIR || (!through_link && err == ELOOP);
}

struct file_id {
    dev_t device;
    ino_t inode;
    bool operator==(const file_id& that) const noexcept
    {
        return device == that.device && inode == that.inode;
    }
};

struct file_id_hash {
    std::size_t operator()(const file_id& id) const noexcept
    {
        return std::hash<ino_t>()(id.inode) * 31 + std::hash<dev_t>()(id.device);
    }
};

using file_id_set = std::unordered_set<file_id, file_id_hash>;

} // namespace

walk_entry::walk_entry(const filesystem::path& ph, std::size_t depth, file_type type, int dir_fd,
                       const char* name) noexcept
    : m_path(&ph), m_depth(depth), m_type(type), m_dir_fd(dir_fd), m_name(name)
{
}

const path& walk_entry::path() const noexcept
{
    return *m_path;
}

std::size_t walk_entry::depth() const noexcept
{
    return m_depth;
}

file_type walk_entry::type() const
{
    return m_type != file_type::unknown ? m_type : status().type;
}

const file_status& walk_entry::status() const
{
    if (!m_status_taken) {
        struct stat st;
        if (::fstatat(m_dir_fd, m_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            m_status = detail::to_file_status(st);
        } else {
            const int err = detail::system_error_code();
            if (err != ENOENT && err != ENOTDIR)
                detail::operation(walk_name, *m_path).fail(err);
            m_status = file_status();
        }
        m_status_taken = true;
    }
    return m_status;
}

namespace detail {

// A directory whose leave waits for other threads: for the entries handed
// to them, and for itself while its own entries are read.
struct dir_node {
    std::shared_ptr<dir_node> parent;
    std::atomic<int> pending{1};
    path ph;
    std::size_t depth = 0;
    file_type type = file_type::directory;
    file_status status;
};

// A directory opened by one thread for another to walk.
struct walk_task {
    budgeted_fd fd;
    struct stat st;
    std::shared_ptr<dir_node> node;
    // The directories on the way from the root, when links are followed.
    std::vector<file_id> ancestors;
};

// What the threads of one walk share.
struct walk_state {
    walk_state(const walk_visitor& visit, const walk_options& options, unsigned threads,
               int descriptors)
        : visit(visit), options(options), budget(descriptors), pool(threads)
    {
    }

    const walk_visitor& visit;
    const walk_options& options;
    descriptor_budget budget;
    // After the budget, so that the tasks left give their descriptors back to it.
    work_pool<walk_task> pool;
    // What the threads visited, added up as each task ends.
    std::atomic<std::uintmax_t> visited{0};
    dev_t root_device = 0;
};

// Walks one subtree depth first: the root's, or a directory another thread
// handed over.
class tree_walker {
public:
    explicit tree_walker(walk_state& state)
        : m_state(state), m_stack(state.budget, state.options.sorted)
    {
    }

    void walk_root(const path& root);
    void walk_subtree(walk_task& task);
    /// Adds what this walker visited to the shared count; drops what an
    /// ended task left.
    void settle() noexcept
    {
        m_state.visited += m_visited;
        m_visited = 0;
        m_stack.clear();
        m_levels.clear();
        m_ancestors.clear();
    }

private:
    // The walker's own record of each level of m_stack.
    struct level_info {
        // The length of the directory's path in m_path.
        std::size_t dir_size;
        file_type type;
        file_status status;
        file_id id;
        // Made once a directory below it goes to another thread.
        std::shared_ptr<dir_node> node;
    };

    void run();
    void enter(const char* name, file_type type);
    bool take_status(walk_entry& e);
    void descend(walk_entry& e, bool through_link);
    void start_level(budgeted_fd& fd, const struct stat* st, file_type type,
                     const file_status& status, std::shared_ptr<dir_node> node);
    void finish_level();
    std::shared_ptr<dir_node> node_of_top();
    void complete(std::shared_ptr<dir_node> node);
    void call_leave(const path& ph, std::size_t depth, file_type type, const file_status& status);
    void report(int err, const path& ph);
    path directory_path(std::size_t level) const;

    walk_state& m_state;
    directory_stack m_stack;
    // The path of the entry at hand; while a directory's entries are read,
    // its path followed by the name of the entry read last.
    path m_path;
    // The path of the stack's bottom level and its depth in the tree.
    const path* m_bottom_path = nullptr;
    std::size_t m_bottom_depth = 0;
    std::vector<level_info> m_levels;
    file_id_set m_ancestors;
    std::uintmax_t m_visited = 0;
};

void tree_walker::walk_root(const path& root)
{
    m_bottom_path = &root;
    m_bottom_depth = 0;
    const walk_options& options = m_state.options;

    budgeted_fd dir;
    m_state.budget.take();
    const int opened = ::open(root.string().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int open_err = opened >= 0 ? 0 : system_error_code();
    if (opened >= 0)
        dir.reset(opened, m_state.budget);
    else
        m_state.budget.give_back();

    // A directory is described by what was opened; anything else by itself.
    struct stat st;
    if ((dir.is_open() ? ::fstat(dir.get(), &st) : ::lstat(root.string().c_str(), &st)) != 0)
        return report(system_error_code(), root);
    walk_entry e(root, 0, file_type::unknown, AT_FDCWD, root.string().c_str());
    e.m_status = to_file_status(st);
    e.m_status_taken = true;
    e.m_type = e.m_status.type;
    m_state.root_device = st.st_dev;

    ++m_visited;
    const walk_action action = m_state.visit(e);
    if (action == walk_action::stop)
        return m_state.pool.stop();
    if (action == walk_action::skip || options.max_depth == 0)
        return;
    if (!dir.is_open()) {
        if (!not_a_directory_any_more(open_err, true))
            report(open_err, root);
        return;
    }
    m_path = root;
    start_level(dir, &st, e.m_type, e.m_status, nullptr);
    run();
}

void tree_walker::walk_subtree(walk_task& task)
{
    m_bottom_path = &task.node->ph;
    m_bottom_depth = task.node->depth;
    m_ancestors.insert(task.ancestors.begin(), task.ancestors.end());
    m_path = task.node->ph;
    start_level(task.fd, &task.st, task.node->type, task.node->status, task.node);
    run();
}

void tree_walker::start_level(budgeted_fd& fd, const struct stat* st, file_type type,
                              const file_status& status, std::shared_ptr<dir_node> node)
{
    const int err = m_stack.push(fd, st);
    if (err != 0) {
        report(err, m_path);
        if (node)
            complete(std::move(node));
        return;
    }
    const file_id id = st ? file_id{st->st_dev, st->st_ino} : file_id{0, 0};
    m_levels.push_back(level_info{m_path.string().size(), type, status, id, std::move(node)});
    if (m_state.options.follow_links)
        m_ancestors.insert(id);
    m_path.m_path_append(placeholder_leaf, no_check);
}

void tree_walker::run()
{
    while (!m_stack.empty()) {
        if (m_state.pool.stopped())
            return;
        if (m_stack.usable() && m_stack.next()) {
            enter(m_stack.name(), m_stack.type());
            continue;
        }
        // A level that could not be returned to was reported then.
        const int err = m_stack.usable() ? m_stack.error() : 0;
        if (err != 0) {
            report(err, directory_path(m_stack.size() - 1));
            if (m_state.pool.stopped())
                return;
        }
        finish_level();
    }
}

void tree_walker::enter(const char* name, file_type type)
{
    m_path.m_replace_leaf(name);
    walk_entry e(m_path, m_bottom_depth + m_stack.size(), type, m_stack.fd(), name);
    if (type == file_type::unknown) {
        if (!take_status(e))
            return;
        e.m_type = e.m_status.type;
    }
    if (m_state.pool.stopped())
        return;
    ++m_visited;
    const walk_action action = m_state.visit(e);
    if (action == walk_action::stop)
        return m_state.pool.stop();
    if (action == walk_action::skip || e.m_depth >= m_state.options.max_depth)
        return;
    if (e.m_type == file_type::directory)
        descend(e, false);
    else if (e.m_type == file_type::symlink && m_state.options.follow_links)
        descend(e, true);
}

// Takes e's status for the walk itself; false when e has vanished or its
// status could not be taken (reported).
bool tree_walker::take_status(walk_entry& e)
{
    struct stat st;
    if (::fstatat(e.m_dir_fd, e.m_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        const int err = system_error_code();
        if (err != ENOENT && err != ENOTDIR)
            report(err, m_path);
        return false;
    }
    e.m_status = to_file_status(st);
    e.m_status_taken = true;
    return true;
}

void tree_walker::descend(walk_entry& e, bool through_link)
{
    const walk_options& options = m_state.options;
    // Relative to the open parent, and through no link unless one is
    // followed on purpose: a directory swapped for a link is not entered.
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (through_link ? 0 : O_NOFOLLOW);
    budgeted_fd fd;
    bool hand_over = m_state.pool.parallel() && e.m_depth < max_shared_depth &&
                     m_state.pool.wants_work() && m_state.budget.try_take();
    int err = 0;
    if (hand_over) {
        const int opened = ::openat(m_stack.fd(), e.m_name, flags);
        if (opened >= 0) {
            fd.reset(opened, m_state.budget);
        } else {
            err = system_error_code();
            m_state.budget.give_back();
        }
    }
    // Without a descriptor to spare the walk goes on down on this thread.
    if (!hand_over || err == EMFILE || err == ENFILE) {
        if (hand_over)
            m_state.budget.lower_limit();
        hand_over = false;
        err = m_stack.open(e.m_name, flags, fd);
    }
    if (err != 0) {
        if (!not_a_directory_any_more(err, through_link))
            report(err, m_path);
        return;
    }

    // Who the directory is matters to these; otherwise the stack asks only
    // if it has to close the directory.
    const bool identify = options.same_file_system || options.follow_links ||
                          m_state.pool.parallel() || options.leave;
    if (!identify)
        return start_level(fd, nullptr, e.m_type, e.m_status, nullptr);
    struct stat st;
    if (::fstat(fd.get(), &st) != 0)
        return report(system_error_code(), m_path);
    if (options.same_file_system && st.st_dev != m_state.root_device)
        return;
    if (options.follow_links && m_ancestors.count(file_id{st.st_dev, st.st_ino}) != 0)
        return report(ELOOP, m_path);
    // What leave reports: the entry as visited, a followed link as a link.
    if (!e.m_status_taken) {
        if (!through_link) {
            e.m_status = to_file_status(st);
            e.m_status_taken = true;
        } else if (!take_status(e)) {
            return;
        }
    }

    if (!hand_over)
        return start_level(fd, &st, e.m_type, e.m_status, nullptr);
    walk_task task;
    task.fd = std::move(fd);
    task.st = st;
    task.node = std::make_shared<dir_node>();
    task.node->ph = m_path;
    task.node->depth = e.m_depth;
    task.node->type = e.m_type;
    task.node->status = e.m_status;
    task.node->parent = node_of_top();
    task.node->parent->pending.fetch_add(1, std::memory_order_relaxed);
    if (options.follow_links)
        task.ancestors.assign(m_ancestors.begin(), m_ancestors.end());
    m_state.pool.give(std::move(task));
}

void tree_walker::finish_level()
{
    level_info info = std::move(m_levels.back());
    m_levels.pop_back();
    const std::size_t level = m_levels.size();
    const int err = m_stack.pop();
    if (m_state.options.follow_links)
        m_ancestors.erase(info.id);
    if (level != 0)
        m_path.m_truncate(info.dir_size);
    if (info.node)
        complete(std::move(info.node));
    else
        call_leave(level == 0 ? *m_bottom_path : m_path, m_bottom_depth + level, info.type,
                   info.status);
    if (err != 0 && !m_state.pool.stopped())
        report(err, directory_path(level - 1));
}

// The node of the top level, made, with those of the levels between it and
// the nearest level that has one, when it has none yet.
std::shared_ptr<dir_node> tree_walker::node_of_top()
{
    std::size_t first = m_levels.size();
    while (first > 0 && !m_levels[first - 1].node)
        --first;
    for (std::size_t i = first; i < m_levels.size(); ++i) {
        level_info& info = m_levels[i];
        info.node = std::make_shared<dir_node>();
        info.node->ph = directory_path(i);
        info.node->depth = m_bottom_depth + i;
        info.node->type = info.type;
        info.node->status = info.status;
        if (i > 0) {
            info.node->parent = m_levels[i - 1].node;
            info.node->parent->pending.fetch_add(1, std::memory_order_relaxed);
        }
    }
    return m_levels.back().node;
}

// One of the things node waited for is done; the last one calls its leave
// and tells its parent.
void tree_walker::complete(std::shared_ptr<dir_node> node)
{
    while (node && node->pending.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        call_leave(node->ph, node->depth, node->type, node->status);
        node = node->parent;
    }
}

void tree_walker::call_leave(const path& ph, std::size_t depth, file_type type,
                             const file_status& status)
{
    if (!m_state.options.leave || m_state.pool.stopped())
        return;
    walk_entry e(ph, depth, type, -1, nullptr);
    e.m_status = status;
    e.m_status_taken = true;
    m_state.options.leave(e);
}

void tree_walker::report(int err, const path& ph)
{
    const filesystem_error error = detail::operation(walk_name, ph).error(err);
    if (!m_state.options.on_error)
        throw_exception(error);
    if (!m_state.pool.stopped() && m_state.options.on_error(error) == walk_action::stop)
        m_state.pool.stop();
}

path tree_walker::directory_path(std::size_t level) const
{
    if (level == 0)
        return *m_bottom_path;
    path result = m_path;
    result.m_truncate(m_levels[level].dir_size);
    return result;
}

} // namespace detail

std::uintmax_t walk(const path& root, const walk_visitor& visit, const walk_options& options)
{
    // Every thread may go past the shared budget by one descriptor.
    const detail::thread_plan plan = detail::plan_threads(options.threads, 1);
    detail::walk_state state(visit, options, plan.threads, plan.descriptors);
    state.pool.run(
        [&state] { return detail::tree_walker(state); },
        [&root](detail::tree_walker& walker) { walker.walk_root(root); },
        [](detail::tree_walker& walker, detail::walk_task& task) { walker.walk_subtree(task); },
        [](detail::tree_walker& walker) { walker.settle(); });
    return state.visited;
}

} // namespace filesystem
} // namespace tavik
