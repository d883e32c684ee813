/*
 * Limits connectionless answers with token buckets. Each source address has a bucket in an LRU
 * table that counts answers, and each kind has a total bucket that counts bytes. Take charges the
 * address first and then the total, so an address's token is spent even when the total refuses.
 * HasRoom only refills and checks the total.
 */
#include "net/peer/AnswerBudget.h"

namespace
{

// Indexed by Kind, so the order must stay kPong, then kConnection.
const unsigned int kTotalRates[] = {CAnswerBudget::kPongBytesPerSecond, CAnswerBudget::kConnectionBytesPerSecond};

} // namespace

void CAnswerBudget::Refill(CBucket &bucket, unsigned int rate, unsigned int burst, RakNetTime now)
{
	// A bucket used for the first time starts full at burst, with its clock at now.
	if (bucket.fresh)
		bucket = {burst, now, false};
	RakNetTime elapsed = now - bucket.refilled;
	// A whole token's worth at least, or the time stays to count.
	if (int32_t(elapsed) > 0 && uint64_t(elapsed) * rate >= 1000)
	{
		uint64_t tokens = bucket.tokens + uint64_t(elapsed) * rate / 1000;
		bucket.tokens = tokens > burst ? burst : unsigned(tokens);
		bucket.refilled = now;
	}
}

bool CAnswerBudget::TakeFrom(CBucket &bucket, unsigned int cost, unsigned int rate, unsigned int burst, RakNetTime now)
{
	Refill(bucket, rate, burst, now);
	if (bucket.tokens < cost)
		return false;
	bucket.tokens -= cost;
	return true;
}

bool CAnswerBudget::Take(uint32_t address, size_t bytes, Kind kind, RakNetTime now)
{
	if (!TakeFrom(sources.Get(address), 1, kPerSecond, kBurst, now))
		return false;
	unsigned int rate = kTotalRates[kind];
	// The total's burst is a tenth of its rate. For kConnection that is 50,000 bytes.
	return TakeFrom(totals[kind], unsigned(bytes), rate, rate / kBurstDivisor, now);
}

bool CAnswerBudget::HasRoom(size_t bytes, Kind kind, RakNetTime now)
{
	unsigned int rate = kTotalRates[kind];
	CBucket &total = totals[kind];
	Refill(total, rate, rate / kBurstDivisor, now);
	return total.tokens >= bytes;
}

void CAnswerBudget::Clear()
{
	sources.Clear();
	for (CBucket &total : totals)
		total = CBucket();
}
