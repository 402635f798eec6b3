#ifndef TAVIK_FILESYSTEM_SRC_DIRECTORY_STACK_HPP
#define TAVIK_FILESYSTEM_SRC_DIRECTORY_STACK_HPP

// The open directories on the way down a tree, for a walk of any depth with
// a bounded number of descriptors. Each level is opened relative to the
// level above it. When the budget or the system has no descriptor left, the
// shallowest open level reads the rest of its entries into memory and
// closes; coming back to it reopens it through ".." of the level below and
// checks that it is the same directory (device and inode), so a moved
// directory is reported, never read in its new place.

#include <tavik/filesystem/operations.hpp>

#include "directory_reader.hpp"
#include "posix_handles.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace tavik {
namespace filesystem {
namespace detail {

/// The most descriptors one walk or removal holds at once, all its threads
/// together.
constexpr int max_descriptors = 64;

/// How a tree operation shares its descriptors out between its threads.
struct thread_plan {
    unsigned threads; // the calling thread included
    int descriptors;  // the shared budget, less what each thread keeps
};

/// The threads asked for (0: one per hardware thread), fewer when few
/// descriptors are free, each keeping reserve of its own beside the budget.
thread_plan plan_threads(unsigned requested, int reserve);

/// How many descriptors one walk may hold, shared by all its threads.
class descriptor_budget {
public:
    explicit descriptor_budget(int limit) noexcept : m_limit(limit) {}

    /// Counts one more descriptor if that stays within the limit.
    bool try_take() noexcept
    {
        int open = m_open.load(std::memory_order_relaxed);
        while (open < m_limit.load(std::memory_order_relaxed))
            if (m_open.compare_exchange_weak(open, open + 1, std::memory_order_relaxed))
                return true;
        return false;
    }
    /// Counts one more descriptor whatever the limit: for the one a level
    /// needs to go on at all.
    void take() noexcept { m_open.fetch_add(1, std::memory_order_relaxed); }
    void give_back() noexcept { m_open.fetch_sub(1, std::memory_order_relaxed); }
    /// The system refused a descriptor: what is open now is the most it gives.
    void lower_limit() noexcept
    {
        const int open = m_open.load(std::memory_order_relaxed);
        int limit = m_limit.load(std::memory_order_relaxed);
        while (open < limit &&
               !m_limit.compare_exchange_weak(limit, open, std::memory_order_relaxed)) {
        }
    }

private:
    std::atomic<int> m_open{0};
    std::atomic<int> m_limit;
};

/// A descriptor counted in a budget until it closes or is handed on.
class budgeted_fd {
public:
    budgeted_fd() noexcept = default;
    budgeted_fd(budgeted_fd&& other) noexcept : m_fd(other.m_fd.release()), m_budget(other.m_budget)
    {
    }
    budgeted_fd& operator=(budgeted_fd&& other) noexcept
    {
        close();
        m_fd.reset(other.m_fd.release());
        m_budget = other.m_budget;
        return *this;
    }
    ~budgeted_fd() { close(); }

    int get() const noexcept { return m_fd.get(); }
    bool is_open() const noexcept { return m_fd.is_open(); }
    /// Holds fd, already counted in budget.
    void reset(int fd, descriptor_budget& budget) noexcept
    {
        close();
        m_fd.reset(fd);
        m_budget = &budget;
    }
    /// Hands the descriptor, and its place in the budget, to a new owner.
    int release() noexcept { return m_fd.release(); }
    void close() noexcept
    {
        if (m_fd.is_open()) {
            m_fd.close();
            m_budget->give_back();
        }
    }

private:
    scoped_fd m_fd;
    descriptor_budget* m_budget = nullptr;
};

class directory_stack {
public:
    /// sorted: each level's entries come in byte order of their names.
    directory_stack(descriptor_budget& budget, bool sorted) : m_budget(budget), m_sorted(sorted) {}
    directory_stack(const directory_stack&) = delete;
    directory_stack& operator=(const directory_stack&) = delete;
    ~directory_stack() { clear(); }

    /// Levels on the stack; 0 when it is empty.
    std::size_t size() const noexcept { return m_depth; }
    bool empty() const noexcept { return m_depth == 0; }

    /// Opens name relative to the top level (or the working directory when
    /// the stack is empty) with flags, closing a shallower level first when
    /// no descriptor is left; the error number (0 on success).
    int open(const char* name, int flags, budgeted_fd& result);
    /// Makes dir, open for reading, the new top level; st is its status, or
    /// null when not taken yet. The error number (0 on success, and then
    /// dir is given up).
    int push(budgeted_fd& dir, const struct stat* st);
    /// Leaves the top level and makes sure the level below it is open
    /// again; the error number when it cannot be reopened or is not the
    /// directory left (ESTALE), and then that level is unusable().
    int pop();
    /// Pops every level.
    void clear() noexcept;

    /// The top level's descriptor.
    int fd() const noexcept;
    /// False when the top level could not be reopened: its entries are lost.
    bool usable() const noexcept { return fd() >= 0; }
    /// Reads the top level's next entry; false at its end or on an error,
    /// which error() then tells (0 at the end).
    bool next();
    const char* name() const noexcept { return m_name; }
    file_type type() const noexcept { return m_type; }
    int error() const noexcept { return m_error; }

private:
    struct level {
        directory_reader reader;
        // The descriptor of a level reopened after it was closed.
        scoped_fd reopened;
        bool holds_descriptor = false;
        // Entries read ahead: all of them when sorted, the rest when the
        // level had to close; names in one block, each ended by a zero.
        bool buffered = false;
        std::vector<char> names;
        std::vector<std::pair<std::size_t, file_type>> entries;
        std::size_t next_entry = 0;
        // A read error met while reading ahead, reported after the entries
        // read before it.
        int deferred_error = 0;
        // Who the level is, taken when it opens or at the latest before it
        // closes; unknown when that failed, and then it cannot be reopened.
        bool identified = false;
        dev_t device = 0;
        ino_t inode = 0;
    };

    level& top() noexcept { return m_levels[m_depth - 1]; }
    const level& top() const noexcept { return m_levels[m_depth - 1]; }
    int read_ahead(level& l);
    bool close_shallowest();
    void release(level& l) noexcept;

    descriptor_budget& m_budget;
    const bool m_sorted;
    // Levels past m_depth are kept for reuse, with their buffers; a deque,
    // since a level with an open stream cannot move.
    std::deque<level> m_levels;
    std::size_t m_depth = 0;
    // Levels below this one have closed their descriptors.
    std::size_t m_first_open = 0;
    const char* m_name = nullptr;
    file_type m_type = file_type::unknown;
    int m_error = 0;
};

} // namespace detail
} // namespace filesystem
} // namespace tavik

#endif
