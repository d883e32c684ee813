#include "game/pendingcloses.h"

#include "game/rpchandlers.h"
#include "net/GetTime.h"
#include "net/RakPeerInterface.h"

namespace
{

struct PendingClose
{
	bool used;
	SystemAddress address;
	RakNetTime since;
	RakNetTime delay;
};

// A connection waits at most once and the peer holds at most 100 of them, so
// the list never fills in practice; a close that finds no room happens at
// once, after the answer already queued.
const unsigned int kMaxPendingCloses = 128;
PendingClose g_pendingCloses[kMaxPendingCloses];

PendingClose *Find(const SystemAddress &address)
{
	for (PendingClose &p : g_pendingCloses)
		if (p.used && p.address == address)
			return &p;
	return nullptr;
}

void Close(const SystemAddress &address)
{
	if (g_rpcPeer)
		g_rpcPeer->CloseConnection(address, false, 0);
}

} // namespace

void ScheduleClose(const SystemAddress &address, RakNetTime delay)
{
	if (Find(address))
		return;
	for (PendingClose &p : g_pendingCloses)
	{
		if (!p.used)
		{
			p = PendingClose{true, address, RakNet::GetTime(), delay};
			return;
		}
	}
	Close(address);
}

bool IsClosePending(const SystemAddress &address)
{
	return Find(address) != nullptr;
}

void ProcessPendingCloses()
{
	RakNetTime now = RakNet::GetTime();
	for (PendingClose &p : g_pendingCloses)
	{
		if (!p.used || RakNetTime(now - p.since) < p.delay)
			continue;
		p.used = false;
		Close(p.address);
	}
}

void ClearPendingCloses()
{
	for (PendingClose &p : g_pendingCloses)
		p.used = false;
}
