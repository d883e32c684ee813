// Command lines as players and IRC users type them, dispatched over tables
// that a script filled with addCommand and IRC.addCommand. The handlers
// check the arguments that the dispatch hands them.
//
// Input: [selector][line]. Selector: bit 0 picks the IRC table (nick
// "fuzzer") over the chat table (player id: bits 4-7); bits 1-3 put one of
// the registered command words and a blank before the line (0: none). The
// line ends at its first zero byte, as the server's lines do.
//
// Checked besides the handlers' own checks: the dispatch leaves the script
// stack as it found it, and entries added while it runs stay within the
// table.
#include <lua.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "LUA/CommandTable.h"
#include "LUA/ScriptHost.h"
#include "fuzz/support/FuzzSupport.h"

namespace
{

// caller is the player id (a number) in the chat table and the nick in the
// IRC one; every handler checks it first.
const char kMainLua[] = R"lua(
local function check(ok, what) if not ok then fuzzFail(what) end end
local function separator(c) local b = c:byte() return b <= 32 or b >= 128 end
local function caller(c) check(c == expectedCaller, "caller") end
local function word(w)
	check(type(w) == "string" and #w >= 1 and #w <= 99, "word length")
	for i = 1, #w do check(not separator(w:sub(i, i)), "separator in a word") end
end
local function rest(r) check(type(r) == "string" and #r >= 1 and #r <= 255 and not separator(r:sub(1, 1)), "rest") end
function onAll(c, ...)
	caller(c)
	check(select("#", ...) <= 128, "token count")
	for i = 1, select("#", ...) do
		local t = select(i, ...)
		check(type(t) == "string" and #t >= 1 and not t:find(" ", 1, true), "token")
	end
end
function onSay(c, ...) caller(c) check(select("#", ...) == 1, "say count") rest(...) end
function onGive(c, ...)
	caller(c)
	check(select("#", ...) == 2, "give count")
	local w, r = ...
	word(w) rest(r)
end
function onThree(c, ...)
	caller(c)
	check(select("#", ...) == 3, "three count")
	local a, b, r = ...
	word(a) word(b) rest(r)
end
function onMany(c, ...)
	caller(c)
	check(select("#", ...) == 127, "many count")
	for i = 1, 126 do word((select(i, ...))) end
	rest((select(127, ...)))
end
function onNever() fuzzFail("an entry of count 0 or 200 was called") end
-- Entries added during a dispatch are tried by it: a few, not a table full.
function onGrow(c, r)
	caller(c) rest(r)
	if grown < 3 then
		grown = grown + 1
		addCommand("/grow", "onGrow", 1)
		IRC.addCommand("/grow", "onGrow", 1)
	end
end
function onError(c) caller(c) error("raised on purpose") end
for _, add in ipairs({addCommand, IRC.addCommand}) do
	add("/all", "onAll")
	add("/say", "onSay", 1)
	add("/give", "onGive", 2)
	add("/give", "onThree", 3)
	add("/three", "onThree", 3)
	add("/many", "onMany", 127)
	add("/never", "onNever", 0)
	add("/never", "onNever", 200)
	add("/grow", "onGrow", 1)
	add("/error", "onError", 1)
	add("/error", "onSay", 1)
	add("/gone", "noSuchFunction", 1)
	add("/gone", "onNever", 1)
end
)lua";

const char *const kWords[] = {"/all", "/say", "/give", "/three", "/many", "/grow", "/error"};
const char *const kNick = "fuzzer";

uint16_t g_chatCount = 0;
uint16_t g_ircCount = 0;

int FuzzFail(lua_State *L)
{
	std::fprintf(stderr, "command check failed: %s\n", lua_tostring(L, 1));
	std::abort();
}

void Fail(const char *what)
{
	std::fprintf(stderr, "commands: %s\n", what);
	std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
	FuzzSupport::MakePathArgumentsAbsolute(argc, argv);
	FuzzSupport::EnterScratchDirectory("yox-fuzz-commands");
	FuzzSupport::SilenceLog();
	FuzzSupport::WriteFile("Main.lua", reinterpret_cast<const unsigned char *>(kMainLua), sizeof(kMainLua) - 1);
	g_scriptHost = new CScriptHost;
	lua_register(g_scriptHost->GetState(), "fuzzFail", FuzzFail);
	g_scriptHost->LoadMain();
	g_chatCount = g_commands.count;
	g_ircCount = g_ircCommands.count;
	if (g_chatCount == 0 || g_chatCount != g_ircCount)
		Fail("Main.lua did not fill both tables");
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 1)
		return 0;
	uint8_t selector = data[0];
	bool irc = selector & 1;
	unsigned int prefix = (selector >> 1) & 7;
	uint8_t playerId = selector >> 4;

	std::string line;
	if (prefix >= 1 && prefix <= sizeof(kWords) / sizeof(kWords[0]))
		line = std::string(kWords[prefix - 1]) + " ";
	line.append(reinterpret_cast<const char *>(data + 1), size - 1);
	// Exactly the line and its terminator, so that a read past it shows.
	size_t length = strnlen(line.c_str(), line.size());
	char *text = new char[length + 1];
	std::memcpy(text, line.c_str(), length);
	text[length] = '\0';

	lua_State *L = g_scriptHost->GetState();
	// Entries added by the last run go, so that every run sees the same table.
	g_commands.count = g_chatCount;
	g_ircCommands.count = g_ircCount;
	if (irc)
		lua_pushstring(L, kNick);
	else
		lua_pushnumber(L, playerId);
	lua_setglobal(L, "expectedCaller");
	lua_pushnumber(L, 0);
	lua_setglobal(L, "grown");

	int top = lua_gettop(L);
	if (irc)
		g_scriptHost->ProcessIRCCommand(kNick, text);
	else
		g_scriptHost->ProcessCommand(playerId, text);
	if (lua_gettop(L) != top)
		Fail("the dispatch left the script stack changed");
	if (g_commands.count > CCommandTable::kMaxEntries || g_ircCommands.count > CCommandTable::kMaxEntries)
		Fail("a table grew past its size");
	delete[] text;
	return 0;
}
