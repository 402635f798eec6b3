// The bounded-descriptor stack of open directories that walks descend with.

#include "directory_stack.hpp"

#include <tavik/filesystem/exception.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace tavik {
namespace filesystem {
namespace detail {

namespace {

// How many more descriptors the process can open now, up to the most a tree
// operation would use.
int free_descriptors()
{
    scoped_fd probes[max_descriptors];
    probes[0].reset(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!probes[0].is_open())
        return 0;
    int count = 1;
    for (; count < max_descriptors; ++count) {
        probes[count].reset(::fcntl(probes[0].get(), F_DUPFD_CLOEXEC, 0));
        if (!probes[count].is_open())
            break;
    }
    return count;
}

} // namespace

thread_plan plan_threads(unsigned requested, int reserve)
{
    unsigned threads =
        requested != 0 ? requested : std::max(1u, std::thread::hardware_concurrency());
    if (threads == 1)
        return thread_plan{1, max_descriptors};
    // Each thread needs a few descriptors of its own to go on at all.
    const int descriptors = std::min(max_descriptors, free_descriptors());
    threads = std::min(threads, static_cast<unsigned>(std::max(1, descriptors / 4)));
    if (threads == 1)
        return thread_plan{1, descriptors};
    return thread_plan{threads, descriptors - reserve * static_cast<int>(threads)};
}

int directory_stack::fd() const noexcept
{
    const level& l = top();
    if (l.reader.is_open())
        return l.reader.fd();
    return l.reopened.get();
}

int directory_stack::open(const char* name, int flags, budgeted_fd& result)
{
    const int base = empty() ? AT_FDCWD : fd();
    // Over the budget, a shallower level gives its descriptor to this one;
    // with none to give, the one descriptor a walk needs to go on is taken.
    if (!m_budget.try_take() && !close_shallowest())
        m_budget.take();
    for (;;) {
        const int opened = ::openat(base, name, flags);
        if (opened >= 0) {
            result.reset(opened, m_budget);
            return 0;
        }
        const int err = system_error_code();
        if ((err == EMFILE || err == ENFILE) && close_shallowest()) {
            m_budget.lower_limit();
            continue;
        }
        m_budget.give_back();
        return err;
    }
}

int directory_stack::push(budgeted_fd& dir, const struct stat* st)
{
    if (m_depth == m_levels.size())
        m_levels.emplace_back();
    level& l = m_levels[m_depth];
    l.buffered = false;
    l.names.clear();
    l.entries.clear();
    l.next_entry = 0;
    l.deferred_error = 0;
    l.identified = st != nullptr;
    if (st) {
        l.device = st->st_dev;
        l.inode = st->st_ino;
    }
    scoped_fd fd(dir.release());
    if (!l.reader.open(fd)) {
        const int err = system_error_code();
        fd.close();
        m_budget.give_back();
        return err;
    }
    l.holds_descriptor = true;
    ++m_depth;
    if (m_sorted) {
        l.deferred_error = read_ahead(l);
        std::sort(l.entries.begin(), l.entries.end(), [&l](const auto& a, const auto& b) {
            return std::strcmp(&l.names[a.first], &l.names[b.first]) < 0;
        });
    }
    return 0;
}

int directory_stack::read_ahead(level& l)
{
    while (l.reader.next()) {
        const char* name = l.reader.name();
        l.entries.emplace_back(l.names.size(), l.reader.type());
        l.names.insert(l.names.end(), name, name + std::strlen(name) + 1);
    }
    l.buffered = true;
    return l.reader.error();
}

bool directory_stack::close_shallowest()
{
    // The top level stays open: its entries are being read.
    for (; m_first_open + 1 < m_depth; ++m_first_open) {
        level& l = m_levels[m_first_open];
        if (!l.holds_descriptor)
            continue;
        struct stat st;
        const int fd = l.reader.is_open() ? l.reader.fd() : l.reopened.get();
        if (!l.identified && ::fstat(fd, &st) == 0) {
            l.identified = true;
            l.device = st.st_dev;
            l.inode = st.st_ino;
        }
        if (!l.buffered)
            l.deferred_error = read_ahead(l);
        l.reader.close();
        l.reopened.close();
        l.holds_descriptor = false;
        ++m_first_open;
        return true;
    }
    return false;
}

bool directory_stack::next()
{
    level& l = top();
    if (l.buffered) {
        if (l.next_entry < l.entries.size()) {
            const auto& e = l.entries[l.next_entry++];
            m_name = &l.names[e.first];
            m_type = e.second;
            return true;
        }
        m_error = l.deferred_error;
        return false;
    }
    if (l.reader.next()) {
        m_name = l.reader.name();
        m_type = l.reader.type();
        return true;
    }
    m_error = l.reader.error();
    return false;
}

int directory_stack::pop()
{
    level& child = top();
    const int child_fd = fd();
    --m_depth;
    int err = 0;
    if (m_depth > 0 && !top().holds_descriptor) {
        level& parent = top();
        m_budget.take();
        // The way back is lost with a level that could not be reopened.
        scoped_fd opened(
            child_fd >= 0 ? ::openat(child_fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1);
        struct stat st;
        if (!opened.is_open()) {
            err = child_fd >= 0 ? system_error_code() : ESTALE;
        } else if (::fstat(opened.get(), &st) != 0) {
            err = system_error_code();
        } else if (!parent.identified || st.st_dev != parent.device || st.st_ino != parent.inode) {
            // Moved meanwhile: ".." is somewhere else now.
            err = ESTALE;
        }
        if (err == 0) {
            parent.reopened.reset(opened.release());
            parent.holds_descriptor = true;
        } else {
            m_budget.give_back();
        }
        m_first_open = m_depth - 1;
    }
    release(child);
    if (m_first_open > m_depth)
        m_first_open = m_depth;
    return err;
}

void directory_stack::release(level& l) noexcept
{
    l.reader.close();
    l.reopened.close();
    if (l.holds_descriptor) {
        l.holds_descriptor = false;
        m_budget.give_back();
    }
}

void directory_stack::clear() noexcept
{
    while (m_depth > 0)
        release(m_levels[--m_depth]);
    m_first_open = 0;
}

} // namespace detail
} // namespace filesystem
} // namespace tavik
