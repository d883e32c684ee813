#include "net/reliability/LinkEstimate.h"

#include <algorithm>
#include <cassert>

namespace
{

// 2 / ln 2: the least gain that doubles the rate each round trip.
const double kStartupGain = 2.885;
const double kCruiseWindowGain = 2.0;
const double kCycle[] = {1.25, 0.75, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0};
const unsigned int kCycleLength = sizeof(kCycle) / sizeof(kCycle[0]);
// Cruising begins in a phase at the rate, not in the probe.
const unsigned int kFirstCycleIndex = 2;
const unsigned int kStartupFlatRounds = 3;
// How long at least a round-trip probe keeps little on the way.
const RakNetTime kProbeMs = 200;
// Random loss of a few percent loses fewer in a round of start-up.
const uint64_t kStartupLossesPerRound = 3;
// The bucket holds what a few host cycles send, so that a cycle's wait
// loses nothing of the pace, and a full datagram at the least.
const RakNetTime kBurstMs = 10;
const size_t kFullDatagram = 1464;

} // namespace

CLinkEstimate::CLinkEstimate(RakNetTime now)
    : inFlight(0), untrackedBytes(0), untrackedSince(now), lastFlight(now), delivered(0), deliveredTime(now),
      firstSentTime(now), idleUntil(0), pathRate(0), minRoundTrip(-1), minRoundTripTime(now), probeStart(now),
      probeLeast(0), roundEndDelivered(0), rounds(0), phase(kStartup), startupBest(0), startupFlatRounds(0),
      cycleIndex(kFirstCycleIndex), cycleStart(now), pacingRate(0), pacingGain(kStartupGain), windowGain(kStartupGain),
      tokens(0), lastRefill(now), lost(0), lostAtRoundStart(0)
{
}

size_t CLinkEstimate::InitialWindow() const
{
	return IsShortPath() ? kLocalInitialWindow : kInitialWindow;
}

size_t CLinkEstimate::Window() const
{
	if (pathRate == 0)
		return InitialWindow();
	if (phase == kProbeRoundTrip)
		return kProbeWindow;
	RakNetTime trip = std::max(RakNetTime(std::max(minRoundTrip, 0)), kMinWindowTimeMs);
	size_t window = size_t(windowGain * double(pathRate) * double(trip) / 1000.0);
	if (phase == kStartup)
		window = std::max(window, InitialWindow());
	return std::max(window, kMinWindow);
}

void CLinkEstimate::Refill(RakNetTime now)
{
	RakNetTime elapsed = now - lastRefill;
	lastRefill = now;
	if (pacingRate == 0)
		return;
	int64_t burst = int64_t(std::max<uint64_t>(kFullDatagram, pacingRate * kBurstMs / 1000));
	tokens = std::min(burst, tokens + int64_t(pacingRate * elapsed / 1000));
}

bool CLinkEstimate::MaySend(RakNetTime now)
{
	Refill(now);
	// Untracked data waits for the next flight to be told of: it must not
	// hold that flight back (a window that shrank under it would never
	// reopen). WantsFlight keeps it to a quarter of the window.
	if (inFlight - untrackedBytes >= Window())
		return false;
	return pacingRate == 0 || tokens > 0;
}

bool CLinkEstimate::WantsFlight(RakNetTime now) const
{
	return idleUntil == 0 || now - lastFlight >= kFlightEveryMs || untrackedBytes >= Window() / 4;
}

void CLinkEstimate::OnSent(size_t bytes, SentKind kind, uint32_t ackNumber, RakNetTime now)
{
	Refill(now);
	if (pacingRate != 0)
		tokens -= int64_t(bytes);
	if (kind == kResendsOnly)
		return;
	if (inFlight == 0)
	{
		// Nothing on the way: the next interval starts now, not at the last
		// arrival, or the pause would count as the path's slowness.
		deliveredTime = now;
		firstSentTime = now;
	}
	inFlight += bytes;
	if (kind == kOfNextFlight)
	{
		if (untrackedBytes == 0)
			untrackedSince = now;
		untrackedBytes += bytes;
		return;
	}
	CFlight flight;
	flight.number = ackNumber;
	flight.bytes = uint32_t(bytes + untrackedBytes);
	flight.sent = now;
	flight.deliveredTimeAtSend = deliveredTime;
	flight.firstSentAtSend = firstSentTime;
	flight.deliveredAtSend = delivered;
	flight.idle = idleUntil != 0;
	flight.state = kInFlight;
	flights.PushBack(flight);
	untrackedBytes = 0;
	lastFlight = now;
}

void CLinkEstimate::OnIdle()
{
	idleUntil = std::max<uint64_t>(delivered + inFlight, 1);
}

void CLinkEstimate::OnAcked(uint32_t min, uint32_t max, RakNetTime now)
{
	if (flights.Empty() || min > max)
		return;
	uint32_t oldest = flights.Front().number;
	uint32_t from = min - oldest;
	uint32_t to = max - oldest;
	size_t last = flights.Size();
	if (from <= to)
		last = ArriveDistances(from, to, now);
	else
	{
		last = ArriveDistances(0, to, now);
		size_t high = ArriveDistances(from, 0xFFFFFFFFu, now);
		if (high != flights.Size())
			last = high;
	}
	if (last != flights.Size())
		DetectLoss(last);
	DropSettled();
	Adjust(now);
}

// The flights at distances from..to from the oldest; returns the position of
// the last one that arrived now, or Size() when none did.
size_t CLinkEstimate::ArriveDistances(uint32_t from, uint32_t to, RakNetTime now)
{
	uint32_t oldest = flights.Front().number;
	size_t low = FirstAtDistance(flights, from);
	size_t last = flights.Size();
	for (size_t i = low; i < flights.Size() && flights[i].number - oldest <= to; ++i)
		if (flights[i].state == kInFlight)
		{
			Arrived(flights[i], now);
			last = i;
		}
	return last;
}

void CLinkEstimate::Arrived(CFlight &flight, RakNetTime now)
{
	flight.state = kArrived;
	inFlight -= flight.bytes;
	delivered += flight.bytes;
	deliveredTime = now;
	firstSentTime = flight.sent;
	if (idleUntil != 0 && delivered > idleUntil)
		idleUntil = 0;

	RakNetTime trip = now - flight.sent;
	if (minRoundTrip < 0 || trip <= RakNetTime(minRoundTrip))
	{
		minRoundTrip = int(trip);
		minRoundTripTime = now;
	}
	if (phase == kProbeRoundTrip)
		probeLeast = std::min(probeLeast, trip);
	// A queue of twice the path's own delay (and more than a cycle or two)
	// is start-up overrunning the path, whatever the rate samples say.
	if (phase == kStartup && trip > 2 * RakNetTime(minRoundTrip) + kMinWindowTimeMs)
		phase = kDrain;

	RakNetTime sendInterval = flight.sent - flight.firstSentAtSend;
	RakNetTime ackInterval = now - flight.deliveredTimeAtSend;
	RakNetTime interval = std::max<RakNetTime>(std::max(sendInterval, ackInterval), 1);
	uint64_t sample = (delivered - flight.deliveredAtSend) * 1000 / interval;
	if (!flight.idle || sample > pathRate)
	{
		TakeMax(rate, sample, now, kRateWindowMs);
		pathRate = std::max(rate.current, rate.previous);
	}

	if (flight.deliveredAtSend >= roundEndDelivered)
	{
		roundEndDelivered = delivered;
		rounds += 1;
		lostAtRoundStart = lost;
		OnRoundTrip(flight.idle);
	}
}

void CLinkEstimate::Lost(CFlight &flight)
{
	flight.state = kLost;
	inFlight -= flight.bytes;
	lost += 1;
	// Start-up that fills the path's queue until it drops has found its
	// rate.
	if (phase == kStartup && lost - lostAtRoundStart >= kStartupLossesPerRound)
		phase = kDrain;
}

// A flight that kReorderFlights later ones overtook is taken for lost.
void CLinkEstimate::DetectLoss(size_t arrivedPosition)
{
	for (size_t i = 0; i + kReorderFlights <= arrivedPosition; ++i)
		if (flights[i].state == kInFlight)
			Lost(flights[i]);
}

void CLinkEstimate::ExpireFlights(RakNetTime now, RakNetTime delay)
{
	// Data that no flight followed is told of by none: it is no longer
	// counted on the way, neither arrived nor lost.
	if (untrackedBytes != 0 && now - untrackedSince > delay)
	{
		inFlight -= untrackedBytes;
		untrackedBytes = 0;
	}
	for (size_t i = 0; i < flights.Size() && now - flights[i].sent > delay; ++i)
		if (flights[i].state == kInFlight)
			Lost(flights[i]);
	DropSettled();
}

void CLinkEstimate::DropSettled()
{
	while (!flights.Empty() && flights.Front().state != kInFlight)
		flights.PopFront();
}

void CLinkEstimate::OnRoundTrip(bool idleRound)
{
	if (phase != kStartup)
		return;
	if (pathRate * 4 >= startupBest * 5)
	{
		startupBest = pathRate;
		startupFlatRounds = 0;
		return;
	}
	if (!idleRound && ++startupFlatRounds >= kStartupFlatRounds)
		phase = kDrain;
}

void CLinkEstimate::Adjust(RakNetTime now)
{
	size_t onePath = size_t(double(pathRate) * double(std::max(minRoundTrip, 0)) / 1000.0);
	if (phase == kDrain && inFlight <= onePath)
	{
		phase = kCruise;
		cycleIndex = kFirstCycleIndex;
		cycleStart = now;
	}
	if (phase == kCruise && now - cycleStart >= RakNetTime(std::max(minRoundTrip, 1)))
	{
		cycleIndex = (cycleIndex + 1) % kCycleLength;
		cycleStart = now;
	}
	// A queue that never drains would be taken for the path's own delay,
	// and grow the window that keeps it: every kRoundTripWindowMs without a
	// new least round trip, what is on the way shrinks until the queue is
	// gone, and the round trip is measured again.
	if (phase == kCruise && now - minRoundTripTime >= kRoundTripWindowMs)
	{
		phase = kProbeRoundTrip;
		probeStart = now;
		probeLeast = RakNetTime(-1);
	}
	if (phase == kProbeRoundTrip && now - probeStart >= std::max(kProbeMs, 2 * RakNetTime(std::max(minRoundTrip, 0))))
	{
		if (probeLeast != RakNetTime(-1))
			minRoundTrip = int(probeLeast);
		minRoundTripTime = now;
		phase = kCruise;
		cycleStart = now;
	}
	switch (phase)
	{
	case kStartup:
		pacingGain = kStartupGain;
		windowGain = kStartupGain;
		break;
	case kDrain:
		pacingGain = 1.0 / kStartupGain;
		windowGain = kStartupGain;
		break;
	case kCruise:
	case kProbeRoundTrip:
		pacingGain = phase == kCruise ? kCycle[cycleIndex] : 1.0;
		windowGain = kCruiseWindowGain;
		break;
	}
	if (pathRate == 0)
		return;
	uint64_t pace = std::max(kMinRate, uint64_t(pacingGain * double(pathRate)));
	if (phase == kStartup)
	{
		// Start-up never slows down, nor below the first window in a round
		// trip: its samples only lag the truth, and those of a connection's
		// first small messages say nothing of the path.
		uint64_t firstWindow =
		    uint64_t(kStartupGain * double(InitialWindow()) * 1000.0 / double(std::max(minRoundTrip, 1)));
		pace = std::max(pace, std::max(pacingRate, firstWindow));
	}
	pacingRate = pace;
}

void CLinkEstimate::TakeMax(CWindowedBest &best, uint64_t sample, RakNetTime now, RakNetTime window)
{
	if (!best.any || now - best.start >= window)
	{
		best.current = best.previous = sample;
		best.start = now;
		best.any = true;
	}
	else if (now - best.start >= window / 2)
	{
		best.previous = best.current;
		best.current = sample;
		best.start = now;
	}
	else
		best.current = std::max(best.current, sample);
}

void CLinkEstimate::CheckInvariants() const
{
#ifndef NDEBUG
	size_t bytes = 0;
	for (size_t i = 0; i < flights.Size(); i++)
	{
		assert((i == 0 || flights[i].number - flights[0].number > flights[i - 1].number - flights[0].number) &&
		       "flights out of number order");
		if (flights[i].state == kInFlight)
			bytes += flights[i].bytes;
	}
	assert((flights.Empty() || flights[0].state == kInFlight) && "a settled flight left at the front");
	assert(bytes + untrackedBytes == inFlight && "what is in flight is not the flights' and the untracked data");
#endif
}
