// The real library's client reaching yox-server: the server browser's ping,
// the accept, each refusal, and the answer to an open request from an
// address that is already connected.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "client/HeadlessClient.h"
#include "client/Hex.h"
#include "interop/InteropSupport.h"
#include "net/MessageIdentifiers.h"
#include "net/wire/ConnectionWire.h"
#include "net/wire/Datagram.h"

namespace
{

using RefClientConnect = ReferenceTest;

std::string LittleEndianHex(unsigned short value)
{
	// Low byte first: 5000 (0x1388) becomes "8813", matching how the port appears in the accept.
	return Hex::Format({static_cast<unsigned char>(value & 0xFF), static_cast<unsigned char>(value >> 8)});
}

// "connected 0 (accept 0e 7f000001 PPPP 0000 7f000001 SSSS)": the client's
// port is the library's choice, the rest is ours to get right.
void ExpectAccept(const std::string &line, unsigned short serverPort)
{
	const std::string head = "connected 0 (accept 0e7f000001";
	const std::string tail = "00007f000001" + LittleEndianHex(serverPort) + ")";
	// The four hex digits between head and tail are the client's port and are not checked; the
	// size is asserted first so both substr offsets fall inside the line.
	ASSERT_EQ(line.size(), head.size() + 4 + tail.size()) << line;
	EXPECT_EQ(line.substr(0, head.size()), head) << line;
	EXPECT_EQ(line.substr(head.size() + 4), tail) << line;
}

bool IsOutcome(const std::string &line)
{
	// Any of the reference client's final answers to a connection attempt: accept, refusal or
	// failure.
	return line.compare(0, 10, "connected ") == 0 || line.compare(0, 8, "refused ") == 0 || line == "failed";
}

} // namespace

TEST_F(RefClientConnect, PingIsAnsweredAndTheAcceptCarriesIndexAndAddresses)
{
	CCallNamesFile names;
	std::unique_ptr<CServerProcess> server = StartedServer("");
	ASSERT_TRUE(server);
	std::unique_ptr<CReferenceProgram> client = StartRefClient(*server, names);

	std::optional<std::string> accepted = client->ReadUntil("connected ", kLineTimeoutMs);
	ASSERT_TRUE(accepted) << client->Transcript();
	ExpectAccept(*accepted, server->Port());

	// The library hands its program the response without the magic; ours ends
	// in the text's zero byte.
	ASSERT_TRUE(client->WriteLine("ping"));
	std::optional<std::string> pong = client->ReadUntil("pong ", kLineTimeoutMs);
	ASSERT_TRUE(pong) << client->Transcript();
	std::string response;
	// The reply from our own ping, plus a trailing zero byte, must equal the hex after " data="
	// that the library printed.
	ASSERT_TRUE(CHeadlessClient::Ping("127.0.0.1", server->Port(), 1, 2000, response));
	std::vector<unsigned char> text(response.begin(), response.end());
	text.push_back(0);
	size_t data = pong->find(" data=");
	ASSERT_NE(data, std::string::npos) << *pong;
	EXPECT_EQ(pong->substr(data + 6), Hex::Format(text)) << *pong;
}

TEST_F(RefClientConnect, RefusalsReachTheLibraryWithTheirReasons)
{
	CCallNamesFile names;
	struct Case
	{
		const char *label;
		const char *body;
		const char *password;
		bool slotHeld;
		const char *outcome;
	} cases[] = {
	    {"no password", "", "", false, "connected 0 "},
	    {"right password", "setServerPassword(\"secret\")\n", "secret", false, "connected 0 "},
	    {"wrong password", "setServerPassword(\"secret\")\n", "wrong", false, "refused 23 invalid-password"},
	    {"password missing", "setServerPassword(\"secret\")\n", "", false, "refused 23 invalid-password"},
	    {"password offered to an open server", "", "secret", false, "refused 23 invalid-password"},
	    // The library's client cannot choose its source address: ban them all.
	    {"banned address", "addBanIP(\"127.0.0.1\")\n", "", false, "refused 22 banned"},
	    {"full server", "setMaxPlayers(1)\n", "", true, "refused 18 no-free-incoming"},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.label);
		std::unique_ptr<CServerProcess> server = StartedServer(c.body);
		ASSERT_TRUE(server);
		std::unique_ptr<CReferenceProgram> holder;
		if (c.slotHeld)
		{
			holder = StartRefClient(*server, names);
			// With one player allowed, the holder takes the only slot, so the next client is
			// refused.
			ASSERT_TRUE(holder->ReadUntil("connected 0 ", kLineTimeoutMs)) << holder->Transcript();
		}
		std::unique_ptr<CReferenceProgram> client = StartRefClient(*server, names, c.password);
		std::optional<std::string> outcome = client->ReadUntil(IsOutcome, kLineTimeoutMs);
		ASSERT_TRUE(outcome) << client->Transcript();
		EXPECT_EQ(outcome->substr(0, std::string(c.outcome).size()), c.outcome) << client->Transcript();
		if (holder)
		{
			auto holderNews = [](const std::string &line) { return IsOutcome(line) || line == "lost"; };
			// Within 300 ms the holder must print neither a new outcome nor "lost": refusing the
			// second client must leave the first connected.
			EXPECT_FALSE(holder->ReadUntil(holderNews, 300)) << holder->Transcript();
		}
	}
}

namespace
{

// A client by hand on a UDP socket of its own, for what the library's client
// never shows its program.
class CHandClient
{
public:
	// BindLoopbackUdp(0) lets the system choose the local port; a failed bind leaves socket
	// negative, so Open() is false.
	explicit CHandClient(unsigned short serverPort) : server(serverPort), socket(BindLoopbackUdp(0)), nextNumber(0) {}
	~CHandClient()
	{
		if (socket >= 0)
			close(socket);
	}
	CHandClient(const CHandClient &) = delete;
	CHandClient &operator=(const CHandClient &) = delete;

	bool Open() const { return socket >= 0; }

	bool SendOffline(unsigned char id)
	{
		RakNet::BitStream out;
		return ConnectionWire::WriteOfflineMessage(out, id) && SendBytes(out.GetData(), out.GetNumberOfBytesUsed());
	}

	// One reliable message in a datagram of its own.
	bool SendReliable(const RakNet::BitStream &message)
	{
		Datagram::CMessageHeader header = {};
		// Numbers count up from 0, so the connection request is message 0 and the notice after it
		// is message 1.
		header.number = nextNumber++;
		header.reliability = RELIABLE;
		header.bits = BitSize_t(message.GetNumberOfBitsUsed());
		Datagram::CDatagramWriter writer;
		// The datagram's send time is its message number plus one.
		writer.Begin(RakNetTime(header.number + 1));
		if (!writer.Add(header, message.GetData()))
			return false;
		size_t length = 0;
		const unsigned char *bytes = writer.Finish(length);
		return SendBytes(bytes, length);
	}

	// The next datagram of exactly `length` bytes; those of other lengths
	// (the server's reliable traffic) are passed over. Empty after timeoutMs.
	std::vector<unsigned char> ReceiveOfLength(size_t length, int timeoutMs)
	{
		auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
		for (int i = 0; i < 1000; i++)
		{
			std::vector<unsigned char> datagram = Receive(deadline);
			// An empty datagram means the deadline passed or recv failed, and ends the wait.
			if (datagram.empty() || datagram.size() == length)
				return datagram;
		}
		return {};
	}

	// Waits for a reliable message that starts with id; its bytes, or empty.
	std::vector<unsigned char> ReceiveMessage(unsigned char id, int timeoutMs)
	{
		auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
		for (int i = 0; i < 1000; i++)
		{
			std::vector<unsigned char> datagram = Receive(deadline);
			if (datagram.empty())
				return {};
			std::vector<unsigned char> message = FindMessage(datagram, id);
			if (!message.empty())
				return message;
		}
		return {};
	}

	// Waits for an acknowledgement that covers our message `number`.
	bool ReceiveAckOf(uint32_t number, int timeoutMs)
	{
		auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
		for (int i = 0; i < 1000; i++)
		{
			std::vector<unsigned char> datagram = Receive(deadline);
			if (datagram.empty())
				return false;
			if (Acknowledges(datagram, number))
				return true;
		}
		return false;
	}

	// Acknowledges the server's challenge (a reliable message 0) as the
	// library's client does: echoing the datagram's send time.
	bool AnswerChallenge(int timeoutMs)
	{
		auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
		for (int i = 0; i < 1000; i++)
		{
			std::vector<unsigned char> datagram = Receive(deadline);
			if (datagram.empty())
				return false;
			Datagram::CDatagramReader reader(datagram.data(), datagram.size());
			// Datagrams that carry no messages, such as acknowledgements alone, are passed over.
			if (!reader.IsReadable() || !reader.HasMessages())
				continue;
			uint32_t echo = reader.SendTime();
			// The range 0..0 acknowledges message 0, the challenge, and echo returns the send time
			// read from it.
			Datagram::CAckRange ack = {0, 0};
			Datagram::CDatagramWriter writer;
			writer.Begin(RakNetTime(nextNumber + 1), echo, &ack, 1);
			size_t length = 0;
			const unsigned char *bytes = writer.Finish(length);
			return SendBytes(bytes, length);
		}
		return false;
	}

	unsigned short LocalPort() const { return BoundPort(socket); }

private:
	bool SendBytes(const unsigned char *bytes, size_t length)
	{
		sockaddr_in to = {};
		to.sin_family = AF_INET;
		to.sin_port = htons(server);
		to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		// Succeeds only when sendto sends every byte.
		return sendto(socket, bytes, length, 0, reinterpret_cast<sockaddr *>(&to), sizeof(to)) == ssize_t(length);
	}

	std::vector<unsigned char> Receive(std::chrono::steady_clock::time_point deadline)
	{
		auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
		pollfd ready = {socket, POLLIN, 0};
		// A deadline that has passed, or a poll that times out or fails, gives an empty datagram.
		if (left.count() <= 0 || poll(&ready, 1, int(left.count())) <= 0)
			return {};
		std::vector<unsigned char> datagram(Datagram::kMaxReadBytes);
		ssize_t length = recv(socket, datagram.data(), datagram.size(), 0);
		// A recv error returns -1, which leaves the datagram empty.
		datagram.resize(length > 0 ? size_t(length) : 0);
		return datagram;
	}

	static bool Acknowledges(const std::vector<unsigned char> &datagram, uint32_t number)
	{
		Datagram::CDatagramReader reader(datagram.data(), datagram.size());
		Datagram::CAckRange range;
		if (!reader.IsReadable() || !reader.HasAcks())
			return false;
		for (int i = 0; i < 1000 && reader.NextRange(range); i++)
		{
			if (range.min <= number && number <= range.max)
				return true;
		}
		return false;
	}

	static std::vector<unsigned char> FindMessage(const std::vector<unsigned char> &datagram, unsigned char id)
	{
		Datagram::CDatagramReader reader(datagram.data(), datagram.size());
		Datagram::CMessageHeader header;
		const unsigned char *payload = nullptr;
		if (!reader.IsReadable() || !reader.HasMessages())
			return {};
		reader.SendTime();
		for (int i = 0; i < 100 && reader.NextMessage(header, payload); i++)
		{
			// Split messages and those shorter than a byte are skipped; BytesOfBits sets the
			// length of the copy from the message's bit count.
			if (!header.split && header.bits >= 8 && payload[0] == id)
				return std::vector<unsigned char>(payload, payload + Datagram::BytesOfBits(header.bits));
		}
		return {};
	}

	unsigned short server;
	int socket;
	uint32_t nextNumber;
};

} // namespace

// An open request from an address that holds a connected slot is answered
// "already connected"; the library's client drops that answer unless an
// attempt is pending, so only the datagrams show it.
TEST_F(RefClientConnect, OpenRequestFromAConnectedAddressIsAnsweredAlreadyConnected)
{
	std::unique_ptr<CServerProcess> server = StartedServer("");
	ASSERT_TRUE(server);
	CHandClient hand(server->Port());
	ASSERT_TRUE(hand.Open());

	const std::vector<unsigned char> openReply = {ID_OPEN_CONNECTION_REPLY, 0};
	ASSERT_TRUE(hand.SendOffline(ID_OPEN_CONNECTION_REQUEST));
	// ReceiveOfLength(2) skips longer datagrams, leaving only the two-byte reply.
	ASSERT_EQ(hand.ReceiveOfLength(2, 2000), openReply);

	RakNet::BitStream request;
	// A request with no password.
	ASSERT_TRUE(ConnectionWire::WriteConnectionRequest(request, nullptr, 0));
	ASSERT_TRUE(hand.SendReliable(request));
	ASSERT_TRUE(hand.AnswerChallenge(2000));
	// The accept is awaited only after the challenge has been answered.
	std::vector<unsigned char> accept = hand.ReceiveMessage(ID_CONNECTION_REQUEST_ACCEPTED, 2000);
	ConnectionWire::CAccept accepted;
	ASSERT_TRUE(ConnectionWire::ReadAccept(accept.data(), accept.size(), accepted)) << Hex::Format(accept);
	EXPECT_EQ(accepted.client.port, hand.LocalPort());
	// Index 0, because this is the server's only client.
	EXPECT_EQ(accepted.index, SystemIndex(0));

	ConnectionWire::CNewIncoming incoming;
	incoming.server = accepted.server;
	incoming.client = accepted.client;
	RakNet::BitStream notice;
	// The notice repeats the addresses from the accept; it is message 1, so its acknowledgement
	// shows the server has taken it.
	ConnectionWire::WriteNewIncoming(notice, incoming);
	ASSERT_TRUE(hand.SendReliable(notice));
	ASSERT_TRUE(hand.ReceiveAckOf(1, 2000));

	const std::vector<unsigned char> alreadyConnected = {ID_ALREADY_CONNECTED, 0};
	// Same socket, same source address: this second open request comes from an address that
	// already holds a connected slot.
	ASSERT_TRUE(hand.SendOffline(ID_OPEN_CONNECTION_REQUEST));
	EXPECT_EQ(hand.ReceiveOfLength(2, 2000), alreadyConnected);
}
