#ifndef YOX_TOOLS_LOAD_LOADWORKER_H
#define YOX_TOOLS_LOAD_LOADWORKER_H

// A thread that drives a share of the load generator's clients: every cycle
// (1 ms, or sooner when a send is due) it reads each client's socket, sends
// the on-foot messages that are due and lets each connection send what it
// has queued. It counts what it sends and receives per measured window.

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "client/Histogram.h"
#include "load/LoadClient.h"

// Set by the main thread: the measured windows (0 until the join is over)
// and when the workers stop.
struct CSchedule
{
	static constexpr int kMaxWindows = 2;

	std::atomic<uint64_t> windowStart[kMaxWindows] = {};
	std::atomic<uint64_t> windowEnd[kMaxWindows] = {};
	std::atomic<uint64_t> stop{0};
	std::atomic<bool> joinClosed{false};

	// The window a message stamped at stampUs belongs to, or -1.
	int WindowOf(uint64_t stampUs) const;
};

// What was measured in one window.
struct CTally
{
	CHistogram latency;  // relay arrival minus the message's stamp
	CHistogram lateness; // how far behind its schedule each send went out
	uint64_t sent = 0;
	uint64_t received = 0;
	uint64_t reliable = 0; // relays that arrived with a reliable type

	void Merge(const CTally &other);
};

// What every worker needs to know to run its clients.
struct CLoadPlan
{
	SystemAddress server = UNASSIGNED_SYSTEM_ADDRESS;
	int clients = 0;
	uint64_t baseUs = 0; // the send grid's origin
	uint64_t periodUs = 0;
	uint64_t hardStopUs = 0; // the workers end by then whatever happens
};

class CLoadWorker
{
public:
	CLoadWorker(const CLoadPlan &plan, CSchedule &schedule);
	CLoadWorker(const CLoadWorker &) = delete;
	CLoadWorker &operator=(const CLoadWorker &) = delete;

	void AddClient(int number) { numbers.push_back(number); }
	void Start();
	void Join();

	// Read by the main thread while the worker runs.
	std::atomic<uint64_t> liveSent{0};
	std::atomic<uint64_t> liveReceived{0};
	std::atomic<int> spawned{0};
	std::atomic<int> lost{0};

	// Valid after Join.
	const CTally &Tally(int window) const { return tallies[window]; }
	// Clients that never spawned: no socket, refused, or not joined in time.
	int Failed() const { return failed; }

private:
	void Run();
	void Open();
	void Pass();
	void ServiceClient(size_t i);
	void CountRelays();
	void Track(size_t i);
	void DropUnjoined();
	void LeaveAll();

	const CLoadPlan &plan;
	CSchedule &schedule;
	std::vector<int> numbers;
	std::vector<std::unique_ptr<CLoadClient>> clients;
	std::vector<CLoadClient::EState> seen; // each client's state at the last Track
	std::unique_ptr<CReceivedBatch> batch;
	std::vector<CRelay> relays;
	CTally tallies[CSchedule::kMaxWindows];
	int failed = 0;
	std::thread thread;
};

#endif
