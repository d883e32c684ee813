#ifndef YOX_NET_ANSWERBUDGET_H
#define YOX_NET_ANSWERBUDGET_H

// How many answers without a connection (pongs, open-connection replies,
// refusals) go to one source IP: kBurst at once, kPerSecond after that. A
// flood of requests from one address, forged or not, then costs its reads
// only, and the server sends no stream of answers at anyone. 300 clients of
// one address connecting at once stay well inside the burst.

#include <cstddef>
#include <cstdint>
#include <unordered_map>

#include "net/NetTypes.h"

class CAnswerBudget
{
public:
	static constexpr unsigned int kBurst = 1024;
	// One a millisecond, so that the refill is exact in whole milliseconds.
	static constexpr unsigned int kPerSecond = 1000;
	static constexpr size_t kMaxTracked = 4096;

	// True when an answer to this address may go now; takes it from the
	// budget.
	bool Take(uint32_t address, RakNetTime now);
	void Clear() { buckets.clear(); }

private:
	struct CBucket
	{
		unsigned int tokens;
		RakNetTime refilled;
	};

	static void Refill(CBucket &bucket, RakNetTime now);
	bool TakeFrom(CBucket &bucket, RakNetTime now);
	void Prune(RakNetTime now);

	std::unordered_map<uint32_t, CBucket> buckets;
	// Addresses beyond kMaxTracked share this one.
	CBucket shared = {kBurst, 0};
	RakNetTime lastPrune = 0;
};

#endif
