// Remote procedure calls: running received ones, the index mappings both
// ways, registration, and sending by name or by index. The names and
// indices themselves are CCallNames'.
#include <cstring>

#include "net/BitStream.h"
#include "net/peer/PeerHelpers.h"
#include "net/peer/PeerHost.h"
#include "net/wire/RpcWire.h"

using namespace PeerHelpers;

// Runs on the program's thread without the lock: handlers send.
void CPeerHost::RunRpc(const CPeerInbox::CEntry &in)
{
	size_t offset = 0;
	if (!FindCall(in.data, offset))
		return;
	const unsigned char *message = in.data.data() + offset;
	BitSize_t messageBits = in.bits - BitSize_t(offset * 8);
	RpcWire::CRpcCall call;
	if (!RpcWire::ReadCall(message, messageBits, call))
		return;
	std::string name;
	RPCFunction function = nullptr;
	{
		CHostGuard guard(lock);
		int announce = -1;
		function = calls.Resolve(call, name, announce);
		if (announce >= 0)
			AnnounceCallIndex(in.index, in.generation, uint8_t(announce), name);
	}
	if (!function)
		return;
	std::vector<unsigned char> payload(RpcWire::PayloadBytes(call.bits));
	if (!RpcWire::CopyPayload(message, messageBits, call, payload.data(), payload.size()))
		return;
	RPCParameters params;
	params.input = call.bits ? payload.data() : nullptr;
	params.numberOfBitsOfData = call.bits;
	params.sender = in.address;
	params.recipient = owner;
	params.functionName = name.c_str();
	function(&params);
}

// After a call by name, the caller learns our index for that name, so that
// its later calls are shorter; once per connection and name.
void CPeerHost::AnnounceCallIndex(int index, uint32_t generation, uint8_t callIndex, const std::string &name)
{
	if (index < 0)
		return;
	const CConnectionTable::CIndex &entry = table.Index(index);
	if (entry.generation != generation || entry.slot < 0 || !calls.TakeAnnouncement(entry.slot, callIndex))
		return;
	RakNet::BitStream mapping;
	RpcWire::WriteMapping(mapping, name.data(), name.size(), callIndex);
	RakNetTime now = Now();
	TakeFanOut(entry.slot, now);
	table.Slot(entry.slot).layer->Send(mapping.GetData(), mapping.GetNumberOfBitsUsed(), UNRELIABLE, 0, now);
	table.MarkDirty(entry.slot);
}

void CPeerHost::OnRpcMapping(int slot, const CDeliveredMessage &message)
{
	char name[RpcWire::kNameCapacity];
	size_t length = 0;
	uint8_t index = 0;
	if (RpcWire::ReadMapping(message.data.data(), message.bits, name, length, index))
		calls.OnMapping(slot, std::string(name, length), index);
}

void CPeerHost::RegisterRpc(const char *name, RPCFunction function)
{
	if (!name || !function)
		return;
	CHostGuard guard(lock);
	calls.Register(name, function);
}

void CPeerHost::UnregisterRpc(const char *name)
{
	if (!name)
		return;
	CHostGuard guard(lock);
	calls.Unregister(name);
}

void CPeerHost::SetUnhandledRpc(RPCFunction function)
{
	CHostGuard guard(lock);
	calls.SetUnhandled(function);
}

// One encoding by name for everyone, and one by index for each index a
// receiver announced for the name.
bool CPeerHost::SendRpc(const char *name, const unsigned char *payload, BitSize_t bits, PacketReliability reliability,
                        uint8_t channel, const SystemAddress &target, bool broadcast)
{
	size_t nameLength = name ? std::strlen(name) : 0;
	if (nameLength == 0 || nameLength > RpcWire::kMaxNameLength)
		return false;
	RakNet::BitStream byName;
	RpcWire::WriteCallByName(byName, name, nameLength, payload, bits);
	CHostGuard guard(lock);
	RakNetTime now = Now();
	std::string key(name, nameLength);
	RakNet::BitStream byIndex;
	int encodedIndex = -1;
	bool any = false;
	for (size_t i = 0; i < table.IndexCount(); i++)
	{
		const CConnectionTable::CIndex &entry = table.Index(int(i));
		bool chosen = broadcast ? entry.address != target : entry.address == target;
		if (!chosen || entry.state != CConnectionTable::kIndexActive || entry.slot < 0)
			continue;
		int mapped = calls.RemoteIndex(entry.slot, key);
		if (mapped < 0)
		{
			any |= SendToIndex(int(i), byName.GetData(), byName.GetNumberOfBytesUsed(), reliability, channel, now);
			continue;
		}
		// Receivers that registered alike announced the same index.
		if (mapped != encodedIndex)
		{
			byIndex.Reset();
			RpcWire::WriteCallByIndex(byIndex, uint8_t(mapped), payload, bits);
			encodedIndex = mapped;
		}
		any |= SendToIndex(int(i), byIndex.GetData(), byIndex.GetNumberOfBytesUsed(), reliability, channel, now);
	}
	return any;
}
