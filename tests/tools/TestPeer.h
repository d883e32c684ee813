#ifndef YOX_TESTS_TOOLS_TESTPEER_H
#define YOX_TESTS_TOOLS_TESTPEER_H

#include <optional>
#include <string>
#include <vector>

#include "net/RakPeerInterface.h"

// Stands in for the server: a peer on 127.0.0.1 at a free port that records
// the calls, messages and connections it receives.
class CTestPeer
{
public:
	struct CCall
	{
		std::string name;
		BitSize_t bits;
		std::vector<unsigned char> bytes;
		SystemAddress sender;
	};

	explicit CTestPeer(unsigned short maxIncoming = 16);
	~CTestPeer();
	CTestPeer(const CTestPeer &) = delete;
	CTestPeer &operator=(const CTestPeer &) = delete;

	bool Started() const { return port != 0; }
	unsigned short Port() const { return port; }
	RakPeerInterface &Peer() { return peer; }

	// Each takes the oldest matching record, waiting up to timeoutMs for one.
	std::optional<SystemAddress> WaitForConnection(int timeoutMs);
	std::optional<CCall> WaitForCall(const std::string &name, int timeoutMs);
	// Any message but a connection's arrival or end, identifier first.
	std::optional<std::vector<unsigned char>> WaitForMessage(int timeoutMs);
	// The identifier of the next connection end (19 or 20).
	std::optional<unsigned char> WaitForClosing(int timeoutMs);

	bool SendCall(const SystemAddress &to, const char *name, const std::vector<unsigned char> &bytes, BitSize_t bits);
	bool SendMessage(const SystemAddress &to, const std::vector<unsigned char> &bytes);

private:
	static void OnRpc(RPCParameters *params);
	void Pump();
	template <class T, class Match> std::optional<T> WaitFor(std::vector<T> &records, Match match, int timeoutMs);

	RakPeerInterface peer;
	unsigned short port;
	std::vector<SystemAddress> connections;
	std::vector<CCall> calls;
	std::vector<std::vector<unsigned char>> messages;
	std::vector<unsigned char> closings;
};

// An on-foot relay as the server sends it: [id][cu8 sender][54-byte record]
// with stampUs at the record's offset 40, where the load generator puts its
// send time.
std::vector<unsigned char> OnFootRelay(uint8_t sender, uint64_t stampUs, unsigned char id = 92);

#endif
