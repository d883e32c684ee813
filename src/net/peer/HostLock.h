#ifndef YOX_NET_HOSTLOCK_H
#define YOX_NET_HOSTLOCK_H

// The peer host's one lock: the network thread and the program's threads
// hold it for everything but the socket's sends. The objects beside the host
// (CConnectionTable, CPeerInbox, CCallNames) have no lock of their own; they
// are only touched holding this one. Debug builds mark which thread holds
// it, so that those objects can assert that their caller does; in release
// builds it is a plain std::mutex.

#include <chrono>
#include <condition_variable>
#include <mutex>

#ifndef NDEBUG
#include <atomic>
#include <thread>
#endif

class CHostLock
{
public:
	// Whether the calling thread holds the lock; always true in release
	// builds, which keep no mark.
	bool IsHeld() const
	{
#ifndef NDEBUG
		return owner.load(std::memory_order_relaxed) == std::this_thread::get_id();
#else
		return true;
#endif
	}

private:
	friend class CHostGuard;

	void Took()
	{
#ifndef NDEBUG
		owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
#endif
	}
	void Leaving()
	{
#ifndef NDEBUG
		owner.store(std::thread::id(), std::memory_order_relaxed);
#endif
	}

	std::mutex mutex;
#ifndef NDEBUG
	// Written only by the thread that holds the mutex.
	std::atomic<std::thread::id> owner{std::thread::id()};
#endif
};

// Holds the host's lock for its scope, as std::unique_lock does, keeping
// the mark right across Unlock, Lock and waits.
class CHostGuard
{
public:
	explicit CHostGuard(CHostLock &lock) : lock(lock), guard(lock.mutex) { lock.Took(); }
	~CHostGuard()
	{
		if (guard.owns_lock())
			lock.Leaving();
	}
	CHostGuard(const CHostGuard &) = delete;
	CHostGuard &operator=(const CHostGuard &) = delete;

	void Unlock()
	{
		lock.Leaving();
		guard.unlock();
	}
	void Lock()
	{
		guard.lock();
		lock.Took();
	}

	// condition_variable::wait_until, without a predicate: the caller checks
	// again.
	template <class Clock, class Duration>
	void WaitUntil(std::condition_variable &condition, const std::chrono::time_point<Clock, Duration> &until)
	{
		lock.Leaving();
		condition.wait_until(guard, until);
		lock.Took();
	}

private:
	CHostLock &lock;
	std::unique_lock<std::mutex> guard;
};

#endif
