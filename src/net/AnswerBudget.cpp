#include "net/AnswerBudget.h"

#include <iterator>

bool CAnswerBudget::Take(uint32_t address, RakNetTime now)
{
	auto found = buckets.find(address);
	if (found != buckets.end())
		return TakeFrom(found->second, now);
	if (buckets.size() >= kMaxTracked)
		Prune(now);
	if (buckets.size() >= kMaxTracked)
		return TakeFrom(shared, now);
	CBucket &bucket = buckets[address];
	bucket = {kBurst, now};
	return TakeFrom(bucket, now);
}

void CAnswerBudget::Refill(CBucket &bucket, RakNetTime now)
{
	RakNetTime elapsed = now - bucket.refilled;
	if (int32_t(elapsed) <= 0)
		return;
	uint64_t tokens = bucket.tokens + uint64_t(elapsed) * kPerSecond / 1000;
	if (tokens == bucket.tokens)
		return; // less than one token's worth: the time stays to count
	bucket.tokens = tokens > kBurst ? kBurst : unsigned(tokens);
	bucket.refilled = now;
}

bool CAnswerBudget::TakeFrom(CBucket &bucket, RakNetTime now)
{
	Refill(bucket, now);
	if (bucket.tokens == 0)
		return false;
	bucket.tokens--;
	return true;
}

// Buckets that have filled up again hold nothing worth keeping.
void CAnswerBudget::Prune(RakNetTime now)
{
	// A flood of new addresses must not pay a full scan each.
	const RakNetTime kPruneEveryMs = 100;
	if (int32_t(now - lastPrune) < int32_t(kPruneEveryMs))
		return;
	lastPrune = now;
	for (auto it = buckets.begin(); it != buckets.end();)
	{
		Refill(it->second, now);
		it = it->second.tokens >= kBurst ? buckets.erase(it) : std::next(it);
	}
}
