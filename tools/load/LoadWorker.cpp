/*
 * Runs a share of the load clients on one thread. Run opens them, then loops until the schedule's
 * stop time or the plan's hard stop; on each pass every client reads its socket, sends an on-foot
 * message if one is due and services its connection. Sends and relays are counted in the tally of
 * the window their stamp falls in, so a message counts only when its send time lies inside a
 * measured window. After each client's turn, Track turns its state changes into the spawned, lost
 * and failed counts. DropUnjoined, once the join closes, and LeaveAll, at the end, close
 * connections with notice.
 */
#include "load/LoadWorker.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace
{

// At most one pass a millisecond; the loop wakes sooner when a spawned client's next send is due
// first.
const uint64_t kCycleUs = 1000;
// How long the clients get at the end to have their notices acknowledged.
const uint64_t kLeaveUs = 500000;

void SleepUntil(uint64_t us)
{
	uint64_t now = NowUs();
	// A deadline already past returns at once, so a pass that overran its cycle starts the next
	// without sleeping.
	if (us > now)
		std::this_thread::sleep_for(std::chrono::microseconds(us - now));
}

} // namespace

// A zero start marks a window not yet set, and no stamp matches it. Windows are half-open: with
// start 1000 and end 2000, a stamp of 2000 falls outside.
int CSchedule::WindowOf(uint64_t stampUs) const
{
	for (int w = 0; w < kMaxWindows; w++)
	{
		uint64_t start = windowStart[w].load(std::memory_order_relaxed);
		if (start && stampUs >= start && stampUs < windowEnd[w].load(std::memory_order_relaxed))
			return w;
	}
	return -1;
}

void CTally::Merge(const CTally &other)
{
	latency.Merge(other.latency);
	lateness.Merge(other.lateness);
	sent += other.sent;
	received += other.received;
	reliable += other.reliable;
}

CLoadWorker::CLoadWorker(const CLoadPlan &loadPlan, CSchedule &loadSchedule)
    : plan(loadPlan), schedule(loadSchedule), batch(new CReceivedBatch)
{
}

void CLoadWorker::Start()
{
	thread = std::thread(&CLoadWorker::Run, this);
}

void CLoadWorker::Join()
{
	if (thread.joinable())
		thread.join();
}

void CLoadWorker::Run()
{
	Open();
	bool dropped = false;
	for (;;)
	{
		uint64_t now = NowUs();
		uint64_t stop = schedule.stop.load();
		// A zero stop means none is set yet; hardStopUs ends the run even if the main thread never
		// sets one.
		if ((stop && now >= stop) || now >= plan.hardStopUs)
			break;
		// The flag makes the drop happen only once, on the first cycle after the main thread
		// closes the join.
		if (!dropped && schedule.joinClosed.load())
		{
			DropUnjoined();
			dropped = true;
		}
		uint64_t wake = now + kCycleUs;
		Pass();
		for (const std::unique_ptr<CLoadClient> &c : clients)
			if (c->State() == CLoadClient::kSpawned)
				wake = std::min(wake, c->NextSendUs());
		SleepUntil(wake);
	}
	LeaveAll();
}

void CLoadWorker::Open()
{
	for (int number : numbers)
	{
		// Each client keeps its own phase in the period, spread evenly.
		uint64_t phase = plan.baseUs + plan.periodUs * uint64_t(number) / uint64_t(plan.clients);
		std::unique_ptr<CLoadClient> c(new CLoadClient);
		// A client that fails to open stays in the list, already gone, so that indices in clients
		// and seen stay matched; seen records it as gone, so Track never counts it a second time.
		if (!c->Open(number, plan.server, phase, plan.periodUs))
		{
			std::fprintf(stderr, "yox-load: client %d cannot open a socket\n", number);
			failed++;
		}
		clients.push_back(std::move(c));
		seen.push_back(clients.back()->State());
	}
}

void CLoadWorker::Pass()
{
	for (size_t i = 0; i < clients.size(); i++)
		ServiceClient(i);
}

void CLoadWorker::ServiceClient(size_t i)
{
	CLoadClient &c = *clients[i];
	relays.clear();
	c.Receive(*batch, relays);
	CountRelays();
	// Read after receiving, so the lateness covers the time the receive took.
	uint64_t now = NowUs();
	if (c.IsSendDue(now))
	{
		uint64_t late = 0;
		uint64_t stamp = c.SendOnFoot(now, late);
		liveSent.fetch_add(1, std::memory_order_relaxed);
		int w = schedule.WindowOf(stamp);
		if (w >= 0)
		{
			tallies[w].sent++;
			tallies[w].lateness.Add(late);
		}
	}
	// Service comes after the send, so its flush carries the on-foot message just queued.
	c.Service(NowUs());
	Track(i);
}

void CLoadWorker::CountRelays()
{
	liveReceived.fetch_add(relays.size(), std::memory_order_relaxed);
	for (const CRelay &r : relays)
	{
		int w = schedule.WindowOf(r.stampUs);
		if (w < 0)
			continue;
		CTally &t = tallies[w];
		t.received++;
		// Stamp and arrival are both steady-clock microseconds taken in this process; the
		// difference is clamped at 0 rather than wrapping.
		t.latency.Add(r.arrivalUs >= r.stampUs ? r.arrivalUs - r.stampUs : 0);
		t.reliable += r.reliable ? 1 : 0;
	}
}

// Counts spawns and losses as the clients' states change.
void CLoadWorker::Track(size_t i)
{
	const CLoadClient &c = *clients[i];
	CLoadClient::EState before = seen[i], now = c.State();
	if (before == now)
		return;
	seen[i] = now;
	if (now == CLoadClient::kSpawned)
		spawned++;
	if (now != CLoadClient::kGone)
		return;
	// Only a spawned client that ends counts as lost; one that ends from kLeaving left in order
	// and counts nowhere.
	if (before == CLoadClient::kSpawned)
	{
		lost++;
		spawned--;
		std::fprintf(stderr, "yox-load: client %d lost (id %u)\n", c.Number(), unsigned(c.EndCode()));
	}
	else if (before != CLoadClient::kLeaving)
	{
		failed++;
		std::fprintf(stderr, "yox-load: client %d refused or lost before joining (id %u)\n", c.Number(),
		             unsigned(c.EndCode()));
	}
}

// The join is over: whoever has not spawned takes no part.
void CLoadWorker::DropUnjoined()
{
	uint64_t now = NowUs();
	for (size_t i = 0; i < clients.size(); i++)
	{
		CLoadClient &c = *clients[i];
		if (c.State() == CLoadClient::kSpawned || c.State() == CLoadClient::kGone)
			continue;
		std::fprintf(stderr, "yox-load: client %d did not join in time\n", c.Number());
		failed++;
		c.Leave(now);
		// Leave moves an opening client straight to kGone and the others to kLeaving. Recording
		// that state here means Track never sees the change and does not count a failure twice.
		seen[i] = c.State(); // counted here, not again as a refusal
	}
}

// Closes every connection with notice and gives the notices a moment to be
// acknowledged, so the server frees the slots at once.
void CLoadWorker::LeaveAll()
{
	uint64_t start = NowUs();
	for (const std::unique_ptr<CLoadClient> &c : clients)
		c->Leave(start);
	// Runs for at most 500 ms, and ends sooner once every client is gone. Relays read here are
	// dropped rather than counted.
	for (uint64_t now = start; now - start < kLeaveUs; now = NowUs())
	{
		bool anyLeft = false;
		for (const std::unique_ptr<CLoadClient> &c : clients)
		{
			relays.clear();
			c->Receive(*batch, relays);
			c->Service(NowUs());
			anyLeft |= c->State() != CLoadClient::kGone;
		}
		if (!anyLeft)
			return;
		SleepUntil(NowUs() + kCycleUs);
	}
}
