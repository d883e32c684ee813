// The program's side of a peer: connecting, closing, receiving.
#include <arpa/inet.h>

#include <chrono>
#include <cstring>

#include "net/BitStream.h"
#include "net/GetTime.h"
#include "net/MessageIdentifiers.h"
#include "net/peer/PeerHelpers.h"
#include "net/peer/PeerHost.h"
#include "net/wire/RpcWire.h"

using namespace PeerHelpers;

namespace
{

// A delivered Packet and what it keeps alive. The end of a connection
// releases its index when the program deallocates it.
struct CPacketBox
{
	Packet packet;
	std::vector<unsigned char> data;
	unsigned char notice;
	CPeerHost *host;
	int releaseIndex;
	uint32_t releaseGeneration;
};

// Dotted addresses and "localhost" only: a peer looks up no name.
bool ParseHost(const char *name, uint32_t &address)
{
	if (!name)
		return false;
	if (std::strcmp(name, "localhost") == 0)
		name = "127.0.0.1";
	in_addr a;
	if (inet_pton(AF_INET, name, &a) != 1)
		return false;
	address = a.s_addr;
	return true;
}

} // namespace

bool CPeerHost::Connect(const char *hostName, unsigned short port, const char *passwordData, int passwordLength)
{
	SystemAddress address;
	if (!running || !ParseHost(hostName, address.binaryAddress))
		return false;
	address.port = port;
	std::lock_guard<std::mutex> guard(lock);
	if (FindSlot(address) >= 0)
		return false;
	RakNetTime now = Now();
	int slot = NewSlot(address, kSlotOpening, now);
	if (slot < 0)
		return false;
	Slot &s = slots[size_t(slot)];
	// The first request goes at the next cycle.
	s.lastAttempt = now - 1000;
	if (passwordData && passwordLength > 0)
		s.password.assign(passwordData, size_t(passwordLength));
	return true;
}

void CPeerHost::Close(const SystemAddress &target, bool notify)
{
	std::lock_guard<std::mutex> guard(lock);
	CloseLocked(target, notify);
}

void CPeerHost::CloseLocked(const SystemAddress &target, bool notify)
{
	int index = FindIndex(target);
	if (index < 0)
		return;
	IndexEntry &entry = indices[size_t(index)];
	int slot = entry.slot;
	entry.state = kIndexFree;
	entry.slot = -1;
	if (slot >= 0)
		CloseSlot(slot, notify);
}

// Without notice nothing more goes out: the other side finds out by its
// time-out. With notice the slot stays until the notice is acknowledged.
void CPeerHost::CloseSlot(int slot, bool notify)
{
	Slot &s = slots[size_t(slot)];
	s.index = -1;
	if (!notify || s.state != kSlotConnected)
	{
		FreeSlot(slot);
		return;
	}
	SendGoodbye(slot, Now());
}

void CPeerHost::SendGoodbye(int slot, RakNetTime now)
{
	Slot &s = slots[size_t(slot)];
	const unsigned char bye = ID_DISCONNECTION_NOTIFICATION;
	s.layer->Send(&bye, 8, RELIABLE_ORDERED, 0, now);
	s.state = kSlotClosing;
	s.since = now;
	MarkDirty(slot);
}

Packet *CPeerHost::Receive()
{
	std::unique_lock<std::mutex> guard(lock);
	ReleaseDelivered();
	for (;;)
	{
		if (inbox.empty())
		{
			// The handlers have run: send what they queued now rather than at
			// the network thread's next cycle.
			FlushLocked(programOut);
			std::lock_guard<std::mutex> sending(sendLock);
			guard.unlock();
			SendOut(programOut);
			return nullptr;
		}
		Inbound in = std::move(inbox.front());
		inbox.pop_front();
		Dequeued(in);
		if (in.index >= 0)
		{
			IndexEntry &entry = indices[size_t(in.index)];
			if (entry.state == kIndexFree || entry.generation != in.generation)
				continue; // closed by the program meanwhile
		}
		size_t callOffset = 0;
		if (!in.notice && FindCall(in.data, callOffset))
		{
			guard.unlock();
			RunRpc(in);
			guard.lock();
			continue;
		}
		return MakePacket(in);
	}
}

bool CPeerHost::WaitForMessage(unsigned int ms)
{
	std::unique_lock<std::mutex> guard(lock);
	return inboxReady.wait_for(guard, std::chrono::milliseconds(ms), [this] { return !inbox.empty() || !running; }) &&
	       !inbox.empty();
}

void CPeerHost::Flush()
{
	std::unique_lock<std::mutex> sending;
	{
		std::lock_guard<std::mutex> guard(lock);
		FlushLocked(programOut);
		sending = std::unique_lock<std::mutex>(sendLock);
	}
	SendOut(programOut);
}

void CPeerHost::FlushLocked(COutgoingBatch &out)
{
	RakNetTime now = Now();
	for (int slot : dirtySlots)
	{
		slots[size_t(slot)].dirty = false;
		if (slots[size_t(slot)].state != kSlotFree)
			UpdateSlot(slot, now, out);
	}
	dirtySlots.clear();
}

void CPeerHost::Dequeued(const Inbound &in)
{
	if (in.notice || in.index < 0)
		return;
	IndexEntry &entry = indices[size_t(in.index)];
	if (entry.generation != in.generation)
		return; // counted for a connection that has gone
	entry.queuedMessages--;
	entry.queuedBytes -= in.data.size();
}

void CPeerHost::TakeLogLines(std::vector<std::string> &lines)
{
	std::lock_guard<std::mutex> guard(lock);
	passwordGuard.TakeLogLines(lines);
	lines.insert(lines.end(), logLines.begin(), logLines.end());
	logLines.clear();
}

Packet *CPeerHost::MakePacket(Inbound &in)
{
	CPacketBox *box = new CPacketBox;
	box->data = std::move(in.data);
	box->notice = in.notice;
	box->host = this;
	box->releaseIndex = -1;
	box->releaseGeneration = in.generation;
	bool ending = in.notice == ID_DISCONNECTION_NOTIFICATION || in.notice == ID_CONNECTION_LOST;
	if (ending && in.index >= 0)
	{
		box->releaseIndex = in.index;
		delivered.push_back({in.index, in.generation});
	}
	Packet &p = box->packet;
	p.systemIndex = in.index >= 0 ? SystemIndex(in.index) : UNASSIGNED_SYSTEM_INDEX;
	p.systemAddress = in.address;
	p.data = in.notice ? &box->notice : box->data.data();
	p.length = in.notice ? 1 : unsigned(box->data.size());
	p.bitSize = in.notice ? 8 : in.bits;
	return &box->packet;
}

void CPeerHost::Deallocate(Packet *packet)
{
	if (!packet)
		return;
	CPacketBox *box = reinterpret_cast<CPacketBox *>(packet);
	if (box->releaseIndex >= 0)
	{
		std::lock_guard<std::mutex> guard(box->host->lock);
		box->host->ReleaseIndex(box->releaseIndex, box->releaseGeneration);
	}
	delete box;
}
