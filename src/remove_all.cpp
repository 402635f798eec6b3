// remove_all: a tree removed depth first through the bounded-descriptor
// directory stack, so at any depth and never through a symbolic link; with
// several threads, directories are emptied side by side.

#include <tavik/filesystem/operations.hpp>

#include "directory_stack.hpp"
#include "last_name.hpp"
#include "posix_handles.hpp"
#include "system_error.hpp"
#include "work_pool.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace tavik {
namespace filesystem {

namespace {

// remove_all reports a failure as the operation that a caller removing the
// tree by hand would have met at that step, naming the entry concerned.
namespace removal_step {
// Reading the type of the path given, or of an entry the directory does not type.
constexpr const char* read_type = "is_directory";
// Opening a directory to read its entries, or reopening one left earlier.
constexpr const char* open_directory = "directory_iterator constructor";
// Reading a directory's next entry.
constexpr const char* read_directory = "directory_iterator::operator++";
// Removing an entry, or a directory once it is empty.
constexpr const char* removal = "remove";
// What remove_all reports in its own name.
constexpr const char* own = "remove_all";
} // namespace removal_step

// Directories deeper than this are emptied by the thread that finds them:
// each one handed over keeps a copy of its path until it is removed.
constexpr std::size_t max_shared_depth = 64;

const std::string placeholder_leaf = "dummy";

// Removes name from the directory open as dir_fd (a directory when
// dir_flag is AT_REMOVEDIR); false when it had vanished already.
bool unlink_entry(int dir_fd, const char* name, int dir_flag, const path& ph)
{
    if (::unlinkat(dir_fd, name, dir_flag) == 0)
        return true;
    const int err = detail::system_error_code();
    if (err != ENOENT)
        detail::operation(removal_step::removal, ph).fail(err == EEXIST ? ENOTEMPTY : err);
    return false;
}

// A directory whose removal waits for other threads: for the directories
// handed to them, and for itself while its own entries are removed.
struct removal_node {
    std::shared_ptr<removal_node> parent;
    std::atomic<int> pending{1};
    // Below the top: 1 for its entries.
    std::size_t depth = 0;
    // Holds a directory of another file system, so it stays.
    std::atomic<bool> kept{false};
    path ph;
    // Its name in its parent, where ph's last element begins.
    std::size_t name_pos = 0;
    dev_t device = 0;
    ino_t inode = 0;
};

// A directory opened by one thread for another to empty.
struct removal_task {
    detail::budgeted_fd fd;
    std::shared_ptr<removal_node> node;
};

// What the threads of one removal share.
struct removal_state {
    removal_state(const path& top, const remove_options& options, unsigned threads, int descriptors)
        : top(top), options(options), budget(descriptors), pool(threads)
    {
    }

    const path& top;
    const remove_options& options;
    detail::descriptor_budget budget;
    // After the budget, so that the tasks left give their descriptors back to it.
    detail::work_pool<removal_task> pool;
    dev_t device = 0;
    std::atomic<std::uintmax_t> count{0};
    std::mutex mutex;
    // The first directory left alone for being on another file system.
    path other_device;

    void keep(const path& ph)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (other_device.empty())
            other_device = ph;
    }
};

// Empties directories depth first: the top, or one handed over. What
// vanished meanwhile (another removal got there first) is neither counted
// nor an error.
class tree_remover {
public:
    explicit tree_remover(removal_state& state) : m_state(state), m_stack(state.budget, false) {}

    /// Empties the top directory, open as dir.
    void empty_top(detail::budgeted_fd& dir, const struct stat& st);
    /// Empties a directory another thread handed over, and removes it.
    void empty_task(removal_task& task);
    /// Adds what this thread removed to the shared count; drops what an
    /// ended task left.
    void settle() noexcept
    {
        m_state.count += m_count;
        m_count = 0;
        m_stack.clear();
        m_levels.clear();
    }

private:
    struct level_info {
        // The length of the directory's path in m_path, and where its name
        // begins there.
        std::size_t dir_size;
        std::size_t name_pos;
        dev_t device;
        ino_t inode;
        // Holds a directory of another file system, so it stays.
        bool kept;
        // Made once a directory below it goes to another thread.
        std::shared_ptr<removal_node> node;
    };

    void start_level(detail::budgeted_fd& dir, const struct stat* st,
                     std::shared_ptr<removal_node> node);
    void run();
    void remove_entry(const char* name, file_type type);
    void finish_level();
    void keep_levels();
    std::shared_ptr<removal_node> node_of_top();
    void complete(std::shared_ptr<removal_node> node, int dir_fd);
    path directory_path(std::size_t level) const;

    removal_state& m_state;
    detail::directory_stack m_stack;
    path m_path;
    // The path of the stack's bottom level.
    const path* m_bottom_path = nullptr;
    // How far below the top the stack's bottom level is.
    std::size_t m_bottom_depth = 0;
    std::vector<level_info> m_levels;
    std::uintmax_t m_count = 0;
};

void tree_remover::empty_top(detail::budgeted_fd& dir, const struct stat& st)
{
    m_bottom_path = &m_state.top;
    m_bottom_depth = 0;
    m_path = m_state.top;
    start_level(dir, &st, nullptr);
    run();
}

void tree_remover::empty_task(removal_task& task)
{
    m_bottom_path = &task.node->ph;
    m_bottom_depth = task.node->depth;
    m_path = task.node->ph;
    struct stat st;
    st.st_dev = task.node->device;
    st.st_ino = task.node->inode;
    start_level(task.fd, &st, task.node);
    run();
}

void tree_remover::start_level(detail::budgeted_fd& dir, const struct stat* st,
                               std::shared_ptr<removal_node> node)
{
    const std::size_t name_pos =
        m_levels.empty() ? 0 : m_path.string().size() - std::strlen(m_stack.name());
    const int err = m_stack.push(dir, st);
    if (err != 0)
        detail::operation(removal_step::open_directory, m_path).fail(err);
    m_levels.push_back(level_info{m_path.string().size(), name_pos, st ? st->st_dev : 0,
                                  st ? st->st_ino : 0, false, std::move(node)});
    m_path.m_path_append(placeholder_leaf, no_check);
}

void tree_remover::run()
{
    while (!m_stack.empty()) {
        if (m_state.pool.stopped())
            return;
        if (m_stack.next()) {
            remove_entry(m_stack.name(), m_stack.type());
            continue;
        }
        const int err = m_stack.error();
        // ENOENT: the directory itself was removed meanwhile.
        if (err != 0 && err != ENOENT)
            detail::operation(removal_step::read_directory, directory_path(m_levels.size() - 1))
                .fail(err);
        finish_level();
    }
}

void tree_remover::remove_entry(const char* name, file_type type)
{
    m_path.m_replace_leaf(name);
    if (type == file_type::unknown) {
        struct stat st;
        if (::fstatat(m_stack.fd(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            const int err = detail::system_error_code();
            if (err == ENOENT)
                return;
            detail::operation(removal_step::read_type, m_path).fail(err);
        }
        type = S_ISDIR(st.st_mode) ? file_type::directory : file_type::regular;
    }
    if (type == file_type::directory) {
        // Opened relative to the parent and never through a link, so a swap
        // of the directory for a symbolic link cannot lead the removal
        // elsewhere. Handed to a waiting thread when there is one.
        const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        // The depth of the entry at hand below the top.
        const std::size_t depth = m_bottom_depth + m_levels.size();
        detail::budgeted_fd dir;
        bool hand_over = m_state.pool.parallel() && depth < max_shared_depth &&
                         m_state.pool.wants_work() && m_state.budget.try_take();
        int err = 0;
        if (hand_over) {
            const int opened = ::openat(m_stack.fd(), name, flags);
            if (opened >= 0) {
                dir.reset(opened, m_state.budget);
            } else {
                err = detail::system_error_code();
                m_state.budget.give_back();
                hand_over = false;
            }
        }
        if (!dir.is_open())
            err = m_stack.open(name, flags, dir);
        if (err == ENOENT)
            return;
        // Replaced by a non-directory since it was seen: that entry itself
        // is removed below, never what it may point to.
        if (err != 0 && err != ENOTDIR && err != ELOOP)
            detail::operation(removal_step::open_directory, m_path).fail(err);
        if (err == 0) {
            struct stat st;
            const bool identified = ::fstat(dir.get(), &st) == 0;
            if (!identified && (m_state.options.same_file_system || m_state.pool.parallel()))
                detail::operation(removal_step::read_type, m_path).fail();
            if (m_state.options.same_file_system && st.st_dev != m_state.device) {
                m_state.keep(m_path);
                keep_levels();
                return;
            }
            if (!hand_over)
                return start_level(dir, identified ? &st : nullptr, nullptr);
            removal_task task;
            task.fd = std::move(dir);
            task.node = std::make_shared<removal_node>();
            task.node->ph = m_path;
            task.node->depth = depth;
            task.node->name_pos = m_path.string().size() - std::strlen(name);
            task.node->device = st.st_dev;
            task.node->inode = st.st_ino;
            task.node->parent = node_of_top();
            task.node->parent->pending.fetch_add(1, std::memory_order_relaxed);
            m_state.pool.give(std::move(task));
            return;
        }
    }
    if (unlink_entry(m_stack.fd(), name, 0, m_path))
        ++m_count;
}

// The top level's entries are done: the directory is removed from its
// parent, which is reopened first if it had to close. A directory handed
// over, or one below which some are, is removed by whichever thread
// finishes last below it.
void tree_remover::finish_level()
{
    level_info info = std::move(m_levels.back());
    m_levels.pop_back();
    const bool removed_elsewhere = m_levels.empty() || info.node;
    if (info.node) {
        if (info.kept)
            info.node->kept = true;
        complete(std::move(info.node), m_stack.fd());
    }
    if (!m_levels.empty())
        m_path.m_truncate(info.dir_size);
    const int err = m_stack.pop();
    if (err != 0)
        detail::operation(removal_step::open_directory, directory_path(m_levels.size() - 1))
            .fail(err);
    if (removed_elsewhere || info.kept)
        return;
    if (unlink_entry(m_stack.fd(), m_path.string().c_str() + info.name_pos, AT_REMOVEDIR, m_path))
        ++m_count;
}

// Every directory on the way from the top holds one that stays.
void tree_remover::keep_levels()
{
    for (level_info& level : m_levels)
        level.kept = true;
    if (!m_levels.empty() && m_levels.front().node)
        for (removal_node* n = m_levels.front().node->parent.get(); n; n = n->parent.get())
            n->kept = true;
}

// The node of the top level, made, with those of the levels between it and
// the nearest level that has one, when it has none yet.
std::shared_ptr<removal_node> tree_remover::node_of_top()
{
    std::size_t first = m_levels.size();
    while (first > 0 && !m_levels[first - 1].node)
        --first;
    for (std::size_t i = first; i < m_levels.size(); ++i) {
        level_info& info = m_levels[i];
        info.node = std::make_shared<removal_node>();
        info.node->ph = directory_path(i);
        info.node->depth = m_bottom_depth + i;
        info.node->name_pos = info.name_pos;
        info.node->device = info.device;
        info.node->inode = info.inode;
        if (i > 0) {
            info.node->parent = m_levels[i - 1].node;
            info.node->parent->pending.fetch_add(1, std::memory_order_relaxed);
        }
    }
    return m_levels.back().node;
}

// One of the things node waited for is done, with dir_fd open on it: the
// last one removes it from its parent, reached through ".." and checked to
// be the directory it was found in, and goes on up.
void tree_remover::complete(std::shared_ptr<removal_node> node, int dir_fd)
{
    detail::scoped_fd held;
    while (node->pending.fetch_sub(1, std::memory_order_acq_rel) == 1 && node->parent) {
        const std::shared_ptr<removal_node> parent = node->parent;
        if (node->kept)
            parent->kept = true;
        m_state.budget.take();
        detail::scoped_fd up(::openat(dir_fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct stat st;
        int err = 0;
        if (!up.is_open() || ::fstat(up.get(), &st) != 0)
            err = detail::system_error_code();
        else if (st.st_dev != parent->device || st.st_ino != parent->inode)
            err = ESTALE;
        // A system that forgets the parent of a removed directory: another
        // removal got there first and finishes what is above.
        if (err == ENOENT) {
            m_state.budget.give_back();
            break;
        }
        if (err != 0) {
            m_state.budget.give_back();
            detail::operation(removal_step::open_directory, parent->ph).fail(err);
        }
        if (!node->kept && unlink_entry(up.get(), node->ph.string().c_str() + node->name_pos,
                                        AT_REMOVEDIR, node->ph))
            ++m_count;
        if (held.is_open())
            m_state.budget.give_back();
        held.reset(up.release());
        dir_fd = held.get();
        node = parent;
    }
    if (held.is_open())
        m_state.budget.give_back();
}

path tree_remover::directory_path(std::size_t level) const
{
    if (level == 0)
        return *m_bottom_path;
    path result = m_path;
    result.m_truncate(m_levels[level].dir_size);
    return result;
}

// Removes the directory top and everything in it; false, removing nothing,
// when top is no longer a directory.
bool remove_directory_tree(const path& top, const remove_options& options, std::uintmax_t& count)
{
    // A thread may hold two descriptors beside the shared budget while it
    // climbs from a directory it emptied to the ones above.
    const detail::thread_plan plan = detail::plan_threads(options.threads, 2);
    removal_state state(top, options, plan.threads, plan.descriptors);

    const char* const name = top.string().c_str();
    detail::budgeted_fd dir;
    state.budget.take();
    const int opened = ::open(name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (opened < 0) {
        const int err = detail::system_error_code();
        state.budget.give_back();
        if (err == ENOENT)
            return true;
        if (err == ENOTDIR || err == ELOOP)
            return false;
        detail::operation(removal_step::open_directory, top).fail(err);
    }
    dir.reset(opened, state.budget);
    struct stat st;
    if (::fstat(dir.get(), &st) != 0)
        detail::operation(removal_step::read_type, top).fail();
    state.device = st.st_dev;

    state.pool.run([&state] { return tree_remover(state); },
                   [&](tree_remover& remover) { remover.empty_top(dir, st); },
                   [](tree_remover& remover, removal_task& task) { remover.empty_task(task); },
                   [](tree_remover& remover) { remover.settle(); });
    count = state.count;
    if (!state.other_device.empty())
        detail::operation(removal_step::own, state.other_device).fail(EXDEV);
    if (unlink_entry(AT_FDCWD, name, AT_REMOVEDIR, top))
        ++count;
    return true;
}

} // namespace

unsigned long remove_all(const path& ph)
{
    return static_cast<unsigned long>(remove_all(ph, remove_options()));
}

std::uintmax_t remove_all(const path& ph, const remove_options& options)
{
    if (detail::names_dot_or_dot_dot(ph))
        detail::operation(removal_step::own, ph).fail(EINVAL);
    if (!exists(ph) && !symbolic_link_exists(ph))
        return 0;
    const char* const name = ph.string().c_str();
    struct stat st;
    if (::lstat(name, &st) != 0) {
        const int err = detail::system_error_code();
        if (err == ENOENT)
            return 0;
        detail::operation(removal_step::read_type, ph).fail(err);
    }
    std::uintmax_t count = 0;
    if (S_ISDIR(st.st_mode) && remove_directory_tree(ph, options, count))
        return count;
    // Not a directory, or no longer one: the entry itself, never what a
    // link points to.
    return unlink_entry(AT_FDCWD, name, 0, ph) ? 1 : 0;
}

} // namespace filesystem
} // namespace tavik
