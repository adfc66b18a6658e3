// The driver's lock, annotated for clang's thread-safety analysis (-Wthread-safety): state
// marked GUARDED_BY(lock) may be touched only with it held, and a function marked REQUIRES
// only be called so. Other compilers see plain std::mutex and std::unique_lock.
#ifndef PADEMU_DRIVER_LOCK_H
#define PADEMU_DRIVER_LOCK_H

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>

#if defined(__clang__)
#define PADEMU_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define PADEMU_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) PADEMU_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY PADEMU_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) PADEMU_THREAD_ANNOTATION(guarded_by(x))
#define REQUIRES(...) PADEMU_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) PADEMU_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) PADEMU_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define EXCLUDES(...) PADEMU_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define NO_THREAD_SAFETY_ANALYSIS PADEMU_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace pademu {
namespace detail {

class CAPABILITY("mutex") driver_mutex {
  public:
    void lock() ACQUIRE() { mu_.lock(); }
    void unlock() RELEASE() { mu_.unlock(); }
    // In a forked child: a lock that was held at the fork by a thread that is not there.
    void renew() NO_THREAD_SAFETY_ANALYSIS { new (&mu_) std::mutex; }
    std::mutex& native() { return mu_; }

  private:
    std::mutex mu_;
};

// Holds the lock for its scope; waits on a condition variable let it go meanwhile.
class SCOPED_CAPABILITY driver_lock {
  public:
    explicit driver_lock(driver_mutex& mu) ACQUIRE(mu) : lock_(mu.native()) {}
    ~driver_lock() RELEASE() {}
    driver_lock(const driver_lock&) = delete;
    driver_lock& operator=(const driver_lock&) = delete;
    void wait(std::condition_variable& cv) { cv.wait(lock_); }
    // False once `deadline` has passed.
    bool wait_until(std::condition_variable& cv, std::chrono::steady_clock::time_point deadline) {
        return cv.wait_until(lock_, deadline) == std::cv_status::no_timeout;
    }

  private:
    std::unique_lock<std::mutex> lock_;
};

} // namespace detail
} // namespace pademu

#endif
