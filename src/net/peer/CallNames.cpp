/*
 * Maps remote-call names to handler functions, and gives each registered name an index in names
 * that is never removed, so re-registering reuses it. Resolve finds a call by index or by name,
 * falls back to the unhandled function for unknown names, and reports which index to announce for
 * by-name calls. For each connection slot it keeps the peer's name-to-index mappings and which
 * local indices were announced. PrepareSlots must run before any slot is used, and every method
 * asserts the lock is held.
 */
#include "net/peer/CallNames.h"

#include <cassert>
#include <unordered_set>

void CCallNames::Register(const char *name, RPCFunction function)
{
	assert(lock.IsHeld());
	// Registering a name again replaces its handler but keeps its original index.
	handlers[name] = function;
	for (const std::string &known : names)
		if (known == name)
			return;
	names.push_back(name);
}

void CCallNames::Unregister(const char *name)
{
	assert(lock.IsHeld());
	handlers.erase(name);
}

void CCallNames::SetUnhandled(RPCFunction function)
{
	assert(lock.IsHeld());
	unhandled = function;
}

RPCFunction CCallNames::Resolve(const RpcWire::CRpcCall &call, std::string &name, int &announce) const
{
	assert(lock.IsHeld());
	announce = -1;
	if (call.byIndex)
	{
		// An index that is unknown or has no handler fails with nullptr instead of falling back to
		// the unhandled function.
		if (call.index >= names.size() || !handlers.count(names[call.index]))
			return nullptr;
		name = names[call.index];
	}
	else
		name.assign(call.name, call.nameLength);
	auto found = handlers.find(name);
	if (found == handlers.end())
		return unhandled;
	// Names are distinct, so at most one index matches. Only indices below kNoIndex can be
	// announced.
	if (!call.byIndex)
		for (size_t i = 0; i < names.size() && i < RpcWire::kNoIndex; i++)
			if (names[i] == name)
				announce = int(i);
	return found->second;
}

void CCallNames::PrepareSlots(size_t slots)
{
	assert(lock.IsHeld());
	connections.clear();
	connections.resize(slots);
}

void CCallNames::Forget(int slot)
{
	assert(lock.IsHeld());
	// Resetting clears both the peer's mappings and the announced flags, so a reused slot starts
	// fresh.
	connections[size_t(slot)] = CConnection();
}

// A peer has at most kNoIndex handlers to announce: names past that many
// are not kept, so that announcements cannot grow the table without end.
void CCallNames::OnMapping(int slot, const std::string &name, uint8_t index)
{
	assert(lock.IsHeld());
	std::unordered_map<std::string, uint8_t> &known = connections[size_t(slot)].remoteIndex;
	// A known name may always be remapped. A new name is added only while fewer than kNoIndex
	// names are held.
	if (known.size() < RpcWire::kNoIndex || known.count(name))
		known[name] = index;
}

int CCallNames::RemoteIndex(int slot, const std::string &name) const
{
	assert(lock.IsHeld());
	const std::unordered_map<std::string, uint8_t> &known = connections[size_t(slot)].remoteIndex;
	auto found = known.find(name);
	return found == known.end() ? -1 : found->second;
}

size_t CCallNames::RemoteCount(int slot) const
{
	assert(lock.IsHeld());
	return connections[size_t(slot)].remoteIndex.size();
}

bool CCallNames::TakeAnnouncement(int slot, uint8_t index)
{
	assert(lock.IsHeld());
	std::vector<bool> &announced = connections[size_t(slot)].announced;
	// Grows the flags to cover index and returns true only the first time, so each index is
	// announced once per connection.
	if (announced.size() <= index)
		announced.resize(size_t(index) + 1, false);
	if (announced[index])
		return false;
	announced[index] = true;
	return true;
}

void CCallNames::CheckInvariants() const
{
#ifndef NDEBUG
	// The body compiles only in debug builds. It checks that names are distinct, that each handler
	// is non-null with an index, and that per-slot tables stay within kNoIndex.
	assert(lock.IsHeld());
	std::unordered_set<std::string> distinct(names.begin(), names.end());
	assert(distinct.size() == names.size() && "a name with two indices");
	for (const auto &handler : handlers)
		assert(distinct.count(handler.first) && handler.second && "a handler without its index");
	for (const CConnection &c : connections)
	{
		assert(c.remoteIndex.size() <= RpcWire::kNoIndex && "more announced indices than there are");
		assert(c.announced.size() <= RpcWire::kNoIndex && "an announcement of an index past the last");
	}
#endif
}
