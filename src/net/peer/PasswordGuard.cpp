/*
 * Counts wrong passwords per IPv4 address over a fixed window and blocks the address once there
 * are kLimit of them. IsBlocked lifts a block that has run out and resets the count. While the
 * block holds, each refusal goes to Refused, which queues one line when a burst begins and then at
 * most one per period, with the number of refusals since. TakeLogLines drains the queued lines.
 */
#include "net/peer/PasswordGuard.h"

#include <cstdio>

#include "net/peer/PeerHelpers.h"

namespace
{

bool IsPast(RakNetTime now, RakNetTime since, RakNetTime period)
{
	// Signed, so the wrap of the millisecond clock does no harm: since 0xFFFFFFFB and now 5 give
	// 10.
	return int32_t(now - since) >= int32_t(period);
}

std::string Text(uint32_t address)
{
	SystemAddress a;
	a.binaryAddress = address;
	char text[INET_ADDRSTRLEN];
	PeerHelpers::AddressText(a, text);
	return text;
}

} // namespace

bool CPasswordGuard::IsBlocked(uint32_t address, RakNetTime now)
{
	CRecord *found = records.Find(address);
	if (!found || !found->blocked)
		return false;
	CRecord &record = *found;
	if (IsPast(now, record.blockedSince, kBlockMs))
	{
		// The burst stays open for the log: a guesser that goes on after the
		// block gets one line a minute, not one per block.
		record.blocked = false;
		record.wrong = 0;
		return false;
	}
	Refused(address, record, now);
	return true;
}

void CPasswordGuard::OnWrongPassword(uint32_t address, RakNetTime now)
{
	CRecord &record = records.Get(address);
	// Once a burst is logged, wrong passwords also count toward its next line.
	if (record.logged)
		record.unlogged++;
	// A new window: 9 wrong passwords, then one more 11 s later, start the count again at 1.
	if (record.wrong == 0 || IsPast(now, record.windowStart, kWindowMs))
	{
		record.windowStart = now;
		record.wrong = 0;
	}
	if (++record.wrong < kLimit)
		return;
	record.blocked = true;
	record.blockedSince = now;
}

void CPasswordGuard::Refused(uint32_t address, CRecord &record, RakNetTime now)
{
	if (!record.logged || IsPast(now, record.lastLog, kLogPeriodMs))
	{
		char line[160];
		if (!record.logged)
			std::snprintf(line, sizeof(line),
			              "Too many wrong passwords from %s: its connection attempts are refused for %u s.",
			              Text(address).c_str(), unsigned(kBlockMs / 1000));
		else
			std::snprintf(line, sizeof(line), "Wrong passwords from %s: %lu more connection attempts refused.",
			              Text(address).c_str(), record.unlogged + 1);
		pendingLines.emplace_back(line);
		record.logged = true;
		record.lastLog = now;
		record.unlogged = 0;
		return;
	}
	record.unlogged++;
}

void CPasswordGuard::TakeLogLines(std::vector<std::string> &lines)
{
	lines.insert(lines.end(), pendingLines.begin(), pendingLines.end());
	pendingLines.clear();
}

void CPasswordGuard::Clear()
{
	records.Clear();
	pendingLines.clear();
}
