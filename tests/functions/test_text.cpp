// Game text, sounds and chat lines: the exact payloads, who gets them, the
// length limits, and what the script gets back when a call is refused.
#include <string>
#include <vector>

#include "FunctionsFixture.h"
#include "game/calls/Calls.h"

namespace
{

// Checks the game text, sound, wave and chat box script functions by the exact calls each of two
// players receives and by what the script gets back. The fixture starts the world with ann and bob
// joined. The helpers encode the expected payloads with the same BitStream writes the calls are
// expected to use. Each case compares the Lua results, then both players' received calls through
// ExpectBoth. A Results string begins with the number of values returned, so "0" is a call that
// returned nothing and "1,2" one that returned 2.
class TextTest : public TwoPlayersTest
{
protected:
	void SetUp() override
	{
		TwoPlayersTest::SetUp();
		StartWithPlayers();
	}

	static std::string GameText(uint32_t number1, uint32_t number2, const std::string &text)
	{
		// The two numbers go out in reverse order of the Lua parameters, and the length goes out
		// as a compressed byte ahead of the raw text.
		return Call(Calls::GameTextForPlayer::kName, [&](RakNet::BitStream &s) {
			s.WriteCompressed(number2);
			s.WriteCompressed(number1);
			s.WriteCompressed(uint8_t(text.size()));
			s.Write(text.data(), unsigned(text.size()));
		});
	}

	// Serves both wave calls: a compressed length byte, then the raw name bytes with nothing after
	// them.
	static std::string Wave(const char *rpc, const std::string &name)
	{
		return Call(rpc, [&](RakNet::BitStream &s) {
			s.WriteCompressed(uint8_t(name.size()));
			s.Write(name.data(), unsigned(name.size()));
		});
	}

	static std::string WaveAt(const std::string &name, float x, float y, float z)
	{
		return Call(Calls::PlayWaveForPlayerAtPos::kName, [&](RakNet::BitStream &s) {
			s.WriteCompressed(uint8_t(name.size()));
			s.Write(name.data(), unsigned(name.size()));
			s.WriteVector(x, y, z);
		});
	}

	// Unlike the other payloads, the chat length is a plain byte. The text and four separate bytes
	// follow it, so only a length up to 255 survives.
	static std::string ChatLine(const std::string &text, uint8_t b1, uint8_t b2, uint8_t b3, uint8_t b4)
	{
		return Call(Calls::OutputChatBox::kName, [&](RakNet::BitStream &s) {
			s.Write(uint8_t(text.size()));
			s.Write(text.data(), unsigned(text.size()));
			s.Write(b1);
			s.Write(b2);
			s.Write(b3);
			s.Write(b4);
		});
	}
};

TEST_F(TextTest, GameTextGoesToItsTargetsWithTheNumbersReversed)
{
	// The call answers with its last argument. 5000 and 3 reach the wire as 3, then 5000.
	EXPECT_EQ(Lua("return gameTextForAll('hi', 5000, 3)"), "3");
	ExpectBoth({GameText(5000, 3, "hi")}, {GameText(5000, 3, "hi")}, "for all");

	// The -1 goes out as 4294967295, its unsigned 32-bit form, and only bob receives it.
	EXPECT_EQ(Lua("return gameTextForPlayer(" + Id(*bob) + ", 'go', -1, 7)"), "7");
	ExpectBoth({}, {GameText(4294967295u, 7, "go")}, "for one player");
}

TEST_F(TextTest, GameTextOfMoreThan128BytesIsRefused)
{
	const std::string pid = Id(*ann);
	struct
	{
		std::string chunk;
		std::string result;
		CallList annCalls;
		CallList bobCalls;
	} cases[] = {
	    {"gameTextForAll(string.rep('a', 128), 1, 2)",
	     "1,2",
	     {GameText(1, 2, std::string(128, 'a'))},
	     {GameText(1, 2, std::string(128, 'a'))}},
	    {"gameTextForAll(string.rep('a', 129), 1, 2)", "0", {}, {}},
	    {"gameTextForPlayer(" + pid + ", string.rep('b', 128), 1, 2)",
	     "1,2",
	     {GameText(1, 2, std::string(128, 'b'))},
	     {}},
	    {"gameTextForPlayer(" + pid + ", string.rep('b', 129), 1, 2)", "0", {}, {}},
	    // A value that is no text counts as an empty one.
	    {"gameTextForAll({}, 1, 2)", "1,2", {GameText(1, 2, "")}, {GameText(1, 2, "")}},
	};
	for (const auto &c : cases)
	{
		// A 128-byte text is sent, while a 129-byte one returns nothing and reaches nobody. A
		// table goes out as empty text.
		EXPECT_EQ(Results(c.chunk), c.result) << c.chunk;
		ExpectBoth(c.annCalls, c.bobCalls, c.chunk);
	}
}

TEST_F(TextTest, ClearGameText)
{
	// The one-player form answers with the player id it was given.
	EXPECT_EQ(Lua("return clearGameTextForPlayer(" + Id(*ann) + ")"), Id(*ann));
	ExpectBoth({Call(Calls::ClearGameText::kName)}, {}, "for one player");

	// Without arguments the function itself is the last value.
	EXPECT_EQ(Lua("return tostring(clearGameTextForAll() == clearGameTextForAll)"), "true");
	ExpectBoth({Call(Calls::ClearGameText::kName)}, {Call(Calls::ClearGameText::kName)}, "for all");
}

TEST_F(TextTest, SoundNumberKeepsItsLow16Bits)
{
	// 65537 goes out as sound 1, its low 16 bits. The coordinates go out as plain floats, and the
	// last one comes back.
	EXPECT_EQ(Lua("return playSoundForPlayer(" + Id(*bob) + ", 65537, 1.5, -2, 3)"), "3");
	const std::string sound = Call(Calls::PlaySoundForPlayer::kName, [](RakNet::BitStream &s) {
		s.WriteCompressed(uint16_t(1));
		s.Write(1.5f);
		s.Write(-2.0f);
		s.Write(3.0f);
	});
	ExpectBoth({}, {sound}, "sound");
}

TEST_F(TextTest, WaveNamesOfOneTo15Bytes)
{
	const std::string pid = Id(*ann);
	const std::string fifteen(15, 'w');
	struct
	{
		std::string chunk;
		std::string result;
		CallList annCalls;
		CallList bobCalls;
	} cases[] = {
	    {"playWaveForAll('" + fifteen + "')",
	     "1," + fifteen,
	     {Wave(Calls::PlayWaveForPlayer::kName, fifteen)},
	     {Wave(Calls::PlayWaveForPlayer::kName, fifteen)}},
	    {"playWaveForAll('')", "0", {}, {}},
	    {"playWaveForAll(string.rep('w', 16))", "0", {}, {}},
	    {"playWaveForAll({})", "0", {}, {}},
	    {"playWaveForPlayer(" + pid + ", 'beep')", "1,beep", {Wave(Calls::PlayWaveForPlayer::kName, "beep")}, {}},
	    {"playWaveForPlayer(" + pid + ", string.rep('w', 16))", "0", {}, {}},
	    // A number is read as its text, and that text comes back.
	    {"type(playWaveForPlayer(" + pid + ", 42))", "1,string", {Wave(Calls::PlayWaveForPlayer::kName, "42")}, {}},
	    {"playWaveForPlayerAtPos(" + pid + ", 'beep', 3, 0, 4)", "1,4", {WaveAt("beep", 3, 0, 4)}, {}},
	    {"playWaveForPlayerAtPos(" + pid + ", '', 3, 0, 4)", "0", {}, {}},
	    {"playWaveForAllAtPos('beep', 0, -1, 0)", "1,0", {WaveAt("beep", 0, -1, 0)}, {WaveAt("beep", 0, -1, 0)}},
	    {"playWaveForAllAtPos(string.rep('w', 16), 0, -1, 0)", "0", {}, {}},
	};
	for (const auto &c : cases)
	{
		// Names of 1 to 15 bytes are sent, and an empty, 16-byte or table name returns nothing. A
		// number is sent and returned as its text, and the positional forms answer with their last
		// coordinate.
		EXPECT_EQ(Results(c.chunk), c.result) << c.chunk;
		ExpectBoth(c.annCalls, c.bobCalls, c.chunk);
	}
}

TEST_F(TextTest, AbsentPlayerYieldsTheLastArgumentAndSendsNothing)
{
	// The wave functions test the name first: a bad name gives no result
	// whoever the player is.
	const std::string absent = "7";
	// Id 7 must be free, or its cases would send to a real player.
	ASSERT_FALSE(g_netGame->playerPool->IsPresent(7));
	struct
	{
		std::string chunk;
		std::string result;
	} cases[] = {
	    {"gameTextForPlayer(100, 'hi', 1, 2)", "1,2"},
	    {"gameTextForPlayer(" + absent + ", 'hi', 1, 2)", "1,2"},
	    {"gameTextForPlayer(" + absent + ", string.rep('a', 129), 1, 2)", "1,2"},
	    {"clearGameTextForPlayer(" + absent + ")", "1," + absent},
	    {"clearGameTextForPlayer(356)", "1,356"}, // byte 100
	    {"playSoundForPlayer(100, 1, 0, 0, 9)", "1,9"},
	    {"playWaveForPlayer(" + absent + ", 'beep')", "1,beep"},
	    {"playWaveForPlayer(" + absent + ", '')", "0"},
	    {"playWaveForPlayerAtPos(100, 'beep', 1, 2, 3)", "1,3"},
	    {"playWaveForPlayerAtPos(100, '', 1, 2, 3)", "0"},
	    {"outputChatBox(100, 'hi', 1, 2, 3, 4)", "1,4"},
	    {"outputChatBox(" + absent + ", 'hi', 1, 2, 3, 4)", "1,4"},
	};
	for (const auto &c : cases)
	{
		// An absent player gets the usual answer and nothing is sent. A 129-byte text still
		// answers 1,2 here, so the player is checked before the length. 356 is read as its low
		// byte.
		EXPECT_EQ(Results(c.chunk), c.result) << c.chunk;
		ExpectBoth({}, {}, c.chunk);
	}
}

TEST_F(TextTest, WrongArgumentCountGivesNoResultAndSendsNothing)
{
	const std::string pid = Id(*ann);
	const std::string chunks[] = {
	    "gameTextForPlayer(" + pid + ", 'hi', 1)",
	    "gameTextForAll('hi', 1, 2, 3)",
	    "clearGameTextForPlayer()",
	    "clearGameTextForAll(1)",
	    "clearGameTextForAll(nil)",
	    "playSoundForPlayer(" + pid + ", 1, 0, 0)",
	    "playWaveForPlayer(" + pid + ")",
	    "playWaveForAll('a', 'b')",
	    "playWaveForPlayerAtPos(" + pid + ", 'beep', 1, 2)",
	    "playWaveForAllAtPos('beep', 1, 2)",
	    "outputChatBox('hi', 1, 2, 3)",
	    "outputChatBox(" + pid + ", 'hi', 1, 2, 3, 4, 5)",
	};
	for (const std::string &chunk : chunks)
	{
		// A nil still counts as an argument, so clearGameTextForAll(nil) is refused like any other
		// wrong count. outputChatBox takes five arguments for everyone or six for one player.
		EXPECT_EQ(Results(chunk), "0") << chunk;
		ExpectBoth({}, {}, chunk);
	}
}

TEST_F(TextTest, ChatLineTargetsAndBytes)
{
	// With five arguments the line goes to everyone. The colour values 256 and -1 become the bytes
	// 0 and 255, and the answer is the last argument.
	EXPECT_EQ(Lua("return outputChatBox('hello', 256, -1, 255, 0)"), "0");
	ExpectBoth({ChatLine("hello", 0, 255, 255, 0)}, {ChatLine("hello", 0, 255, 255, 0)}, "for all");

	EXPECT_EQ(Lua("return outputChatBox(" + Id(*bob) + ", 'psst', 1, 2, 3, 4)"), "4");
	ExpectBoth({}, {ChatLine("psst", 1, 2, 3, 4)}, "for one player");

	// A table given as the text, with five arguments, goes to everyone as an empty line.
	EXPECT_EQ(Lua("return outputChatBox({}, 1, 2, 3, 4)"), "4");
	ExpectBoth({ChatLine("", 1, 2, 3, 4)}, {ChatLine("", 1, 2, 3, 4)}, "no text");
}

// The length byte would wrap: 256 bytes would arrive empty, 300 as 44.
TEST_F(TextTest, ChatLineOver255BytesIsCutAt255)
{
	struct
	{
		size_t length;
		size_t sent;
	} cases[] = {{255, 255}, {256, 255}, {300, 255}, {511, 255}};
	for (const auto &c : cases)
	{
		// The text cycles through the alphabet, so a cut in the wrong place changes the expected
		// bytes. The Lua chunk builds the same text with string.char.
		std::string text;
		for (size_t i = 0; i < c.length; i++)
			text += char('a' + i % 26);
		// Every length over 255 is cut to its first 255 bytes, both for everyone and for one
		// player.
		const std::string line = ChatLine(text.substr(0, c.sent), 1, 2, 3, 4);
		const std::string lua = "local t = {} for i = 0, " + std::to_string(c.length - 1) +
		                        " do t[#t + 1] = string.char(97 + i % 26) end\n";
		EXPECT_EQ(Lua(lua + "return outputChatBox(table.concat(t), 1, 2, 3, 4)"), "4") << c.length;
		ExpectBoth({line}, {line}, "for all, " + std::to_string(c.length));
		EXPECT_EQ(Lua(lua + "return outputChatBox(" + Id(*ann) + ", table.concat(t), 1, 2, 3, 4)"), "4");
		ExpectBoth({line}, {}, "for one player, " + std::to_string(c.length));
	}
}

} // namespace
