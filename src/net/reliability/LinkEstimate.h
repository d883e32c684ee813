#ifndef YOX_NET_LINKESTIMATE_H
#define YOX_NET_LINKESTIMATE_H

// What one connection's path carries, learnt from acknowledgements, and the
// pace that follows from it: how many bytes a second may go, and how many
// may be on the way at once.
//
// A flight is a datagram with data named by the number of one reliable
// message in it, together with the datagrams of data sent since the one
// before (the sender makes sure there is one often enough): its
// acknowledgement says they arrived. While the sender has as much to say as
// its pace allows, every datagram with data is a flight of its own; while it
// has less (a relay on a fast path), a datagram joins the next flight unless
// kFlightEveryMs passed since the last one or a quarter of the window waits
// untracked, so that the peer does not answer every datagram of a busy
// connection with one of acknowledgements. From the acknowledged flights
// come
//  - the delivery rate: bytes acknowledged between a flight's send and its
//    acknowledgement over that time (the longer of the send and the ack
//    intervals, so that acks arriving in a bunch do not inflate it); the
//    path's rate is the largest of the last kRateWindowMs;
//  - the round trip: the least seen, the path's own delay without a queue;
//    when none as short came for kRoundTripWindowMs, a probe of at least
//    200 ms with only kProbeWindow on the way drains any queue and measures
//    it again (a queue that never drained would be taken for the path's
//    delay, and the window it gives would keep the queue).
// The pace is that rate times a gain, and what may be on the way is that
// rate times the round trip times a gain: a queue of about one round trip
// at the narrowest point, which keeps the link busy and what waits fresh.
// It starts with kInitialWindow on the way (kLocalInitialWindow on a path of
// a short round trip) and doubles the rate each round trip while the rate
// measured keeps growing (start-up); once it stops growing for three round
// trips, or a round trip is more than twice the path's own, or start-up
// loses three flights in a round trip, it drains the queue it built, then
// cycles: a round trip at 5/4 of the rate (to find more), one at 3/4 (to
// drain what that queued), six at the rate.
// Random loss does not slow it down: a flight is taken for lost when three
// later ones were acknowledged, or when it is older than the resend delay.
//
// Pure state: every call takes the time (ms).

#include <cstddef>
#include <cstdint>

#include "net/NetTypes.h"
#include "net/reliability/ReliabilityStorage.h"

class CLinkEstimate
{
public:
	// About 16 full datagrams: what a narrow link's queue takes at once.
	static constexpr size_t kInitialWindow = 24 * 1024;
	// The host's cycle and the peer's ack delay are in every round trip; a
	// window shorter than this would stall a fast path between cycles.
	static constexpr RakNetTime kMinWindowTimeMs = 20;
	// A path whose round trip is this short is a local one (loopback, a
	// network in the building): it starts with what the reliable window of
	// the layer allows, so that a download takes a round trip less. Both
	// hosts' cycles are in what is measured: on loopback up to 15 ms.
	static constexpr RakNetTime kLocalRoundTripMs = kMinWindowTimeMs;
	static constexpr size_t kLocalInitialWindow = 64 * 1024;
	static constexpr size_t kMinWindow = 4 * 1464;
	// The least pace: a link slower than this is not one to play over.
	static constexpr uint64_t kMinRate = 4 * 1024;
	static constexpr RakNetTime kRateWindowMs = 2000;
	static constexpr RakNetTime kRoundTripWindowMs = 10000;
	static constexpr unsigned int kReorderFlights = 3;
	// What is on the way while the round trip is probed: less than what a
	// thin link carries in a round trip.
	static constexpr size_t kProbeWindow = 2 * 1464;
	// While the sender has less to say than its pace, how often at least a
	// datagram is a flight. Each flight costs the peer a datagram of acks
	// and us its reading (a hundred players answer 2,000 a second at this,
	// 5,000 at 20 ms); the round-trip probe of 200 ms still sees four.
	static constexpr RakNetTime kFlightEveryMs = 50;

	enum Phase : uint8_t
	{
		kStartup,
		kDrain,
		kCruise,
		kProbeRoundTrip,
	};

	explicit CLinkEstimate(RakNetTime now);

	// Whether a datagram with data may go now.
	bool MaySend(RakNetTime now);
	// Whether the next datagram with data should be a flight (carry a
	// message the peer acknowledges) rather than join the next one.
	bool WantsFlight(RakNetTime now) const;
	enum SentKind : uint8_t
	{
		kResendsOnly,  // it only takes its share of the pace
		kOfNextFlight, // data that the next flight's acknowledgement tells of
		kFlight,       // ackNumber is a reliable message of it
	};
	// A datagram of bytes went out.
	void OnSent(size_t bytes, SentKind kind, uint32_t ackNumber, RakNetTime now);
	// The sender had room and nothing to say: what it measures now is its
	// own pace, not the path's.
	void OnIdle();
	// Acknowledged numbers from min to max.
	void OnAcked(uint32_t min, uint32_t max, RakNetTime now);
	// A flight older than delay without an ack is lost.
	void ExpireFlights(RakNetTime now, RakNetTime delay);

	// Bytes a second; 0 while nothing is known (only the window holds).
	uint64_t PathRate() const { return pathRate; }
	size_t Window() const;
	size_t InitialWindow() const;
	// Whether the least round trip seen is under kLocalRoundTripMs.
	bool IsShortPath() const { return minRoundTrip >= 0 && RakNetTime(minRoundTrip) < kLocalRoundTripMs; }
	size_t InFlight() const { return inFlight; }
	uint64_t LostFlights() const { return lost; }
	Phase GetPhase() const { return phase; }
	bool IsIdle() const { return idleUntil != 0; }
	// Asserts (debug builds) that the flights go by number and that what is
	// in flight is theirs.
	void CheckInvariants() const;

private:
	struct CFlight
	{
		uint32_t number;
		uint32_t bytes;
		RakNetTime sent;
		RakNetTime deliveredTimeAtSend;
		RakNetTime firstSentAtSend;
		uint64_t deliveredAtSend;
		bool idle; // sent while the sender had less to say than its pace
		uint8_t state;
	};
	enum FlightState : uint8_t
	{
		kInFlight,
		kArrived,
		kLost,
	};
	// The largest sample of a window of time: the larger of the current
	// half-window's and of the one before.
	struct CWindowedBest
	{
		uint64_t current = 0;
		uint64_t previous = 0;
		RakNetTime start = 0;
		bool any = false;
	};

	size_t ArriveDistances(uint32_t from, uint32_t to, RakNetTime now);
	void Arrived(CFlight &flight, RakNetTime now);
	void Lost(CFlight &flight);
	void DetectLoss(size_t arrivedPosition);
	void DropSettled();
	void OnRoundTrip(bool idleRound);
	void Adjust(RakNetTime now);
	void Refill(RakNetTime now);
	static void TakeMax(CWindowedBest &best, uint64_t sample, RakNetTime now, RakNetTime window);

	CRing<CFlight> flights; // by number, which is send order
	// In flight (the flights' and the untracked bytes).
	size_t inFlight;
	// Sent since the last flight, for the next one; 0 when none.
	size_t untrackedBytes;
	RakNetTime untrackedSince;
	RakNetTime lastFlight;
	uint64_t delivered;
	RakNetTime deliveredTime;
	RakNetTime firstSentTime; // of the flight that began the current interval
	// While delivered is below this, what goes was sent by a sender with
	// less to say than its pace; 0 when not.
	uint64_t idleUntil;

	CWindowedBest rate;
	uint64_t pathRate;
	int minRoundTrip;
	RakNetTime minRoundTripTime; // when a round trip as short was last seen
	RakNetTime probeStart;
	RakNetTime probeLeast; // the least round trip of the probe; -1 none yet

	// Round trips are counted in flights: one ends when a flight sent after
	// it began arrives.
	uint64_t roundEndDelivered;
	uint64_t rounds;
	Phase phase;
	uint64_t startupBest;
	unsigned int startupFlatRounds;
	unsigned int cycleIndex;
	RakNetTime cycleStart;

	uint64_t pacingRate;
	double pacingGain;
	double windowGain;
	int64_t tokens;
	RakNetTime lastRefill;
	uint64_t lost;
	uint64_t lostAtRoundStart;
};

#endif
