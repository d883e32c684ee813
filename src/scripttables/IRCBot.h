#ifndef YOX_SCRIPTTABLES_IRCBOT_H
#define YOX_SCRIPTTABLES_IRCBOT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Who sent a line: "nick!user@host". user is null without a '!', host null
// without a '!' or without an '@' after it; target is the first parameter of
// a PRIVMSG that the command bot handled, else null.
struct CIRCLineSource
{
	const char *nick;
	const char *user;
	const char *host;
	const char *target;
};

class CIRCBot;

// A native handler for one command word; parameters are the line's parameter
// text (empty when the line has none).
typedef int32_t (*IRCHookHandler)(const char *parameters, const CIRCLineSource &source, CIRCBot *bot);

// One user of a channel as the last names reply listed him.
struct CIRCUserNode
{
	// Mode prefixes as flags.
	static const uint8_t kVoice = 1;  // '+'
	static const uint8_t kHalfOp = 2; // '%'
	static const uint8_t kOp = 4;     // '@'
	static const uint8_t kAdmin = 8;  // '&'
	static const uint8_t kOwner = 16; // '~'

	std::string nick;
	std::string channel;
	uint8_t flags;
	CIRCUserNode *next;
};

// A node of the hook list; a null handler marks it free.
struct CIRCCommandHook
{
	std::string word;
	IRCHookHandler handler;
	CIRCCommandHook *next;
};

// One client connection to an IRC network: registers with a nick, sits in
// one channel, sends messages and notices, answers PING, raises the script's
// IRC events, keeps the channel's user levels and passes "!command" lines to
// the script's IRC command table. Every call runs on the main thread.
class CIRCBot
{
public:
	// A line on the wire holds at most this many characters with its CR LF:
	// 510 and CR LF, the most an IRC server takes (a longer line makes it
	// drop the client).
	static const size_t kMaxLine = 512;
	static const size_t kMaxNamesChannel = 50;
	static const size_t kReadBuffer = 5000;

	CIRCBot();
	~CIRCBot();
	CIRCBot(const CIRCBot &) = delete;
	CIRCBot &operator=(const CIRCBot &) = delete;

	// Connects (waiting until the connection is made or fails) and registers
	// with NICK and USER; forgets the channel of an earlier connection. 1, or
	// 0 when already connected or the connection fails.
	int Connect(const char *host, uint16_t port, const char *nick);
	// Sends QUIT and closes the connection.
	void Disconnect();
	// 1 when sent: JoinChannel needs a connection and no channel, LeaveChannel
	// a channel (it parts the given name and forgets the joined one).
	int JoinChannel(const char *channel);
	int LeaveChannel(const char *channel);
	// 1 when the line went out, 0 without a connection or when it failed.
	int SendPrivateMessage(const char *target, const char *text);
	int SendMessage(const char *target, const char *text);
	int SendNotice(const char *target, const char *text);
	// Asks for the channel's user list (names of at most 50 characters).
	void RequestNames(const char *channel);

	// "~", "&", "@", "%", "+" for the highest prefix the user had in the
	// last names reply for the channel, "-" otherwise.
	const char *GetUserLevel(const char *channel, const char *nick) const;

	// Reads what is waiting on the socket, without waiting, and handles every
	// complete line; an unfinished line waits for the next read. The end of
	// the stream or a hard error closes the connection.
	void Receive();
	// Handles the text as if Receive had read it.
	void ProcessBuffer(const char *text);
	// Handles one line without its CR LF.
	void ProcessLine(const char *line);

	// Hooks run for the lines whose command is their word; the earliest hook
	// of a word wins and at most one runs per line.
	void AddCommandHook(const char *word, IRCHookHandler handler);
	void AppendCommandHook(CIRCCommandHook *start, const char *word, IRCHookHandler handler);
	// The value of the first hook for the command, 0 when it has none.
	int32_t CallCommandHook(const char *command, const char *parameters, const CIRCLineSource &source);

	uint8_t GetId() const { return id; }
	void SetId(uint8_t botId) { id = botId; }
	bool IsConnected() const { return connected; }
	bool IsInChannel() const { return inChannel; }
	const std::string &GetChannel() const { return channel; }
	const std::string &GetNick() const { return nick; }

private:
	// A parameter as it may go onto the wire.
	static std::string WireParameter(const char *text);
	void CloseConnection();
	bool SendLine(const char *format, ...) __attribute__((format(printf, 2, 3)));
	bool SendAll(const char *data, size_t length);
	void HandleCompleteLines();

	void ProcessSourcedLine(const char *line);
	void RaiseLeave(const char *leaver, uint8_t reason);
	void RequestChannelNames();
	bool ProcessPrivateMessage(const char *sender, std::string &parameters, std::string &target);
	bool IsCommandBot() const;
	void AddNames(const std::string &parameters);
	void EmptyUsers();
	static void FreeCommandHooks(CIRCCommandHook *node);

	uint8_t id;
	int sock;
	bool connected;
	std::string nick;
	CIRCUserNode *users;
	CIRCCommandHook *hooks;
	bool inChannel;
	std::string channel;

	// Received bytes not yet handled: the start of an unfinished line.
	char readBuffer[kReadBuffer];
	size_t readLength;
	// The rest of a line too long for the buffer is dropped up to its end.
	bool discardingLine;
};

// Cuts text at every delimiter character: an empty text gives no parts, a
// leading delimiter an empty first part.
std::vector<std::string> SplitString(const std::string &text, const char *delimiters);

#endif
