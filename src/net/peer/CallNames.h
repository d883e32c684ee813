#ifndef YOX_NET_CALLNAMES_H
#define YOX_NET_CALLNAMES_H

// The names of a peer host's remote procedure calls: the handlers the
// program registered, by name, and our index for each name (the order of
// first registration, which a call may give instead of the name); and for
// each connection slot, the indices the other side announced for its names
// and which of ours we have announced to it. Guarded by the host's lock
// (CHostLock): every call is made holding it, which debug builds assert.

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "net/NetTypes.h"
#include "net/peer/HostLock.h"
#include "net/wire/RpcWire.h"

class CCallNames
{
public:
	explicit CCallNames(const CHostLock &lock) : lock(lock) {}

	void Register(const char *name, RPCFunction function);
	void Unregister(const char *name);
	// What runs a call whose name has no handler; null drops them.
	void SetUnhandled(RPCFunction function);
	// What a received call runs: the handler of its name, else the one for
	// unhandled names; null when there is none, and for an index that names
	// no handler. name: the call's name. announce: for a call by the name of
	// a handler, our index for the name (the caller is to learn it), else -1.
	RPCFunction Resolve(const RpcWire::CRpcCall &call, std::string &name, int &announce) const;

	// Empty records for this many connection slots.
	void PrepareSlots(size_t slots);
	// The slot is free: what it knew goes with its connection.
	void Forget(int slot);
	// The other side of the slot announced its index for one of its names.
	void OnMapping(int slot, const std::string &name, uint8_t index);
	// The other side's index for name; -1 when it announced none.
	int RemoteIndex(int slot, const std::string &name) const;
	size_t RemoteCount(int slot) const;
	// True once per slot and index of ours: the other side is then to learn
	// it.
	bool TakeAnnouncement(int slot, uint8_t index);

	// Asserts (debug builds) that names and indices agree and that no record
	// passes the indices there are.
	void CheckInvariants() const;

private:
	struct CConnection
	{
		std::unordered_map<std::string, uint8_t> remoteIndex;
		std::vector<bool> announced; // by our index
	};

	const CHostLock &lock;
	std::unordered_map<std::string, RPCFunction> handlers;
	// Our call indices: the order of first registration, for the index form.
	std::vector<std::string> names;
	RPCFunction unhandled = nullptr;
	std::vector<CConnection> connections; // by slot
};

#endif
