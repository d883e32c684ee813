// The IRC client's handling of received lines: PING, the channel events, the
// names reply with the user levels, "!command" lines and the native hooks.
#include <cstring>

#include "LUA/ScriptHost.h"
#include "scripttables/IRCBot.h"
#include "scripttables/IRCBotPool.h"

namespace
{

const uint8_t kLeavePart = 0;
const uint8_t kLeaveQuit = 1;
const uint8_t kLeaveKick = 2;

// A line that starts with its source: ":source command parameters".
struct ParsedLine
{
	std::string source;
	std::string command;
	std::string parameters;
};

bool ParseSourcedLine(const char *line, ParsedLine &out)
{
	const char *sourceEnd = std::strchr(line, ' ');
	if (!sourceEnd)
		return false;
	out.source.assign(line + 1, sourceEnd);
	const char *command = sourceEnd + 1;
	const char *commandEnd = std::strchr(command, ' ');
	if (!commandEnd)
	{
		out.command = command;
		out.parameters.clear();
		return true;
	}
	out.command.assign(command, commandEnd);
	out.parameters = commandEnd + 1;
	return true;
}

// "nick!user@host" into its parts.
struct SourceParts
{
	std::string nick;
	std::string user;
	std::string host;
	bool hasUser;
	bool hasHost;
};

SourceParts SplitSource(const std::string &source)
{
	SourceParts parts;
	size_t bang = source.find('!');
	parts.nick = source.substr(0, bang);
	parts.hasUser = bang != std::string::npos;
	size_t at = parts.hasUser ? source.find('@', bang + 1) : std::string::npos;
	parts.hasHost = at != std::string::npos;
	if (parts.hasUser)
		parts.user = source.substr(bang + 1, parts.hasHost ? at - bang - 1 : std::string::npos);
	if (parts.hasHost)
		parts.host = source.substr(at + 1);
	return parts;
}

uint8_t PrefixFlag(char prefix)
{
	switch (prefix)
	{
	case '+':
		return CIRCUserNode::kVoice;
	case '%':
		return CIRCUserNode::kHalfOp;
	case '@':
		return CIRCUserNode::kOp;
	case '&':
		return CIRCUserNode::kAdmin;
	case '~':
		return CIRCUserNode::kOwner;
	default:
		return 0;
	}
}

const char *LevelText(uint8_t flags)
{
	if (flags & CIRCUserNode::kOwner)
		return "~";
	if (flags & CIRCUserNode::kAdmin)
		return "&";
	if (flags & CIRCUserNode::kOp)
		return "@";
	if (flags & CIRCUserNode::kHalfOp)
		return "%";
	return "+";
}

} // namespace

std::vector<std::string> SplitString(const std::string &text, const char *delimiters)
{
	std::vector<std::string> parts;
	size_t start = 0;
	while (start < text.size())
	{
		size_t end = text.find_first_of(delimiters, start);
		if (end == std::string::npos)
			end = text.size();
		parts.push_back(text.substr(start, end - start));
		start = end + 1;
	}
	return parts;
}

void CIRCBot::ProcessLine(const char *line)
{
	if (!line)
		return;
	if (line[0] == ':')
	{
		// Until the bot sits in a channel nothing but PING concerns it.
		if (inChannel)
			ProcessSourcedLine(line);
		return;
	}
	// A line without a source: only PING is answered, in every state, and
	// with its parameter exactly as received.
	const char *blank = std::strchr(line, ' ');
	if (blank && size_t(blank - line) == 4 && std::strncmp(line, "PING", 4) == 0)
		SendLine("PONG %s", WireParameter(blank + 1).c_str());
}

void CIRCBot::ProcessSourcedLine(const char *text)
{
	ParsedLine line;
	if (!ParseSourcedLine(text, line))
		return;
	SourceParts parts = SplitSource(line.source);
	std::string target;
	const std::string &command = line.command;
	if (command == "JOIN")
	{
		if (g_scriptHost)
			g_scriptHost->CallOnIRCUserJoin(id, parts.nick.c_str(), channel.c_str());
		EmptyUsers();
		RequestChannelNames();
	}
	else if (command == "PART" || command == "QUIT")
		RaiseLeave(parts.nick.c_str(), command == "PART" ? kLeavePart : kLeaveQuit);
	else if (command == "KICK")
	{
		// "#channel victim :reason": the one who leaves is the victim.
		std::vector<std::string> words = SplitString(line.parameters, " ");
		std::string victim = words.size() > 1 ? words[1] : std::string();
		if (!victim.empty() && victim[0] == ':')
			victim.erase(0, 1);
		RaiseLeave(victim.empty() ? nullptr : victim.c_str(), kLeaveKick);
	}
	else if (command == "MODE")
	{
		EmptyUsers();
		std::vector<std::string> words = SplitString(line.parameters, " ");
		if (!words.empty() && !words[0].empty())
			RequestNames(words[0].c_str());
	}
	else if (command == "NICK")
	{
		EmptyUsers();
		RequestChannelNames();
	}
	else if (command == "PRIVMSG")
	{
		if (!ProcessPrivateMessage(parts.nick.c_str(), line.parameters, target))
			return;
	}
	else if (command == "353")
		AddNames(line.parameters);

	CIRCLineSource source = {parts.nick.c_str(), parts.hasUser ? parts.user.c_str() : nullptr,
	                         parts.hasHost ? parts.host.c_str() : nullptr, target.empty() ? nullptr : target.c_str()};
	CallCommandHook(command.c_str(), line.parameters.c_str(), source);
}

// The Lua event gets its own copies of the texts, so a handler may change the
// bot's channel meanwhile. A null leaver (a KICK naming nobody) raises nothing.
void CIRCBot::RaiseLeave(const char *leaver, uint8_t reason)
{
	if (g_scriptHost && leaver)
		g_scriptHost->CallOnIRCUserLeave(id, leaver, channel.c_str(), reason);
	EmptyUsers();
	RequestChannelNames();
}

// A handler may have left the channel meanwhile.
void CIRCBot::RequestChannelNames()
{
	if (inChannel)
		RequestNames(channel.c_str());
}

// Only the command bot acts: it takes the target off the parameters and
// passes a message starting with '!' to the script. False when the line is
// to be ignored.
bool CIRCBot::ProcessPrivateMessage(const char *sender, std::string &parameters, std::string &target)
{
	if (!IsCommandBot())
		return true;
	size_t blank = parameters.find(' ');
	if (blank == std::string::npos)
		return false;
	target = parameters.substr(0, blank);
	parameters.erase(0, blank + 1);
	// The message keeps its ':'; the command line follows ":!".
	if (parameters.size() >= 2 && parameters[1] == '!' && g_scriptHost)
		g_scriptHost->ProcessIRCCommand(sender, parameters.c_str() + 2);
	return true;
}

// The bot in the lowest filled slot of the pool.
bool CIRCBot::IsCommandBot() const
{
	if (!g_ircBots)
		return false;
	int slot = g_ircBots->GetLowestFilledSlot();
	return slot >= 0 && g_ircBots->GetBot(uint8_t(slot)) == this;
}

// "me = #channel :@op +voiced plain": appended to the list, so the lines of
// one reply add up.
void CIRCBot::AddNames(const std::string &parameters)
{
	size_t hash = parameters.find('#');
	if (hash == std::string::npos)
		return;
	size_t entriesStart = parameters.find(" :", hash);
	if (entriesStart == std::string::npos)
		return;
	std::string listChannel = parameters.substr(hash, entriesStart - hash);
	CIRCUserNode **tail = &users;
	while (*tail)
		tail = &(*tail)->next;
	for (const std::string &entry : SplitString(parameters.substr(entriesStart + 2), " "))
	{
		if (entry.empty())
			continue;
		uint8_t flag = PrefixFlag(entry[0]);
		*tail = new CIRCUserNode{flag ? entry.substr(1) : entry, listChannel, flag, nullptr};
		tail = &(*tail)->next;
	}
}

void CIRCBot::EmptyUsers()
{
	while (users)
	{
		CIRCUserNode *next = users->next;
		delete users;
		users = next;
	}
}

const char *CIRCBot::GetUserLevel(const char *listChannel, const char *userNick) const
{
	if (!listChannel || !userNick)
		return "-";
	for (const CIRCUserNode *node = users; node; node = node->next)
	{
		if (node->flags && node->channel == listChannel && node->nick == userNick)
			return LevelText(node->flags);
	}
	return "-";
}

void CIRCBot::AddCommandHook(const char *word, IRCHookHandler handler)
{
	if (!hooks)
		hooks = new CIRCCommandHook{std::string(), nullptr, nullptr};
	AppendCommandHook(hooks, word, handler);
}

// Fills the first free node from start on, appending one when all are taken.
void CIRCBot::AppendCommandHook(CIRCCommandHook *start, const char *word, IRCHookHandler handler)
{
	if (!start)
		return;
	CIRCCommandHook *node = start;
	while (node->handler)
	{
		if (!node->next)
			node->next = new CIRCCommandHook{std::string(), nullptr, nullptr};
		node = node->next;
	}
	node->word = word ? word : "";
	node->handler = handler;
}

int32_t CIRCBot::CallCommandHook(const char *command, const char *parameters, const CIRCLineSource &source)
{
	for (CIRCCommandHook *node = hooks; node; node = node->next)
	{
		if (node->handler && command && node->word == command)
			return node->handler(parameters ? parameters : "", source, this);
	}
	return 0;
}

void CIRCBot::FreeCommandHooks(CIRCCommandHook *node)
{
	while (node)
	{
		CIRCCommandHook *next = node->next;
		delete node;
		node = next;
	}
}
