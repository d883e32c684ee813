// server_bans.xml: one empty element per address under "BanInformation". An
// address is no XML name, so the file reads back as unknown nodes whose value
// is "ADDRESS /"; printed again they give the same line, and the file keeps
// its form across loads and saves.
#include "game/banfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <tinyxml.h>

#include "log.h"
#include "scripttables/XMLLoad.h"

namespace
{

const char *const kBanFile = "server_bans.xml";
const char *const kBanTempFile = "server_bans.xml.tmp";
const char *const kRootName = "BanInformation";
const size_t kMinBanText = 7;
const size_t kMaxBanText = 15;
// Names tried for a file moved aside within the same second.
const int kAsideNames = 100;
// The bounds refuse a file without a parse error of their own.
const char *const kOutOfBounds = "unreadable, too large, too deep or with too many attributes on one element";

std::string Cause(const char *step, const char *file, int error)
{
	return std::string(step) + " " + file + ": " + std::strerror(error);
}

// Printed alike, two documents hold the same nodes.
bool SamePrint(const TiXmlDocument &a, const TiXmlDocument &b)
{
	TiXmlPrinter printedA, printedB;
	a.Accept(&printedA);
	b.Accept(&printedB);
	return printedA.Str() == printedB.Str();
}

// The file as a document with its root, created in memory when it has none.
// readable is false when the file exists and cannot be read whole: saving it
// would drop every entry past the fault; the entries before a fault still
// count. Only a file within the XML table's bounds reaches TinyXML, which
// parses by recursion (a deeply nested file would overflow the stack) and in
// time that grows with the square of an element's attributes.
struct CBanDocument
{
	TiXmlDocument document;
	TiXmlElement *root;
	bool readable;
	std::string reason;

	CBanDocument() : document(kBanFile), root(nullptr), readable(true)
	{
		Read();
		root = document.FirstChildElement();
		if (!root)
		{
			root = new TiXmlElement(kRootName);
			document.LinkEndChild(root);
		}
	}

	void Read()
	{
		std::FILE *file = std::fopen(kBanFile, "rb");
		if (!file)
		{
			readable = errno == ENOENT;
			reason = std::strerror(errno);
			return;
		}
		std::fclose(file);
		std::string text;
		if (!ReadXmlWithinBounds(kBanFile, text))
		{
			readable = false;
			reason = kOutOfBounds;
			return;
		}
		document.Parse(text.c_str(), nullptr, TIXML_DEFAULT_ENCODING);
		readable = !document.Error() || document.ErrorId() == TiXmlBase::TIXML_ERROR_DOCUMENT_EMPTY;
		reason = document.ErrorDesc();
	}

	// The bans among the root's children; comments, hand-written elements
	// and broken lines are none.
	std::vector<std::string> Bans() const
	{
		std::vector<std::string> bans;
		for (const TiXmlNode *node = root->FirstChild(); node; node = node->NextSibling())
		{
			std::string value = node->ValueStr();
			std::string address = value.substr(0, value.find(' '));
			if (IsBanText(address.c_str()))
				bans.push_back(address);
		}
		return bans;
	}
};

// An entry read from the file is "ADDRESS /"; one added since, an element.
TiXmlNode *FindBan(TiXmlElement *root, const std::string &address)
{
	for (TiXmlNode *node = root->FirstChild(); node; node = node->NextSibling())
		if (node->ValueStr() == address + " /" || (node->ToElement() && node->ValueStr() == address))
			return node;
	return nullptr;
}

// True when the root changed.
template <class Change> bool ApplyChanges(TiXmlElement *root, const std::vector<Change> &changes)
{
	bool changed = false;
	for (const Change &change : changes)
	{
		TiXmlNode *entry = FindBan(root, change.address);
		if (change.banned && !entry)
			root->LinkEndChild(new TiXmlElement(change.address.c_str()));
		else if (!change.banned && entry)
			root->RemoveChild(entry);
		changed = changed || change.banned != (entry != nullptr);
	}
	return changed;
}

// The bytes TinyXML saves for the document.
bool Print(const TiXmlDocument &document, std::string &bytes, std::string &cause)
{
	char *buffer = nullptr;
	size_t size = 0;
	std::FILE *memory = open_memstream(&buffer, &size);
	if (!memory)
	{
		cause = Cause("print", kBanFile, errno);
		return false;
	}
	bool printed = document.SaveFile(memory);
	printed = std::fclose(memory) == 0 && printed;
	if (printed)
		bytes.assign(buffer, size);
	else
		cause = Cause("print", kBanFile, ENOMEM);
	std::free(buffer);
	return printed;
}

bool WriteAll(int fd, const std::string &bytes, std::string &cause)
{
	size_t written = 0;
	while (written < bytes.size())
	{
		ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
		{
			cause = Cause("write", kBanTempFile, n < 0 ? errno : EIO);
			return false;
		}
		written += size_t(n);
	}
	return true;
}

// The document in the temporary file, on disk: 1; 0 when a step failed (the
// cause says which and why); -1 when it would not load as the same tree, for
// TinyXML does not always print what it parses back (a byte that is no UTF-8
// in a quoted value may swallow the rest of the file).
int WriteTemp(const TiXmlDocument &document, std::string &cause)
{
	std::string bytes;
	if (!Print(document, bytes, cause))
		return 0;
	int fd = open(kBanTempFile, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
	if (fd < 0)
	{
		cause = Cause("open", kBanTempFile, errno);
		return 0;
	}
	bool written = WriteAll(fd, bytes, cause);
	if (written && fsync(fd) != 0)
	{
		cause = Cause("flush", kBanTempFile, errno);
		written = false;
	}
	if (close(fd) != 0 && written)
	{
		cause = Cause("flush", kBanTempFile, errno);
		written = false;
	}
	TiXmlDocument check;
	int result = !written ? 0 : (LoadXmlDocument(check, kBanTempFile) && SamePrint(document, check) ? 1 : -1);
	if (result == -1)
		cause = std::string(kBanTempFile) + " would not read back";
	if (result != 1)
		std::remove(kBanTempFile);
	return result;
}

// Written beside the file and renamed over it: a crash mid-write leaves the
// old file whole.
bool ReplaceWithTemp(std::string &cause)
{
	if (std::rename(kBanTempFile, kBanFile) == 0)
		return true;
	cause = Cause("rename", kBanTempFile, errno);
	std::remove(kBanTempFile);
	return false;
}

// server_bans.xml.unreadable-YYYYMMDD-HHMMSS, with "-2" and up when a file of
// that second is there already: a file moved aside is never replaced.
bool MoveAside(std::string &aside, std::string &cause)
{
	time_t now = time(nullptr);
	struct tm local;
	char stamp[32] = "";
	if (localtime_r(&now, &local))
		strftime(stamp, sizeof(stamp), "%Y%m%d-%H%M%S", &local);
	std::string base = std::string(kBanFile) + ".unreadable-" + stamp;
	for (int i = 1; i <= kAsideNames; i++)
	{
		aside = i == 1 ? base : base + "-" + std::to_string(i);
		if (renameat2(AT_FDCWD, kBanFile, AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0)
			return true;
		if (errno != EEXIST)
			break;
	}
	cause = Cause("rename", kBanFile, errno);
	return false;
}

} // namespace

bool IsBanText(const char *text)
{
	if (!text)
		return false;
	size_t length = std::strlen(text);
	if (length < kMinBanText || length > kMaxBanText)
		return false;
	for (const char *c = text; *c; c++)
		if (!(*c >= '0' && *c <= '9') && *c != '.' && *c != '*')
			return false;
	return true;
}

std::vector<std::string> CBanFileStore::Load()
{
	CBanDocument file;
	if (!file.readable)
		LogPrintf(true, "%s could not be read (%s); the bans after that point are not in force", kBanFile,
		          file.reason.c_str());
	ApplyChanges(file.root, pending);
	return file.Bans();
}

void CBanFileStore::Save(const char *address, bool banned)
{
	Remember(address, banned);
	CBanDocument file;
	if (!ApplyChanges(file.root, pending))
	{
		// The file holds every change already.
		pending.clear();
		return;
	}
	std::string cause;
	int result = file.readable ? WriteTemp(file.document, cause) : -1;
	if (result == -1)
		SaveAside(file.readable ? nullptr : file.reason.c_str(), file.Bans(), banned);
	else if (result == 1 && ReplaceWithTemp(cause))
		Written();
	else
		Failed(cause, banned);
}

// What the file holds stays in the file moved aside; the new one holds the
// bans in force. reason is null for a file that read but would not read back.
void CBanFileStore::SaveAside(const char *reason, const std::vector<std::string> &bans, bool banned)
{
	TiXmlDocument fresh(kBanFile);
	TiXmlElement *root = new TiXmlElement(kRootName);
	fresh.LinkEndChild(root);
	for (const std::string &ban : bans)
		root->LinkEndChild(new TiXmlElement(ban.c_str()));
	std::string cause, aside;
	bool moved = WriteTemp(fresh, cause) == 1 && MoveAside(aside, cause);
	if (!moved || !ReplaceWithTemp(cause))
	{
		// The file moved aside goes back, so that nothing of it is out of
		// place.
		if (moved)
			renameat2(AT_FDCWD, aside.c_str(), AT_FDCWD, kBanFile, RENAME_NOREPLACE);
		std::remove(kBanTempFile);
		Failed(cause, banned);
		return;
	}
	if (reason)
		LogPrintf(true, "%s could not be read (%s); it was moved to %s and the bans in force were written.", kBanFile,
		          reason, aside.c_str());
	else
		LogPrintf(true,
		          "%s would not read back after the change; it was moved to %s and the bans in force were "
		          "written.",
		          kBanFile, aside.c_str());
	Written();
}

// One change per address: the last one is what stands.
void CBanFileStore::Remember(const char *address, bool banned)
{
	for (size_t i = 0; i < pending.size(); i++)
		if (pending[i].address == address)
		{
			pending.erase(pending.begin() + long(i));
			break;
		}
	pending.push_back({address, banned});
}

void CBanFileStore::Written()
{
	pending.clear();
	if (reportedFailure.empty())
		return;
	reportedFailure.clear();
	LogPrintf(true, "%s written again", kBanFile);
}

void CBanFileStore::Failed(const std::string &cause, bool banned)
{
	if (cause == reportedFailure)
		return;
	reportedFailure = cause;
	LogPrintf(true, "%s could not be written (%s); the %s is in force and kept for the next write.", kBanFile,
	          cause.c_str(), banned ? "ban" : "unban");
}
