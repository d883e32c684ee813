#ifndef YOX_TOOLS_CLIENT_RELAYAGES_H
#define YOX_TOOLS_CLIENT_RELAYAGES_H

#include <chrono>
#include <cstdint>
#include <string>

#include "client/HeadlessClient.h"
#include "client/Histogram.h"

// How old the on-foot relays are when they reach the client: arrival minus
// the send time that the load generator stamps into the record (u64
// microseconds of the steady clock, which every process on one machine
// shares). Records without a stamp (0) are not counted.
class CRelayAges
{
public:
	static constexpr size_t kStampOffset = 40;

	CRelayAges();

	// Counts from now on, afresh, leaving out what arrives in the first
	// skipMs.
	void Start(std::chrono::steady_clock::time_point now, unsigned long skipMs);
	bool IsOn() const { return on; }
	// 1 when the event was a stamped relay and counted, 0 when it was not
	// one or came too early, -1 when ages are off.
	int Note(const CClientEvent &event);
	// "ages count=N p50_ms=X p99_ms=Y max_ms=Z", the figures "-" when none
	// was counted.
	std::string Summary() const;

private:
	bool on;
	std::chrono::steady_clock::time_point countFrom;
	CHistogram ages;
};

#endif
