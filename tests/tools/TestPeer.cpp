#include "tools/TestPeer.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "net/BitStream.h"
#include "net/MessageIdentifiers.h"

namespace
{

// Set only while Pump runs; OnRpc dereferences it without a check, so calls must be handled within
// Pump on the same thread.
thread_local CTestPeer *tPumping = nullptr;

} // namespace

// port stays 0 if Startup fails, and that is what Started reports.
CTestPeer::CTestPeer(unsigned short maxIncoming) : port(0)
{
	// Port 0 lets the system pick a free port, which is read back after startup.
	SocketDescriptor socket(0, "127.0.0.1");
	if (!peer.Startup(maxIncoming, 5, &socket, 1))
		return;
	peer.SetMaximumIncomingConnections(maxIncoming);
	peer.SetUnhandledRPCHandler(&CTestPeer::OnRpc);
	port = peer.GetInternalID().port;
}

CTestPeer::~CTestPeer()
{
	peer.Shutdown(100);
}

void CTestPeer::OnRpc(RPCParameters *params)
{
	CCall call;
	call.name = params->functionName;
	call.bits = params->numberOfBitsOfData;
	// Bits are rounded up to whole bytes, so a 13-bit call copies 2 bytes.
	call.bytes.assign(params->input, params->input + (params->numberOfBitsOfData + 7) / 8);
	call.sender = params->sender;
	tPumping->calls.push_back(call);
}

void CTestPeer::Pump()
{
	tPumping = this;
	while (Packet *packet = peer.Receive())
	{
		// An empty packet gets identifier 0 and so lands in messages.
		unsigned char id = packet->length > 0 ? packet->data[0] : 0;
		if (id == ID_NEW_INCOMING_CONNECTION)
			connections.push_back(packet->systemAddress);
		else if (id == ID_DISCONNECTION_NOTIFICATION || id == ID_CONNECTION_LOST)
			closings.push_back(id);
		else
			messages.emplace_back(packet->data, packet->data + packet->length);
		// Packets are copied out before they are handed back.
		peer.DeallocatePacket(packet);
	}
	tPumping = nullptr;
}

template <class T, class Match> std::optional<T> CTestPeer::WaitFor(std::vector<T> &records, Match match, int timeoutMs)
{
	auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
	for (;;)
	{
		Pump();
		// Records are appended in arrival order, so the first match is the oldest; it is erased so
		// that each record is returned only once.
		for (size_t i = 0; i < records.size(); i++)
		{
			if (!match(records[i]))
				continue;
			T record = records[i];
			records.erase(records.begin() + std::ptrdiff_t(i));
			return record;
		}
		// The deadline is checked after a pump, so a timeout of 0 still looks once.
		if (std::chrono::steady_clock::now() >= deadline)
			return std::nullopt;
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
}

std::optional<SystemAddress> CTestPeer::WaitForConnection(int timeoutMs)
{
	return WaitFor(
	    connections, [](const SystemAddress &) { return true; }, timeoutMs);
}

std::optional<CTestPeer::CCall> CTestPeer::WaitForCall(const std::string &name, int timeoutMs)
{
	return WaitFor(
	    calls, [&name](const CCall &call) { return call.name == name; }, timeoutMs);
}

std::optional<std::vector<unsigned char>> CTestPeer::WaitForMessage(int timeoutMs)
{
	return WaitFor(
	    messages, [](const std::vector<unsigned char> &) { return true; }, timeoutMs);
}

std::optional<unsigned char> CTestPeer::WaitForClosing(int timeoutMs)
{
	return WaitFor(
	    closings, [](unsigned char) { return true; }, timeoutMs);
}

bool CTestPeer::SendCall(const SystemAddress &to, const char *name, const std::vector<unsigned char> &bytes,
                         BitSize_t bits)
{
	const char *data = reinterpret_cast<const char *>(bytes.data());
	// bits is passed through as given, so calls need not fill whole bytes.
	return peer.RPC(name, data, bits, HIGH_PRIORITY, RELIABLE, 0, to, false);
}

bool CTestPeer::SendMessage(const SystemAddress &to, const std::vector<unsigned char> &bytes)
{
	const char *data = reinterpret_cast<const char *>(bytes.data());
	return peer.Send(data, int(bytes.size()), HIGH_PRIORITY, RELIABLE, 0, to, false);
}

std::vector<unsigned char> OnFootRelay(uint8_t sender, uint64_t stampUs, unsigned char id)
{
	// The record is 54 zero bytes with stampUs copied at offset 40 in host byte order; a stamp of
	// 0 leaves it unstamped.
	unsigned char record[54] = {};
	std::memcpy(record + 40, &stampUs, sizeof(stampUs));
	RakNet::BitStream out;
	out.Write(id);
	// A compressed sender can take a nibble or nine bits, so the record need not start on a byte
	// boundary.
	out.WriteCompressed(sender);
	out.Write(reinterpret_cast<const char *>(record), sizeof(record));
	return std::vector<unsigned char>(out.GetData(), out.GetData() + out.GetNumberOfBytesUsed());
}
