// The script table IRC: the script's side of the bot pool and the IRC
// command table.
#include "scripttables/IRCTable.h"

#include "LUA/CommandTable.h"
#include "LUA/ScriptArgs.h"
#include "scripttables/IRCBot.h"
#include "scripttables/IRCBotPool.h"

namespace
{

// The bot argument as a byte: the bot in that slot, or null.
CIRCBot *ToBot(lua_State *L, int index)
{
	// Whatever ToByte returns is stored as a byte, and GetBot turns ids of 5 and more into null.
	uint8_t botId = Script::ToByte(L, index);
	// Without a pool, every bot function sees no bot.
	return g_ircBots ? g_ircBots->GetBot(botId) : nullptr;
}

// The three sending functions: (bot, target, text), 0 on any failure.
int SendTo(lua_State *L, int (CIRCBot::*send)(const char *, const char *))
{
	if (Script::ArgCount(L) != 3)
		return Script::ReturnNumber(L, 0);
	CIRCBot *bot = ToBot(L, 1);
	const char *target = Script::ToText(L, 2);
	const char *text = Script::ToText(L, 3);
	// Any null argument returns 0 without touching the bot.
	if (!bot || !target || !text)
		return Script::ReturnNumber(L, 0);
	// The member pointer picks PRIVMSG or NOTICE, and its 1 or 0 goes back to the script.
	return Script::ReturnNumber(L, (bot->*send)(target, text));
}

// IRC.createBot()
int irc_createBot(lua_State *L)
{
	if (Script::ArgCount(L) != 0 || !g_ircBots)
		return Script::ReturnNumber(L, -1);
	// Create always refuses on this server, so scripts get -1 either way.
	return Script::ReturnNumber(L, g_ircBots->Create());
}

// IRC.destroyBot(bot)
int irc_destroyBot(lua_State *L)
{
	// A wrong argument count or a missing pool gives false, the same result as Destroy's refusal.
	if (Script::ArgCount(L) != 1 || !g_ircBots)
		return Script::ReturnBool(L, false);
	return Script::ReturnBool(L, g_ircBots->Destroy(Script::ToByte(L, 1)));
}

// IRC.connect(bot, host, port, nick)
int irc_connect(lua_State *L)
{
	if (Script::ArgCount(L) != 4)
		return Script::NO_RESULT;
	CIRCBot *bot = ToBot(L, 1);
	const char *host = Script::ToText(L, 2);
	// The number is cut to 16 bits: 65542 becomes 6, and -1 becomes 65535.
	uint16_t port = uint16_t(Script::ToSigned32(L, 3));
	const char *nick = Script::ToText(L, 4);
	// Connect's 1 or 0 is dropped, and the script gets no result.
	if (bot && host && nick)
		bot->Connect(host, port, nick);
	return Script::NO_RESULT;
}

// IRC.disconnect(bot)
int irc_disconnect(lua_State *L)
{
	if (Script::ArgCount(L) != 1)
		return Script::NO_RESULT;
	// Disconnect on a bot that is not connected does nothing.
	if (CIRCBot *bot = ToBot(L, 1))
		bot->Disconnect();
	return Script::NO_RESULT;
}

// IRC.joinChannel(bot, channel)
int irc_joinChannel(lua_State *L)
{
	if (Script::ArgCount(L) != 2)
		return Script::NO_RESULT;
	CIRCBot *bot = ToBot(L, 1);
	const char *channel = Script::ToText(L, 2);
	if (bot && channel)
		bot->JoinChannel(channel);
	return Script::NO_RESULT;
}

// IRC.leaveChannel(bot, channel)
int irc_leaveChannel(lua_State *L)
{
	if (Script::ArgCount(L) != 2)
		return Script::NO_RESULT;
	CIRCBot *bot = ToBot(L, 1);
	const char *channel = Script::ToText(L, 2);
	if (bot && channel)
		bot->LeaveChannel(channel);
	return Script::NO_RESULT;
}

// IRC.privateMessage(bot, target, text)
int irc_privateMessage(lua_State *L)
{
	// Both this function and send go out as PRIVMSG.
	return SendTo(L, &CIRCBot::SendPrivateMessage);
}

// IRC.send(bot, target, text)
int irc_send(lua_State *L)
{
	return SendTo(L, &CIRCBot::SendMessage);
}

// IRC.notice(bot, target, text)
int irc_notice(lua_State *L)
{
	return SendTo(L, &CIRCBot::SendNotice);
}

// IRC.addCommand(command, handler[, parameterCount])
int irc_addCommand(lua_State *L)
{
	return ScriptAddCommand(L, g_ircCommands);
}

// IRC.getUserLevel(bot, channel, nick)
int irc_getUserLevel(lua_State *L)
{
	// A wrong argument count gives the number 0, while a found bot always gives text.
	if (Script::ArgCount(L) != 3)
		return Script::ReturnNumber(L, 0);
	CIRCBot *bot = ToBot(L, 1);
	const char *channel = Script::ToText(L, 2);
	const char *nick = Script::ToText(L, 3);
	if (!bot || !channel || !nick)
		return Script::ReturnNumber(L, 0);
	// "-" comes back for a nick that the last names reply did not list with a prefix.
	return Script::ReturnText(L, bot->GetUserLevel(channel, nick));
}

} // namespace

// The null pair ends the list, as Lua's registration functions expect.
const luaL_Reg g_ircFunctions[] = {
    {"createBot", irc_createBot},
    {"destroyBot", irc_destroyBot},
    {"connect", irc_connect},
    {"disconnect", irc_disconnect},
    {"joinChannel", irc_joinChannel},
    {"leaveChannel", irc_leaveChannel},
    {"privateMessage", irc_privateMessage},
    {"send", irc_send},
    {"notice", irc_notice},
    {"addCommand", irc_addCommand},
    {"getUserLevel", irc_getUserLevel},
    {nullptr, nullptr},
};
