// Remote procedure calls: running received ones, the index mappings both
// ways, registration, and sending by name or by index.
#include <cstring>

#include "net/BitStream.h"
#include "net/peer/PeerHelpers.h"
#include "net/peer/PeerHost.h"
#include "net/wire/RpcWire.h"

using namespace PeerHelpers;

// Runs on the program's thread without the lock: handlers send.
void CPeerHost::RunRpc(const Inbound &in)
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
		std::lock_guard<std::mutex> guard(lock);
		if (call.byIndex)
		{
			if (call.index >= callNames.size() || !rpcs.count(callNames[call.index]))
				return;
			name = callNames[call.index];
		}
		else
			name.assign(call.name, call.nameLength);
		auto found = rpcs.find(name);
		function = found != rpcs.end() ? found->second : unhandledRpc;
		if (!call.byIndex && found != rpcs.end())
			for (size_t i = 0; i < callNames.size() && i < RpcWire::kNoIndex; i++)
				if (callNames[i] == name)
					AnnounceCallIndex(in.index, in.generation, uint8_t(i), name);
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
	if (index < 0 || indices[size_t(index)].generation != generation || indices[size_t(index)].slot < 0)
		return;
	Slot &s = slots[size_t(indices[size_t(index)].slot)];
	if (s.announced.size() <= callIndex)
		s.announced.resize(size_t(callIndex) + 1, false);
	if (s.announced[callIndex])
		return;
	s.announced[callIndex] = true;
	RakNet::BitStream mapping;
	RpcWire::WriteMapping(mapping, name.data(), name.size(), callIndex);
	s.layer->Send(mapping.GetData(), mapping.GetNumberOfBitsUsed(), UNRELIABLE, 0, Now());
	MarkDirty(indices[size_t(index)].slot);
}

// A peer has at most kNoIndex handlers to announce: names past that many
// are not kept, so that announcements cannot grow the table without end.
void CPeerHost::OnRpcMapping(int slot, const CDeliveredMessage &message)
{
	char name[RpcWire::kNameCapacity];
	size_t length = 0;
	uint8_t index = 0;
	if (!RpcWire::ReadMapping(message.data.data(), message.bits, name, length, index))
		return;
	std::unordered_map<std::string, uint8_t> &known = slots[size_t(slot)].remoteCallIndex;
	std::string key(name, length);
	if (known.size() < RpcWire::kNoIndex || known.count(key))
		known[key] = index;
}

void CPeerHost::RegisterRpc(const char *name, RPCFunction function)
{
	if (!name || !function)
		return;
	std::lock_guard<std::mutex> guard(lock);
	rpcs[name] = function;
	for (const std::string &known : callNames)
		if (known == name)
			return;
	callNames.push_back(name);
}

void CPeerHost::UnregisterRpc(const char *name)
{
	if (!name)
		return;
	std::lock_guard<std::mutex> guard(lock);
	rpcs.erase(name);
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
	std::lock_guard<std::mutex> guard(lock);
	RakNetTime now = Now();
	std::string key(name, nameLength);
	RakNet::BitStream byIndex;
	int encodedIndex = -1;
	bool any = false;
	for (size_t i = 0; i < indices.size(); i++)
	{
		const IndexEntry &entry = indices[i];
		bool chosen = broadcast ? entry.address != target : entry.address == target;
		if (!chosen || entry.state != kIndexActive || entry.slot < 0)
			continue;
		const Slot &s = slots[size_t(entry.slot)];
		auto mapped = s.remoteCallIndex.find(key);
		if (mapped == s.remoteCallIndex.end())
		{
			any |= SendToIndex(int(i), byName.GetData(), byName.GetNumberOfBytesUsed(), reliability, channel, now);
			continue;
		}
		// Receivers that registered alike announced the same index.
		if (mapped->second != encodedIndex)
		{
			byIndex.Reset();
			RpcWire::WriteCallByIndex(byIndex, mapped->second, payload, bits);
			encodedIndex = mapped->second;
		}
		any |= SendToIndex(int(i), byIndex.GetData(), byIndex.GetNumberOfBytesUsed(), reliability, channel, now);
	}
	return any;
}
