#pragma once

// Many checkouts asking at the same moment, as at a store's opening.

#include <atomic>
#include <exception>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace zel::bench {

/// Runs `each(k)` for every k below `n`, each on a thread of its own. The
/// threads wait at a start line until all of them are up; `timing` gets the
/// release and the wait for the last one to end, so that what it measures
/// is the work alone, not the threads' start. Answers each thread's error
/// (empty when it ended well).
inline std::vector<std::string> togetherAtOnce(int n, const std::function<void(int)> &each,
                                               const std::function<void(const std::function<void()> &)> &timing)
{
    std::vector<std::string> errors(static_cast<std::size_t>(n));
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int k = 0; k < n; ++k)
        threads.emplace_back([&, k] {
            ++ready;
            while (!go)
                std::this_thread::yield();
            try {
                each(k);
            } catch (const std::exception &e) {
                errors[static_cast<std::size_t>(k)] = e.what();
            }
        });
    while (ready < n)
        std::this_thread::yield();
    timing([&] {
        go = true;
        for (auto &t : threads)
            t.join();
    });
    return errors;
}

} // namespace zel::bench
