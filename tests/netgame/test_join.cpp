// The join: the checks and their answers, the delayed close of a rejected
// connection, the world download field by field, the other players, a
// repeated join, and a burst of bad joins that must not stall the server.
#include <regex>
#include <string>
#include <vector>

#include "ServerFixture.h"
#include "game/calls/Calls.h"
#include "game/rpchandlers.h"
#include "net/SuperFastHash.h"
#include "world/WorldValues.h"

namespace
{

using Clock = std::chrono::steady_clock;

// The headless client's default join version; the first test pins it to the hash of the five-byte
// tag, and the cases build wrong versions as kVersion + 1 and 0.
const uint32_t kVersion = CHeadlessClient::kDefaultVersion;

// duration_cast truncates toward zero, so a gap of 999.9 ms reads as 999; used both for client
// event times and for steady-clock spans measured here.
long Millis(Clock::duration d)
{
	return long(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// A reader over a received call's payload bits.
struct SCallReader : ServerTest
{
	using ServerTest::Reader;
};

// Reader is a protected static of ServerTest; the using-declaration in SCallReader makes it
// public, which lets these free helpers outside any fixture call it.
std::unique_ptr<RakNet::BitStream> Fields(CClientEvent &e)
{
	return SCallReader::Reader(e);
}

// Fields as the payload notation names them; a field the payload lacks
// reads as 0 and leaves the stream's ReadFailed set.
uint8_t Cu8(RakNet::BitStream &s)
{
	uint8_t v = 0;
	// A compressed read must use the width the writer used: reading a field written as compressed
	// u16 through Cu8 would shift every later field.
	s.ReadCompressed(v);
	return v;
}

uint16_t Cu16(RakNet::BitStream &s)
{
	uint16_t v = 0;
	s.ReadCompressed(v);
	return v;
}

uint32_t Cu32(RakNet::BitStream &s)
{
	uint32_t v = 0;
	s.ReadCompressed(v);
	return v;
}

// Reads sizeof(T) bytes uncompressed; used for floats and for the object call's plain u32 slot,
// and T v = 0 leaves 0 when the stream runs out.
template <class T> T Plain(RakNet::BitStream &s)
{
	T v = 0;
	s.Read(v);
	return v;
}

// count is what the test expects, not what the payload holds; a payload shorter than count sets
// ReadFailed, which ExpectFullyRead then reports.
std::vector<unsigned char> Bytes(RakNet::BitStream &s, unsigned int count)
{
	std::vector<unsigned char> bytes(count);
	s.Read(reinterpret_cast<char *>(bytes.data()), count);
	return bytes;
}

// A packed record's bytes as they stand.
template <class Record> std::vector<unsigned char> RawOf(const Record &record)
{
	// Copies all sizeof(Record) bytes, so any byte of the record, used or not, must match what the
	// call carried.
	const unsigned char *p = reinterpret_cast<const unsigned char *>(&record);
	return std::vector<unsigned char>(p, p + sizeof(Record));
}

// A packed field by value: the comparisons take references, which a packed
// field cannot give.
template <class T> T Copy(T value)
{
	// Taking the argument by value copies the packed member into an ordinary temporary that
	// EXPECT_EQ can bind its reference to.
	return value;
}

// Every field read, nothing left over.
void ExpectFullyRead(const RakNet::BitStream &s)
{
	// Both checks are needed: ReadFailed catches a payload that is too short, and unread bits
	// catch one that is too long, such as a stray trailing compressed byte.
	EXPECT_FALSE(s.ReadFailed());
	EXPECT_EQ(s.GetNumberOfUnreadBits(), 0u);
}

// A call's payload in the form SendRpc takes it: an exact bit count and the bytes that hold those
// bits, the last byte possibly partial.
struct SPayload
{
	BitSize_t bits;
	std::vector<unsigned char> bytes;
};

SPayload ToPayload(const RakNet::BitStream &s)
{
	// GetNumberOfBytesUsed rounds up to whole bytes; keeping the exact bit count stops the
	// receiver from reading the padding bits as fields.
	return {s.GetNumberOfBitsUsed(), std::vector<unsigned char>(s.GetData(), s.GetData() + s.GetNumberOfBytesUsed())};
}

// Layout: cu8 name length, the name's raw bytes with no terminator, then the version as cu32; the
// length is cast to uint8_t, so the short names used here are never cut.
SPayload JoinPayload(uint32_t version, const std::string &name)
{
	RakNet::BitStream s;
	s.WriteCompressed(uint8_t(name.size()));
	s.Write(name.data(), unsigned(name.size()));
	s.WriteCompressed(version);
	return ToPayload(s);
}

// A payload that ends before the version; the length field may claim more
// bytes than follow.
SPayload NameOnly(uint8_t claimedLength, const std::string &name)
{
	// With claimedLength 4 and "Carl" the name is complete but the version is missing; with 200
	// the length claims 196 more bytes than follow; the cases expect InvalidVersion for both.
	RakNet::BitStream s;
	s.WriteCompressed(claimedLength);
	s.Write(name.data(), unsigned(name.size()));
	return ToPayload(s);
}

// The log with every time stamp as "[STAMP] ".
std::string Unstamped(const std::string &text)
{
	// Compiled once; the pattern fixes the stamp's shape (a capital and two small letters, two
	// two-digit groups, a three-part time, in brackets, with the trailing space), so log
	// comparisons do not depend on the clock.
	static const std::regex stamp(R"(\[[A-Z][a-z]{2}-\d\d-\d\d \d\d:\d\d:\d\d\] )");
	return std::regex_replace(text, stamp, "[STAMP] ");
}

std::string PingReply()
{
	// GetOfflinePingResponse hands back a pointer and length; strnlen stops at the first zero
	// within that length, and a null pointer or zero length gives an empty string.
	char *data = nullptr;
	unsigned int length = 0;
	g_netGame->rakPeer->GetOfflinePingResponse(&data, &length);
	return data && length ? std::string(data, strnlen(data, length)) : std::string();
}

class JoinTest : public ServerTest
{
protected:
	// Steps until c received the call `last`; every call up to it, in order,
	// is taken out of the inbox. Empty when it never came.
	std::vector<CClientEvent> TakeThrough(CTestClient &c, const std::string &last, int timeoutMs = 3000)
	{
		// The inbox is searched before each step, so a call that already arrived is returned
		// without stepping the server again.
		auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
		for (;;)
		{
			for (size_t i = 0; i < c.inbox.size(); i++)
			{
				// The first occurrence of last ends the search; every event before it, calls or
				// not, goes into the result.
				if (c.inbox[i].kind != CClientEvent::kRpc || c.inbox[i].rpcName != last)
					continue;
				// The range is copied before it is erased, because erasing from the deque first
				// would invalidate the iterators being copied.
				std::vector<CClientEvent> taken(c.inbox.begin(), c.inbox.begin() + long(i) + 1);
				c.inbox.erase(c.inbox.begin(), c.inbox.begin() + long(i) + 1);
				return taken;
			}
			// On time-out nothing is taken: whatever arrived stays in the inbox and the empty
			// result fails the caller's name comparison.
			if (Clock::now() >= end)
				return {};
			Step();
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		}
	}

	std::vector<CClientEvent> JoinAndDownload(CTestClient &c, const std::string &name)
	{
		// EXPECT rather than ASSERT keeps the test running; a refused send then shows up as an
		// empty download.
		EXPECT_TRUE(c.client.Join(name));
		return TakeThrough(c, Calls::DownloadComplete::kName);
	}

	// Events that are not calls become a placeholder instead of being dropped, so a raw message
	// inside a download makes the Names comparison fail visibly.
	static std::vector<std::string> Names(const std::vector<CClientEvent> &events)
	{
		std::vector<std::string> names;
		for (const CClientEvent &e : events)
			names.push_back(e.kind == CClientEvent::kRpc ? e.rpcName : "(not a call)");
		return names;
	}

	// Remote procedure calls waiting in c's inbox.
	static size_t Calls(const CTestClient &c)
	{
		// Only calls count; raw messages such as the game clock sent to a spawned player are left
		// out.
		size_t count = 0;
		for (const CClientEvent &e : c.inbox)
			count += e.kind == CClientEvent::kRpc ? 1 : 0;
		return count;
	}

	// Checks every id below MAX_PLAYERS, so a rejected join that left a player anywhere in the
	// pool raises the count.
	int PresentCount()
	{
		int count = 0;
		for (unsigned int id = 0; id < MAX_PLAYERS; id++)
			count += g_netGame->playerPool->IsPresent(id) ? 1 : 0;
		return count;
	}

	// The rejected client gets exactly the answer, then loses its connection.
	void ExpectRejected(CTestClient &c, const char *answer)
	{
		// Await removes the lost event from the inbox, so afterwards the inbox holds exactly what
		// came before the loss.
		std::optional<CClientEvent> lost = AwaitKind(c, CClientEvent::kLost);
		ASSERT_TRUE(lost.has_value());
		ASSERT_EQ(c.inbox.size(), 1u) << "only the answer comes before the close";
		CClientEvent reply = c.inbox.front();
		c.inbox.clear();
		EXPECT_EQ(reply.kind, CClientEvent::kRpc);
		EXPECT_EQ(reply.rpcName, answer);
		// The answer is a bare call with no payload bits.
		EXPECT_EQ(reply.bits, 0u);
		// The close sends nothing: the client notices by its time-out, some
		// time after the server's last datagram.
		long gap = Millis(lost->time - reply.time);
		// With kClientTimeoutMs at 1000, an answer at t must be followed by the loss between t +
		// 1000 and t + 1999 ms: a close that sent a notice would show up far sooner.
		EXPECT_GE(gap, long(kClientTimeoutMs));
		EXPECT_LT(gap, long(kClientTimeoutMs) * 2);
	}
};

// The world values outlive every test; each test that changes them puts
// them back.
class CWorldValuesGuard
{
public:
	// Copies the three globals when constructed and writes them back when destroyed; a local guard
	// in a test body is destroyed as the body returns, before TearDown.
	CWorldValuesGuard() : weather(g_weather), shops(g_ammunationsEnabled), wanted(g_staticInitialWantedLevel) {}
	~CWorldValuesGuard()
	{
		g_weather = weather;
		g_ammunationsEnabled = shops;
		g_staticInitialWantedLevel = wanted;
	}

private:
	// Widths match the globals; only the low byte of weather and of the shops flag goes on the
	// wire.
	uint16_t weather;
	uint16_t shops;
	uint8_t wanted;
};

// InitialConnection layout: cu8 player id, a fixed cu8 2, weather and shops flag as their low
// bytes, cu16 max players, cu8 wanted level, then one cu16 count per pool in download order
// (markers, pickups, objects, icons, actors, spawn classes, vehicles).
void ExpectInitialConnection(CClientEvent &e, uint8_t id, uint16_t maxPlayers, const std::vector<uint16_t> &counts)
{
	ASSERT_EQ(e.rpcName, Calls::InitialConnection::kName);
	auto s = Fields(e);
	EXPECT_EQ(Cu8(*s), id);
	EXPECT_EQ(Cu8(*s), 2);
	// With g_weather 0x0107 the expected byte is 0x07, and with the shops flag 0x0101 it is 0x01.
	EXPECT_EQ(Cu8(*s), uint8_t(g_weather & 0xFF));
	EXPECT_EQ(Cu8(*s), uint8_t(g_ammunationsEnabled & 0xFF));
	EXPECT_EQ(Cu16(*s), maxPlayers);
	EXPECT_EQ(Cu8(*s), g_staticInitialWantedLevel);
	for (size_t i = 0; i < counts.size(); i++)
		EXPECT_EQ(Cu16(*s), counts[i]) << "count " << i;
	ExpectFullyRead(*s);
}

// Ammunition before price on the wire.
void ExpectShop(CClientEvent &e, uint8_t shop)
{
	// Expectations come from g_ammunation itself, so the check follows whatever offer table the
	// world holds; each offer is three compressed fields.
	ASSERT_EQ(e.rpcName, Calls::AmmunationData::kName);
	auto s = Fields(e);
	EXPECT_EQ(Cu8(*s), shop);
	for (unsigned int i = 0; i < MAX_SHOP_OFFERS; i++)
	{
		ShopOffer offer = g_ammunation->offers[shop][i];
		EXPECT_EQ(Cu8(*s), Copy(offer.weapon)) << "offer " << i;
		EXPECT_EQ(Cu32(*s), Copy(offer.ammo)) << "offer " << i;
		EXPECT_EQ(Cu32(*s), Copy(offer.price)) << "offer " << i;
	}
	ExpectFullyRead(*s);
}

void ExpectShops(std::vector<CClientEvent> &events, size_t first)
{
	// ASSERT inside a void helper returns only from the helper, so the calling test goes on; it
	// keeps the loop from indexing past the end.
	ASSERT_GE(events.size(), first + MAX_SHOPS);
	// The shop calls must be consecutive and in shop index order starting at first.
	for (uint8_t shop = 0; shop < MAX_SHOPS; shop++)
		ExpectShop(events[first + shop], shop);
}

} // namespace

TEST_F(JoinTest, VersionValueIsTheHashOfTheTag)
{
	// Ties the client's default version to the hash of the five-byte tag, so a change to either
	// shows here.
	EXPECT_EQ(SuperFastHash("YOX01", 5), kVersion);
}

TEST_F(JoinTest, RejectionsAnswerThenCloseWithoutLogging)
{
	StartServer();
	// Bob's join comes before the log and ping reply are captured, so only the rejections' effects
	// could change them.
	CTestClient &bob = Join("Bob");
	std::string logBefore = Log();
	std::string replyBefore = PingReply();

	// The cases show the order of the checks: version first (a wrong version with a bad name gets
	// InvalidVersion), then the name's form, then whether the name is in use, compared without
	// regard to case.
	struct Case
	{
		const char *label;
		SPayload payload;
		const char *answer;
	} cases[] = {
	    {"wrong version, bad name too", JoinPayload(kVersion + 1, "x"), Calls::InvalidVersion::kName},
	    {"version 0", JoinPayload(0, "Carl"), Calls::InvalidVersion::kName},
	    {"ends before the version", NameOnly(4, "Carl"), Calls::InvalidVersion::kName},
	    {"length beyond the payload", NameOnly(200, "Carl"), Calls::InvalidVersion::kName},
	    {"empty payload", SPayload{0, {}}, Calls::InvalidVersion::kName},
	    {"two characters", JoinPayload(kVersion, "Al"), Calls::InvalidNamePhysical::kName},
	    {"fifteen characters", JoinPayload(kVersion, "Abcdefghijklmno"), Calls::InvalidNamePhysical::kName},
	    {"a dash", JoinPayload(kVersion, "Ann-Lee"), Calls::InvalidNamePhysical::kName},
	    {"a line feed", JoinPayload(kVersion, "Car\nl"), Calls::InvalidNamePhysical::kName},
	    {"an escape", JoinPayload(kVersion, "\x1b[2JCarl"), Calls::InvalidNamePhysical::kName},
	    {"DEL", JoinPayload(kVersion, "Carl\x7f"), Calls::InvalidNamePhysical::kName},
	    {"a zero byte inside", JoinPayload(kVersion, std::string("Car\0lx", 6)), Calls::InvalidNamePhysical::kName},
	    {"in use, lower case", JoinPayload(kVersion, "bob"), Calls::InvalidName::kName},
	    {"in use, upper case", JoinPayload(kVersion, "BOB"), Calls::InvalidName::kName},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.label);
		// Each case gets a fresh connection, because a rejected connection is closed.
		CTestClient &joiner = Connect();
		ASSERT_TRUE(joiner.client.SendRpc(Calls::ClientJoin::kName, c.payload.bits, c.payload.bytes));
		ExpectRejected(joiner, c.answer);
		EXPECT_EQ(PresentCount(), 1);
	}
	// Gives any late message time to reach Bob before his inbox is checked.
	Run(50);
	EXPECT_TRUE(bob.inbox.empty()) << "the joined player hears nothing of rejections";
	EXPECT_EQ(Log(), logBefore);
	EXPECT_EQ(PingReply(), replyBefore);
}

TEST_F(JoinTest, PendingRestartIsAnnouncedToAllUnlessTheVersionIsWrong)
{
	StartServer();
	CTestClient &bob = Join("Bob");
	std::string logBefore = Log();
	// A pending restart set straight on the net game; the cases show it takes the place of the
	// name checks but not of the version check.
	g_netGame->restartPending = 1;
	g_netGame->restartTime = RakNet::GetTime();

	struct Case
	{
		const char *label;
		uint32_t version;
		const char *name;
		const char *answer;
		bool toAll;
	} cases[] = {
	    {"bad name", kVersion, "x", Calls::InternalRestartTheGame::kName, true},
	    {"good name", kVersion, "Carl", Calls::InternalRestartTheGame::kName, true},
	    {"wrong version", kVersion + 1, "x", Calls::InvalidVersion::kName, false},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.label);
		CTestClient &joiner = Connect();
		ASSERT_TRUE(joiner.client.JoinVersion(c.version, c.name));
		ExpectRejected(joiner, c.answer);
		if (c.toAll)
		{
			std::optional<CClientEvent> notice = AwaitRpc(bob, Calls::InternalRestartTheGame::kName);
			ASSERT_TRUE(notice.has_value());
			EXPECT_EQ(notice->bits, 0u);
		}
		// The extra run shows the restart notice reaches Bob once per join; clearing keeps a
		// failed case from spilling into the next.
		Run(30);
		EXPECT_TRUE(bob.inbox.empty());
		bob.inbox.clear();
	}
	g_netGame->restartPending = 0;
	EXPECT_EQ(PresentCount(), 1);
	EXPECT_EQ(Log(), logBefore);
}

// Main.lua's handler runs after the download: what it sends arrives after
// "DownloadComplete", and its log line follows the join line.
TEST_F(JoinTest, EmptyWorldDownloadThenReplyThenScriptEvent)
{
	// Constructed before StartServer and before the test writes the globals, so the values put
	// back are those from before this test.
	CWorldValuesGuard guard;
	// The handler's setMaxPlayers(32) reaches the client as ServerSetMaxPlayers after
	// DownloadComplete, even though the server already started with 32.
	StartServer("function onPlayerConnect(id)\n"
	            "  outputConsole(\"onPlayerConnect \" .. id)\n"
	            "  setMaxPlayers(32)\n"
	            "end\n",
	            32);
	// High bytes set on purpose, so that the low-byte-only encoding in InitialConnection shows.
	g_weather = 0x0107;
	g_ammunationsEnabled = 0x0101;
	g_staticInitialWantedLevel = 1;
	std::string logBefore = Log();

	CTestClient &ann = Connect();
	std::vector<CClientEvent> download = JoinAndDownload(ann, "Ann");
	// An empty world sends no pool calls at all: only the initial connection, the four shop calls
	// and the end marker.
	ASSERT_EQ(Names(download),
	          (std::vector<std::string>{Calls::InitialConnection::kName, Calls::AmmunationData::kName,
	                                    Calls::AmmunationData::kName, Calls::AmmunationData::kName,
	                                    Calls::AmmunationData::kName, Calls::DownloadComplete::kName}));
	ExpectInitialConnection(download[0], 0, 32, {0, 0, 0, 0, 0, 0, 0});
	ExpectShops(download, 1);
	EXPECT_EQ(download[5].bits, 0u);

	// The built-in first offer of shop 0.
	auto shop0 = Reader(download[1]);
	// A second pass over the call ExpectShops already checked, pinning the built-in first offer of
	// shop 0 independently of g_ammunation.
	EXPECT_EQ(Cu8(*shop0), 0);
	EXPECT_EQ(Cu8(*shop0), 17);
	EXPECT_EQ(Cu32(*shop0), 500u);
	EXPECT_EQ(Cu32(*shop0), 10000u);

	std::optional<CClientEvent> fromScript = AwaitRpc(ann, Calls::ServerSetMaxPlayers::kName);
	ASSERT_TRUE(fromScript.has_value());
	// Only the log written since logBefore is compared: the join line, then the script's console
	// line, each ending in a carriage return.
	EXPECT_EQ(Unstamped(Log().substr(logBefore.size())),
	          "[STAMP] [JOIN] Ann has joined the server. [127.0.0.1]\r[STAMP] [CONSOLE] onPlayerConnect 0\r");
	// The reply lists the player count 1, the maximum 32 and each player as @name#id.
	EXPECT_EQ(PingReply(), "0,YOX (Release RC1) Server P1,1,32,YOX Default Mode,@Ann#0");
	ASSERT_TRUE(g_netGame->playerPool->IsPresent(0));
	EXPECT_STREQ(g_netGame->playerPool->GetName(0), "Ann");
	// joined is a packed field, so it goes through Copy.
	EXPECT_EQ(Copy(Player(0)->joined), 1);
}

namespace
{

// A world with gaps, so that slot order and the counts show.
void FillWorld()
{
	// Records are written straight into chosen slots, leaving gaps, while the Add calls fill slot
	// 0, so the download shows both slot order and counts.
	g_globalMarkers->records[3] = MarkerRecord{MARKER_CHECKPOINT, 0, 0, 0, 1.5f, -2.5f, 3.25f, 4.0f};
	g_globalMarkers->records[7] = MarkerRecord{MARKER_CORONA, 10, 20, 30, -100.0f, 200.0f, -0.5f, CORONA_RADIUS};
	ASSERT_EQ(g_globalPickups->AddWeapon(22, 50, 1.0f, 2.0f, 3.0f), 1);
	g_globalPickups->records[42] = PickupRecord{PICKUP_CASH, 0, 0, 5000, -1.0f, -2.0f, -3.0f};
	g_globalObjects->Add(1337, 10.0f, 20.0f, 30.0f, 0.5f, 1.5f, 2.5f, 3);
	g_globalObjects->records[999] = ObjectRecord{4000, -1.0f, -2.0f, -3.0f, 0, 0, 90.0f, 0};
	g_globalIcons->records[5] = IconRecord{1, 1, 2, 30, 5.0f, 6.0f, 7.0f, 255, 128, 0, 200, 1};
	ASSERT_EQ(g_staticActors->Add(7, 1.0f, 2.0f, 3.0f, 180.0f, 1), 0);
	g_staticActors->records[99] = StaticActorRecord{99, -5.0f, -6.0f, -7.0f, 0, 4, 0, "Guard"};
	ASSERT_EQ(g_spawnClasses->AddClass("Cops", 1, 2, 3, 1, 2, 3, 4, 5, 6, 7, 4), 0);
	ASSERT_EQ(g_spawnClasses->AddMember(0, 100, 1, 2, 3, 4, 1, 10, 2, 20, 3, 30), 0);
	// Class 9 gets class 0's bytes whole, so its SpawnData must equal class 0's and the spawn
	// count becomes 2.
	g_spawnClasses->classes[9] = g_spawnClasses->classes[0];
	CVehiclePool *vehicles = g_netGame->vehiclePool;
	ASSERT_EQ(vehicles->New(130, 1.0f, 2.0f, 3.0f, 90.0f, 4, 5), 1);
	// The expectations show vehicles numbered from 1 in creation order; deleting 2 leaves ids 1
	// and 3, a gap in the vehicle pool.
	ASSERT_EQ(vehicles->New(131, 0, 0, 0, 0, 0, 0), 1);
	ASSERT_EQ(vehicles->New(236, -10.0f, -20.0f, -30.0f, 270.0f, 126, 127), 1);
	ASSERT_EQ(vehicles->Delete(2), 1);
	// Vehicle 3's current state is moved away from its spawn state, so the download shows both
	// sets of fields apart.
	CVehicle *moved = vehicles->Get(3);
	moved->x = 11.0f;
	moved->y = 22.0f;
	moved->z = 33.0f;
	moved->angle = 45.0f;
	moved->color1 = 1;
	moved->color2 = 2;
	moved->health = 350.0f;
	moved->locked = 1;
}

// Markers go field by field, not as raw records: cu8 slot, type and colour as cu8, then x, y, z
// and radius as plain floats.
void ExpectMarker(CClientEvent &e, uint8_t slot, const MarkerRecord &m)
{
	ASSERT_EQ(e.rpcName, Calls::MarkerData::kName);
	auto s = Fields(e);
	EXPECT_EQ(Cu8(*s), slot);
	EXPECT_EQ(Cu8(*s), Copy(m.type));
	EXPECT_EQ(Cu8(*s), Copy(m.red));
	EXPECT_EQ(Cu8(*s), Copy(m.green));
	EXPECT_EQ(Cu8(*s), Copy(m.blue));
	EXPECT_EQ(Plain<float>(*s), Copy(m.x));
	EXPECT_EQ(Plain<float>(*s), Copy(m.y));
	EXPECT_EQ(Plain<float>(*s), Copy(m.z));
	EXPECT_EQ(Plain<float>(*s), Copy(m.radius));
	ExpectFullyRead(*s);
}

// A slot in the given notation, then the whole record as raw bytes.
enum ESlotField
{
	// The notation of the slot field that precedes a raw record; per the filled-world test pickups
	// and actors use cu16, objects a plain u32, icons cu32 and spawn classes cu8.
	SLOT_CU8,
	SLOT_CU16,
	SLOT_CU32,
	SLOT_U32
};

// After the slot comes the whole record byte for byte, compared with RawOf, then nothing more.
template <class Record>
void ExpectRaw(CClientEvent &e, const char *name, ESlotField field, uint32_t slot, const Record &record)
{
	ASSERT_EQ(e.rpcName, name);
	auto s = Fields(e);
	switch (field)
	{
	case SLOT_CU8:
		EXPECT_EQ(Cu8(*s), slot);
		break;
	case SLOT_CU16:
		EXPECT_EQ(Cu16(*s), slot);
		break;
	case SLOT_CU32:
		EXPECT_EQ(Cu32(*s), slot);
		break;
	case SLOT_U32:
		EXPECT_EQ(Plain<uint32_t>(*s), slot);
		break;
	}
	EXPECT_EQ(Bytes(*s, sizeof(Record)), RawOf(record));
	ExpectFullyRead(*s);
}

// An ordinary struct, not a wire record: it holds the expected fields in the order VehicleData
// carries them, spawn state, then current state, then the lock.
struct SVehicleFields
{
	uint32_t id, model;
	float spawnX, spawnY, spawnZ, spawnAngle;
	uint8_t spawnColor1, spawnColor2;
	float spawnHealth, x, y, z, angle;
	uint8_t color1, color2;
	float health;
	uint8_t locked;
};

// Id and model are cu32, positions, angles and health plain floats, colours and lock cu8.
void ExpectVehicle(CClientEvent &e, const SVehicleFields &v)
{
	ASSERT_EQ(e.rpcName, Calls::VehicleData::kName);
	auto s = Fields(e);
	EXPECT_EQ(Cu32(*s), v.id);
	EXPECT_EQ(Cu32(*s), v.model);
	EXPECT_EQ(Plain<float>(*s), v.spawnX);
	EXPECT_EQ(Plain<float>(*s), v.spawnY);
	EXPECT_EQ(Plain<float>(*s), v.spawnZ);
	EXPECT_EQ(Plain<float>(*s), v.spawnAngle);
	EXPECT_EQ(Cu8(*s), v.spawnColor1);
	EXPECT_EQ(Cu8(*s), v.spawnColor2);
	EXPECT_EQ(Plain<float>(*s), v.spawnHealth);
	EXPECT_EQ(Plain<float>(*s), v.x);
	EXPECT_EQ(Plain<float>(*s), v.y);
	EXPECT_EQ(Plain<float>(*s), v.z);
	EXPECT_EQ(Plain<float>(*s), v.angle);
	EXPECT_EQ(Cu8(*s), v.color1);
	EXPECT_EQ(Cu8(*s), v.color2);
	EXPECT_EQ(Plain<float>(*s), v.health);
	EXPECT_EQ(Cu8(*s), v.locked);
	ExpectFullyRead(*s);
}

} // namespace

TEST_F(JoinTest, FilledWorldDownloadInSlotOrderWithCounts)
{
	StartServer();
	FillWorld();
	// ASSERT failures inside FillWorld only return from FillWorld, so the test has to stop here
	// itself.
	if (HasFatalFailure())
		return;

	CTestClient &ann = Connect();
	std::vector<CClientEvent> d = JoinAndDownload(ann, "Ann");
	// Pools go in a fixed order, each pool's used slots ascending, with the shop calls between
	// pickups and objects.
	const std::vector<std::string> expected = {
	    Calls::InitialConnection::kName, Calls::MarkerData::kName,     Calls::MarkerData::kName,
	    Calls::PickupData::kName,        Calls::PickupData::kName,     Calls::AmmunationData::kName,
	    Calls::AmmunationData::kName,    Calls::AmmunationData::kName, Calls::AmmunationData::kName,
	    Calls::ObjectData::kName,        Calls::ObjectData::kName,     Calls::IconData::kName,
	    Calls::ActorData::kName,         Calls::ActorData::kName,      Calls::SpawnData::kName,
	    Calls::SpawnData::kName,         Calls::VehicleData::kName,    Calls::VehicleData::kName,
	    Calls::DownloadComplete::kName};
	ASSERT_EQ(Names(d), expected);

	// Counts per pool in InitialConnection order: 2 markers, 2 pickups, 2 objects, 1 icon, 2
	// actors, 2 spawn classes, 2 vehicles; 50 is StartServer's default maximum.
	ExpectInitialConnection(d[0], 0, 50, {2, 2, 2, 1, 2, 2, 2});
	ExpectMarker(d[1], 3, MarkerRecord{MARKER_CHECKPOINT, 0, 0, 0, 1.5f, -2.5f, 3.25f, 4.0f});
	ExpectMarker(d[2], 7, MarkerRecord{MARKER_CORONA, 10, 20, 30, -100.0f, 200.0f, -0.5f, CORONA_RADIUS});
	ExpectRaw(d[3], Calls::PickupData::kName, SLOT_CU16, 0,
	          PickupRecord{PICKUP_WEAPON, WEAPON_PICKUP_TYPE, 22, 50, 1.0f, 2.0f, 3.0f});
	ExpectRaw(d[4], Calls::PickupData::kName, SLOT_CU16, 42,
	          PickupRecord{PICKUP_CASH, 0, 0, 5000, -1.0f, -2.0f, -3.0f});
	ExpectShops(d, 5);
	ExpectRaw(d[9], Calls::ObjectData::kName, SLOT_U32, 0,
	          ObjectRecord{1337, 10.0f, 20.0f, 30.0f, 0.5f, 1.5f, 2.5f, 3});
	ExpectRaw(d[10], Calls::ObjectData::kName, SLOT_U32, 999, ObjectRecord{4000, -1.0f, -2.0f, -3.0f, 0, 0, 90.0f, 0});
	ExpectRaw(d[11], Calls::IconData::kName, SLOT_CU32, 5,
	          IconRecord{1, 1, 2, 30, 5.0f, 6.0f, 7.0f, 255, 128, 0, 200, 1});
	ExpectRaw(d[12], Calls::ActorData::kName, SLOT_CU16, 0, StaticActorRecord{7, 1.0f, 2.0f, 3.0f, 180.0f, 0, 1, ""});
	ExpectRaw(d[13], Calls::ActorData::kName, SLOT_CU16, 99,
	          StaticActorRecord{99, -5.0f, -6.0f, -7.0f, 0, 4, 0, "Guard"});
	ExpectRaw(d[14], Calls::SpawnData::kName, SLOT_CU8, 0, g_spawnClasses->classes[0]);
	ExpectRaw(d[15], Calls::SpawnData::kName, SLOT_CU8, 9, g_spawnClasses->classes[9]);
	// Vehicle 1 never moved, so its current fields repeat its spawn fields, with 1000 health in
	// both.
	ExpectVehicle(d[16], {1, 130, 1.0f, 2.0f, 3.0f, 90.0f, 4, 5, 1000.0f, 1.0f, 2.0f, 3.0f, 90.0f, 4, 5, 1000.0f, 0});
	ExpectVehicle(d[17], {3, 236, -10.0f, -20.0f, -30.0f, 270.0f, 126, 127, 1000.0f, 11.0f, 22.0f, 33.0f, 45.0f, 1, 2,
	                      350.0f, 1});

	// The class went whole, its one member included.
	SpawnClassRecord spawnClass = g_spawnClasses->classes[0];
	// These show the byte comparison covered a real class with a member, not an empty record.
	EXPECT_EQ(Copy(spawnClass.used), 1);
	EXPECT_EQ(Copy(spawnClass.members[0].skin), 100);
}

TEST_F(JoinTest, OtherPlayersAreAnnouncedAndListedSpawnOnlyWhenSpawned)
{
	StartServer();
	CTestClient &ann = Join("Ann");

	CTestClient &bob = Connect();
	// Bob's download lists Ann as PlayerData before the end marker; Ann learns of Bob through
	// PlayerConnect.
	std::vector<CClientEvent> bobs = JoinAndDownload(bob, "Bob");
	ASSERT_EQ(Names(bobs), (std::vector<std::string>{Calls::InitialConnection::kName, Calls::AmmunationData::kName,
	                                                 Calls::AmmunationData::kName, Calls::AmmunationData::kName,
	                                                 Calls::AmmunationData::kName, Calls::PlayerData::kName,
	                                                 Calls::DownloadComplete::kName}));
	ExpectInitialConnection(bobs[0], 1, 50, {0, 0, 0, 0, 0, 0, 0});
	{
		auto s = Reader(bobs[5]);
		EXPECT_EQ(Cu8(*s), 0);
		// The name goes as a cu8 length then raw bytes, with no terminator.
		EXPECT_EQ(Cu8(*s), 3);
		EXPECT_EQ(Bytes(*s, 3), (std::vector<unsigned char>{'A', 'n', 'n'}));
		ExpectFullyRead(*s);
	}
	std::optional<CClientEvent> connect = AwaitRpc(ann, Calls::PlayerConnect::kName);
	ASSERT_TRUE(connect.has_value());
	{
		auto s = Reader(*connect);
		EXPECT_EQ(Cu8(*s), 1);
		EXPECT_EQ(Cu8(*s), 3);
		EXPECT_EQ(Bytes(*s, 3), (std::vector<unsigned char>{'B', 'o', 'b'}));
		ExpectFullyRead(*s);
	}

	// Ann has spawned, Bob has not: Carl learns where Ann stands only.
	CPlayer *annRecord = Player(0);
	// Ann's record is marked spawned in place, so Carl's download must add a NewSpawn for her
	// after both PlayerData calls, and none for Bob.
	annRecord->spawned = 1;
	annRecord->x = 1.0f;
	annRecord->y = -2.0f;
	annRecord->z = 3.5f;
	annRecord->angle = 90.0f;
	annRecord->skin = 300;
	CTestClient &carl = Connect();
	std::vector<CClientEvent> carls = JoinAndDownload(carl, "Carl");
	ASSERT_EQ(Names(carls), (std::vector<std::string>{Calls::InitialConnection::kName, Calls::AmmunationData::kName,
	                                                  Calls::AmmunationData::kName, Calls::AmmunationData::kName,
	                                                  Calls::AmmunationData::kName, Calls::PlayerData::kName,
	                                                  Calls::PlayerData::kName, Calls::NewSpawn::kName,
	                                                  Calls::DownloadComplete::kName}));
	ExpectInitialConnection(carls[0], 2, 50, {0, 0, 0, 0, 0, 0, 0});
	EXPECT_EQ(Cu8(*Reader(carls[5])), 0);
	EXPECT_EQ(Cu8(*Reader(carls[6])), 1);
	auto spawn = Reader(carls[7]);
	EXPECT_EQ(Cu8(*spawn), 0);
	EXPECT_EQ(Plain<float>(*spawn), 1.0f);
	EXPECT_EQ(Plain<float>(*spawn), -2.0f);
	EXPECT_EQ(Plain<float>(*spawn), 3.5f);
	EXPECT_EQ(Plain<float>(*spawn), 90.0f);
	// The cu8 carries only the low byte of skin 300: 300 − 256 = 44.
	EXPECT_EQ(Cu8(*spawn), 44);
	ExpectFullyRead(*spawn);

	// Ann's notice about Bob was taken earlier, so these are the notices about Carl.
	EXPECT_TRUE(AwaitRpc(ann, Calls::PlayerConnect::kName).has_value());
	EXPECT_TRUE(AwaitRpc(bob, Calls::PlayerConnect::kName).has_value());
	Run(50);
	// Spawned Ann also gets the game clock, a raw message.
	EXPECT_EQ(Calls(ann), 0u);
	EXPECT_EQ(Calls(bob), 0u);
	EXPECT_EQ(PingReply(), "0,YOX (Release RC1) Server P1,3,50,YOX Default Mode,@Ann#0@Bob#1@Carl#2");
}

TEST_F(JoinTest, SecondJoinOnAJoinedConnectionChangesNothing)
{
	StartServer();
	CTestClient &ann = Join("Ann");
	CTestClient &bob = Join("Bob");
	// Takes Ann's notice about Bob so both inboxes start the cases empty.
	AwaitRpc(ann, Calls::PlayerConnect::kName);
	std::string logBefore = Log();
	std::string replyBefore = PingReply();

	struct Case
	{
		const char *label;
		uint32_t version;
		const char *name;
	} cases[] = {
	    {"another name", kVersion, "Dave"},
	    {"the same name", kVersion, "Ann"},
	    {"a bad name", kVersion, "x"},
	    {"a wrong version", 0, "Dave"},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.label);
		// JoinVersion sends any version on Ann's already joined connection; every case must go
		// unanswered and leave her connected.
		ASSERT_TRUE(ann.client.JoinVersion(c.version, c.name));
		Run(100);
		EXPECT_TRUE(ann.inbox.empty());
		EXPECT_TRUE(bob.inbox.empty());
		// Cleared so a failure in one case does not carry into the next.
		ann.inbox.clear();
		bob.inbox.clear();
	}
	Run(50);
	EXPECT_TRUE(ann.inbox.empty()) << "still connected, nothing sent";
	EXPECT_EQ(Log(), logBefore);
	EXPECT_EQ(PingReply(), replyBefore);
	EXPECT_EQ(PresentCount(), 2);
	EXPECT_STREQ(g_netGame->playerPool->GetName(0), "Ann");

	// Ann's connection is open: she hears of the next player.
	Join("Carl");
	// Shows Ann is still a connected player who receives announcements.
	EXPECT_TRUE(AwaitRpc(ann, Calls::PlayerConnect::kName).has_value());
}

// A rejected connection waits for its close; joining on it meanwhile would
// leave a player whose connection then goes without a leave.
TEST_F(JoinTest, RejectedConnectionCannotJoinWhileItsCloseWaits)
{
	StartServer();
	CTestClient &bob = Join("Bob");
	std::string logBefore = Log();

	CTestClient &joiner = Connect();
	// Both joins are sent before any step: "bob" is refused as in use, and "Carl" arrives while
	// the close waits; ExpectRejected's single-answer check proves Carl got no download.
	ASSERT_TRUE(joiner.client.Join("bob"));
	ASSERT_TRUE(joiner.client.Join("Carl"));
	ExpectRejected(joiner, Calls::InvalidName::kName);
	EXPECT_EQ(PresentCount(), 1);
	EXPECT_EQ(Log(), logBefore);
	Run(50);
	EXPECT_TRUE(bob.inbox.empty());
}

// Only a connection index that is a player id may hold a player; any other
// sender is closed like a rejection, and asking again changes nothing.
TEST_F(JoinTest, SenderWithoutAPlayerIndexIsClosed)
{
	StartServer();
	CTestClient &ann = Join("Ann");
	std::string logBefore = Log();

	SPayload payload = JoinPayload(kVersion, "Zed");
	// The handler is called directly with forged parameters; zero-initialising leaves every field
	// the test does not set empty.
	RPCParameters params = {};
	params.input = payload.bytes.data();
	params.numberOfBitsOfData = payload.bits;
	ASSERT_TRUE(params.sender.SetBinaryAddress("127.0.0.1:9"));
	params.recipient = g_netGame->rakPeer;
	params.functionName = Calls::ClientJoin::kName;
	// The sender has no connection at all, so it has no index that could be a player id.
	ASSERT_EQ(g_netGame->rakPeer->GetIndexFromSystemAddress(params.sender), -1);

	ClientJoin(&params);
	EXPECT_TRUE(IsClosePending(params.sender));
	// A second call while the close is already pending; after the run nothing is pending and
	// nothing else changed.
	ClientJoin(&params);
	Run(100);
	EXPECT_FALSE(IsClosePending(params.sender));
	EXPECT_EQ(PresentCount(), 1);
	EXPECT_EQ(Log(), logBefore);
	EXPECT_TRUE(ann.inbox.empty());
}

// Rejections close later instead of holding up the main loop: while twenty
// of them are handled, every server step stays short and a good join that
// arrives behind them completes at once.
TEST_F(JoinTest, BurstOfRejectedJoinsDoesNotStallTheServer)
{
	StartServer();
	Join("Ann");
	const int kBurst = 20;
	std::vector<CTestClient *> bad;
	for (int i = 0; i < kBurst; i++)
		bad.push_back(&Connect());
	CTestClient &zoe = Connect();

	for (CTestClient *c : bad)
		ASSERT_TRUE(c->client.JoinVersion(0, "Bad"));
	ASSERT_TRUE(zoe.client.Join("Zoe"));
	Clock::time_point sent = Clock::now();

	// The loop steps by hand so that only the time spent in Process is summed into inProcess.
	Clock::duration inProcess{};
	std::optional<Clock::time_point> zoeDone;
	int lost = 0;
	auto end = sent + std::chrono::seconds(5);
	// Ends when Zoe's download finished and every bad client lost its connection, or after 5 s;
	// each loss comes only after the client time-out, so the loop runs at least about a second.
	while ((!zoeDone || lost < kBurst) && Clock::now() < end)
	{
		Clock::time_point before = Clock::now();
		g_netGame->Process();
		inProcess += Clock::now() - before;
		g_timers->Process();
		for (auto &c : clients)
			for (CClientEvent &e : c->client.Poll())
				c->inbox.push_back(e);
		for (const CClientEvent &e : zoe.inbox)
			if (!zoeDone && e.kind == CClientEvent::kRpc && e.rpcName == Calls::DownloadComplete::kName)
				zoeDone = e.time;
		// Recounted from scratch each pass, because the inboxes keep every event.
		lost = 0;
		for (CTestClient *c : bad)
			for (const CClientEvent &e : c->inbox)
				lost += e.kind == CClientEvent::kLost ? 1 : 0;
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
	ASSERT_TRUE(zoeDone.has_value());
	EXPECT_EQ(lost, kBurst);
	// Sleeping 50 ms per rejection would take a whole second here.
	EXPECT_LT(Millis(*zoeDone - sent), 500);
	EXPECT_LT(Millis(inProcess), 400);
	// Each bad join is answered, and gets no download. Zoe's join may be
	// handled before a bad one that was sent earlier from another socket: its
	// announcement reaches every connection, so it may come first.
	for (CTestClient *c : bad)
	{
		int answers = 0, downloads = 0;
		for (const CClientEvent &e : c->inbox)
		{
			answers += e.rpcName == Calls::InvalidVersion::kName;
			downloads += e.rpcName == Calls::InitialConnection::kName;
		}
		EXPECT_EQ(answers, 1);
		EXPECT_EQ(downloads, 0);
	}
}

// Connections that are accepted and never join would fill the server for
// good: each has 10 s from its accept, by the program's clock; a player who
// joined in time stays.
TEST_F(JoinTest, ConnectionThatHasNotJoinedTenSecondsAfterItsAcceptIsClosed)
{
	StartServer();
	// The fake clock starts at the real time and is set before the joins, so both accepts are
	// stamped on it; it moves only when the test adds to it.
	g_fakeNow = RakNet::GetTime();
	RakNet::SetTimeSource(&FakeNow);
	CTestClient &ann = Join("Ann");
	CTestClient &idle = Connect();
	Run(100);
	// Ann holds index 0, so the idle connection is index 1.
	const int idleIndex = 1;
	ASSERT_NE(g_netGame->rakPeer->GetSystemAddressFromIndex(idleIndex), UNASSIGNED_SYSTEM_ADDRESS);

	// 9800 ms after the accept, under the 10 s limit; Run advances only real time, so the fake
	// clock stays there during the 300 ms run.
	g_fakeNow += 9800;
	Run(300);
	EXPECT_NE(g_netGame->rakPeer->GetSystemAddressFromIndex(idleIndex), UNASSIGNED_SYSTEM_ADDRESS)
	    << "closed before its 10 s";

	// Now 10 200 ms after the accept, past the limit: the idle connection is closed, and the
	// client sees a disconnection rather than a time-out loss.
	g_fakeNow += 400;
	EXPECT_TRUE(AwaitKind(idle, CClientEvent::kDisconnected).has_value());
	EXPECT_EQ(g_netGame->rakPeer->GetSystemAddressFromIndex(idleIndex), UNASSIGNED_SYSTEM_ADDRESS);
	EXPECT_TRUE(g_netGame->playerPool->IsPresent(0));
	// Ann, who joined in time, gets no disconnection within 300 ms and stays present.
	EXPECT_FALSE(AwaitKind(ann, CClientEvent::kDisconnected, 300).has_value());
}
