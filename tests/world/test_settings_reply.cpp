// The settings record, the start-up text filter, the server-browser reply and
// the checks on joining names.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "WorldFixture.h"
#include "game/pingreply.h"
#include "settings.h"

namespace
{

std::string Filtered(const std::string &text, bool replaceSpaces)
{
	std::vector<char> buffer(text.begin(), text.end());
	buffer.push_back('\0');
	FilterInvalidChars(buffer.data(), replaceSpaces);
	return std::string(buffer.data());
}

// The bytes the filter keeps: blanks and the punctuation, digits and letters
// that cannot be mistaken for the reply's separators.
bool IsKept(unsigned int c)
{
	return (c >= 0x20 && c <= 0x22) || (c >= 0x25 && c <= 0x2B) || (c >= 0x2D && c <= 0x3F) || (c >= 0x41 && c <= 0x7A);
}

TEST(FilterInvalidChars, RewritesSeparatorsControlBytesAndEverythingAboveLowerZ)
{
	struct Case
	{
		const char *text;
		bool replaceSpaces;
		const char *expected;
	} cases[] = {
	    {"A,B@C#D$E", false, "A_B_C_D_E"},
	    {"my server, 2", false, "my server_ 2"},
	    {"open sesame", true, "open_sesame"},
	    {"caf\xC3\xA9", false, "caf__"},
	    {"{a|b}~\x7F", false, "_a_b___"},
	    {"\x01tab\tend\x1F", false, "_tab_end_"},
	    {"!\"%&'()*+-./09:;<=>?AZ[\\]^_`az", true, "!\"%&'()*+-./09:;<=>?AZ[\\]^_`az"},
	    {"", true, ""},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.text);
		EXPECT_EQ(Filtered(c.text, c.replaceSpaces), c.expected);
	}
}

TEST(FilterInvalidChars, EveryByteValue)
{
	for (bool replaceSpaces : {false, true})
	{
		for (unsigned int c = 1; c <= 0xFF; c++)
		{
			SCOPED_TRACE(c);
			char text[2] = {char(c), '\0'};
			FilterInvalidChars(text, replaceSpaces);
			bool kept = IsKept(c) && !(replaceSpaces && c == ' ');
			EXPECT_EQ(static_cast<unsigned char>(text[0]), kept ? c : '_');
		}
	}
}

TEST(ServerSettings, ResetGivesTheDefaults)
{
	std::memset(&g_serverSettings, 0x5A, sizeof(g_serverSettings));
	ResetServerSettings();
	EXPECT_EQ(g_serverSettings.port, 4800);
	EXPECT_EQ(g_serverSettings.maxPlayers, 50);
	EXPECT_EQ(g_serverSettings.announceFlag, 1);
	EXPECT_STREQ(g_serverSettings.serverName, "YOX (Release RC1) Server P1");
	EXPECT_STREQ(g_serverSettings.modeName, "YOX Default Mode");
	EXPECT_FALSE(g_serverSettings.hasPassword);
	EXPECT_STREQ(g_serverSettings.password, "");
	EXPECT_STREQ(g_serverSettings.bindAddress, "");
}

TEST(ServerSettings, PasswordOfUpToThirtyCharacters)
{
	ResetServerSettings();
	const std::string thirty(30, 'p');
	EXPECT_TRUE(SetSettingsPassword(thirty.c_str()));
	EXPECT_TRUE(g_serverSettings.hasPassword);
	EXPECT_EQ(std::string(g_serverSettings.password), thirty);

	// Too long: the password in force stays.
	EXPECT_FALSE(SetSettingsPassword(std::string(31, 'q').c_str()));
	EXPECT_TRUE(g_serverSettings.hasPassword);
	EXPECT_EQ(std::string(g_serverSettings.password), thirty);

	for (const char *none : {"", static_cast<const char *>(nullptr)})
	{
		ASSERT_TRUE(SetSettingsPassword("x"));
		EXPECT_TRUE(SetSettingsPassword(none));
		EXPECT_FALSE(g_serverSettings.hasPassword);
		EXPECT_STREQ(g_serverSettings.password, "");
	}
}

// A network game whose peer is not started: it keeps the reply it is given.
class ReplyTest : public WorldTest
{
protected:
	void SetUp() override
	{
		WorldTest::SetUp();
		ResetServerSettings();
		g_netGame = new CNetGame;
	}

	void AddPlayer(uint8_t id, const char *name) { g_netGame->playerPool->New(id, name); }

	// The response as the peer holds it, zero byte included.
	std::string Reply()
	{
		char *data = nullptr;
		unsigned int length = 0;
		g_netGame->rakPeer->GetOfflinePingResponse(&data, &length);
		return std::string(data, length);
	}
};

TEST_F(ReplyTest, EmptyServerWithDefaults)
{
	UpdateOfflinePingResponse();
	EXPECT_EQ(Reply(), std::string("0,YOX (Release RC1) Server P1,0,50,YOX Default Mode,") + '\0');
}

TEST_F(ReplyTest, PlayersInIdOrder)
{
	AddPlayer(5, "Bob");
	AddPlayer(0, "Ann");
	UpdateOfflinePingResponse();
	EXPECT_EQ(Reply(), std::string("0,YOX (Release RC1) Server P1,2,50,YOX Default Mode,@Ann#0@Bob#5") + '\0');

	g_netGame->playerPool->Delete(0, LEAVE_QUIT);
	UpdateOfflinePingResponse();
	EXPECT_EQ(Reply(), std::string("0,YOX (Release RC1) Server P1,1,50,YOX Default Mode,@Bob#5") + '\0');
}

TEST_F(ReplyTest, SeparatorsInNamesCannotSplitTheFields)
{
	// Set after start-up, as a script may: the names were never filtered.
	std::strcpy(g_serverSettings.serverName, "Ann's, #1 @home");
	std::strcpy(g_serverSettings.modeName, "DM$\x01");
	ASSERT_TRUE(SetSettingsPassword("pw"));
	g_serverSettings.maxPlayers = 300;
	AddPlayer(0, "a@b#c,d");
	AddPlayer(1, "tab\there\x7F");
	AddPlayer(2, "Plain Name 9");
	UpdateOfflinePingResponse();
	EXPECT_EQ(Reply(), std::string("1,Ann's_ _1 _home,3,300,DM__,@a_b_c_d#0@tab_here_#1@Plain Name 9#2") + '\0');
	// The settings themselves are left as the script set them.
	EXPECT_STREQ(g_serverSettings.serverName, "Ann's, #1 @home");
}

TEST_F(ReplyTest, CountsOnlyActivePlayersAndListsEveryPresentOne)
{
	AddPlayer(3, "Ann");
	AddPlayer(4, "Bob");
	g_netGame->playerPool->players[4]->active = 0;
	UpdateOfflinePingResponse();
	EXPECT_EQ(Reply(), std::string("0,YOX (Release RC1) Server P1,1,50,YOX Default Mode,@Ann#3@Bob#4") + '\0');
}

TEST_F(ReplyTest, LongReplyDropsWholeEntriesFromTheEndAndKeepsTheCount)
{
	// A header of 200 characters leaves room for seven entries of 27 and, after
	// them, for the short last one.
	std::strcpy(g_serverSettings.serverName, std::string(90, 'S').c_str());
	std::memset(g_serverSettings.modeName, 'M', SETTINGS_NAME_SIZE - 1);
	std::vector<std::string> entries;
	for (unsigned int id = 0; id < MAX_PLAYERS; id++)
	{
		std::string name = "LongPlayerName" + std::string(8, char('a' + id % 26)) + std::to_string(id % 10) + "@";
		ASSERT_EQ(name.size(), MAX_PLAYER_NAME);
		AddPlayer(uint8_t(id), name.c_str());
		entries.push_back("@" + name.substr(0, name.size() - 1) + "_#" + std::to_string(id));
	}
	// A short name at the end would still fit, but the list never has gaps.
	g_netGame->playerPool->Delete(99, LEAVE_SILENT);
	AddPlayer(99, "Zed");
	entries.back() = "@Zed#99";
	UpdateOfflinePingResponse();
	std::string reply = Reply();
	ASSERT_LT(reply.size(), 400u);
	ASSERT_EQ(reply.back(), '\0');
	std::string text = reply.substr(0, reply.size() - 1);

	std::string header = "0," + std::string(90, 'S') + ",100,50," + std::string(99, 'M') + ",";
	ASSERT_EQ(text.compare(0, header.size(), header), 0) << text;
	// The list is the first entries, whole, as many as fit.
	std::string list;
	size_t kept = 0;
	while (kept < entries.size() && header.size() + list.size() + entries[kept].size() <= 398)
		list += entries[kept++];
	EXPECT_GT(kept, 0u);
	EXPECT_LT(kept, entries.size());
	EXPECT_EQ(text.substr(header.size()), list);
}

TEST_F(ReplyTest, ReplyAtTheLimit)
{
	// Sixteen entries of 18 characters ("@PlayerNameAA10#10"): with a server
	// name of 84 characters the text is 398 characters, the most the peer
	// takes beside the zero byte; one character more drops the last entry.
	std::string entries;
	for (unsigned int id = 10; id < 26; id++)
	{
		std::string name = "PlayerNameAA" + std::to_string(id);
		AddPlayer(uint8_t(id), name.c_str());
		entries += "@" + name + "#" + std::to_string(id);
	}
	struct Case
	{
		size_t nameLength;
		size_t listed;
	} cases[] = {{84, 16}, {85, 15}};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.nameLength);
		std::string name(c.nameLength, 'N');
		std::strcpy(g_serverSettings.serverName, name.c_str());
		UpdateOfflinePingResponse();
		std::string expected = "0," + name + ",16,50,YOX Default Mode," + entries.substr(0, c.listed * 18);
		EXPECT_EQ(Reply(), expected + '\0');
		EXPECT_LE(expected.size(), 398u);
	}
}

TEST(PlayerNames, ValidForm)
{
	struct Case
	{
		const char *name;
		int valid;
	} cases[] = {
	    {"Ann", 1},   {"Fourteen_chars", 1},  {"a@b#c,d", 1}, {"with space", 1}, {"123", 1},
	    {"Al", 0},    {"Fifteen_chars__", 0}, {"", 0},        {"Ann-Marie", 0},  {"-abc", 0},
	    {nullptr, 0},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.name ? c.name : "(null)");
		EXPECT_EQ(IsValidPlayerName(c.name), c.valid);
	}
}

TEST_F(ReplyTest, NameInUseIgnoresCaseOfLettersOnly)
{
	AddPlayer(7, "Bob");
	AddPlayer(9, "Caf\xC3\xA9_LongNameOf24Chars_");
	struct Case
	{
		const char *name;
		int inUse;
	} cases[] = {
	    {"Bob", 1},
	    {"bob", 1},
	    {"BOB", 1},
	    {"Bo", 0},
	    {"Bobby", 0},
	    {"caf\xC3\xA9_longnameof24chars_", 1},
	    {"Caf\xC3\x89_LongNameOf24Chars_", 0},
	    // Only the first 24 characters count.
	    {"Caf\xC3\xA9_LongNameOf24Chars_AndMore", 1},
	    {"", 0},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.name);
		EXPECT_EQ(IsNameInUse(c.name), c.inUse);
	}

	g_netGame->playerPool->Delete(7, LEAVE_QUIT);
	EXPECT_EQ(IsNameInUse("bob"), 0);
}

} // namespace
