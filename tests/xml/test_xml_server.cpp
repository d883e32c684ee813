// The XML table in the real server: a game mode writes, reads and destroys
// through it at start and, once the server runs, loads a broken and a
// hostile file; the server answers and goes on until the script ends it.
#include <gtest/gtest.h>

#include <string>

#include "support/ServerProcess.h"

namespace
{

const char kGameMode[] = R"lua(
local root = XML.createFile("players.xml", "players")
local player = XML.createNode(root, "player")
XML.setNodeStringAttribute(player, "name", "Ann")
XML.setNodeIntegerAttribute(player, "score", 7)
XML.setNodeFloatAttribute(player, "x", 1.5)
XML.saveFile(root)
local loaded = XML.getNode(XML.loadFile("players.xml"), "player")
outputConsole("read " .. XML.getNodeAttribute(loaded, "name") .. " " .. XML.getNodeAttribute(loaded, "score") ..
	" " .. XML.getNodeAttribute(loaded, "x"))
XML.destroyNode(player)
outputConsole("destroyed answers " .. select("#", XML.getNodeTitle(player)))

local broken = io.open("broken.xml", "w")
broken:write("<players><player name='Bo'>")
broken:close()
local deep = io.open("deep.xml", "w")
deep:write(string.rep("<n>", 100000))
deep:close()

function finish()
	outputConsole("broken " .. tostring(XML.loadFile("broken.xml")) .. " " .. tostring(XML.getLoadedRootNode()))
	outputConsole("deep " .. tostring(XML.loadFile("deep.xml")))
	outputConsole("still " .. XML.fileExists("players.xml"))
	exitServer()
end
createTimer("finish", 200, 1)
)lua";

TEST(XmlTableInServer, GameModeUsesTheTableAndSurvivesBadFiles)
{
	CServerProcess server(kGameMode);
	ASSERT_TRUE(server.Start());
	std::string console = MaskStamps(server.ReadToEnd(15000));
	EXPECT_EQ(server.Wait(5000), 0) << console;

	const char *const expected[] = {"[STAMP] [CONSOLE] read Ann 7 1.500000\n",
	                                "[STAMP] [CONSOLE] destroyed answers 0\n",
	                                "YOX Server [Linux] Started.",
	                                "[STAMP] [CONSOLE] broken nil nil\n",
	                                "[STAMP] [CONSOLE] deep nil\n",
	                                "[STAMP] [CONSOLE] still 1\n"};
	size_t at = 0;
	for (const char *line : expected)
	{
		size_t found = console.find(line, at);
		ASSERT_NE(found, std::string::npos) << "missing in order: " << line << "\n" << console;
		at = found;
	}
}

} // namespace
