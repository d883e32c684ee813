// The call table as data: the call reference it writes, what the decoder
// makes of payloads built bit by bit here, and the texts its readers give.
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "game/calls/CallText.h"
#include "game/calls/Calls.h"

namespace
{

// Reads the whole file as bytes, with no line-ending translation. A file that cannot be opened
// gives an empty string, which the caller treats as missing.
std::string ReadFile(const std::string &path)
{
	std::ifstream in(path, std::ios::binary);
	std::stringstream text;
	text << in.rdbuf();
	return text.str();
}

TEST(CallReference, DocsCallsMdIsWrittenFromTheTable)
{
	std::string path = std::string(YOX_SOURCE_DIR) + "/docs/calls.md";
	std::string written = ReadFile(path);
	ASSERT_FALSE(written.empty()) << path << " is missing";
	// Compared byte for byte with the generated text, so even a difference in a trailing newline
	// fails the test.
	EXPECT_TRUE(written == Calls::CallReference())
	    << "docs/calls.md differs from the call table: run build/bin/yox-callref > docs/calls.md";
}

// The decoder finds a row by its name (or identifier) and direction, so no
// two rows may share them.
TEST(CallCatalog, EachNameAndIdentifierHasOneRowPerDirection)
{
	// Keys pair a name (or "#" and a message id) with a direction flag, true for to-client.
	std::set<std::pair<std::string, int>> seen;
	for (const Calls::SCallInfo *c = Calls::CatalogBegin(); c != Calls::CatalogEnd(); c++)
	{
		// Messages are keyed by their id, calls by their name: message id 12 becomes "#12".
		std::string key = c->isMessage ? "#" + std::to_string(c->messageId) : c->name;
		for (bool toClient : {true, false})
		{
			// A row counts for to-client unless it is TO_SERVER, and for to-server unless it is
			// TO_CLIENT. Any other direction therefore takes both keys.
			bool travels = toClient ? c->direction != Calls::TO_SERVER : c->direction != Calls::TO_CLIENT;
			if (travels)
			{
				// insert returns false as its second value when the key is already present, which
				// marks a duplicate.
				EXPECT_TRUE(seen.insert({key, toClient}).second) << key << (toClient ? " to client" : " to server");
			}
		}
		EXPECT_NE(c->family[0], '\0') << c->name << " has no family";
	}
	// The flag picks the direction: ClientJoin is found only with false.
	EXPECT_NE(Calls::FindCall("InitialConnection", true), nullptr);
	EXPECT_EQ(Calls::FindCall("ClientJoin", true), nullptr);
	EXPECT_NE(Calls::FindCall("ClientJoin", false), nullptr);
}

// One case: a label, the call's name, whether it is a raw message, a writer that builds the
// payload, and the text the decoder must give.
struct SDecodeCase
{
	const char *what;
	const char *call;
	bool message;
	void (*write)(RakNet::BitStream &s);
	const char *decoded;
};

const SDecodeCase kDecodeCases[] = {
    {"a text with its u8 length, quoted", "PlayerChat", false,
     [](RakNet::BitStream &s) {
	     // PlayerChat is a u8 player id, then a u8 length, then the bytes. The embedded quote
	     // comes back escaped with a backslash.
	     s.Write(uint8_t(3));
	     s.Write(uint8_t(5));
	     s.Write("hi \"x", 5);
     },
     "playerId=3 text=\"hi \\\"x\""},
    {"control and high bytes escaped", "PlayerChat", false,
     [](RakNet::BitStream &s) {
	     s.Write(uint8_t(0));
	     s.Write(uint8_t(3));
	     // '\n' (0x0a) and 0xe9 are shown as \x and two hex digits.
	     s.Write("a\n\xe9", 3);
     },
     "playerId=0 text=\"a\\x0a\\xe9\""},
    {"compressed fields and a name with a compressed length", "PlayerData", false,
     [](RakNet::BitStream &s) {
	     // Written compressed, so the table must read these fields compressed as well.
	     s.WriteCompressed(uint8_t(7));
	     s.WriteCompressed(uint8_t(3));
	     s.Write("Ann", 3);
     },
     "playerId=7 name=\"Ann\""},
    {"a text longer than the payload reads as empty", "PlayerData", false,
     [](RakNet::BitStream &s) {
	     s.WriteCompressed(uint8_t(1));
	     // The length 9 runs past the 3 bytes present. The text reads as empty, and the 24 unread
	     // bits are reported.
	     s.WriteCompressed(uint8_t(9));
	     s.Write("Ann", 3);
     },
     "playerId=1 name=\"\" +24 bits"},
    {"a payload cut short", "NewSpawn", false, [](RakNet::BitStream &s) { s.WriteCompressed(uint8_t(2)); },
     "playerId=2 x=0 y=0 z=0 angle=0 skin=0 (short)"},
    {"a group repeated", "AmmunationData", false,
     [](RakNet::BitStream &s) {
	     s.WriteCompressed(uint8_t(1));
	     // Five offers follow the shop id: weapon 22+i, ammo 100*i, price i.
	     for (uint32_t i = 0; i < 5; i++)
	     {
		     s.WriteCompressed(uint8_t(22 + i));
		     s.WriteCompressed(uint32_t(100 * i));
		     s.WriteCompressed(uint32_t(i));
	     }
     },
     "shop=1 offers=[{weapon=22 ammo=0 price=0},{weapon=23 ammo=100 price=1},{weapon=24 ammo=200 price=2},"
     "{weapon=25 ammo=300 price=3},{weapon=26 ammo=400 price=4}]"},
    {"a raw message's signed and plain fields", "PlayerStatsRelay", true,
     [](RakNet::BitStream &s) {
	     // Only the player id is compressed. The negative cash and team come back signed.
	     s.WriteCompressed(uint8_t(4));
	     s.Write(int32_t(-5));
	     s.Write(uint32_t(30));
	     s.Write(uint32_t(0));
	     s.Write(int8_t(-1));
	     s.Write(int32_t(12));
     },
     "playerId=4 cash=-5 ping=30 opaque=0 team=-1 score=12"},
    {"a vector as its 16-bit directions give it back", "VehicleRelay", true,
     [](RakNet::BitStream &s) {
	     s.WriteCompressed(uint8_t(0));
	     s.WriteCompressed(uint16_t(1));
	     s.WriteCompressed(uint16_t(2));
	     s.WriteCompressed(uint32_t(3));
	     // These eight bytes decode as tires 4 to 7, then opaque8, color1, color2 and armour, 8 to
	     // 11.
	     for (uint8_t i = 0; i < 8; i++)
		     s.WriteCompressed(uint8_t(4 + i));
	     s.WriteCompressed(uint32_t(12));
	     s.WriteCompressed(uint16_t(13));
	     s.WriteCompressed(uint8_t(14));
	     s.WriteCompressed(uint8_t(15));
	     // (3,0,4) returns as (3,-7.62939e-05,3.99992) through its 16-bit directions. The four
	     // vectors after it are absent, so they read as zeros and the case is marked short.
	     s.WriteVector(3.0f, 0.0f, 4.0f);
     },
     "playerId=0 head={vehicleId=1 opaque2=2 opaque3=3 tires=[4,5,6,7] opaque8=8 color1=9 color2=10 armour=11 "
     "opaque12=12 health=13 opaque14=14 opaque15=15} motion=(3,-7.62939e-05,3.99992) vector2=(0,0,0) vector3=(0,0,0) "
     "position=(0,0,0) "
     "vector5=(0,0,0) (short)"},
};

TEST(CallDecoder, FieldsAsTheTableReadsThem)
{
	for (const SDecodeCase &c : kDecodeCases)
	{
		// No break: the last matching to-client row wins. The catalog test above keeps it to one.
		const Calls::SCallInfo *call = nullptr;
		for (const Calls::SCallInfo *i = Calls::CatalogBegin(); i != Calls::CatalogEnd(); i++)
			if (i->isMessage == c.message && i->direction != Calls::TO_SERVER && std::string(i->name) == c.call)
				call = i;
		ASSERT_NE(call, nullptr) << c.call;
		RakNet::BitStream s;
		c.write(s);
		// The bit count is passed, so padding in the last byte is not read as data.
		EXPECT_EQ(Calls::DecodeFields(*call, s.GetData(), s.GetNumberOfBitsUsed()), c.decoded) << c.what;
	}
}

// A received text lives in the call that holds it: a copy must not point
// into the one it was copied from.
TEST(CallReaders, ACopiedTextKeepsItsOwnBytes)
{
	RakNet::BitStream s;
	// CommandSend is a u32 length, then the text bytes.
	s.Write(uint32_t(5));
	s.Write("/kick", 5);
	Calls::CommandSend copy;
	{
		Calls::CommandSend read = Calls::ReadPayload<Calls::CommandSend>(s.GetData(), s.GetNumberOfBitsUsed());
		copy = read;
		// The source's buffer is overwritten before it goes out of scope. A copy still pointing
		// into it would read 'x's or a dead object.
		std::memset(read.text.text, 'x', sizeof(read.text.text));
	}
	EXPECT_EQ(std::string(copy.text.data, copy.text.length), "/kick");
	// After the copy, data points at the copy's own text array.
	EXPECT_EQ(copy.text.data, copy.text.text);
}

// Texts past 255 bytes are cut, and what follows is still read from its place.
TEST(CallReaders, ALongTextIsCutAndTheRestSkipped)
{
	std::string text(300, 'a');
	RakNet::BitStream s;
	// 300 bytes, past the 255 the reader keeps.
	s.Write(uint32_t(text.size()));
	s.Write(text.data(), unsigned(text.size()));
	Calls::CommandSend read = Calls::ReadPayload<Calls::CommandSend>(s.GetData(), s.GetNumberOfBitsUsed());
	EXPECT_EQ(read.text.length, 255u);
	// std::string(data) stops at a terminator, so this also checks that one sits right after the
	// 255 kept bytes.
	EXPECT_EQ(std::string(read.text.data), std::string(255, 'a'));
}

} // namespace
