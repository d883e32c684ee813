// One player's camera and screen: what each function sends, and that bad ids
// and counts send nothing.
#include "FunctionsFixture.h"

namespace
{

// Describes one camera function for the table tests: the arguments after the player id, and the
// value a refused call returns.
struct Signature
{
	const char *name;
	const char *arguments; // after the player id
	const char *last;      // the last argument's text, null for the player id
};

// A null last entry marks a function whose only argument is the player id; a refused call to it
// returns that id.
const Signature kSignatures[] = {
    {"togglePlayerCameraInterface", ", 1", "1"},    {"togglePlayerBlackLines", ", 1", "1"},
    {"togglePlayerScanlines", ", 1", "1"},          {"shakePlayerCamera", ", 100", "100"},
    {"fadePlayerCamera", ", 1, 2, 3, 4, 5", "5"},   {"setPlayerCameraPos", ", 1, 2, 3", "3"},
    {"setPlayerCameraLookAt", ", 1, 2, 3, 1", "1"}, {"setCameraBehindPlayer", "", nullptr},
    {"restorePlayerCamera", "", nullptr},
};

} // namespace

class CameraTest : public FunctionsTest
{
protected:
	// StartWorld must run before AddPlayer; Ann becomes the one player whose camera is set.
	CTestPlayer StartWithPlayer()
	{
		StartWorld();
		return AddPlayer("Ann");
	}
};

TEST_F(CameraTest, EachFunctionSendsItsCallToThePlayer)
{
	CTestPlayer p = StartWithPlayer();
	CTestPlayer bob = AddPlayer("Bob");
	// The toggles write a plain byte, while the shake and fade values are written compressed.
	auto byte = [](uint8_t v) { return [v](RakNet::BitStream &s) { s.Write(v); }; };
	auto shake = [](uint16_t v) { return [v](RakNet::BitStream &s) { s.WriteCompressed(v); }; };
	auto fade = [](uint8_t a, uint8_t b, uint8_t c, uint16_t d, uint8_t e) {
		return [=](RakNet::BitStream &s) {
			s.WriteCompressed(a);
			s.WriteCompressed(b);
			s.WriteCompressed(c);
			s.WriteCompressed(d);
			s.WriteCompressed(e);
		};
	};
	const struct
	{
		const char *chunk;
		const char *result;
		std::string call;
	} cases[] = {
	    {"togglePlayerCameraInterface($p, 1)", "1", Call("TogglePlayerCamInterface", byte(1))},
	    {"togglePlayerBlackLines($p, 2)", "2", Call("TogglePlayerBlackLines", byte(2))},
	    {"togglePlayerBlackLines($p, 256)", "256", Call("TogglePlayerBlackLines", byte(0))},
	    {"togglePlayerScanlines($p, 3)", "3", Call("TogglePlayerScanLines", byte(3))},
	    {"shakePlayerCamera($p, 40000)", "40000", Call("ShakePlayerCamera", shake(40000))},
	    {"shakePlayerCamera($p, 70000)", "70000", Call("ShakePlayerCamera", shake(4464))},
	    {"shakePlayerCamera($p, -1)", "-1", Call("ShakePlayerCamera", shake(65535))},
	    {"fadePlayerCamera($p, 255, 0, 0, 1000, 7)", "7", Call("FadePlayerCamera", fade(255, 0, 0, 1000, 1))},
	    {"fadePlayerCamera($p, 300, 1, 2, 70000, 0)", "0", Call("FadePlayerCamera", fade(44, 1, 2, 4464, 0))},
	    {"fadePlayerCamera($p, 1, 2, 3, 4, 256)", "256", Call("FadePlayerCamera", fade(1, 2, 3, 4, 0))},
	    // The point as length and direction: (3, 0, 4) is length 5 along (0.6, 0, 0.8).
	    {"setPlayerCameraPos($p, 3, 0, 4)", "4", "SetPlayerCameraPos 80 0000a040ccccff7f65e6"},
	    // At the origin only the zero length goes.
	    {"setPlayerCameraPos($p, 0, 0, 0)", "0", "SetPlayerCameraPos 32 00000000"},
	    {"setPlayerCameraLookAt($p, 3, 0, 4, 0)", "0", "SetPlayerCameraLookAt 85 0000a040ccccff7f65e680"},
	    {"setPlayerCameraLookAt($p, 3, 0, 4, 3)", "3", "SetPlayerCameraLookAt 85 0000a040ccccff7f65e688"},
	    {"setCameraBehindPlayer($p)", "$p", Call("SetCameraBehindPlayer")},
	    {"restorePlayerCamera($p)", "$p", Call("RestorePlayerCamera")},
	    {"togglePlayerScanlines('$p', '0x02')", "0x02", Call("TogglePlayerScanLines", byte(2))},
	};
	for (const auto &c : cases)
	{
		// At puts the player id in place of $p.
		std::string chunk = At(std::string("return ") + c.chunk, p.id);
		EXPECT_EQ(Lua(chunk), At(c.result, p.id)) << chunk;
		// Received hands over what the player got since the last call and clears it, so each case
		// sees only its own send.
		EXPECT_EQ(Received(p), CallList{c.call}) << chunk;
	}
	// The calls go only to the player named, so Bob gets nothing.
	EXPECT_EQ(Received(bob), CallList{});
}

TEST_F(CameraTest, BadPlayerIdsSendNothingAndYieldTheLastArgument)
{
	CTestPlayer p = StartWithPlayer();
	// Slot 99 must be free for the test; 100 and 255 are past the player range.
	const unsigned freeSlot = 99;
	ASSERT_FALSE(g_netGame->playerPool->IsPresent(freeSlot));
	for (const Signature &f : kSignatures)
		for (unsigned bad : {100u, freeSlot, 255u})
		{
			std::string chunk = "return " + std::string(f.name) + "(" + std::to_string(bad) + f.arguments + ")";
			// A refused call returns its last argument, or the id itself for the functions that
			// take only the id.
			EXPECT_EQ(Lua(chunk), f.last ? f.last : std::to_string(bad)) << chunk;
		}
	EXPECT_EQ(Received(p), CallList{});
}

TEST_F(CameraTest, AnotherArgumentCountGivesNoResultAndSendsNothing)
{
	CTestPlayer p = StartWithPlayer();
	for (const Signature &f : kSignatures)
	{
		// WrongCountChunks builds calls with other argument counts; each one must return nothing.
		for (const std::string &chunk : WrongCountChunks(f.name, At("$p", p.id) + f.arguments))
			EXPECT_EQ(Lua(chunk), "") << chunk;
	}
	EXPECT_EQ(Received(p), CallList{});
}

// Infinities, NaN and huge numbers reach fixed values on the wire.
TEST_F(CameraTest, NonFiniteNumbersSendDefinedValues)
{
	CTestPlayer p = StartWithPlayer();
	auto shake = [](uint16_t v) { return [v](RakNet::BitStream &s) { s.WriteCompressed(v); }; };
	const struct
	{
		const char *chunk;
		std::string call;
	} cases[] = {
	    {"shakePlayerCamera($p, 1/0)", Call("ShakePlayerCamera", shake(0))},
	    {"shakePlayerCamera($p, 0/0)", Call("ShakePlayerCamera", shake(0))},
	    {"shakePlayerCamera($p, 1e300)", Call("ShakePlayerCamera", shake(0))},
	    // An infinite length; the directions that are no number go as 0.
	    {"setPlayerCameraPos($p, 1/0, 0, 0)", "SetPlayerCameraPos 80 0000807fff7fff7fff7f"},
	    // Beyond the float range the coordinate is the infinity too.
	    {"setPlayerCameraPos($p, 0, 0, -1e300)", "SetPlayerCameraPos 80 0000807fff7fff7fff7f"},
	};
	for (const auto &c : cases)
	{
		Lua(At(c.chunk, p.id));
		EXPECT_EQ(Received(p), CallList{c.call}) << c.chunk;
	}
}
