// Synchronisation messages: who receives the relays, what they carry, what
// the server keeps, and the game clock.
#include <atomic>
#include <cmath>
#include <limits>

#include "PlayersFixture.h"
#include "net/MessageIdentifiers.h"

namespace
{

// Builds driver messages, computes the vectors the server will decode from them, and decodes
// driver relays field by field.
class SyncTest : public PlayersTest
{
protected:
	// Sends a driver message with these values and the given vehicle id.
	struct CDriver
	{
		uint16_t vehicleId;
		uint8_t tires[4];
		uint8_t color1, color2, armour;
		uint16_t health, vehicleHealth;
		// speed, heading and firstZ form the first vector written after the fixed fields; in the
		// relay its first component is replaced by the vehicle health.
		float speed, heading, firstZ;
		float x, y, z;
	};

	// Writes the message id byte and then the fields compressed, in the order ReadDriverRelay
	// reads them back, except the sender id the server adds. The constants fill fields the tests
	// only check are passed through unchanged.
	static void WriteDriver(RakNet::BitStream &out, const CDriver &d)
	{
		out.Write(uint8_t(ID_VEHICLE_SYNC));
		out.WriteCompressed(d.vehicleId);
		out.WriteCompressed(uint16_t(0x1234));
		out.WriteCompressed(uint32_t(0x89ABCDEF));
		for (uint8_t t : d.tires)
			out.WriteCompressed(t);
		out.WriteCompressed(uint8_t(0x42));
		out.WriteCompressed(d.color1);
		out.WriteCompressed(d.color2);
		out.WriteCompressed(d.armour);
		out.WriteCompressed(uint32_t(77));
		out.WriteCompressed(d.health);
		out.WriteCompressed(uint8_t(5));
		out.WriteCompressed(uint8_t(0xF0));
		out.WriteCompressed(d.vehicleHealth);
		// WriteVector does not keep floats exactly, which is why expected vectors come from a
		// round trip through SentVectors and the first vector is compared with a tolerance.
		out.WriteVector(d.speed, d.heading, d.firstZ);
		WriteLastVectors(out, d);
	}

	// Fields 18 to 21; the position is the third.
	static void WriteLastVectors(RakNet::BitStream &out, const CDriver &d)
	{
		out.WriteVector(1.0f, 2.0f, 3.0f);
		out.WriteVector(-4.0f, 0.5f, 0.0f);
		// The only vector of the four that depends on the CDriver; the server stores it as the
		// position.
		out.WriteVector(d.x, d.y, d.z);
		out.WriteVector(0.0f, 0.0f, 0.0f);
	}

	static std::vector<unsigned char> DriverMessage(const CDriver &d)
	{
		RakNet::BitStream out;
		WriteDriver(out, d);
		// Whole bytes, with the last one's unused bits as the BitStream left them.
		return std::vector<unsigned char>(out.GetData(), out.GetData() + out.GetNumberOfBytesUsed());
	}

	// Fields 18 to 21 as the server decodes them from the message.
	struct CVectors
	{
		float v[4][3];
	};
	// Writes the same four vectors and reads them back, giving exactly the floats the server
	// decodes, so later checks can use EXPECT_EQ.
	static CVectors SentVectors(const CDriver &d)
	{
		RakNet::BitStream out;
		WriteLastVectors(out, d);
		CVectors vectors;
		for (auto &v : vectors.v)
			out.ReadVector(v[0], v[1], v[2]);
		return vectors;
	}

	// A driver relay as a receiver decodes it.
	struct CDriverRelay
	{
		// id is the uncompressed message id byte; from is the sender's id, which the server adds
		// compressed.
		uint8_t id, from;
		uint16_t vehicleId, opaque2;
		uint32_t opaque3;
		uint8_t tires[4];
		uint8_t opaque8, color1, color2, armour;
		uint32_t opaque12;
		uint16_t health;
		uint8_t opaque14, opaque15;
		float first[3];
		float vectors[4][3];
	};
	// False when the relay is short or longer than its fields.
	static bool ReadDriverRelay(CClientEvent &e, CDriverRelay &r)
	{
		auto in = Reader(e);
		in->Read(r.id);
		in->ReadCompressed(r.from);
		in->ReadCompressed(r.vehicleId);
		in->ReadCompressed(r.opaque2);
		in->ReadCompressed(r.opaque3);
		for (uint8_t &t : r.tires)
			in->ReadCompressed(t);
		in->ReadCompressed(r.opaque8);
		in->ReadCompressed(r.color1);
		in->ReadCompressed(r.color2);
		in->ReadCompressed(r.armour);
		in->ReadCompressed(r.opaque12);
		in->ReadCompressed(r.health);
		in->ReadCompressed(r.opaque14);
		in->ReadCompressed(r.opaque15);
		in->ReadVector(r.first[0], r.first[1], r.first[2]);
		for (auto &v : r.vectors)
			in->ReadVector(v[0], v[1], v[2]);
		// Up to 7 unread bits may remain, because the relay arrives in whole bytes and its last
		// byte may be padding.
		return !in->ReadFailed() && in->GetNumberOfUnreadBits() < 8;
	}

	static CDriver SampleDriver(uint16_t vehicleId)
	{
		// In order: vehicle id; tyres 1, 0, 1, 1; colours 3 and 126; armour 40; health 87; vehicle
		// health 850; then speed 1.25, heading 1.5 and firstZ 0.25; then the position 12.5,
		// -40.75, 9.
		return {vehicleId, {1, 0, 1, 1}, 3, 126, 40, 87, 850, 1.25f, 1.5f, 0.25f, 12.5f, -40.75f, 9.0f};
	}
};

} // namespace

TEST_F(SyncTest, OnFootRelayReachesOtherSpawnedPlayersWithinRangeExactly)
{
	StartServer();
	CTestPlayer sender = AddPlayer("Sender");
	CTestPlayer near = AddPlayer("Near");
	CTestPlayer edge = AddPlayer("Edge");
	CTestPlayer unspawned = AddPlayer("Unspawned");
	Spawn(sender, 100.0f, 100.0f);
	Spawn(near, 150.0f, 150.0f);
	Spawn(edge, -99.9f, 100.0f); // 199.9 units, measured as 199
	// Placed on the sender but never spawned, so being in range alone does not earn a relay.
	Player(unspawned.id)->x = 100.0f;
	Player(unspawned.id)->y = 100.0f;
	Run(100);
	// Cleared so only relays of the message below are counted.
	for (auto &c : clients)
		c->inbox.clear();

	std::vector<unsigned char> record = OnFootRecord({100.0f, 100.0f, 5.0f, 0.25f, 90, 10, 24, 1});
	ASSERT_TRUE(SendRaw(sender, Message(ID_ONFOOT_SYNC, record)));
	for (CTestPlayer *receiver : {&near, &edge})
	{
		auto relay = AwaitRaw(receiver->client, ID_ONFOOT_SYNC);
		ASSERT_TRUE(relay.has_value()) << int(receiver->id);
		ExpectRecordRelay(*relay, ID_ONFOOT_SYNC, sender.id, record);
	}
	// Gives any relay to the sender or the unspawned player time to arrive before their inboxes
	// are checked.
	Run(200);
	EXPECT_TRUE(TakeRaw(sender.client, ID_ONFOOT_SYNC).empty()) << "the sender";
	EXPECT_TRUE(TakeRaw(unspawned.client, ID_ONFOOT_SYNC).empty()) << "an unspawned player";
}

TEST_F(SyncTest, FarPlayersReceiveAboutOneRelayInEight)
{
	StartServer();
	CTestPlayer sender = AddPlayer("Sender");
	CTestPlayer near = AddPlayer("Near");
	CTestPlayer atLimit = AddPlayer("AtLimit");
	CTestPlayer far = AddPlayer("Far");
	CTestPlayer broken = AddPlayer("Broken");
	Spawn(sender, 0.0f, 0.0f);
	Spawn(near, 10.0f, 10.0f);
	// Exactly 200 units counts as far, while 199.9 in the test above counted as near.
	Spawn(atLimit, 200.0f, 0.0f);
	Spawn(far, 1.0e6f, 0.0f);
	// A NaN position and one a million units out are both treated as far.
	Spawn(broken, std::numeric_limits<float>::quiet_NaN(), 0.0f);
	Run(100);
	for (auto &c : clients)
		c->inbox.clear();

	// One at a time: a relay still waiting would be replaced by the next.
	const int kMessages = 240;
	size_t counts[4] = {};
	CTestPlayer *receivers[4] = {&near, &atLimit, &far, &broken};
	auto collect = [&] {
		for (int r = 0; r < 4; r++)
			counts[r] += TakeRaw(receivers[r]->client, ID_ONFOOT_SYNC).size();
	};
	for (int sent = 0; sent < kMessages; sent++)
	{
		ASSERT_TRUE(SendRaw(sender, OnFootAt(0.0f, 0.0f)));
		// The next message goes out only after the near player has the relay for this one.
		ASSERT_TRUE(StepUntil(
		    [&] {
			    collect();
			    return counts[0] > size_t(sent);
		    },
		    5000));
	}
	Run(200);
	collect();

	EXPECT_EQ(counts[0], size_t(kMessages)) << "near players receive every relay";
	const char *names[4] = {"", "exactly 200 units", "far", "non-finite position"};
	for (int r = 1; r < 4; r++)
	{
		// About 30 of 240; the bounds are 4 standard deviations out.
		EXPECT_GE(counts[r], 10u) << names[r];
		// With p = 1/8 the standard deviation is √(240 × 1/8 × 7/8) ≈ 5.1, so 30 ± 4 × 5.1 spans
		// about 9.5 to 50.5; the checks use 10 and 52.
		EXPECT_LE(counts[r], 52u) << names[r];
	}
}

TEST_F(SyncTest, OnFootMessageIsStored)
{
	StartServer();
	CTestPlayer sender = AddPlayer("Sender");
	struct Case
	{
		float heading;
		uint8_t health, armour, weapon, cellPhone;
	} cases[] = {{1.0f, 100, 50, 24, 1}, {0.0f, 0, 0, 0, 0}, {-3.14159f, 255, 255, 46, 2}, {6.2f, 1, 2, 3, 4}};
	float x = 10.0f;
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.heading);
		// A vehicle, seat and unspawned state are set before each message to show that an on-foot
		// message clears the first two and marks the player spawned.
		Player(sender.id)->vehicleId = 7;
		Player(sender.id)->seat = 2;
		Player(sender.id)->spawned = 0;
		// A new x for each message lets StepUntil tell when this message has been handled.
		x += 1.0f;
		std::vector<unsigned char> record =
		    OnFootRecord({x, -20.5f, 3.25f, c.heading, c.health, c.armour, c.weapon, c.cellPhone});
		ASSERT_TRUE(SendRaw(sender, Message(ID_ONFOOT_SYNC, record)));
		ASSERT_TRUE(StepUntil([&] { return Player(sender.id)->x == x; }));

		const CPlayer p = *Player(sender.id);
		EXPECT_EQ(float(p.y), -20.5f);
		EXPECT_EQ(float(p.z), 3.25f);
		// The heading is stored in degrees: 57.29577951308402 is 180/π, so a heading of 1.0 is
		// stored as about 57.2958.
		EXPECT_EQ(float(p.angle), float(double(c.heading) * 57.29577951308402));
		EXPECT_EQ(float(p.health), float(c.health));
		EXPECT_EQ(float(p.armour), float(c.armour));
		EXPECT_EQ(p.weapon, c.weapon);
		EXPECT_EQ(p.cellPhone, c.cellPhone);
		EXPECT_EQ(int32_t(p.vehicleId), 0);
		EXPECT_EQ(p.seat, 0);
		EXPECT_EQ(p.spawned, 1);
		// The raw record is kept byte for byte.
		EXPECT_EQ(std::memcmp(p.lastOnFootSync, record.data(), ONFOOT_SYNC_SIZE), 0);
	}
}

TEST_F(SyncTest, DriverRelayCarriesTheVehicleHealthInPlaceOfTheSpeed)
{
	StartServer();
	CTestPlayer driver = AddPlayer("Driver");
	CTestPlayer other = AddPlayer("Other");
	Spawn(driver, 0.0f, 0.0f);
	Spawn(other, 5.0f, 5.0f);
	CDriver d = SampleDriver(3);
	ASSERT_TRUE(SendRaw(driver, DriverMessage(d)));
	auto relay = AwaitRaw(other.client, ID_VEHICLE_SYNC);
	ASSERT_TRUE(relay.has_value());

	CDriverRelay r;
	// A relay with an extra vehicle-health field would leave 8 or more unread bits and fail here.
	ASSERT_TRUE(ReadDriverRelay(*relay, r)) << "no separate vehicle-health field";
	EXPECT_EQ(r.id, ID_VEHICLE_SYNC);
	EXPECT_EQ(r.from, driver.id);
	EXPECT_EQ(r.vehicleId, d.vehicleId);
	EXPECT_EQ(r.opaque2, 0x1234);
	EXPECT_EQ(r.opaque3, 0x89ABCDEFu);
	for (int i = 0; i < 4; i++)
		EXPECT_EQ(r.tires[i], d.tires[i]) << "tyre " << i;
	EXPECT_EQ(r.opaque8, 0x42);
	EXPECT_EQ(r.color1, d.color1);
	EXPECT_EQ(r.color2, d.color2);
	EXPECT_EQ(r.armour, d.armour);
	EXPECT_EQ(r.opaque12, 77u);
	EXPECT_EQ(r.health, d.health);
	EXPECT_EQ(r.opaque14, 5);
	EXPECT_EQ(r.opaque15, 0xF0);
	// The first vector now has a magnitude near 850, so its components are compared within 850 /
	// 16000 ≈ 0.053 each.
	float tolerance = float(d.vehicleHealth) / 16000.0f;
	EXPECT_NEAR(r.first[0], float(d.vehicleHealth), tolerance) << "the vehicle health, not the speed";
	EXPECT_NEAR(r.first[1], d.heading, tolerance);
	EXPECT_NEAR(r.first[2], d.firstZ, tolerance);
	// The last four vectors must match the sent ones exactly.
	CVectors sent = SentVectors(d);
	for (int v = 0; v < 4; v++)
		for (int k = 0; k < 3; k++)
			EXPECT_EQ(r.vectors[v][k], sent.v[v][k]) << "vector " << v << " exactly as sent";
}

TEST_F(SyncTest, DriverMessageStoresOnlyForAnExistingVehicle)
{
	StartServer();
	CTestPlayer driver = AddPlayer("Driver");
	CTestPlayer other = AddPlayer("Other");
	Spawn(driver, 0.0f, 0.0f);
	Spawn(other, 5.0f, 5.0f);
	// Both calls report success with 1; deleting the second leaves slot 1 in use and slot 2 empty.
	ASSERT_EQ(g_netGame->vehiclePool->New(130, 1.0f, 2.0f, 3.0f, 90.0f, 4, 5), 1);
	ASSERT_EQ(g_netGame->vehiclePool->New(131, 1.0f, 2.0f, 3.0f, 90.0f, 4, 5), 1);
	g_netGame->vehiclePool->Delete(2);

	struct Case
	{
		const char *what;
		uint16_t vehicleId;
	} refused[] = {{"id 0", 0},
	               {"id 500", 500},
	               {"an empty slot", 2},
	               {"-1 as 16 bits", 0xFFFF},
	               {"-499 as 16 bits", uint16_t(-499)}};
	for (const Case &c : refused)
	{
		SCOPED_TRACE(c.what);
		ASSERT_TRUE(SendRaw(driver, DriverMessage(SampleDriver(c.vehicleId))));
		// Every refused message is still relayed to the other player.
		ASSERT_TRUE(AwaitRaw(other.client, ID_VEHICLE_SYNC).has_value()) << "relayed all the same";
		const CPlayer p = *Player(driver.id);
		// Neither the driver nor vehicle 1 may take anything from a refused message.
		EXPECT_EQ(float(p.x), 0.0f);
		EXPECT_EQ(int32_t(p.vehicleId), 0);
		EXPECT_EQ(float(p.health), 0.0f);
		const CVehicle v = *g_netGame->vehiclePool->Get(1);
		EXPECT_EQ(float(v.x), 1.0f);
		EXPECT_EQ(v.used, 0);
		EXPECT_EQ(uint32_t(v.lastUseTime), 0u);
	}

	// Preset so the test can see that a driver message sets the seat to 0.
	Player(driver.id)->seat = 3;
	CDriver d = SampleDriver(1);
	ASSERT_TRUE(SendRaw(driver, DriverMessage(d)));
	ASSERT_TRUE(AwaitRaw(other.client, ID_VEHICLE_SYNC).has_value());
	CVectors sent = SentVectors(d);
	const float *position = sent.v[2];
	float x, y, z;
	{
		// Decodes the first vector as the server does: x becomes the received speed and y the
		// received heading.
		RakNet::BitStream first;
		first.WriteVector(d.speed, d.heading, d.firstZ);
		first.ReadVector(x, y, z);
	}
	const CPlayer p = *Player(driver.id);
	EXPECT_EQ(float(p.x), position[0]);
	EXPECT_EQ(float(p.y), position[1]);
	EXPECT_EQ(float(p.z), position[2]);
	EXPECT_EQ(int32_t(p.vehicleId), 1);
	EXPECT_EQ(p.seat, 0);
	EXPECT_EQ(float(p.health), float(d.health));
	EXPECT_EQ(float(p.armour), float(d.armour));
	// Unlike the on-foot heading, this one is stored without conversion to degrees.
	EXPECT_EQ(float(p.angle), y) << "the heading as received";
	const CVehicle v = *g_netGame->vehiclePool->Get(1);
	EXPECT_EQ(float(v.x), position[0]);
	EXPECT_EQ(float(v.y), position[1]);
	EXPECT_EQ(float(v.z), position[2]);
	EXPECT_EQ(float(v.angle), y);
	// The vehicle keeps the speed, even though the relay carries the health in its place.
	EXPECT_EQ(float(v.speed), x);
	EXPECT_EQ(float(v.health), float(d.vehicleHealth));
	EXPECT_EQ(v.color1, d.color1);
	EXPECT_EQ(v.color2, d.color2);
	for (int i = 0; i < 4; i++)
		EXPECT_EQ(v.tireState[i], d.tires[i]) << "tyre " << i;
	EXPECT_EQ(v.used, 1);
	EXPECT_NE(uint32_t(v.lastUseTime), 0u);
	// The use time is within 3 seconds of now.
	EXPECT_LE(RakNet::GetTime() - uint32_t(v.lastUseTime), 3000u);
}

TEST_F(SyncTest, PassengerTakesTheVehiclePosition)
{
	StartServer();
	CTestPlayer passenger = AddPlayer("Passenger");
	CTestPlayer other = AddPlayer("Other");
	Spawn(passenger, 0.0f, 0.0f);
	Spawn(other, 5.0f, 5.0f);
	ASSERT_EQ(g_netGame->vehiclePool->New(130, 1.0f, 2.0f, 3.0f, 90.0f, 4, 5), 1);
	CVehicle *vehicle = g_netGame->vehiclePool->Get(1);
	// Given a position distinct from the passenger's, so the stored passenger position can only
	// come from the vehicle.
	vehicle->x = 500.5f;
	vehicle->y = -60.25f;
	vehicle->z = 7.0f;

	struct Case
	{
		uint32_t vehicleId;
		bool stored;
	} cases[] = {{0, false}, {500, false}, {0x80000001u, false}, {1, true}};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.vehicleId);
		std::vector<unsigned char> record = Pattern(PASSENGER_SYNC_SIZE, 0x30);
		// Fields placed over the pattern: the seat byte at offset 0, the 16-bit health at 1, the
		// armour byte at 3 and the 32-bit vehicle id at 8.
		record[0] = 2;                // seat
		Put(record, 1, uint16_t(75)); // health
		record[3] = 40;               // armour
		Put(record, 8, c.vehicleId);
		ASSERT_TRUE(SendRaw(passenger, Message(ID_PASSENGER_SYNC, record)));
		auto relay = AwaitRaw(other.client, ID_PASSENGER_SYNC);
		ASSERT_TRUE(relay.has_value());
		// Relayed unchanged whether or not it was stored.
		ExpectRecordRelay(*relay, ID_PASSENGER_SYNC, passenger.id, record);

		const CPlayer p = *Player(passenger.id);
		const CVehicle v = *g_netGame->vehiclePool->Get(1);
		if (!c.stored)
		{
			EXPECT_EQ(int32_t(p.vehicleId), 0);
			EXPECT_EQ(float(p.x), 0.0f);
			EXPECT_EQ(v.used, 0);
			continue;
		}
		EXPECT_EQ(int32_t(p.vehicleId), 1);
		EXPECT_EQ(p.seat, 2);
		EXPECT_EQ(float(p.health), 75.0f);
		EXPECT_EQ(float(p.armour), 40.0f);
		EXPECT_EQ(float(p.x), 500.5f);
		EXPECT_EQ(float(p.y), -60.25f);
		EXPECT_EQ(float(p.z), 7.0f);
		EXPECT_EQ(v.used, 1);
		EXPECT_NE(uint32_t(v.lastUseTime), 0u);
	}
}

TEST_F(SyncTest, OpaqueRecordsAreRelayedUnchanged)
{
	StartServer();
	CTestPlayer sender = AddPlayer("Sender");
	CTestPlayer other = AddPlayer("Other");
	Spawn(sender, 0.0f, 0.0f);
	Spawn(other, 5.0f, 5.0f);
	struct Case
	{
		unsigned char messageId;
		unsigned int size;
	} cases[] = {{ID_SYNC_95, SYNC_95_SIZE}, {ID_SYNC_98, SYNC_98_SIZE}};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(int(c.messageId));
		std::vector<unsigned char> record = Pattern(c.size, c.messageId);
		ASSERT_TRUE(SendRaw(sender, Message(c.messageId, record)));
		auto relay = AwaitRaw(other.client, c.messageId);
		ASSERT_TRUE(relay.has_value());
		ExpectRecordRelay(*relay, c.messageId, sender.id, record);
	}
}

TEST_F(SyncTest, ShortMessagesRelayZerosAndReadNothingBeyond)
{
	StartServer();
	CTestPlayer sender = AddPlayer("Sender");
	CTestPlayer other = AddPlayer("Other");
	Spawn(sender, 0.0f, 0.0f);
	Spawn(other, 5.0f, 5.0f);
	struct Case
	{
		unsigned char messageId;
		unsigned int size;
	} fixed[] = {{ID_ONFOOT_SYNC, ONFOOT_SYNC_SIZE},
	             {ID_PASSENGER_SYNC, PASSENGER_SYNC_SIZE},
	             {ID_SYNC_95, SYNC_95_SIZE},
	             {ID_SYNC_98, SYNC_98_SIZE}};
	for (const Case &c : fixed)
		for (size_t length : {size_t(0), size_t(c.size - 1)})
		{
			SCOPED_TRACE(testing::Message() << int(c.messageId) << " with " << length << " bytes");
			ASSERT_TRUE(SendRaw(sender, Message(c.messageId, Pattern(length, 1))));
			auto relay = AwaitRaw(other.client, c.messageId);
			ASSERT_TRUE(relay.has_value());
			// A message of size - 1 bytes is relayed as a full record of zeros, not as its bytes
			// padded, so a short record is not partly read.
			ExpectRecordRelay(*relay, c.messageId, sender.id, std::vector<unsigned char>(c.size, 0));
		}

	// A driver message of one byte: every field is relayed as zero.
	ASSERT_TRUE(SendRaw(sender, {ID_VEHICLE_SYNC}));
	auto relay = AwaitRaw(other.client, ID_VEHICLE_SYNC);
	ASSERT_TRUE(relay.has_value());
	CDriverRelay r;
	ASSERT_TRUE(ReadDriverRelay(*relay, r));
	EXPECT_EQ(r.from, sender.id);
	// Every integer field and tyre must be zero, so their sum is zero.
	uint32_t sum = r.vehicleId + r.opaque2 + r.opaque3 + r.opaque8 + r.color1 + r.color2 + r.armour + r.opaque12 +
	               r.health + r.opaque14 + r.opaque15;
	for (uint8_t t : r.tires)
		sum += t;
	EXPECT_EQ(sum, 0u);
	EXPECT_EQ(r.first[0], 0.0f);
	for (auto &v : r.vectors)
		EXPECT_EQ(v[0] * v[0] + v[1] * v[1] + v[2] * v[2], 0.0f);
}

TEST_F(SyncTest, StatisticsAreStoredRelayedAndAnsweredWithThePing)
{
	StartServer();
	CTestPlayer sender = AddPlayer("Sender");
	CTestPlayer other = AddPlayer("Other");
	Spawn(sender, 0.0f, 0.0f);
	// Given a position but not spawned, so the first stats message has no one to relay to.
	Player(other.id)->x = 5.0f;
	// Team and score are preset because the relay takes them from the server's player, not from
	// the record.
	Player(sender.id)->team = 5;
	Player(sender.id)->score = -777;
	std::vector<unsigned char> record(PLAYER_STATS_SIZE);
	// The record: 32-bit cash at 0, interior, wanted level and skin at 4 to 6, and a 32-bit value
	// at 7 that is only passed on.
	Put(record, 0, int32_t(-1234));
	record[4] = 3;   // interior
	record[5] = 4;   // wanted level
	record[6] = 199; // skin
	Put(record, 7, uint32_t(0xA1B2C3D4));

	// Nobody to relay to: the sender still hears its ping.
	ASSERT_TRUE(SendRaw(sender, Message(ID_PLAYER_STATS, record)));
	auto ping = AwaitRaw(sender.client, ID_PLAYER_PING);
	ASSERT_TRUE(ping.has_value());
	auto in = Reader(*ping);
	uint8_t id = 0;
	uint32_t value = 0xFFFFFFFF;
	in->Read(id);
	in->ReadCompressed(value);
	EXPECT_FALSE(in->ReadFailed());
	// On loopback the reported ping is well under a second.
	EXPECT_LT(value, 1000u);
	EXPECT_LT(in->GetNumberOfUnreadBits(), 8u);
	const CPlayer p = *Player(sender.id);
	EXPECT_EQ(int32_t(p.cash), -1234);
	EXPECT_EQ(p.interior, 3);
	EXPECT_EQ(p.wantedLevel, 4);
	EXPECT_EQ(uint32_t(p.skin), 199u);

	Spawn(other, 5.0f, 5.0f);
	ASSERT_TRUE(SendRaw(sender, Message(ID_PLAYER_STATS, record)));
	auto relay = AwaitRaw(other.client, ID_PLAYER_STATS);
	ASSERT_TRUE(relay.has_value());
	in = Reader(*relay);
	uint8_t from = 0;
	int32_t cash = 0, score = 0;
	uint32_t relayedPing = 0xFFFFFFFF, opaque = 0;
	int8_t team = 0;
	// The relay: message id, sender id compressed, cash, ping, the passed-on value, team and
	// score.
	in->Read(id);
	in->ReadCompressed(from);
	in->Read(cash);
	in->Read(relayedPing);
	in->Read(opaque);
	in->Read(team);
	in->Read(score);
	EXPECT_FALSE(in->ReadFailed());
	EXPECT_EQ(from, sender.id);
	EXPECT_EQ(cash, -1234);
	EXPECT_LT(relayedPing, 1000u);
	EXPECT_EQ(opaque, 0xA1B2C3D4u);
	EXPECT_EQ(team, 5);
	EXPECT_EQ(score, -777);
	EXPECT_LT(in->GetNumberOfUnreadBits(), 8u) << "17 bytes after the sender";
	// The sender still gets its ping when a relay goes out.
	EXPECT_TRUE(AwaitRaw(sender.client, ID_PLAYER_PING).has_value());
}

TEST_F(SyncTest, ClockGoesToSpawnedPlayersEveryTwoHundredMillisecondsExceptAtMidnight)
{
	StartServer();
	CTestPlayer spawned = AddPlayer("Spawned");
	CTestPlayer waiting = AddPlayer("Waiting");
	Spawn(spawned, 0.0f, 0.0f);
	g_fakeNow = 5000000;
	// A fake time source makes every interval exact, so the 200 ms limit can be tested to the
	// millisecond.
	RakNet::SetTimeSource(&FakeNow);
	// Network cycles only: the game clock moves when the test says so.
	auto cycle = [&](RakNetTime advance) {
		g_fakeNow += advance;
		g_netGame->Process();
		PollOnly(100);
		return TakeRaw(spawned.client, ID_WORLD_TIME);
	};
	auto setClock = [&](uint8_t hour, uint8_t minute) {
		g_timers->SetTime(hour, minute);
		// Advances 1001 ms and runs the timers once, then checks that the set time came through
		// that step unchanged.
		g_fakeNow += 1001;
		g_timers->Process();
		ASSERT_EQ(g_timers->GetHour(), hour);
		ASSERT_EQ(g_timers->GetMinute(), minute);
	};
	setClock(10, 30);
	// A long first gap sends one time update, which is taken and dropped so each case starts from
	// a fresh interval.
	cycle(100000);

	struct Case
	{
		const char *what;
		RakNetTime advance;
		uint8_t hour, minute;
		size_t expected;
	} cases[] = {
	    {"200 ms later", 200, 10, 30, 0}, {"201 ms later", 1, 10, 30, 1}, {"at 00:00", 201, 0, 0, 0},
	    {"at 00:01", 201, 0, 1, 1},       {"at 23:59", 201, 23, 59, 1},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.what);
		// The clock is reset only when a case needs a different time, so the first two cases
		// measure time since the update sent at 1342.
		if (c.hour != g_timers->GetHour() || c.minute != g_timers->GetMinute())
			setClock(c.hour, c.minute);
		std::vector<CClientEvent> clock = cycle(c.advance);
		ASSERT_EQ(clock.size(), c.expected);
		if (c.expected)
		{
			// The update holds the message id, then the minute, then the hour.
			EXPECT_EQ(clock[0].bytes, (std::vector<unsigned char>{ID_WORLD_TIME, c.minute, c.hour}));
		}
	}
	EXPECT_TRUE(TakeRaw(waiting.client, ID_WORLD_TIME).empty()) << "a player who has not spawned";
}
