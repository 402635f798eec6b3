#ifndef TAVIK_FS_PER_THREAD_HPP
#define TAVIK_FS_PER_THREAD_HPP

// What a parallel walk collects, one T per thread that visits, so that the
// visits share no lock; the parts are joined once the walk is over.

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace tavik_fs {

template <class T>
class per_thread {
public:
    per_thread() : m_id(next_id().fetch_add(1) + 1) {}
    per_thread(const per_thread&) = delete;
    per_thread& operator=(const per_thread&) = delete;

    /// The calling thread's T, made on its first call.
    T& local()
    {
        // Keyed by a number never reused, not by address: a later collector
        // at the same address must not find this one's part.
        thread_local unsigned long cached_id = 0;
        thread_local T* cached = nullptr;
        if (cached_id == m_id)
            return *cached;
        const std::lock_guard<std::mutex> lock(m_mutex);
        const std::thread::id me = std::this_thread::get_id();
        T* mine = nullptr;
        for (auto& part : m_parts)
            if (part.first == me)
                mine = &part.second;
        if (!mine)
            mine = &m_parts.emplace_back(me, T()).second;
        cached_id = m_id;
        cached = mine;
        return *mine;
    }

    /// Every thread's T; call it after the walk, when no thread adds more.
    template <class F>
    void for_each(F f)
    {
        for (auto& part : m_parts)
            f(part.second);
    }

private:
    static std::atomic<unsigned long>& next_id()
    {
        static std::atomic<unsigned long> id{0};
        return id;
    }

    const unsigned long m_id;
    std::mutex m_mutex;
    std::deque<std::pair<std::thread::id, T>> m_parts; // a deque never moves its elements
};

} // namespace tavik_fs

#endif
