// Calls too long for one datagram, between the real library's client and a
// peer of our layer in this process: split on one side, put back together
// on the other, in both directions.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "client/Hex.h"
#include "interop/InteropSupport.h"
#include "net/RakPeerInterface.h"

namespace
{

using SplitCall = ReferenceTest;

const size_t kBigBytes = 4000;

// What the handler of "Big" was given, call by call.
std::vector<std::vector<unsigned char>> g_bigPayloads;
std::vector<BitSize_t> g_bigBits;

void Big(RPCParameters *params)
{
	g_bigBits.push_back(params->numberOfBitsOfData);
	g_bigPayloads.emplace_back(params->input, params->input + (params->numberOfBitsOfData + 7) / 8);
}

// 00 01 02 ... as refclient's `big` sends them.
std::vector<unsigned char> Counting(size_t bytes)
{
	std::vector<unsigned char> counting(bytes);
	for (size_t i = 0; i < bytes; i++)
		counting[i] = (unsigned char)i;
	return counting;
}

// How many leading bytes the two share.
size_t CommonPrefix(const std::vector<unsigned char> &a, const std::vector<unsigned char> &b)
{
	size_t i = 0;
	while (i < a.size() && i < b.size() && a[i] == b[i])
		i++;
	return i;
}

struct PeerDeleter
{
	void operator()(RakPeerInterface *peer) const
	{
		peer->Shutdown(0);
		RakNetworkFactory::DestroyRakPeerInterface(peer);
	}
};
typedef std::unique_ptr<RakPeerInterface, PeerDeleter> CPeerPtr;

CPeerPtr ListeningPeer()
{
	CPeerPtr peer(RakNetworkFactory::GetRakPeerInterface());
	peer->SetTimeoutTime(3000, UNASSIGNED_SYSTEM_ADDRESS);
	peer->SetMaximumIncomingConnections(4);
	peer->RegisterAsRemoteProcedureCall("Big", Big);
	SocketDescriptor socket(0, "127.0.0.1");
	if (!peer->Startup(4, 5, &socket, 1))
		return nullptr;
	return peer;
}

// Runs the peer's handlers until `count` calls of "Big" have come, or
// timeoutMs pass. The address of the last connection seen goes to `client`.
bool PumpUntilBigCalls(RakPeerInterface *peer, size_t count, SystemAddress &client, int timeoutMs)
{
	auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
	while (g_bigPayloads.size() < count && std::chrono::steady_clock::now() < end)
	{
		for (Packet *packet = peer->Receive(); packet; packet = peer->Receive())
		{
			client = packet->systemAddress;
			peer->DeallocatePacket(packet);
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(2));
	}
	return g_bigPayloads.size() >= count;
}

} // namespace

TEST_F(SplitCall, ThousandsOfBytesArriveWholeBothWays)
{
	CPeerPtr peer = ListeningPeer();
	ASSERT_TRUE(peer);
	CReferenceProgram client("refclient", {"127.0.0.1", std::to_string(peer->GetInternalID().port)});
	ASSERT_TRUE(client.ReadUntil("connected 0 ", kLineTimeoutMs)) << client.Transcript();

	// The second goes by index if our side sent the mapping after the first.
	ASSERT_TRUE(client.WriteLine("big Big " + std::to_string(kBigBytes)));
	ASSERT_TRUE(client.WriteLine("big Big " + std::to_string(kBigBytes)));
	SystemAddress from = UNASSIGNED_SYSTEM_ADDRESS;
	ASSERT_TRUE(PumpUntilBigCalls(peer.get(), 2, from, kLineTimeoutMs)) << client.Transcript();
	for (size_t i = 0; i < g_bigPayloads.size(); i++)
	{
		SCOPED_TRACE("call " + std::to_string(i));
		EXPECT_EQ(g_bigBits[i], BitSize_t(kBigBytes * 8));
		EXPECT_EQ(g_bigPayloads[i].size(), kBigBytes);
		EXPECT_EQ(CommonPrefix(g_bigPayloads[i], Counting(kBigBytes)), kBigBytes) << "bytes before the first wrong one";
	}

	std::vector<unsigned char> payload = Counting(kBigBytes);
	ASSERT_TRUE(peer->RPC("Big", reinterpret_cast<const char *>(payload.data()), BitSize_t(kBigBytes * 8),
	                      HIGH_PRIORITY, RELIABLE_ORDERED, 0, from, false));
	std::optional<std::string> call = client.ReadUntil("rpc Big ", kLineTimeoutMs);
	ASSERT_TRUE(call) << client.Transcript();
	EXPECT_TRUE(*call == "rpc Big 32000 " + Hex::Format(payload)) << call->substr(0, 200);
}
